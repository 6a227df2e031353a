// The back end bound to the page: start-up and shut-down, the one process at a
// time with pause, resume and cancel, the readiness of the reading components,
// the settings in memory and every method the page calls, reachable by name
// through one table that all shells share. Thread-safe: each call may run on
// its own thread once `startup` has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/contexto.h"
#include "base/error.h"
#include "base/ficheros.h"
#include "conversion/convertir.h"
#include "vocabulario/motor.h"
#include "pipeline/pipeline.h"
#include "sesion/sesion.h"
#include "shell/config.h"
#include "shell/dialogos.h"
#include "soporte/deps.h"

namespace lecturnia::app {

using json = nlohmann::ordered_json;

// Pushes one named event with its record to the page; callable from any thread.
using Emisor = std::function<void(std::string_view evento, const json& datos)>;

// What the shell running the App gives it at start-up.
struct Shell {
  Emisor emitir;                                 // may be empty: events are dropped
  std::function<void()> salir;                   // asks the shell to quit; may be empty
  std::shared_ptr<dialogos::Dialogos> dialogos;  // null: dialogos::DelEntorno()
};

// What NewApp builds by default and a test may replace.
struct Opciones {
  motor::Motores motores;  // absent engines: the real ones
  // The component preparation; empty: deps::Asegurar on the tool paths.
  std::function<lecturnia::Estado(const Contexto&, const deps::Avisar&)> asegurar;
  // Starts a program without waiting for it; empty: the real start.
  std::function<lecturnia::Estado(const std::vector<std::string>& argv)> lanzar;
  // Ends the process when shut-down hangs; empty: an immediate exit.
  std::function<void(int codigo)> terminarProceso;
  std::chrono::nanoseconds plazoCierre = std::chrono::seconds(6);
  // The register for this run (`--registro`); empty: the setting's.
  std::string registro;
  std::string version = LECTURNIA_VERSION;
};

struct IdiomaDisponible {
  std::string Codigo;
  std::string Nombre;
};
struct ConfigIdioma {
  std::string Actual;
  std::vector<IdiomaDisponible> Disponibles;
};
struct EstadoApp {
  std::vector<std::string> Integridad;
};
struct ResultadoAEAT {
  std::string Ruta;
  std::vector<std::string> Revisar;             // "<file>: <reason>", one per incidence
  std::vector<salida::Incidencia> Incidencias;  // the same, with the document's path
};
void to_json(json& j, const IdiomaDisponible& i);
void to_json(json& j, const ConfigIdioma& c);
void to_json(json& j, const EstadoApp& e);
void to_json(json& j, const ResultadoAEAT& r);

class App {
 public:
  explicit App(Opciones o);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Waits for the background tasks this App started (never the shut-down watchdog).
  ~App();

  // The shell's hooks. `startup` returns before its background tasks end.
  void startup(const Contexto& ctx, Shell shell);
  void shutdown(const Contexto& ctx);

  // Calls the bound method `metodo` with the page's argument array: its JSON
  // result (null for none) or the error text the page shows.
  Resultado<json> Llamar(std::string_view metodo, const nlohmann::json& args);
  // The names of the bound methods, in table order.
  static std::vector<std::string> Metodos();

  // ---- Process control ----
  Resultado<std::vector<sesion::DocumentoSalida>> Procesar(
      const std::string& ruta, const std::vector<sesion::CampoEntrada>& campos, bool recursivo,
      bool lecturaCompleta);
  Resultado<convertir::Informe> Convertir(convertir::Opciones o);
  void CancelarProceso();
  bool PausarProceso();
  bool ReanudarProceso();
  void ReintentarRecursos();
  std::vector<std::string> RecursosFaltantes() const;

  // ---- Settings, profile and the methods that belong to no other module ----
  // A copy of the settings in memory.
  config::Config Config();
  const std::string& Version() const { return opciones.version; }
  std::string PerfilActual();
  void FijarPerfil(const std::string& id);
  Estado GuardarPlantilla(const std::string& nombre, const std::vector<sesion::CampoEntrada>& c);
  Estado BorrarPlantilla(const std::string& nombre);
  ConfigIdioma ObtenerConfigIdioma();
  Estado GuardarIdioma(const std::string& codigo);
  Estado AbrirCarpeta(const std::string& ruta);
  // Unfinished batches no live run holds, in this run's working root.
  int LotesPendientes();
  Resultado<int> DescartarLotesPendientes();
  Resultado<std::string> BorrarDatosLocales();
  EstadoApp ObtenerEstadoApp();
  // Describes the input after checking a single file can be read; remembers
  // it, so that the next output folder is named after it.
  Resultado<sesion::EntradaInfo> CargarEntrada(const std::string& ruta);
  Resultado<std::string> SeleccionarCarpeta();
  Resultado<std::string> SeleccionarArchivo();
  Resultado<std::string> GuardarOpiniones(const std::string& texto, bool conRegistro);
  std::string VistaPreviaRegistro();
  // Which register of invoices is in use, for the page.
  std::string RegistroEnUso();
  void Salir();

  // ---- Output folder and exports ----
  Resultado<std::string> ElegirCarpetaSalida();
  // Takes the folder the page shows as the exports' destination, without asking.
  Estado FijarCarpetaSalida(const std::string& carpeta);
  Resultado<std::string> ExportarTodo(const std::string& formato, bool unido);
  Resultado<std::string> ExportarIndividual(const std::string& ruta, const std::string& formato);
  // `periodo`: "" for the whole year, or "1T" to "4T".
  Resultado<ResultadoAEAT> ExportarLibroAEAT(int ejercicio, const std::string& nif,
                                             const std::string& nombre, const std::string& tipo,
                                             const std::string& periodo = "");
  Resultado<std::string> ExportarCSVContable();
  // The supplier list through the folder and file dialogs.
  Resultado<std::string> ExportarProveedores();
  Resultado<int> ImportarProveedores();

  // Internal, public for the method table and tests.
  std::string idioma();
  Estado modificarConfig(const std::function<void(config::Config&)>& cambio);
  Estado esperarRecursos();
  sesion::Sesion& Sesion() { return *sesion; }
  const motor::Motores& Motores() const { return motores; }
  const Contexto& Ctx() const { return ctx; }
  bool procesoEnMarcha();
  void emitir(std::string_view evento, const json& datos) const;

 private:
  struct Proceso {
    Contexto ctx;
    std::shared_ptr<pipeline::Control> control;
    std::function<void()> terminar;  // frees the slot; call once when the run returns
  };
  Resultado<Proceso> iniciarProceso();
  void prepararRecursos();
  void verificarIntegridad();
  // Opens the register of invoices the run or the settings name; a damaged
  // or locked one leaves the session without it, and says why.
  void abrirRegistro();
  void abrirCompartido(const std::string& conexion);  // from startup only: adds a task
  // Asks whether to empty the register too; a sentence for the summary.
  std::string vaciarRegistro();
  void vigilarCierre() const;
  void esperarProcesoLibre();
  Resultado<bool> confirmarSobrescritura(const std::vector<std::string>& existentes);
  // The written path, after telling the user; empty when nothing was written.
  Resultado<std::string> avisarExportacionCompletada(const Resultado<sesion::Exportado>& r);

  const Opciones opciones;
  const motor::Motores motores;
  Shell shell;  // set by startup, before any call

  Contexto ctx;
  config::Config cfg;                          // guarded by mu
  std::unique_ptr<ficheros::Espacio> espacio;  // null when it could not be made
  std::unique_ptr<sesion::Sesion> sesion;
  // guards cfg, perfil, ultimoDestino, entradaCargada, integridadMal, conexionRegistro
  std::mutex mu;
  std::mutex recMu;                   // guards recursosListos, recursosErr, preparacion
  std::mutex procMu;                  // guards cancelProc, ctrlProc
  std::condition_variable procLibre;  // the slot was freed
  std::vector<std::string> integridadMal;
  Cancelar cancelProc;  // present exactly while a process runs
  std::shared_ptr<pipeline::Control> ctrlProc;
  std::string ultimoDestino;
  std::string entradaCargada;    // the input last loaded; empty before any
  std::string conexionRegistro;  // the register in use; empty: this computer's
  std::string perfil;
  // The current preparation's one-shot signal: a context that ends when the
  // preparation has finished. Absent before start-up (nothing to wait for).
  std::optional<std::pair<Contexto, Cancelar>> recursosListos;
  std::optional<Error> recursosErr;
  std::jthread preparacion;
  std::vector<std::jthread> tareas;  // the other start-up tasks; written by startup only
};

std::unique_ptr<App> NewApp(Opciones o = {});

// Where the reading components are looked for (the tool-path rules).
deps::Ubicacion UbicacionComponentes();

// The fields the page offers ready-made (a fresh copy each call).
std::vector<sesion::CampoEntrada> CamposPredefinidos();

}  // namespace lecturnia::app
