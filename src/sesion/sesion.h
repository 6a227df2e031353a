// The extraction session: the loaded input, batch runs through the pipeline
// with a resumable checkpoint journal, the processed batch held for review and
// export, the review actions, and the records the page receives. Thread-safe:
// every member guarded by `mu` is read and changed under it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/contexto.h"
#include "base/error.h"
#include "base/ficheros.h"
#include "conversion/convertir.h"
#include "extraccion/diccionario.h"
#include "extraccion/perfil.h"
#include "vocabulario/caja.h"
#include "vocabulario/motor.h"
#include "pipeline/parte.h"
#include "pipeline/pipeline.h"
#include "registro/registro.h"
#include "salida/libro.h"
#include "sesion/correcciones.h"

namespace lecturnia::registro {
// A supplier as the page sees it: "nif", "nombre", "origen".
void to_json(nlohmann::ordered_json& j, const Proveedor& p);
}  // namespace lecturnia::registro

namespace lecturnia::sesion {

// ---- Records exchanged with the page ----

// A field as the page defines it.
struct CampoEntrada {
  std::string Nombre;
  std::string PalabraClave;
  std::string Tipo;

  bool operator==(const CampoEntrada&) const = default;
};

struct EntradaInfo {
  std::string Ruta;
  bool EsCarpeta = false;
  std::string Nombre;
  std::vector<std::string> Archivos;
  int64_t PDFs = 0;
  int64_t Imagenes = 0;
  std::vector<std::string> Subcarpetas;
  std::string SalidaPorDefecto;
};

struct EscaneoSalida {
  std::vector<std::string> Archivos;
  std::vector<std::string> Subcarpetas;
};

struct ProgresoEvento {
  int64_t Hecho = 0;
  int64_t Total = 0;
  std::string ArchivoActual;  // empty in the first report
  int64_t Reanudados = 0;
  int64_t Paginas = 0;  // pages of the document just finished; 0 in the first report

  bool operator==(const ProgresoEvento&) const = default;
};

// One word for the page's overlay, in pixels of the page image.
struct PalabraOCR {
  std::string Texto;
  int64_t Left = 0;
  int64_t Top = 0;
  int64_t Width = 0;
  int64_t Height = 0;

  bool operator==(const PalabraOCR&) const = default;
};

struct CampoResultado {
  std::string Nombre;
  std::string Valor;
  double Confianza = 0;
  bool Dudoso = false;
  std::string Origen;             // "QR" or "XML" for an exact value; key omitted when empty
  bool Corregido = false;         // the user set it; key omitted when false
  std::vector<caja::Caja> Cajas;  // its words on the first page image; key omitted when none

  bool operator==(const CampoResultado&) const = default;
};

// One processed document as the page sees it.
struct DocumentoSalida {
  std::string RutaOriginal;
  std::string NombreBase;
  std::string PrimeraPagina;
  int64_t AnchoImagen = 0;
  int64_t AltoImagen = 0;
  std::optional<std::vector<PalabraOCR>> Palabras;    // JSON null when absent
  std::optional<std::vector<CampoResultado>> Campos;  // null when the batch has no fields
  std::string Calidad;
  std::vector<std::string> CalidadMotivos;  // key omitted when empty
  std::optional<std::string> Error;         // key omitted when the document was read
  std::string Estado;     // "correcto", "revisar" or "error", as the batch summary counts it
  bool Revisado = false;  // the user marked it reviewed; key omitted when false
  // The list's columns: the invoice's issuer, its tax id, date and total.
  std::string Emisor;
  std::string NIF;
  std::string FechaISO;                    // "yyyy-mm-dd", empty when unknown
  std::optional<double> Total;             // euros; null when unknown
  std::string EstadoRevision;              // "correcta", "revisada", "a revisar" or "duplicada"
  std::string Motivo;                      // why, in Spanish; empty when correct or reviewed
  std::optional<std::string> DuplicadaDe;  // the other document's path; key omitted when none
};

// One row of a VAT breakdown as the user types it: texts or numbers.
struct FilaDesglose {
  std::string Tipo;
  std::string Base;
  std::string Cuota;
  std::string Recargo;  // empty: none
};

// The review session as the page resumes it after a reload or a restart.
struct EstadoRevision {
  std::string RutaEntrada;  // empty: nothing to resume
  std::string Perfil;
  std::vector<DocumentoSalida> Documentos;
  int64_t Actual = 0;  // index of the document shown
  int64_t Correcciones = 0;
};

struct Resumen {
  int64_t Total = 0;
  int64_t Correctos = 0;
  int64_t Revisar = 0;
  int64_t Errores = 0;

  bool operator==(const Resumen&) const = default;
};

// Missing keys leave empty texts; a member of the wrong type throws nlohmann's type_error.
void from_json(const nlohmann::json& j, CampoEntrada& c);
void from_json(const nlohmann::ordered_json& j, CampoEntrada& c);
// Each key a number or a text; a missing key is empty.
void from_json(const nlohmann::json& j, FilaDesglose& f);
void to_json(nlohmann::ordered_json& j, const CampoEntrada& c);
void to_json(nlohmann::ordered_json& j, const EntradaInfo& e);
void to_json(nlohmann::ordered_json& j, const EscaneoSalida& e);
void to_json(nlohmann::ordered_json& j, const ProgresoEvento& p);
void to_json(nlohmann::ordered_json& j, const PalabraOCR& p);
void to_json(nlohmann::ordered_json& j, const CampoResultado& c);
void to_json(nlohmann::ordered_json& j, const EstadoRevision& e);
void to_json(nlohmann::ordered_json& j, const DocumentoSalida& d);
void to_json(nlohmann::ordered_json& j, const Resumen& r);

using FuncionProgreso = std::function<void(const ProgresoEvento&)>;

// Asked with the output paths that already exist: true to overwrite them.
using Confirmar = std::function<Resultado<bool>(const std::vector<std::string>& existentes)>;

// What an export wrote: the output folder (or the book's path) and whether
// anything was written (false when the user declined to overwrite).
struct Exportado {
  std::string Ruta;
  bool Escrito = false;
  std::vector<salida::Incidencia> Revisar;  // the book's entries to review
};

// The default output folder of an input: "OCR_<name>" beside a folder (or a
// path that cannot be read), "OCR_<safe name without extension>" beside a file.
std::string salidaPorDefecto(const std::string& ruta);

// ---- The session ----

class Sesion {
 public:
  // The window's session is remembered for the program's next start, its
  // finished batch kept for review; a command-line run is a one-off.
  enum class Uso { kRevision, kUnaVez };
  // `espacio` may be null (the area could not be made); it must outlive the session.
  Sesion(motor::Motores motores, ficheros::Espacio* espacio, Uso uso = Uso::kRevision)
      : motores(std::move(motores)), espacio(espacio), uso(uso) {}
  Sesion(const Sesion&) = delete;
  Sesion& operator=(const Sesion&) = delete;

  // Describes an input folder or file; forgets the output folder chosen before.
  Resultado<EntradaInfo> Cargar(const std::string& ruta);
  // A folder's supported files and subfolders, one level deep.
  Resultado<EscaneoSalida> Escanear(const std::string& ruta);

  // Runs a batch, reusing what an unfinished run of the same batch journaled,
  // and publishes it; the user's corrections of the same batch win over the
  // new reading. A cancelled run returns the documents read so far and no
  // error. `progreso` (may be empty) is called on this thread. With `parte`,
  // only that part's share of the documents, in a batch of its own.
  Resultado<std::vector<DocumentoSalida>> Procesar(
      const Contexto& ctx, std::shared_ptr<pipeline::Control> control, const std::string& ruta,
      const std::vector<CampoEntrada>& campos, bool recursivo, bool lecturaCompleta,
      const std::string& idioma, const std::string& perfilID, const FuncionProgreso& progreso,
      const std::optional<parte::Parte>& parte = std::nullopt);

  // ---- Batches split over machines ----
  // The folder a part's batch is handed over in: "extraccion-parte-K-de-N"
  // in the output folder `carpeta`.
  static std::string CarpetaParte(const std::string& carpeta, const parte::Parte& p);
  // Removes a part's folder: the part is being run (again).
  static void OlvidarParte(const std::string& carpeta, const parte::Parte& p);
  // Writes the published batch, part `p` of a split run, into its folder in
  // `carpeta`: the journal, the page images and what the join needs. Its path.
  Resultado<std::string> GuardarParte(const std::string& carpeta, const parte::Parte& p) const;
  // Joins the parts in `carpetas` (output folders, or part folders) into one
  // batch of the working-files area, published as a single run's batch and
  // remembered for review. None when no part is there; an error naming the
  // parts that are missing, before anything is written.
  Resultado<std::optional<std::vector<DocumentoSalida>>> UnirPartes(
      const std::vector<std::string>& carpetas);
  // Some part of a split extraction is in `carpetas`.
  static bool HayPartes(const std::vector<std::string>& carpetas);

  Resumen ResumenLote() const;
  // A batch has been processed in this session.
  bool HayLote() const;

  // Runs the conversion mode in a scratch folder that is removed afterwards.
  Resultado<convertir::Informe> Convertir(const Contexto& ctx,
                                          std::shared_ptr<pipeline::Control> control,
                                          const convertir::Opciones& opciones,
                                          const convertir::FuncionProgreso& progreso);

  // ---- Exports and the output folder ----
  // The name of the output folder of the batch ("OCR_salida" before any batch).
  std::string NombreCarpetaSalida() const;
  // The output folder a batch of `ruta` would use.
  std::string SalidaPrevista(const std::string& ruta) const;
  // The output folder of the batch; empty with neither a batch nor a chosen folder.
  std::string SalidaActual() const;
  void ElegirSalida(const std::string& carpeta);
  // `formato` is "pdf", "txt", "word" or "excel"; an empty `confirmar` goes ahead.
  Resultado<Exportado> ExportarTodo(const std::string& formato, bool unido,
                                    const Confirmar& confirmar) const;
  Resultado<Exportado> ExportarIndividual(const std::string& ruta, const std::string& formato,
                                          const Confirmar& confirmar) const;
  Resultado<Exportado> ExportarAEAT(const salida::ConfigAEAT& cfg,
                                    const Confirmar& confirmar) const;
  // "contable.csv" in the output folder: one line per invoice and VAT rate,
  // duplicates left out.
  Resultado<Exportado> ExportarCSVContable(const Confirmar& confirmar) const;

  // ---- The register and the supplier memory ----
  // The register the batches are checked against and written to; null: none.
  // `aviso`: why there is none, when opening it failed.
  void FijarRegistro(std::shared_ptr<registro::Registro> r, std::string aviso = "");
  // The register's last trouble in Spanish; empty when all went well.
  std::string AvisoRegistro() const;
  Resultado<std::vector<registro::Proveedor>> Proveedores() const;
  // The user's name for a tax id (both trimmed, the id cleaned and valid).
  Estado GuardarProveedor(const std::string& nif, const std::string& nombre);
  Estado OlvidarProveedor(const std::string& nif);
  // "proveedores.csv" in `carpeta`; its path.
  Resultado<std::string> ExportarProveedores(const std::string& carpeta) const;
  // Reads a CSV of tax id and name (as exported); how many were kept.
  Resultado<int> ImportarProveedores(const std::string& ruta);
  // Forgets every registered invoice and supplier.
  Estado VaciarRegistro();

  // ---- Review actions (one document of the batch in memory) ----
  // The user's corrections are journaled and outlive rereadings, reprocessing
  // of the same batch and restarts of the program.

  // Reads the document again, keeping any rotation the user forced.
  Resultado<DocumentoSalida> Reintentar(const Contexto& ctx, const std::string& ruta,
                                        const std::string& idioma);
  // Adds `giro` degrees to every page's angle and reads the document again.
  Resultado<DocumentoSalida> Rotar(const Contexto& ctx, const std::string& ruta, int giro,
                                   const std::string& idioma);
  // Corrects a field from the words on the page (the value must not be blank).
  // Here and in CorregirCampo a typed field of the user's own takes only a value
  // of its type, kept as the reader holds it; a refused value changes nothing.
  Resultado<DocumentoSalida> AsignarCampo(const std::string& ruta, const std::string& campo,
                                          const std::string& valor);
  // Sets a field's value as the user's (blank clears it).
  Resultado<DocumentoSalida> CorregirCampo(const std::string& ruta, const std::string& campo,
                                           const std::string& valor);
  // Gives a field back the value read from the page.
  Resultado<DocumentoSalida> QuitarCorreccion(const std::string& ruta, const std::string& campo);
  // Marks the document reviewed by the user, or takes the mark away.
  Estado MarcarRevisado(const std::string& ruta, bool revisado);
  // The user says the document is no duplicate: it counts again.
  Resultado<DocumentoSalida> ConfirmarNoDuplicada(const std::string& ruta);
  // Sets an invoice's VAT breakdown from rows, with its base and VAT as their
  // sums; the check is worked out again at once.
  Resultado<DocumentoSalida> CorregirDesglose(const std::string& ruta,
                                              const std::vector<FilaDesglose>& filas);
  // The batch under review, resumed from the last one of an earlier run of the
  // program when this one has none yet. That batch is kept when the program
  // closes, and released for purging when another batch replaces it.
  EstadoRevision SesionActual();
  // Remembers the document shown, for resuming.
  void FijarActual(const std::string& ruta);
  // The document's upright words.
  Resultado<std::vector<PalabraOCR>> PalabrasDe(const std::string& ruta);
  // A data URL of an image among this run's working files.
  Resultado<std::string> ImagenBase64(const std::string& ruta);

  // The folder for temporary work.
  std::string dirTrabajo() const;

  // The published batch, copied under the lock (field maps and all), for
  // whoever works on it outside the lock.
  struct Lote {
    std::string rutaEntrada;
    std::vector<extract::Campo> campos;
    std::string idioma;
    std::shared_ptr<const perfil::Perfil> perfil;
    bool lecturaCompleta = false;
    std::vector<pipeline::ResultadoDocumento> resultados;
    std::string dirSalidaElegida;
    std::string dirLote;
    std::map<std::string, std::string> duplicadas;
    std::set<std::string> revisados;
    bool recursivo = false;
  };
  Lote instantanea() const;

  // Pipeline results as page records; `conPalabras` fills the upright words;
  // the fields in `corregidos` are marked as the user's, and so are the
  // documents in `revisados`.
  // `duplicadas` maps a duplicate to the document it repeats.
  static std::vector<DocumentoSalida> convertir(
      const std::vector<pipeline::ResultadoDocumento>& resultados,
      const std::vector<extract::Campo>& campos, bool conPalabras,
      const correcciones::DelLote& corregidos = {}, const std::set<std::string>& revisados = {},
      const std::map<std::string, std::string>& duplicadas = {}, bool factura = false);
  // An image's pixel size from its header alone.
  static Resultado<std::pair<int, int>> dimensionesImagen(const std::string& ruta);

 private:
  // Reruns one document of the batch and replaces its stored result.
  std::pair<std::vector<extract::Campo>, pipeline::ResultadoDocumento> procesarUno(
      const Contexto& ctx, const std::string& ruta, const std::string& idioma);
  Resultado<DocumentoSalida> releer(const Contexto& ctx, const std::string& ruta,
                                    const std::string& idioma);
  // Sets (a value) or withdraws (none) a correction, journaled first.
  Resultado<DocumentoSalida> corregir(const std::string& ruta, const std::string& campo,
                                      const std::optional<std::string>& valor);
  // The batch's part of the two above; under the lock they take.
  Resultado<DocumentoSalida> corregirEnLote(const std::string& ruta, const std::string& campo,
                                            const std::optional<std::string>& valor);
  Estado marcarEnLote(const std::string& ruta, bool revisado);
  // The fields of `r` as the user sees them; under the lock.
  void aplicarCorrecciones(pipeline::ResultadoDocumento& r);
  bool esFactura() const;  // under the lock
  // The batch to resume at the next start, and the document shown.
  void recordar();
  void reanudar();
  // Lets the batch under review so far be purged, unless it is `nuevo`.
  void soltarRevision(const std::string& nuevo);
  // The batch's journal, when it has one; under the lock.
  bool conDiario() const;
  // The page records of `rs` as the review left them; under the lock.
  std::vector<DocumentoSalida> vista(const std::vector<pipeline::ResultadoDocumento>& rs,
                                     bool conPalabras) const;

  // A batch just run or joined, to publish in place of the one before.
  struct Nuevo {
    std::string ruta;
    bool recursivo = false;
    std::string idioma;
    std::shared_ptr<const perfil::Perfil> perfil;
    std::vector<extract::Campo> campos;
    bool completa = false;
    std::vector<pipeline::ResultadoDocumento> resultados;  // in the input's order
    std::string dirLote;
    std::string clave;
    correcciones::DelLote correcciones;
    std::set<std::string> revisados;
  };
  // Publishes it, remembers it for review and writes it to the register.
  std::vector<DocumentoSalida> publicar(Nuevo n);
  // The input's documents in the order a run takes them.
  static Resultado<std::vector<std::string>> listar(const std::string& ruta, bool recursivo);

  // What the register says of a batch about to be published: the supplier
  // names filled into `docs`, the duplicates of earlier batches, the user's
  // confirmations and the files' digests. Outside the lock.
  struct DelRegistro {
    std::map<std::string, std::string> previas;  // document -> earlier batch's document
    std::set<std::string> noDuplicadas;
    std::map<std::string, std::string> hashes;
    std::string aviso;
  };
  DelRegistro consultarRegistro(std::vector<pipeline::ResultadoDocumento>& docs,
                                const std::string& clave, bool factura);
  void publicarRegistro(DelRegistro d, const std::string& clave);  // under the lock
  // The batch's duplicates again, after the user changed something; under the lock.
  void recalcularDuplicadas();
  // Looks up again which earlier batch's invoice the document repeats, after
  // its number, date or total may have changed; outside the lock. The
  // document as the page now sees it, when the lookup was made.
  std::optional<DocumentoSalida> consultarPrevias(const std::string& ruta);
  // Writes the batch's invoices and their states to the register; outside the lock.
  void registrar();
  // The register, or why there is none.
  Resultado<std::shared_ptr<registro::Registro>> registroDisponible() const;
  // Learns the issuer name the user typed for a valid tax id; outside the lock.
  void aprenderProveedor(const std::string& ruta);

  const motor::Motores motores;
  ficheros::Espacio* const espacio;  // may be null
  const Uso uso;

  mutable std::mutex mu;    // guards every member below
  std::string rutaEntrada;  // empty until the first run ends: no batch yet
  std::vector<extract::Campo> campos;
  std::string idioma;
  std::shared_ptr<const perfil::Perfil> perfil;
  bool lecturaCompleta = false;
  std::vector<pipeline::ResultadoDocumento> resultados;
  std::map<std::string, std::vector<double>> angulosForzados;
  std::string dirSalidaElegida;
  std::string dirLote;
  bool recursivo = false;
  correcciones::DelLote corregidos;
  std::set<std::string> revisados;                // documents the user marked reviewed
  std::map<std::string, perfil::Valores> leidos;  // what was read, of corrected documents
  std::string rutaActual;                         // the document shown
  std::shared_ptr<registro::Registro> reg;        // may be null
  std::string avisoRegistro;
  std::string claveLote;                          // the batch's key in the register
  std::map<std::string, std::string> duplicadas;  // document -> the one it repeats
  std::map<std::string, std::string> previas;     // those of earlier batches
  std::set<std::string> noDuplicadas;             // the user said they are not
  std::map<std::string, std::string> hashes;      // document -> SHA-256 of its file
};

}  // namespace lecturnia::sesion
