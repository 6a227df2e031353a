/*
 * Takes a file or folder through a whole reading run and turns the results into the JSON records
 * the page shows. Procesar lists the files, holds a batch folder, reuses journaled results, sends
 * the rest down the pipeline and hands everything to publicar, which swaps it into the session
 * under mu. SesionActual can rebuild the same state from the remembered review and its journal,
 * without reading documents again. Both paths apply the user's corrections over the readings, and
 * convertir then builds the page records. Slow work such as scanning and reading is done before mu
 * is taken, and helpers such as vista and conDiario rely on their caller holding it.
 */
#include "sesion/sesion.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/mensajes.h"
#include "base/texto.h"
#include "motores/codec.h"
#include "motores/scanner.h"
#include "salida/export.h"
#include "extraccion/cajas.h"
#include "sesion/lote.h"
#include "sesion/situacion.h"
#include "soporte/logx.h"

namespace lecturnia::sesion {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using texto::Q;

// ---- JSON forms ----

namespace {

// One body serves both the plain and the ordered JSON type. A missing key gives an empty string,
// but a key holding something other than a string makes value() throw.
template <typename J>
void leerCampo(const J& j, CampoEntrada& c) {
  c.Nombre = j.value("nombre", std::string());
  c.PalabraClave = j.value("palabraClave", std::string());
  c.Tipo = j.value("tipo", std::string());
}

}  // namespace

void from_json(const nlohmann::json& j, CampoEntrada& c) { leerCampo(j, c); }
void from_json(const Json& j, CampoEntrada& c) { leerCampo(j, c); }

void to_json(Json& j, const CampoEntrada& c) {
  j = Json{{"nombre", c.Nombre}, {"palabraClave", c.PalabraClave}, {"tipo", c.Tipo}};
}

void to_json(Json& j, const EntradaInfo& e) {
  j = Json{{"ruta", e.Ruta},
           {"esCarpeta", e.EsCarpeta},
           {"nombre", e.Nombre},
           {"archivos", e.Archivos},
           {"pdfs", e.PDFs},
           {"imagenes", e.Imagenes},
           {"subcarpetas", e.Subcarpetas},
           {"salidaPorDefecto", e.SalidaPorDefecto}};
}

void to_json(Json& j, const EscaneoSalida& e) {
  j = Json{{"archivos", e.Archivos}, {"subcarpetas", e.Subcarpetas}};
}

void to_json(Json& j, const ProgresoEvento& p) {
  j = Json{{"hecho", p.Hecho},
           {"total", p.Total},
           {"archivoActual", p.ArchivoActual},
           {"reanudados", p.Reanudados},
           {"paginas", p.Paginas}};
}

void to_json(Json& j, const PalabraOCR& p) {
  j = Json{{"texto", p.Texto},
           {"left", p.Left},
           {"top", p.Top},
           {"width", p.Width},
           {"height", p.Height}};
}

void to_json(Json& j, const CampoResultado& c) {
  j = Json{
      {"nombre", c.Nombre}, {"valor", c.Valor}, {"confianza", c.Confianza}, {"dudoso", c.Dudoso}};
  // The optional keys are written only when they say something, so a reader must take an absent
  // "corregido" as false and an absent "cajas" as no outline.
  if (!c.Origen.empty()) j["origen"] = c.Origen;
  if (c.Corregido) j["corregido"] = true;
  if (!c.Cajas.empty()) j["cajas"] = c.Cajas;
}

namespace {

// Keeps "not supplied" apart from "supplied but empty": nullopt becomes null, while an empty
// vector becomes []. Words that were not asked for therefore do not look like a page without
// words.
template <typename T>
Json listaONulo(const std::optional<std::vector<T>>& v) {
  if (!v) return nullptr;
  Json a = Json::array();
  for (const auto& x : *v) a.push_back(x);
  return a;
}

}  // namespace

void to_json(Json& j, const DocumentoSalida& d) {
  j = Json{{"rutaOriginal", d.RutaOriginal},
           {"nombreBase", d.NombreBase},
           {"primeraPagina", d.PrimeraPagina},
           {"anchoImagen", d.AnchoImagen},
           {"altoImagen", d.AltoImagen},
           {"palabras", listaONulo(d.Palabras)},
           {"campos", listaONulo(d.Campos)},
           {"calidad", d.Calidad},
           {"estado", d.Estado}};
  if (!d.CalidadMotivos.empty()) j["calidadMotivos"] = d.CalidadMotivos;
  if (d.Error) j["error"] = *d.Error;
  if (d.Revisado) j["revisado"] = true;
  j["emisor"] = d.Emisor;
  j["nif"] = d.NIF;
  j["fechaISO"] = d.FechaISO;
  // The total is written even when there is none, as null, so that an unread total cannot be
  // mistaken for an amount of zero.
  j["total"] = d.Total ? Json(*d.Total) : Json(nullptr);
  j["estadoRevision"] = d.EstadoRevision;
  j["motivo"] = d.Motivo;
  if (d.DuplicadaDe) j["duplicadaDe"] = *d.DuplicadaDe;
}

namespace {

// A number as the user would type it: a decimal comma, no trailing zeros
// beyond the cents.
std::string textoDe(const nlohmann::json& v) {
  // Text typed by the user passes through untouched. Anything that is neither text nor a number,
  // such as null or a boolean, comes back empty.
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_number()) return "";
  std::string t = texto::Fijo(v.get<double>(), 2);
  std::replace(t.begin(), t.end(), '.', ',');
  return t;
}

}  // namespace

// An absent key is replaced by a null value, which textoDe turns into an empty string, so an
// incomplete row loads with blanks instead of throwing.
void from_json(const nlohmann::json& j, FilaDesglose& f) {
  f.Tipo = textoDe(j.value("tipo", nlohmann::json()));
  f.Base = textoDe(j.value("base", nlohmann::json()));
  f.Cuota = textoDe(j.value("cuota", nlohmann::json()));
  f.Recargo = textoDe(j.value("recargo", nlohmann::json()));
}

void to_json(Json& j, const EstadoRevision& e) {
  j = Json{{"rutaEntrada", e.RutaEntrada},
           {"perfil", e.Perfil},
           {"documentos", e.Documentos},
           {"actual", e.Actual},
           {"correcciones", e.Correcciones}};
}

void to_json(Json& j, const Resumen& r) {
  j = Json{{"total", r.Total},
           {"correctos", r.Correctos},
           {"revisar", r.Revisar},
           {"errores", r.Errores}};
}

// ---- Paths ----

namespace {

// The last path element; trailing separators do not count.
std::string ultimoElemento(const std::string& ruta) {
  // "docs/2024//" is first cut to "docs/2024" and then gives "2024". Both kinds of slash are
  // trimmed at the end, but only '/' separates elements.
  std::string_view r = ruta;
  while (!r.empty() && (r.back() == '/' || r.back() == '\\')) r.remove_suffix(1);
  // A path made of separators alone, such as "/", is returned whole, so the caller still has a
  // name to show.
  if (r.empty()) return ruta;
  size_t barra = r.find_last_of('/');
  return std::string(barra == std::string_view::npos ? r : r.substr(barra + 1));
}

// Judges by the text after the last dot, whatever its case: "a.b.PDF" is a PDF and a name without
// a dot is not. The contents are not opened.
bool esPDF(const std::string& ruta) {
  std::string nombre = ultimoElemento(ruta);
  size_t punto = nombre.find_last_of('.');
  return punto != std::string::npos && texto::Minusculas(nombre.substr(punto)) == ".pdf";
}

// What stat says of a path: absent with the system's reason when unreadable.
struct Informacion {
  bool carpeta = false;
};
Resultado<Informacion> informacion(const std::string& ruta) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder. errno has to be read
  // straight after the failed call, before another one can overwrite it.
  if (::stat(ruta.c_str(), &st) != 0) {
    return Falla(mensajes::Sistema("leyendo", ruta, errno));
  }
  return Informacion{S_ISDIR(st.st_mode)};
}

// The single listing rule behind Procesar, listar and reanudar. A supported file gives a list of
// one, an unsupported file is refused, and everything else goes to the scanner.
Resultado<std::vector<std::string>> listarArchivos(const std::string& ruta, bool recursivo) {
  auto info = informacion(ruta);
  // A path that stat cannot read is not refused here: it falls through to the scanner, whose own
  // outcome is what the caller gets.
  if (info && !info->carpeta) {
    if (scanner::EsSoportado(ruta, scanner::Modo::kExtraccion))
      return std::vector<std::string>{ruta};
    return Falla(fmt::format("formato no soportado: {} (se admiten PDF, imágenes y facturas XML)",
                             Q(ultimoElemento(ruta))));
  }
  if (recursivo) {
    auto r = scanner::ScanRecursivoOmitidas(ruta, scanner::Modo::kExtraccion);
    // The recursive scan carries its error inside the result, next to the files, so it has to be
    // checked before the list is taken.
    if (r.Err) return std::unexpected(*r.Err);
    return std::move(r.Archivos);
  }
  auto l = scanner::Scan(ruta, scanner::Modo::kExtraccion);
  if (!l) return std::unexpected(l.error());
  return std::move(l->Archivos);
}

std::string unir(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

}  // namespace

// A folder, or a path that cannot be examined, gets the exporter's folder name. A file gets a
// sibling folder: "/a/factura.pdf" gives "/a/" followed by "OCR_" and the safe form of "factura".
std::string salidaPorDefecto(const std::string& ruta) {
  auto info = informacion(ruta);
  if (!info || info->carpeta) return exportacion::CarpetaSalida(ruta);
  std::string nombre = ultimoElemento(ruta);
  // With no dot in the name, find_last_of returns npos and substr keeps the whole name.
  nombre = nombre.substr(0, nombre.find_last_of('.'));
  return (fs::path(ruta).parent_path() / ("OCR_" + ficheros::NombreSeguro(nombre))).string();
}

// Besides being the fallback folder for temporary files, this path marks a run without a journal:
// abrirDiario and conDiario both compare the batch folder with it.
std::string Sesion::dirTrabajo() const {
  return espacio ? espacio->Dir() : ficheros::RaizPorDefecto();
}

// ---- Loading ----

Resultado<EntradaInfo> Sesion::Cargar(const std::string& ruta) {
  // Describes the input without starting a batch: the results under review stay as they are. The
  // one piece of session state changed is the chosen output folder.
  auto info = informacion(ruta);
  if (!info) return Falla(fmt::format("no se pudo abrir {}: ", Q(ruta)), info.error());
  EntradaInfo e;
  e.Ruta = ruta;
  e.Nombre = ultimoElemento(ruta);
  e.EsCarpeta = info->carpeta;
  if (e.EsCarpeta) {
    auto l = scanner::Scan(ruta, scanner::Modo::kExtraccion);
    if (!l) {
      logx::Error("no se pudo leer la carpeta {}: {}", logx::Nombre(ruta), l.error().Registro());
      return Falla(fmt::format("no se pudo leer {}: ", Q(ruta)), l.error());
    }
    e.Archivos = std::move(l->Archivos);
    e.Subcarpetas = std::move(l->Subcarpetas);
  } else {
    if (!scanner::EsSoportado(ruta, scanner::Modo::kExtraccion)) {
      return Falla(fmt::format("{} no es un PDF ni una imagen soportada", Q(e.Nombre)));
    }
    e.Archivos = {ruta};
  }
  for (const auto& a : e.Archivos) ++(esPDF(a) ? e.PDFs : e.Imagenes);
  {
    std::lock_guard l(mu);
    // A folder chosen for an earlier input must not receive the output of this one. The reset
    // comes after the checks, so a path that fails to load leaves the choice alone.
    dirSalidaElegida.clear();
  }
  e.SalidaPorDefecto = salidaPorDefecto(ruta);
  logx::Info("entrada cargada: {} (carpeta={}, {} archivos, {} subcarpetas)", logx::Nombre(ruta),
             e.EsCarpeta, e.Archivos.size(), e.Subcarpetas.size());
  return e;
}

Resultado<EscaneoSalida> Sesion::Escanear(const std::string& ruta) {
  auto l = scanner::Scan(ruta, scanner::Modo::kExtraccion);
  if (!l) return Falla(fmt::format("no se pudo leer {}: ", Q(ruta)), l.error());
  return EscaneoSalida{std::move(l->Archivos), std::move(l->Subcarpetas)};
}

// ---- Processing ----

namespace {

struct Diario {
  // Either the batch folder or, when the journal could not be opened, the working folder. Later
  // steps must use this value and not the folder first requested.
  std::string dirLote;
  std::unique_ptr<lote::Punto> punto;  // null: running without a journal
  std::map<std::string, pipeline::ResultadoDocumento> reutilizables;
  correcciones::DelLote correcciones;
  std::set<std::string> revisados;
};

// Reads the pipeline's results on this thread: stores, journals, logs and reports.
void recoger(const Contexto& ctx, pipeline::Cola<pipeline::ResultadoDocumento>& cola,
             lote::Punto* punto, std::map<std::string, pipeline::ResultadoDocumento>& hechos,
             int64_t total, int64_t reanudados, const FuncionProgreso& progreso) {
  // Runs until the queue yields nothing more, even after a cancel, so results already finished are
  // still stored and journaled.
  while (auto r = cola.Recibir()) {
    // A document that failed because the run was cancelled was not read.
    if (ctx.Terminado() && r->Error) continue;
    // Copied, not referenced: the result is moved into the map below, while the name is still
    // needed for the progress event.
    const std::string ruta = r->Documento.RutaOriginal;
    // A document stopped by a cancel did not fail.
    if (r->Error && !EsCancelacion(*r->Error))
      logx::Error("fallo en {}: {}", logx::Nombre(ruta), r->Error->Registro());
    // Journaled before the move empties the result. A failed write is only logged: the document
    // stays in this run's batch, but a later run may have to read it again.
    if (punto) {
      if (auto g = punto->Guardar(*r); !g) {
        logx::Error("no se pudo guardar el avance: {}", g.error().Registro());
      }
    }
    const auto paginas = static_cast<int64_t>(r->Paginas.size());
    // The map starts with the resumed documents, so its size is the overall progress: with 4 of 10
    // resumed, the first new result reports 5 of 10. A path received twice replaces its entry and
    // is counted once.
    hechos.insert_or_assign(ruta, std::move(*r));
    progreso(
        {static_cast<int64_t>(hechos.size()), total, ultimoElemento(ruta), reanudados, paginas});
  }
}

// The batch folder, held for this run. A batch that another run holds ends
// the call; any other trouble leaves the run without a folder of its own.
Resultado<std::string> tomarLote(ficheros::Espacio* espacio, const std::string& trabajo,
                                 const std::string& clave) {
  // Without a work area there is nothing to hold the folder with; only its path is built here.
  if (!espacio) return unir(trabajo, "lote-" + clave);
  auto d = espacio->DirLote(clave);
  if (!d && d.error().Es(ficheros::kLoteEnUso)) return d;
  if (!d) {
    logx::Error("no se pudo abrir el punto de control: {}", d.error().Registro());
    // Returning the working folder itself is the signal for "no journal", which abrirDiario
    // recognises by comparing the two paths.
    return trabajo;
  }
  return d;
}

// The batch folder's journal; without a journal the run still goes on, in the
// working folder and with nothing reused.
Diario abrirDiario(const std::string& dirLote, const std::string& trabajo,
                   const std::string& clave) {
  Diario d{dirLote, nullptr, {}, {}, {}};
  if (dirLote == trabajo) return d;
  if (auto a = lote::Abrir(dirLote, clave)) {
    d.punto = std::move(a->punto);
    d.reutilizables = std::move(a->reutilizables);
    d.correcciones = std::move(a->correcciones);
    d.revisados = std::move(a->revisados);
  } else {
    logx::Error("no se pudo abrir el punto de control: {}", a.error().Registro());
    // Falling back to the working folder also makes conDiario false once the batch is published,
    // so corrections are then kept in memory only.
    d.dirLote = trabajo;
  }
  return d;
}

// Takes the reusable results into `hechos`; the rest, in listing order, is pending.
std::vector<pipeline::Documento> repartir(
    const std::vector<std::string>& rutas, const Diario& d,
    std::map<std::string, pipeline::ResultadoDocumento>& hechos) {
  // Only listed paths are looked up, so a journaled document that has since left the folder, or
  // belongs to another part, does not come back into the batch.
  std::vector<pipeline::Documento> pendientes;
  for (const auto& r : rutas) {
    auto it = d.reutilizables.find(r);
    if (it != d.reutilizables.end()) {
      hechos.insert_or_assign(r, it->second);
    } else {
      pendientes.push_back({r, {}});
    }
  }
  return pendientes;
}

// Puts the results back in listing order, since the map sorts by path and the pipeline may finish
// in another order. Paths without a result, as after a cancel, are skipped, so the list can be
// shorter than rutas. The results are moved out: do not read them from hechos afterwards.
std::vector<pipeline::ResultadoDocumento> enOrden(
    const std::vector<std::string>& rutas,
    std::map<std::string, pipeline::ResultadoDocumento>& hechos) {
  std::vector<pipeline::ResultadoDocumento> ordenados;
  for (const auto& r : rutas) {
    auto it = hechos.find(r);
    if (it != hechos.end()) ordenados.push_back(std::move(it->second));
  }
  return ordenados;
}

// An invoice batch's issuers checked against each other; a document resumed
// from the journal has the words of its first page only.
void emisoresDelLote(std::vector<pipeline::ResultadoDocumento>& docs, const std::string& perfilID,
                     const std::string& idioma) {
  // Must run before aplicarCorrecciones, as both callers do, so that the issuers are compared as
  // read and the user's corrections still go on top.
  if (perfilID != perfil::IDFacturas) return;
  std::vector<perfil::DocumentoLote> ds;
  for (auto& r : docs) {
    if (r.Error) continue;
    // Each entry points at the fields inside docs, so docs must not grow or be reordered while ds
    // is in use. Where the words by page are missing, r.Palabras stands in as a single page.
    ds.push_back(
        {r.PalabrasPaginas.empty() ? perfil::Paginas{r.Palabras} : r.PalabrasPaginas, &r.Campos});
  }
  perfil::EmisoresDelLote(ds, idioma);
}

}  // namespace

// Runs one batch from listing to publication. The batch state guarded by mu is not touched until
// publicar, so the earlier batch stays readable while this one runs, and a failure in listing or
// in holding the folder leaves it in place.
Resultado<std::vector<DocumentoSalida>> Sesion::Procesar(
    const Contexto& ctx, std::shared_ptr<pipeline::Control> control, const std::string& ruta,
    const std::vector<CampoEntrada>& entrada, bool recursivoPedido, bool completa,
    const std::string& lengua, const std::string& perfilID, const FuncionProgreso& alAvanzar,
    const std::optional<parte::Parte>& parte) {
  // An empty callback is replaced by one that does nothing, so that the steps below can report
  // progress without testing it.
  const FuncionProgreso progreso = alAvanzar ? alAvanzar : [](const ProgresoEvento&) {};
  auto listados = listarArchivos(ruta, recursivoPedido);
  if (!listados) return std::unexpected(listados.error());
  // Filtered before anything is counted, so total and progress cover this part's files alone.
  // Paths are made relative to the input before being matched against the part.
  if (parte) {
    std::erase_if(*listados, [&](const std::string& r) {
      return !parte::Toca(*parte, parte::Relativa(r, ruta));
    });
  }
  const std::vector<std::string>& rutas = *listados;
  auto elegido = perfil::PorID(perfilID);
  std::vector<extract::Campo> usuario;
  for (const auto& c : entrada) usuario.push_back({c.Nombre, c.PalabraClave, c.Tipo});
  // The list as the profile completes it, not the user's raw one, goes into both the batch key and
  // the pipeline; the journal is thus looked up with the fields that will really be read.
  std::vector<extract::Campo> lista = elegido->Campos(usuario);
  // Parts run side by side on one machine too: each holds a batch of its own.
  const std::string clave =
      parte
          ? lote::ClaveDeParte(lote::Clave(ruta, recursivoPedido, lengua, perfilID, lista), *parte)
          : lote::Clave(ruta, recursivoPedido, lengua, perfilID, lista);
  auto dirDelLote = tomarLote(espacio, dirTrabajo(), clave);
  if (!dirDelLote) return std::unexpected(dirDelLote.error());
  // The new folder is already held at this point, and its path goes to both releasing calls so
  // that they can tell it from older batches. Failing to clear the work area is logged and does
  // not stop the run.
  if (espacio) {
    if (uso == Uso::kRevision) soltarRevision(*dirDelLote);
    espacio->SoltarTerminados(*dirDelLote);
    if (auto e = espacio->NuevoLote(); !e) {
      logx::Error("no se pudo limpiar el espacio de trabajo: {}", e.error().Registro());
    }
  }

  Diario d = abrirDiario(*dirDelLote, dirTrabajo(), clave);
  std::map<std::string, pipeline::ResultadoDocumento> hechos;
  std::vector<pipeline::Documento> pendientes = repartir(rutas, d, hechos);
  const int64_t total = static_cast<int64_t>(rutas.size());
  // Fixed before the run because hechos grows with it: 10 files with 4 reusable ones give total
  // 10, reanudados 4 and 6 pending.
  const int64_t reanudados = static_cast<int64_t>(hechos.size());

  pipeline::Config cfg;
  cfg.Campos = lista;
  cfg.Idioma = lengua;
  // Taken from the journal record, since abrirDiario may have fallen back to the working folder.
  cfg.DirTemporal = d.dirLote;
  cfg.Perfil = elegido;
  cfg.Motores = motores;
  cfg.Control = std::move(control);

  const auto inicio = std::chrono::steady_clock::now();
  logx::Info(
      "procesando {} archivo(s) de {} (idioma {}, recursivo={}); {} ya leidos de una "
      "ejecucion anterior",
      total, logx::Nombre(ruta), lengua, recursivoPedido, reanudados);
  // Sent before any reading, so that a resumed batch starts at its real position, 4 of 10 for
  // example, and one with nothing pending still reports once.
  progreso({reanudados, total, "", reanudados});
  auto cola = pipeline::Procesar(ctx, std::move(pendientes), cfg);
  recoger(ctx, *cola, d.punto.get(), hechos, total, reanudados, progreso);
  // Checked only after recoger has drained the queue, so the journal is not closed while results
  // are still being saved.
  if (d.punto && ctx.Terminado()) {
    d.punto->Cerrar();  // no marker: the batch stays resumable
  } else if (d.punto) {
    (void)d.punto->Terminar();  // a missing marker only leaves the batch resumable
    // The batch is now the one under review: kept for the next run of the program.
    if (espacio && uso == Uso::kRevision && !hechos.empty()) (void)lote::Conservar(d.dirLote);
  }

  auto transcurrido = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - inicio);
  logx::Info("lote terminado: {} de {} documento(s) en {}", hechos.size(), total,
             texto::Duracion(transcurrido));
  return publicar({ruta, recursivoPedido, lengua, std::move(elegido), std::move(lista), completa,
                   enOrden(rutas, hechos), d.dirLote, clave, std::move(d.correcciones),
                   std::move(d.revisados)});
}

// Makes a finished batch the session's current one. Issuers and registry are consulted before mu
// is taken; the whole state is then replaced in one locked step, so no reader sees half of each
// batch. recordar takes mu itself and therefore runs after the block has ended.
std::vector<DocumentoSalida> Sesion::publicar(Nuevo n) {
  if (n.perfil) emisoresDelLote(n.resultados, n.perfil->ID(), n.idioma);
  // Has to come before the block below, which moves both the profile and the results out of n.
  auto delRegistro =
      consultarRegistro(n.resultados, n.clave, n.perfil && n.perfil->ID() == perfil::IDFacturas);
  std::vector<DocumentoSalida> salida;
  {
    std::lock_guard l(mu);
    rutaEntrada = n.ruta;
    campos = std::move(n.campos);
    idioma = n.idioma;
    perfil = std::move(n.perfil);
    lecturaCompleta = n.completa;
    recursivo = n.recursivo;
    resultados = std::move(n.resultados);
    dirLote = n.dirLote;
    // Forced angles are stored by path, so leftovers would turn the same document when it is read
    // again in the new batch.
    angulosForzados.clear();
    corregidos = std::move(n.correcciones);
    revisados = std::move(n.revisados);
    // Must be cleared before the corrections are applied: aplicarCorrecciones keeps an existing
    // entry as the original reading, so an old one would replace what this run has just read.
    leidos.clear();
    for (auto& r : resultados) aplicarCorrecciones(r);
    publicarRegistro(std::move(delRegistro), n.clave);
    // Built after the corrections and the registry have been applied, and while mu is still held,
    // because vista reads the members without locking.
    salida = vista(resultados, false);
    rutaActual = resultados.empty() ? "" : resultados.front().Documento.RutaOriginal;
  }
  recordar();
  registrar();
  return salida;
}

Resultado<std::vector<std::string>> Sesion::listar(const std::string& ruta, bool recursivo) {
  return listarArchivos(ruta, recursivo);
}

// ---- Resuming the review ----

namespace {

constexpr char kRevision[] = "revision.json";

// The review session as the work area's root remembers it.
struct Recordada {
  std::string ruta;
  bool recursivo = false;
  std::string idioma;
  std::shared_ptr<const perfil::Perfil> perfil;
  std::vector<extract::Campo> campos;
  bool completa = true;
  std::string actual;
  std::string lote;   // the batch folder
  std::string clave;  // the batch key
};

// None when nothing is remembered, or its batch folder went with a purge.
std::optional<Recordada> leerRecordada(const std::string& raiz) {
  // A missing or broken file needs no separate test: parsing without exceptions then gives a
  // discarded value, which counts as nothing remembered.
  std::ifstream f(unir(raiz, kRevision));
  Json j = Json::parse(f, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // at() throws for a missing required key, which discards the record, while "completa" and
  // "actual" have defaults and may be absent.
  try {
    Recordada r;
    r.ruta = j.at("ruta");
    r.recursivo = j.at("recursivo");
    r.idioma = j.at("idioma");
    r.perfil = perfil::PorID(j.at("perfil").get<std::string>());
    r.campos = lote::CamposDeJSON(j.at("campos"));
    r.completa = j.value("completa", true);
    r.actual = j.value("actual", std::string());
    r.lote = j.at("lote");
    // The key is worked out again from the stored settings instead of being stored itself, so
    // these must remain the same inputs, in the same order, that Procesar uses.
    r.clave = lote::Clave(r.ruta, r.recursivo, r.idioma, r.perfil->ID(), r.campos);
    // Asking for a folder that is gone would only make an empty one.
    std::error_code ec;
    if (!fs::exists(fs::path(r.lote) / "lote.jsonl", ec)) return std::nullopt;
    return r;
  } catch (const Json::exception& e) {
    logx::Error("sesión de revisión ilegible: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

// True when the batch has a folder of its own. Reads dirLote without locking, so the caller must
// hold mu.
bool Sesion::conDiario() const { return !dirLote.empty() && dirLote != dirTrabajo(); }

// Remembers the review for the next run of the program. The state is copied under mu and written
// after releasing it, so disk work does not hold up the session.
void Sesion::recordar() {
  if (uso != Uso::kRevision) return;
  Json j;
  std::string raiz;
  {
    std::lock_guard l(mu);
    if (!espacio || rutaEntrada.empty()) return;
    raiz = espacio->Raiz();
    if (conDiario()) {
      j = Json{{"ruta", rutaEntrada},
               {"recursivo", recursivo},
               {"idioma", idioma},
               {"perfil", perfil ? perfil->ID() : ""},
               {"campos", lote::CamposAJSON(campos)},
               {"completa", lecturaCompleta},
               {"actual", rutaActual},
               {"lote", dirLote}};
    }
  }
  if (j.is_null()) {  // a batch without a journal cannot be resumed
    // Leaving the old file would make the next start resume an earlier batch in place of this one.
    // An error from remove is ignored, as the file may not exist.
    std::error_code ec;
    fs::remove(unir(raiz, kRevision), ec);
    return;
  }
  // Paths can hold bytes that are not valid UTF-8. The replace handler writes a substitute
  // character for them, where the default would throw.
  std::string texto = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto e = ficheros::EscribirAtomico(unir(raiz, kRevision), texto); !e) {
    logx::Error("no se pudo recordar la sesión de revisión: {}", e.error().Registro());
  }
}

// The batch of the last review, as its journal left it: nothing is read again.
void Sesion::reanudar() {
  // Each early return leaves the session without a batch, which SesionActual reports as an empty
  // state. All the loading happens before mu is taken.
  if (!espacio) return;
  auto r = leerRecordada(espacio->Raiz());
  if (!r) return;
  auto dir = espacio->DirLote(r->clave);
  if (!dir) return;
  auto c = lote::Leer(*dir, r->clave);
  if (!c || c->documentos.empty()) return;
  std::vector<std::string> rutas;
  for (const auto& [ruta, doc] : c->documentos) rutas.push_back(ruta);
  // The journal's map gives the paths in sorted order, which serves when the input can no longer
  // be listed. When it can, the listing decides both the order and the membership: documents no
  // longer there are dropped by enOrden.
  if (auto l = listarArchivos(r->ruta, r->recursivo))
    rutas = *l;  // the folder's order when it is still there
  auto ordenados = enOrden(rutas, c->documentos);
  if (ordenados.empty()) return;
  if (r->perfil) emisoresDelLote(ordenados, r->perfil->ID(), r->idioma);
  auto delRegistro =
      consultarRegistro(ordenados, r->clave, r->perfil && r->perfil->ID() == perfil::IDFacturas);
  std::lock_guard l(mu);
  if (!rutaEntrada.empty()) return;  // a batch was processed meanwhile
  rutaEntrada = r->ruta;
  recursivo = r->recursivo;
  idioma = r->idioma;
  perfil = std::move(r->perfil);
  campos = std::move(r->campos);
  lecturaCompleta = r->completa;
  resultados = std::move(ordenados);
  dirLote = *dir;
  corregidos = std::move(c->correcciones);
  revisados = std::move(c->revisados);
  for (auto& doc : resultados) aplicarCorrecciones(doc);
  publicarRegistro(std::move(delRegistro), r->clave);
  rutaActual = r->actual;
  logx::Info("sesión de revisión reanudada: {} documento(s) de {}", resultados.size(),
             logx::Nombre(r->ruta));
}

// Held first, so that a batch another run is reviewing is left alone; one that
// holds the user's work stays until the work area's ageing.
void Sesion::soltarRevision(const std::string& nuevo) {
  // Requires espacio to be set; Procesar calls it only inside that check.
  auto r = leerRecordada(espacio->Raiz());
  if (!r || r->lote == nuevo) return;
  auto dir = espacio->DirLote(r->clave);
  // If the remembered key now leads to a different folder, that folder is not the one reviewed
  // before and must not be released.
  if (!dir || *dir != r->lote) return;
  if (auto e = lote::Liberar(*dir); !e) {
    logx::Error("no se pudo soltar el lote revisado antes: {}", e.error().Registro());
  }
}

// HayLote and reanudar each take mu themselves, so the lock comes after them. With nothing to
// resume, the default state is returned.
EstadoRevision Sesion::SesionActual() {
  if (!HayLote()) reanudar();
  std::lock_guard l(mu);
  EstadoRevision e;
  if (rutaEntrada.empty()) return e;
  e.RutaEntrada = rutaEntrada;
  e.Perfil = perfil ? perfil->ID() : "";
  e.Documentos = vista(resultados, false);
  for (size_t i = 0; i < resultados.size(); ++i) {
    // When the remembered path is not in the batch, no index matches and Actual keeps its default.
    if (resultados[i].Documento.RutaOriginal == rutaActual) e.Actual = static_cast<int64_t>(i);
  }
  e.Correcciones = correcciones::Contar(corregidos);
  return e;
}

// The path is not checked against the batch; an unknown one simply matches no document in
// SesionActual. The position is saved on each call, so that a restart can return to it.
void Sesion::FijarActual(const std::string& ruta) {
  {
    std::lock_guard l(mu);
    rutaActual = ruta;
  }
  recordar();
}

// ---- Conversion into page records ----

Resultado<std::pair<int, int>> Sesion::dimensionesImagen(const std::string& ruta) {
  auto t = codec::LeerTamano(ruta);
  if (!t) return std::unexpected(t.error());
  return std::pair{t->Ancho, t->Alto};
}

namespace {

// Keeps only words with no rotation, the same filter PalabrasDe applies.
std::vector<PalabraOCR> derechas(const std::vector<motor::Word>& palabras) {
  std::vector<PalabraOCR> r;
  for (const auto& w : palabras) {
    if (w.Rot == 0) r.push_back({w.Text, w.Left, w.Top, w.Width, w.Height});
  }
  return r;
}

// Where a field was read on the first page: the reader's own words. A value
// without them (typed by the user, or from a batch journaled before they were
// kept) is looked for among the page's words, amounts from the bottom, where
// the totals are. A value read on a later page is not outlined on the first.
std::vector<caja::Caja> cajasDe(const extract::TipoCampo& tipo, const extract::Resultado& v,
                                const std::vector<motor::Word>& palabras) {
  // Pages count from zero. This test comes first because boxes kept from a later page would
  // otherwise be drawn over the first page's image.
  if (v.Pagina != 0) return {};
  if (!v.Cajas.empty()) return v.Cajas;
  return cajas::De(cajas::Buscar(v.Valor, palabras, tipo == extract::TipoMonto));
}

// These values go out in the JSON and are also compared in convertir and ResumenLote, so all of
// them should keep using the constants.
constexpr char kEstadoCorrecto[] = "correcto";
constexpr char kEstadoRevisar[] = "revisar";
constexpr char kEstadoError[] = "error";

// How the batch summary and the page's list count one document: unread, worth
// a second look (illegible, pages lost, a doubtful field) or fine.
std::string estadoRevision(const pipeline::ResultadoDocumento& r,
                           const std::vector<extract::Campo>& campos) {
  // An error wins over any doubt about the fields, so each document falls into exactly one of the
  // three states.
  if (r.Error) return kEstadoError;
  return LecturaARevisar(r, campos) ? kEstadoRevisar : kEstadoCorrecto;
}

// The list's columns and the review state of one document.
void datosDeLista(DocumentoSalida& d, const pipeline::ResultadoDocumento& r,
                  const std::vector<extract::Campo>& campos, bool factura, bool revisar) {
  if (factura && !r.Error) {
    salida::Factura f = FacturaDe(r);
    d.Emisor = f.Emisor;
    d.NIF = f.NIFEmisor;
    d.FechaISO = FechaISO(f.Fecha);
    // The invoice holds its total in cents: 12100 becomes 121.0. Without a total the optional
    // stays empty and is written as null.
    if (f.TieneTotal) d.Total = static_cast<double>(f.Total) / 100;
  }
  // Reads d.Revisado and d.DuplicadaDe, so convertir has to fill both in before calling.
  auto s = SituacionDe(r, campos, factura, revisar, {d.Revisado, d.DuplicadaDe.value_or("")});
  d.EstadoRevision = std::move(s.Estado);
  d.Motivo = std::move(s.Motivo);
}

// The surcharge and the withholding are shown only on the invoices that carry them.
void anadirOpcionales(std::vector<CampoResultado>& lista, const pipeline::ResultadoDocumento& r) {
  // The names must match the keys of r.Campos exactly. These rows are added after the batch's own
  // fields and are never flagged as corrected, because corregirEnLote accepts only names found in
  // campos.
  for (const char* nombre : {"Recargo de equivalencia", "Retención IRPF"}) {
    auto it = r.Campos.find(nombre);
    if (it == r.Campos.end() || it->second.Valor.empty()) continue;
    const auto& v = it->second;
    lista.push_back({nombre, v.Valor, v.Confianza, v.Dudoso, v.Origen, false,
                     cajasDe(extract::TipoMonto, v, r.Palabras)});
  }
}

}  // namespace

// Converts with the session's current state. It does not lock: the caller must already hold mu.
std::vector<DocumentoSalida> Sesion::vista(const std::vector<pipeline::ResultadoDocumento>& rs,
                                           bool conPalabras) const {
  return convertir(rs, campos, conPalabras, corregidos, revisados, duplicadas, esFactura());
}

// Everything it needs comes in as parameters, which hide the members of the same name. That lets
// releer pass the field list its reading was made with, even if another batch has replaced campos
// meanwhile.
std::vector<DocumentoSalida> Sesion::convertir(
    const std::vector<pipeline::ResultadoDocumento>& lista,
    const std::vector<extract::Campo>& campos, bool conPalabras,
    const correcciones::DelLote& corregidos, const std::set<std::string>& revisados,
    const std::map<std::string, std::string>& duplicadas, bool factura) {
  std::vector<DocumentoSalida> salida;
  for (const auto& r : lista) {
    DocumentoSalida d;
    d.RutaOriginal = r.Documento.RutaOriginal;
    d.NombreBase = ultimoElemento(d.RutaOriginal);
    if (r.Error) d.Error = r.Error->Texto();
    if (!r.Paginas.empty()) {
      d.PrimeraPagina = r.Paginas.front();
      // An image whose size cannot be read is not an error for the document: width and height keep
      // their defaults.
      if (auto t = dimensionesImagen(d.PrimeraPagina)) std::tie(d.AnchoImagen, d.AltoImagen) = *t;
    }
    d.Calidad = r.Calidad.Nivel;
    d.CalidadMotivos = r.Calidad.Motivos;
    d.Estado = estadoRevision(r, campos);
    d.Revisado = revisados.contains(d.RutaOriginal);
    auto dup = duplicadas.find(d.RutaOriginal);
    if (dup != duplicadas.end()) d.DuplicadaDe = dup->second;
    datosDeLista(d, r, campos, factura, d.Estado == kEstadoRevisar);
    if (conPalabras) d.Palabras = derechas(r.Palabras);
    // With no fields requested, Campos stays unset and goes out as null, not as an empty list.
    if (!campos.empty()) {
      d.Campos.emplace();
      auto marcas = corregidos.find(d.RutaOriginal);
      for (const auto& c : campos) {
        auto it = r.Campos.find(c.Nombre);
        // A field with no reading still gets a row, with default contents, so the page shows the
        // full list in the configured order.
        extract::Resultado v = it == r.Campos.end() ? extract::Resultado{} : it->second;
        // Decided by the presence of a correction, not by its text: a field the user emptied on
        // purpose is marked as corrected too.
        bool suyo = marcas != corregidos.end() && marcas->second.contains(c.Nombre);
        d.Campos->push_back({c.Nombre, v.Valor, v.Confianza, v.Dudoso, v.Origen, suyo,
                             cajasDe(c.Tipo, v, r.Palabras)});
      }
      if (factura) anadirOpcionales(*d.Campos, r);
    }
    salida.push_back(std::move(d));
  }
  return salida;
}

// ---- Batch state ----

Resumen Sesion::ResumenLote() const {
  std::lock_guard l(mu);
  Resumen s;
  for (const auto& r : resultados) {
    ++s.Total;
    const std::string e = estadoRevision(r, campos);
    // The conditional selects one counter to increment, so the three always add up to Total.
    // Marking a document as reviewed does not change these counts.
    ++(e == kEstadoError ? s.Errores : e == kEstadoRevisar ? s.Revisar : s.Correctos);
  }
  return s;
}

bool Sesion::HayLote() const {
  std::lock_guard l(mu);
  return !rutaEntrada.empty();
}

// Returns copies taken together under mu, so an export can work on them at length while
// corrections go on. The values follow the order of the members of Lote.
Sesion::Lote Sesion::instantanea() const {
  std::lock_guard l(mu);
  return Lote{rutaEntrada,      campos,  idioma,     perfil,    lecturaCompleta, resultados,
              dirSalidaElegida, dirLote, duplicadas, revisados, recursivo};
}

// ---- Conversion mode ----

Resultado<convertir::Informe> Sesion::Convertir(const Contexto& ctx,
                                                std::shared_ptr<pipeline::Control> control,
                                                const convertir::Opciones& opciones,
                                                const convertir::FuncionProgreso& progreso) {
  auto azar = ficheros::aleatorio();
  if (!azar) return std::unexpected(azar.error());
  // The random suffix keeps conversions running at the same time in folders of their own, so the
  // removal below does not delete another one's files.
  const std::string temporal = unir(dirTrabajo(), "convertir-" + *azar);
  if (auto e = ficheros::CrearCarpetaPrivada(temporal); !e) return std::unexpected(e.error());
  convertir::Informe informe;
  auto r =
      convertir::Ejecutar(ctx, std::move(control), motores, opciones, temporal, progreso, informe);
  std::error_code ec;
  // Done before the outcome is examined, so the temporary folder goes after a failure as well. An
  // error while removing it does not change the result.
  fs::remove_all(temporal, ec);
  if (!r) return std::unexpected(r.error());
  return informe;
}

}  // namespace lecturnia::sesion
