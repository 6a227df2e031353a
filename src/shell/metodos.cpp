// The methods bound to the page and the table that reaches them by name.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/mensajes.h"
#include "base/texto.h"
#include "extraccion/campos.h"
#include "extraccion/perfil.h"
#include "motores/ocr.h"
#include "registro/registro.h"
#include "shell/app.h"
#include "shell/entrada.h"
#include "soporte/diagnostico.h"
#include "soporte/logx.h"

// Serves the page's requests about settings, templates, language, input, folders, local data and
// opinions. The settings, the profile and the loaded input are shared state: they are read and set
// under mu in short blocks, and the lock is not held while a dialog is open or the session works.
// Template and language changes go through modificarConfig after their checks. The two calls that
// discard unfinished batches first refuse if a process is running.
extern char** environ;

namespace lecturnia::app {

namespace fs = std::filesystem;
using sesion::CampoEntrada;
using texto::Q;

namespace {

constexpr char kHayProceso[] = "hay un proceso en marcha: espera a que termine o cancelalo";

}  // namespace

// Each row gives a field's name, its keywords as one comma-separated text, and its type. Some
// keywords appear with and without the accent, as in "Título, Titulo".
std::vector<CampoEntrada> CamposPredefinidos() {
  return {
      {"Nombre completo", "Nombre completo, Nombre y apellidos", "texto"},
      {"Nombre", "Nombre", "texto"},
      {"Apellidos", "Apellidos, Apellido", "texto"},
      {"Edad", "Edad", "edad"},
      {"Fecha", "Fecha", "fecha"},
      {"DNI", "DNI, NIF, NIE", "dni"},
      {"Importe", "Monto, Costo, Coste, Valor, Importe, Precio, Total", "monto"},
      {"Número de factura", "Número de factura, Nº factura, Factura Nº, Nº de factura",
       "numero_factura"},
      {"ISBN", "ISBN", "isbn"},
      {"Autor", "Autor", "texto"},
      {"Título", "Título, Titulo", "texto"},
      {"Editorial", "Editorial, Editor", "texto"},
      {"Email", "Email, Correo, Correo electrónico", "email"},
      {"Teléfono", "Teléfono, Telefono, Tel, Móvil", "telefono"},
  };
}

namespace {

// Starts the program without a shell. A helper such as xdg-open that fails
// (no file manager, no desktop) ends within moments with a non-zero status:
// wait that long to report it; one still running is reaped on a thread of its
// own, so no zombie is left.
Estado lanzarReal(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of argv, which outlive the spawn call, and the list must end
  // in a null pointer. argv needs at least the program's name, since a[0] is what gets started.
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno, so the message is built
  // from e.
  if (int e = posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ); e != 0) {
    return Falla(fmt::format("no se pudo abrir {}: {}", argv[0], mensajes::Motivo(e)));
  }
  // Sixty rounds of 50 ms make a wait of about three seconds at most, during which the caller is
  // blocked. A program that ends sooner is noticed at the next round.
  for (int i = 0; i < 60; ++i) {
    int estado = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, and that
    // also reaps it.
    if (waitpid(pid, &estado, WNOHANG) == pid) {
      if (WIFEXITED(estado) && WEXITSTATUS(estado) == 0) return {};
      // The exit code only has meaning after a normal exit, so a child ended by a signal is
      // reported as -1.
      return Falla(fmt::format("no se pudo abrir la carpeta: {} terminó con el código {}", argv[0],
                               WIFEXITED(estado) ? WEXITSTATUS(estado) : -1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still running after the wait counts as opened, so a later failure is not reported. The pid is
  // captured by value because the thread outlives this call.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

std::vector<std::string> dividir(std::string_view s, char sep) {
  std::vector<std::string> r;
  size_t ini = 0;
  // The loop runs one step past the last character so that the final piece is added too: "spa+eng"
  // gives "spa" at 3 and "eng" at 7. An empty text gives one empty piece.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      r.emplace_back(s.substr(ini, i - ini));
      ini = i + 1;
    }
  }
  return r;
}

}  // namespace

void to_json(json& j, const IdiomaDisponible& i) {
  j = json{{"codigo", i.Codigo}, {"nombre", i.Nombre}};
}
void to_json(json& j, const ConfigIdioma& c) {
  j = json{{"actual", c.Actual}, {"disponibles", c.Disponibles}};
}
void to_json(json& j, const EstadoApp& e) { j = json{{"integridad", e.Integridad}}; }

// ---- Profile, templates, language ----

config::Config App::Config() {
  // The caller gets a copy made under the lock, so later changes to the settings do not reach it.
  std::lock_guard l(mu);
  return cfg;
}

std::string App::PerfilActual() {
  std::lock_guard l(mu);
  // No profile set yet reads as the generic one.
  return perfil.empty() ? perfil::IDGenerico : perfil;
}

void App::FijarPerfil(const std::string& id) {
  std::lock_guard l(mu);
  // An id other than that of the invoice profile falls back to the generic one instead of failing.
  perfil = id == perfil::IDFacturas ? perfil::IDFacturas : perfil::IDGenerico;
}

Estado App::GuardarPlantilla(const std::string& nombre, const std::vector<CampoEntrada>& campos) {
  std::string limpio(texto::Recortar(nombre));
  // The length is counted in characters after trimming, not in bytes, so an accented letter does
  // not use up two of the 60.
  auto largo = texto::ContarRunas(limpio);
  if (largo < 1 || largo > 60) {
    return Falla("el nombre de la plantilla debe tener entre 1 y 60 caracteres");
  }
  config::Plantilla nueva{limpio, {}};
  for (const auto& c : campos) {
    // A row with both name and keyword blank is dropped. One with just one of them filled goes on
    // to the field check, whose first error stops the save.
    if (texto::Recortar(c.Nombre).empty() && texto::Recortar(c.PalabraClave).empty()) continue;
    if (auto e = extract::ErrorDeCampo({c.Nombre, c.PalabraClave, c.Tipo})) return Falla(*e);
    nueva.Campos.push_back({c.Nombre, c.PalabraClave, c.Tipo});
  }
  if (nueva.Campos.empty()) return Falla("no hay campos que guardar");
  // Counted after blank rows are dropped: 100 filled rows pass and 101 fail.
  if (nueva.Campos.size() > 100) return Falla("demasiados campos (máximo 100)");
  // Names are compared in folded form, so two spellings that fold alike are the same template.
  auto clave = texto::Plegar(limpio);
  return modificarConfig([&](config::Config& c) {
    bool cambiada = false;
    for (auto& p : c.Plantillas) {
      if (texto::Plegar(p.Nombre) != clave) continue;
      // Replacing in place keeps the template's position in the list and takes the new spelling of
      // its name. With no match it is added at the end.
      p = nueva;
      cambiada = true;
    }
    if (!cambiada) c.Plantillas.push_back(nueva);
  });
}

// A name that matches no template removes nothing and is not reported as an error.
Estado App::BorrarPlantilla(const std::string& nombre) {
  auto clave = texto::Plegar(nombre);
  return modificarConfig([&](config::Config& c) {
    std::erase_if(c.Plantillas,
                  [&](const config::Plantilla& p) { return texto::Plegar(p.Nombre) == clave; });
  });
}

ConfigIdioma App::ObtenerConfigIdioma() {
  auto instalados = ocr::IdiomasInstalados();
  ConfigIdioma r{idioma(), {}};
  for (const auto& fila : config::IdiomasOCR) {
    bool todos = true;
    for (const auto& parte : dividir(fila.Codigo, '+')) {
      // A combined code is offered only if each of its parts is installed: "spa+eng" needs both
      // "spa" and "eng".
      todos = todos && std::find(instalados.begin(), instalados.end(), parte) != instalados.end();
    }
    if (todos) r.Disponibles.push_back({std::string(fila.Codigo), std::string(fila.Nombre)});
  }
  return r;
}

Estado App::GuardarIdioma(const std::string& codigo) {
  // The code must equal a whole entry of the table. Whether its language data is installed is not
  // checked here.
  bool valido = std::any_of(config::IdiomasOCR.begin(), config::IdiomasOCR.end(),
                            [&](const config::IdiomaOCR& i) { return i.Codigo == codigo; });
  if (!valido) return Falla("idioma no válido: " + Q(codigo));
  return modificarConfig([&](config::Config& c) { c.Idioma = codigo; });
}

// ---- Folders, dialogs, local data ----

Estado App::AbrirCarpeta(const std::string& ruta) {
  std::error_code ec;
  if (ruta.empty() || !fs::is_directory(ruta, ec)) return Falla("la carpeta no existe: " + Q(ruta));
  auto limpio = fs::path(ruta).lexically_normal();
  // A trailing slash leaves an empty last part, so "/a/b/" becomes "/a/b". The root "/" has no
  // relative part and stays as it is.
  if (!limpio.has_filename() && limpio.has_relative_path()) limpio = limpio.parent_path();
  std::vector<std::string> argv{"xdg-open", limpio.string()};
  // A launcher given in the options takes the place of the real one.
  return opciones.lanzar ? opciones.lanzar(argv) : lanzarReal(argv);
}

Resultado<sesion::EntradaInfo> App::CargarEntrada(const std::string& ruta) {
  if (auto e = ComprobarEntrada(ruta); !e) return Falla(e.error());
  // The session loads first, and only a success changes entradaCargada. After a failure it still
  // names the earlier input, from which the output folder's name is made.
  auto info = sesion->Cargar(ruta);
  if (!info) return info;
  std::lock_guard l(mu);
  entradaCargada = ruta;
  return info;
}

Resultado<std::string> App::SeleccionarCarpeta() {
  return shell.dialogos->ElegirCarpeta("Elegir carpeta de entrada");
}

Resultado<std::string> App::SeleccionarArchivo() {
  return shell.dialogos->ElegirArchivo("Elegir un archivo", "PDF e imágenes",
                                       "*.pdf;*.png;*.jpg;*.jpeg;*.tif;*.tiff");
}

int App::LotesPendientes() { return ficheros::ContarPendientes(espacio ? espacio->Raiz() : ""); }

Resultado<int> App::DescartarLotesPendientes() {
  if (procesoEnMarcha()) return Falla(kHayProceso);
  auto [n, e] = ficheros::DescartarPendientes(espacio ? espacio->Raiz() : "");
  if (!e) return Falla(e.error());
  return n;
}

// Erases in steps and does not undo them: settings, diagnostics queue, logs, unfinished batches,
// and last the register, which depends on the user's answer.
Resultado<std::string> App::BorrarDatosLocales() {
  if (procesoEnMarcha()) return Falla(kHayProceso);
  int ajustes = config::BorrarTodo();
  {
    std::lock_guard l(mu);
    // The copy in memory is reset as well, or Config() would go on returning the erased settings.
    cfg = config::Config{};
  }
  diagnostico::BorrarCola();
  int registros = logx::Borrar();
  auto [lotes, e] = ficheros::DescartarPendientes(espacio ? espacio->Raiz() : "");
  // By now the settings and logs are gone. The error replaces the summary, and the register is
  // neither asked about nor touched.
  if (!e) return Falla(e.error());
  std::string resumen = fmt::format(
      "Borrado: {} archivo(s) de configuración, {} registro(s) y {} lote(s) sin terminar.", ajustes,
      registros, lotes);
  // vaciarRegistro returns a sentence that starts with a space, or nothing if the user declined,
  // so it can be joined directly.
  return resumen + vaciarRegistro();
}

// The register holds what duplicates are checked against: it goes only when
// the user says so.
std::string App::vaciarRegistro() {
  {
    // The office's register is not this computer's data.
    std::lock_guard l(mu);
    if (!conexionRegistro.empty()) return " El registro compartido de la oficina no se vacía.";
  }
  auto si = shell.dialogos->Preguntar(
      "Registro de facturas",
      "¿Vaciar también el registro de facturas procesadas y la lista de proveedores? Sin él no se "
      "avisará de duplicadas de lotes anteriores.");
  // A dialog that fails counts as a no, and the register stays.
  if (!si || !*si) return "";
  // No warning, or suppliers that can still be obtained, means the session can empty the register
  // itself. Otherwise its files are removed below.
  if (sesion->AvisoRegistro().empty() || sesion->Proveedores()) {
    if (auto v = sesion->VaciarRegistro(); !v)
      return " No se pudo vaciar el registro: " + v.error().Texto();
    return " Registro de facturas vaciado.";
  }
  // A register that cannot be opened is removed and made again.
  std::error_code ec;
  const std::string ruta = registro::RutaPorDefecto();
  // The -wal and -shm files are SQLite's companions to the database and go with it, so the new one
  // does not start beside leftovers. One that does not exist is no error.
  for (const char* fin : {"", "-wal", "-shm"}) fs::remove(ruta + fin, ec);
  abrirRegistro();
  return " Registro de facturas vaciado.";
}

EstadoApp App::ObtenerEstadoApp() {
  std::lock_guard l(mu);
  return {integridadMal};
}

// ---- Diagnostics ----

namespace {

// Used for both the preview and the saved opinions, so the two describe the system in the same
// way.
std::string sistema(const std::string& version, const std::string& idioma,
                    const std::string& perfil) {
  return diagnostico::InfoSistema({version, idioma, perfil, ocr::IdiomasInstalados()});
}

}  // namespace

std::string App::VistaPreviaRegistro() {
  std::string idi, per;
  {
    std::lock_guard l(mu);
    idi = cfg.Idioma;
    per = perfil;
  }
  return diagnostico::VistaPreviaRegistro(sistema(opciones.version, idi, per));
}

Resultado<std::string> App::GuardarOpiniones(const std::string& t, bool conRegistro) {
  // The text is checked before the dialog opens, so the user is not asked for a folder when the
  // opinion would be refused.
  if (auto e = diagnostico::ComprobarOpinion(t); !e) return Falla(e.error());
  auto carpeta = shell.dialogos->ElegirCarpeta("Elige dónde guardar el archivo con tus opiniones");
  if (!carpeta || carpeta->empty()) return carpeta;
  std::string idi, per;
  {
    std::lock_guard l(mu);
    idi = cfg.Idioma;
    per = perfil;
  }
  return diagnostico::GuardarOpiniones(*carpeta, t, sistema(opciones.version, idi, per),
                                       conRegistro);
}

void App::Salir() {
  // A shell may leave this unset, and then the request does nothing.
  if (shell.salir) shell.salir();
}

}  // namespace lecturnia::app
