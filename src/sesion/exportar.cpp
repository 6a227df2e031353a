// The session's exports: the output folder rule, exports of the batch, of one
// document and of the received-invoices book, and the overwrite question.
#include <filesystem>

#include "base/archivos.h"
#include "base/texto.h"
#include "salida/contable.h"
#include "salida/export.h"
#include "sesion/sesion.h"
#include "sesion/situacion.h"
#include "soporte/logx.h"

namespace lecturnia::sesion {
namespace fs = std::filesystem;

namespace {

constexpr char kNadaQueExportar[] = "no hay nada procesado para exportar";

// Names are matched exactly, lower case included. Escribir treats whatever it does not recognise
// as text, so callers have to check the format here first.
bool FormatoValido(const std::string& f) {
  return f == "pdf" || f == "txt" || f == "word" || f == "excel";
}

// The existing paths among `rutas`, asked about; true to go ahead.
Resultado<bool> confirmarSiExisten(const Confirmar& confirmar,
                                   const std::vector<std::string>& rutas) {
  // A path whose status gives an error is left out of the question.
  std::vector<std::string> existen;
  for (const auto& r : rutas) {
    std::error_code ec;
    auto info = fs::status(r, ec);
    if (!ec && fs::exists(info)) existen.push_back(r);
  }
  // With nothing to overwrite, or with no callback given, the export goes ahead unasked. An error
  // from the callback travels back in the Resultado, distinct from a plain "no".
  if (existen.empty() || !confirmar) return true;
  return confirmar(existen);
}

// The profile is tested first because a batch may have none.
bool deFacturas(const Sesion::Lote& l) { return l.perfil && l.perfil->ID() == perfil::IDFacturas; }

// The path of the document that `ruta` repeats, or empty when the batch records no duplicate for
// it.
std::string duplicadaDe(const Sesion::Lote& l, const std::string& ruta) {
  auto it = l.duplicadas.find(ruta);
  return it == l.duplicadas.end() ? "" : it->second;
}

// The status column of an invoices workbook; none for other batches.
std::vector<exportacion::EstadoFila> estados(const Sesion::Lote& l,
                                             const exportacion::Documentos& docs) {
  // Entries are added in the order of `docs`, one for each document, so position ties a status to
  // its document. An empty list stands for a batch that is not of invoices.
  std::vector<exportacion::EstadoFila> r;
  if (!deFacturas(l)) return r;
  for (const auto& d : docs) {
    const std::string& ruta = d.Documento.RutaOriginal;
    Marcas m{l.revisados.contains(ruta), duplicadaDe(l, ruta)};
    auto s = SituacionDe(d, l.campos, true, LecturaARevisar(d, l.campos), m);
    // The text is the state alone, or "state: reason" when there is a reason; the flag tells that
    // the document is a duplicate.
    r.push_back({s.Motivo.empty() ? s.Estado : s.Estado + ": " + s.Motivo, !m.DuplicadaDe.empty()});
  }
  return r;
}

// Writes `docs` in one format; `destino` is the workbook's path for Excel.
Estado Escribir(const std::string& formato, const Sesion::Lote& l,
                const exportacion::Documentos& docs, const std::string& carpeta, bool unido,
                const std::string& destino) {
  // Excel alone uses `destino` and the status column; the other writers get the folder and work
  // out their own file names. Text is the fall-through case, reached for "txt" once FormatoValido
  // has passed.
  const auto& campos = l.campos;
  const bool completo = l.lecturaCompleta;
  if (formato == "word") return exportacion::ExportarWord(docs, campos, carpeta, unido);
  if (formato == "excel") {
    return exportacion::ExportarExcel(docs, campos, completo, destino, estados(l, docs));
  }
  if (formato == "pdf") return exportacion::ExportarPDF(docs, carpeta, unido);
  return exportacion::ExportarTXT(docs, campos, completo, carpeta, unido);
}

// The same rule as SalidaActual, applied to the caller's Lote and so without locking: the chosen
// folder wins, then the default for the input, and empty when there is neither.
std::string Carpeta(const Sesion::Lote& l) {
  if (!l.dirSalidaElegida.empty()) return l.dirSalidaElegida;
  return l.rutaEntrada.empty() ? "" : salidaPorDefecto(l.rutaEntrada);
}

}  // namespace

// Looks at the input only, so a folder picked with ElegirSalida does not change this name. An
// input folder "docs" gives "OCR_docs".
std::string Sesion::NombreCarpetaSalida() const {
  std::lock_guard l(mu);
  if (rutaEntrada.empty()) return "OCR_salida";
  return fs::path(salidaPorDefecto(rutaEntrada)).filename().string();
}

// Answers for the path passed in, not for the session's current input, so it can be asked before a
// batch is loaded.
std::string Sesion::SalidaPrevista(const std::string& ruta) const {
  std::lock_guard l(mu);
  return dirSalidaElegida.empty() ? salidaPorDefecto(ruta) : dirSalidaElegida;
}

std::string Sesion::SalidaActual() const {
  std::lock_guard l(mu);
  if (!dirSalidaElegida.empty()) return dirSalidaElegida;
  return rutaEntrada.empty() ? "" : salidaPorDefecto(rutaEntrada);
}

void Sesion::ElegirSalida(const std::string& carpeta) {
  {
    // The inner block releases the mutex before the log call, which needs only the argument.
    std::lock_guard l(mu);
    dirSalidaElegida = carpeta;
  }
  logx::Info("carpeta de salida elegida: {}", logx::Nombre(carpeta));
}

Resultado<Exportado> Sesion::ExportarTodo(const std::string& formato, bool unido,
                                          const Confirmar& confirmar) const {
  // The question and the writing both work on this one snapshot, so the paths asked about belong
  // to the same results that are written, and this method holds no lock while the user makes up
  // their mind.
  Lote l = instantanea();
  if (l.resultados.empty()) return Falla(kNadaQueExportar);
  if (!FormatoValido(formato)) return Falla("formato desconocido: " + texto::Q(formato));
  std::string carpeta = Carpeta(l);
  auto rutas = exportacion::RutasSalida(carpeta, formato, unido, l.resultados);
  auto seguir = confirmarSiExisten(confirmar, rutas);
  if (!seguir) return std::unexpected(seguir.error());
  // A refusal is a success with Escrito false, not an error; callers have to look at Escrito to
  // know whether there is a file.
  if (!*seguir) return Exportado{};
  // For Excel the first path is the workbook itself, so the file asked about is the one written.
  auto e = Escribir(formato, l, l.resultados, carpeta, unido, rutas.empty() ? "" : rutas.front());
  if (!e) {
    logx::Error("exportar {} fallo: {}", formato, e.error().Registro());
    return std::unexpected(e.error());
  }
  logx::Info("exportado {} ({} documento(s)) en {}", formato, l.resultados.size(),
             logx::Nombre(carpeta));
  // The review report never makes the export fail.
  auto [listados, informe] = exportacion::ExportarInforme(l.resultados, l.campos, carpeta);
  if (!informe) {
    logx::Error("no se pudo escribir el informe de revision: {}", informe.error().Registro());
  } else if (listados > 0) {
    logx::Info("informe de revision: {} documento(s) con error o a revisar", listados);
  }
  return Exportado{carpeta, true, {}};
}

Resultado<Exportado> Sesion::ExportarIndividual(const std::string& ruta, const std::string& formato,
                                                const Confirmar& confirmar) const {
  Lote l = instantanea();
  // The path must equal the one stored in the batch character by character. The lookup comes
  // before the format check, so an unknown document is reported first when both are wrong.
  auto it = std::find_if(l.resultados.begin(), l.resultados.end(),
                         [&](const auto& r) { return r.Documento.RutaOriginal == ruta; });
  if (it == l.resultados.end()) {
    return Falla("documento no encontrado en el lote procesado: " + texto::Q(ruta));
  }
  if (!FormatoValido(formato)) return Falla("formato desconocido: " + texto::Q(formato));
  std::string carpeta = Carpeta(l);
  std::string destino = exportacion::RutaIndividual(carpeta, formato, ruta);
  auto seguir = confirmarSiExisten(confirmar, {destino});
  if (!seguir) return std::unexpected(seguir.error());
  if (!*seguir) return Exportado{};
  // The single document goes through the same writer as a one-element list, never joined. The
  // review report belongs to ExportarTodo and is not written here.
  auto e = Escribir(formato, l, {*it}, carpeta, false, destino);
  if (!e) {
    logx::Error("exportar individual {} fallo: {}", formato, e.error().Registro());
    return std::unexpected(e.error());
  }
  return Exportado{carpeta, true, {}};
}

Resultado<Exportado> Sesion::ExportarAEAT(const salida::ConfigAEAT& cfg,
                                          const Confirmar& confirmar) const {
  Lote l = instantanea();
  if (l.resultados.empty()) return Falla(kNadaQueExportar);
  if (!deFacturas(l)) return Falla("el libro de facturas recibidas necesita el perfil Facturas");
  // Documents part ways here: those that could not be read go straight to the review list, the
  // rest become invoices. Duplicates stay among the invoices, marked, whereas ExportarCSVContable
  // leaves them out.
  std::vector<salida::Incidencia> revisar;
  std::vector<salida::Factura> facturas;
  for (const auto& r : l.resultados) {
    const std::string& ruta = r.Documento.RutaOriginal;
    std::string nombre = fs::path(ruta).filename().string();
    if (r.Error) {
      revisar.push_back({nombre, "no se pudo leer: " + r.Error->Texto(), ruta});
    } else {
      facturas.push_back(FacturaDe(r));
      // A duplicate the user has not cleared counts once.
      if (auto d = duplicadaDe(l, ruta); !d.empty()) {
        // Just the file name of the first document is kept, not its full path.
        facturas.back().DuplicadaDe = fs::path(d).filename().string();
      }
    }
  }
  std::string carpeta = Carpeta(l);
  auto seguir = confirmarSiExisten(confirmar, {(fs::path(carpeta) / cfg.NombreFichero()).string()});
  if (!seguir) return std::unexpected(seguir.error());
  if (!*seguir) return Exportado{};
  auto libro = salida::ExportarRecibidas(facturas, carpeta, cfg);
  if (!libro.Ruta) {
    logx::Error("exportar libro AEAT fallo: {}", libro.Ruta.error().Registro());
    return std::unexpected(libro.Ruta.error());
  }
  // Unreadable documents come first, followed by the incidents found while writing the book; the
  // caller gets the list in this same order.
  revisar.insert(revisar.end(), libro.Incidencias.begin(), libro.Incidencias.end());
  auto lista =
      salida::EscribirIncidencias(revisar, (fs::path(carpeta) / "libro-aeat-revisar.csv").string());
  // The book is already written at this point, so a failure of the list is logged and the export
  // still succeeds. The caller receives the incidents in the result either way.
  if (!lista) {
    logx::Error("no se pudo escribir la lista de revision del libro AEAT: {}",
                lista.error().Registro());
  }
  logx::Info("libro AEAT: {} factura(s), {} a revisar, en {}", facturas.size(), revisar.size(),
             logx::Nombre(*libro.Ruta));
  // The list is moved out, so its size has to be logged before this line.
  return Exportado{*libro.Ruta, true, std::move(revisar)};
}

Resultado<Exportado> Sesion::ExportarCSVContable(const Confirmar& confirmar) const {
  Lote l = instantanea();
  if (l.resultados.empty()) return Falla(kNadaQueExportar);
  if (!deFacturas(l)) return Falla("el archivo contable necesita el perfil Facturas");
  std::vector<salida::Factura> facturas;
  for (const auto& r : l.resultados) {
    // Unreadable documents and duplicates are dropped without a notice: five results with one
    // failed and one duplicate give three rows' worth of invoices, and the log reports 3.
    if (!r.Error && duplicadaDe(l, r.Documento.RutaOriginal).empty()) {
      facturas.push_back(FacturaDe(r));
    }
  }
  std::string carpeta = Carpeta(l);
  const std::string ruta = (fs::path(carpeta) / "contable.csv").string();
  auto seguir = confirmarSiExisten(confirmar, {ruta});
  if (!seguir) return std::unexpected(seguir.error());
  if (!*seguir) return Exportado{};
  // The folder is created after the user has agreed, so a refusal leaves nothing behind on disk.
  if (auto e = archivos::CrearCarpetas(carpeta); !e) {
    return Falla("no se pudo crear carpeta de salida: ", e.error());
  }
  if (auto e = salida::ExportarCSVContable(facturas, ruta); !e) {
    logx::Error("exportar CSV contable fallo: {}", e.error().Texto());
    return std::unexpected(e.error());
  }
  logx::Info("CSV contable: {} factura(s)", facturas.size());
  return Exportado{ruta, true, {}};
}

}  // namespace lecturnia::sesion
