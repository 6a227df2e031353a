/*
 * Writes processed documents out as Excel, text, Word or PDF, plus a CSV report of those that need
 * review. RutasSalida fixes the file names, one per document or a single joined one, and the
 * exporters match paths to documents by position. The Excel side fills its sheets through Hoja,
 * which remembers the first failure, and checks them before the workbook is closed. Most output is
 * built in full before an atomic write; a failed document is skipped, or shown with its error,
 * depending on the format.
 */
#include "salida/export.h"

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/archivos.h"
#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "escritores/pdfbuscable.h"
#include "salida/libro.h"
#include "escritores/xlsx.h"

namespace lecturnia::exportacion {
namespace {

namespace fs = std::filesystem;
using pipeline::ResultadoDocumento;

constexpr char kInforme[] = "informe-revision.csv";
// The longest text a workbook cell holds, in characters.
constexpr size_t kMaxCelda = 32767;
constexpr lxw_color_t kAmarillo = 0xFFF2CC;

// Any name other than the three tested falls through to ".txt".
std::string extension(std::string_view formato) {
  if (formato == kPDF) return ".pdf";
  if (formato == kWord) return ".docx";
  if (formato == kExcel) return ".xlsx";
  return ".txt";
}

std::string nombreArchivo(const std::string& ruta) { return fs::path(ruta).filename().string(); }

std::string unir(const std::string& carpeta, const std::string& nombre) {
  return (fs::path(carpeta) / nombre).string();
}

// The document's entry for a field; null when it has none.
const extract::Resultado* valor(const ResultadoDocumento& d, const extract::Campo& c) {
  // The pointer refers into the document's own map, so it must not be kept longer than the
  // document or across changes to its fields.
  auto it = d.Campos.find(c.Nombre);
  return it == d.Campos.end() ? nullptr : &it->second;
}

// A field's line in the text and Word exports: its value, then whether it
// needs review or where an exact value came from.
std::string lineaCampo(const extract::Campo& c, const extract::Resultado* v) {
  // A missing field still gets its line, with nothing after the colon. A doubtful value reads
  // "Total: 12,00 (revisar)", and an origin follows in parentheses of its own.
  std::string s = c.Nombre + ": " + (v ? v->Valor : "");
  if (v && v->Dudoso) s += " (revisar)";
  if (v && !v->Origen.empty()) s += " (" + v->Origen + ")";
  return s;
}

Estado crearSalida(const std::string& carpeta) {
  if (auto e = archivos::CrearCarpetas(carpeta); !e) {
    return Falla("no se pudo crear carpeta de salida: ", e.error());
  }
  return {};
}

// ---- Excel ----

// Cell text the workbook can hold: invalid UTF-8 bytes would corrupt its XML,
// and a longer text than a cell holds would fail the whole export, so a long
// full text is cut instead.
std::string textoCelda(std::string_view s) {
  // Cutting by code point rather than by byte means a long text never ends in the middle of a
  // UTF-8 sequence.
  std::u32string runas = texto::Decodificar(s);
  if (runas.size() > kMaxCelda) runas.resize(kMaxCelda);
  return texto::Codificar(runas);
}

Error errorLibro(lxw_error e) {
  return Error(fmt::format("no se pudo escribir el libro Excel: {}", xlsx::Motivo(e)));
}

// Owns the workbook until workbook_close takes it, so every early return in escribirLibro frees it
// without leaving output.
struct Libro {
  lxw_workbook* wb = nullptr;
  ~Libro() {
    if (wb != nullptr) lxw_workbook_free(wb);  // abandoned: nothing is written
  }
};

// The workbook's cell styles.
struct Estilos {
  lxw_format* cabecera = nullptr;
  lxw_format* dudoso = nullptr;
  lxw_format* importe = nullptr;
  lxw_format* importeDudoso = nullptr;
  lxw_format* fecha = nullptr;
  lxw_format* fechaDudosa = nullptr;
};

// The workbook owns the format it returns, so nobody frees it. A null `numeros` keeps the general
// number format.
lxw_format* nuevoEstilo(lxw_workbook* wb, const char* numeros, bool amarillo) {
  lxw_format* f = workbook_add_format(wb);
  if (f == nullptr) return nullptr;
  if (numeros != nullptr) format_set_num_format(f, numeros);
  if (amarillo) {
    // The background colour fills the cell only with a solid pattern set.
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, kAmarillo);
  }
  return f;
}

// Amounts show with a thousands mark and two decimals in the reader's own
// convention ("1.046,63" in Spanish); dates as day, month and year.
std::optional<Estilos> crearEstilos(lxw_workbook* wb) {
  // The values follow the member order of Estilos: plain before yellow for amounts and for dates.
  // Reordering either side alone would swap styles without a compile error.
  Estilos e{nuevoEstilo(wb, nullptr, false),      nuevoEstilo(wb, nullptr, true),
            nuevoEstilo(wb, "#,##0.00", false),   nuevoEstilo(wb, "#,##0.00", true),
            nuevoEstilo(wb, "dd/mm/yyyy", false), nuevoEstilo(wb, "dd/mm/yyyy", true)};
  // Checked before the bold setting below, which would write through a null format.
  for (lxw_format* f : {e.cabecera, e.dudoso, e.importe, e.importeDudoso, e.fecha, e.fechaDudosa})
    if (f == nullptr) return std::nullopt;
  format_set_bold(e.cabecera);
  return e;
}

// Wraps one worksheet and keeps the first error. Once a write fails, later ones do nothing, so
// callers fill a whole sheet without checks and ask fallo once at the end. It also records the
// widest content of each column for Terminar, which must therefore come after the last cell.
class Hoja {
 public:
  explicit Hoja(lxw_worksheet* ws) : ws_(ws) {}
  void Texto(uint32_t fila, size_t col, std::string_view s, lxw_format* f = nullptr) {
    if (!columnaValida(col)) return;
    std::string t = textoCelda(s);
    // Measured after the cut and in code points, so accented letters count once.
    ancho(col, texto::Decodificar(t).size());
    err_ = worksheet_write_string(ws_, fila, static_cast<lxw_col_t>(col), t.c_str(), f);
  }
  void Numero(uint32_t fila, size_t col, double v, lxw_format* f) {
    if (!columnaValida(col)) return;
    // The cell gets a number, not its displayed text, so a fixed width stands in for the length.
    ancho(col, 12);
    err_ = worksheet_write_number(ws_, fila, static_cast<lxw_col_t>(col), v, f);
  }
  void Fecha(uint32_t fila, size_t col, std::chrono::sys_days d, lxw_format* f) {
    if (!columnaValida(col)) return;
    std::chrono::year_month_day ymd{d};
    lxw_datetime dt{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), 0, 0, 0};
    ancho(col, 10);
    err_ = worksheet_write_datetime(ws_, fila, static_cast<lxw_col_t>(col), &dt, f);
  }
  // Columns as wide as their longest cell, within reason; then the sheet
  // opens with its header row frozen and a filter on every column.
  void Terminar(uint32_t filas) {
    for (size_t c = 0; c < anchos_.size() && err_ == LXW_NO_ERROR; ++c) {
      // Two characters of margin, then the limits: a longest cell of 3 gives 10, one of 45 gives
      // 47 and one of 200 gives 60.
      double a = static_cast<double>(std::clamp<size_t>(anchos_[c] + 2, 10, 60));
      err_ = worksheet_set_column(ws_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), a,
                                  nullptr);
    }
    // With no column written, the size minus one below would wrap around to a huge index.
    if (err_ != LXW_NO_ERROR || anchos_.empty()) return;
    worksheet_freeze_panes(ws_, 1, 0);
    // `filas` is the last row the filter covers, not the last row written; llenarHoja uses this to
    // keep its totals row outside.
    err_ = worksheet_autofilter(ws_, 0, 0, filas, static_cast<lxw_col_t>(anchos_.size() - 1));
  }
  lxw_error fallo() const { return err_; }

 private:
  // Runs before every write. The range is checked here, ahead of the narrowing to lxw_col_t,
  // because a column that is too large could wrap round and overwrite a valid one.
  bool columnaValida(size_t col) {
    if (err_ != LXW_NO_ERROR) return false;
    if (col < LXW_COL_MAX) return true;
    err_ = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    return false;
  }
  void ancho(size_t col, size_t caracteres) {
    // Columns skipped on the way get width 0, which Terminar raises to its minimum.
    if (anchos_.size() <= col) anchos_.resize(col + 1, 0);
    anchos_[col] = std::max(anchos_[col], caracteres);
  }

  lxw_worksheet* ws_;
  lxw_error err_ = LXW_NO_ERROR;
  std::vector<size_t> anchos_;
};

// Amounts go in as numbers and dates as dates, so a column sums and sorts; a
// value that does not read as its type stays text and is marked doubtful.
void celdaCampo(Hoja& h, const Estilos& e, uint32_t fila, size_t col, const extract::Campo& c,
                const extract::Resultado& v) {
  // An empty value is neither an amount nor a date that failed to parse, so it skips both branches
  // and is not marked yellow unless it was already doubtful.
  const bool vacio = texto::Recortar(v.Valor).empty();
  if (!vacio && c.Tipo == extract::TipoMonto) {
    // Parsed to whole cents and divided only here: "1.046,63" becomes 104663 and is stored as
    // 1046.63.
    if (auto cent = salida::Centimos(v.Valor)) {
      return h.Numero(fila, col, static_cast<double>(*cent) / 100,
                      v.Dudoso ? e.importeDudoso : e.importe);
    }
    return h.Texto(fila, col, v.Valor, e.dudoso);
  }
  if (!vacio && c.Tipo == extract::TipoFecha) {
    if (auto d = salida::parseFecha(v.Valor)) {
      return h.Fecha(fila, col, *d, v.Dudoso ? e.fechaDudosa : e.fecha);
    }
    return h.Texto(fila, col, v.Valor, e.dudoso);
  }
  // An empty doubtful value still gets its yellow (blank) cell.
  h.Texto(fila, col, v.Valor, v.Dudoso ? e.dudoso : nullptr);
}

// The fields of an invoices workbook: the surcharge and the withholding have
// columns of their own even when no document has them.
Campos camposLibro(const Campos& campos, bool facturas) {
  Campos r = campos;
  if (!facturas) return r;
  for (const char* nombre : {"Recargo de equivalencia", "Retención IRPF"}) {
    // Compared by name, so a field the caller already asked for keeps its place and is not added
    // twice.
    if (std::none_of(r.begin(), r.end(), [&](const auto& c) { return c.Nombre == nombre; })) {
      r.push_back({nombre, "", extract::TipoMonto});
    }
  }
  return r;
}

// The totals row under the documents: every amount column summed, without
// duplicates and failed documents.
void filaTotales(Hoja& h, const Estilos& e, uint32_t fila, const Documentos& docs,
                 const Campos& campos, const std::vector<EstadoFila>& estados) {
  // `estados` runs parallel to `docs`; ExportarExcel has already checked that the sizes match.
  h.Texto(fila, 0, "Total (sin duplicadas)", e.cabecera);
  for (size_t k = 0; k < campos.size(); ++k) {
    if (campos[k].Tipo != extract::TipoMonto) continue;
    int64_t suma = 0;
    for (size_t j = 0; j < docs.size(); ++j) {
      if (estados[j].Duplicada || docs[j].Error) continue;
      // An amount that cannot be read adds nothing. It stands as yellow text in its own row, so
      // the reader can see what the sum lacks.
      if (const auto* v = valor(docs[j], campos[k])) suma += salida::Centimos(v->Valor).value_or(0);
    }
    // Summed in cents and written as a plain number, not a formula, so filtering or editing rows
    // in the workbook does not change it. Column 0 holds the file name, hence k + 1.
    h.Numero(fila, k + 1, static_cast<double>(suma) / 100, e.importe);
  }
}

// Row 0 holds the headers, document j sits on row j + 1 and field k in column k + 1, with the
// status after the last field. Empty `estados` means an ordinary workbook, with neither status
// column nor totals.
void llenarHoja(Hoja& h, const Estilos& e, const Documentos& docs, const Campos& campos,
                const std::vector<EstadoFila>& estados) {
  h.Texto(0, 0, "Archivo", e.cabecera);
  for (size_t k = 0; k < campos.size(); ++k) h.Texto(0, k + 1, campos[k].Nombre, e.cabecera);
  const size_t colEstado = campos.size() + 1;
  if (!estados.empty()) h.Texto(0, colEstado, "Estado", e.cabecera);
  for (size_t j = 0; j < docs.size(); ++j) {
    const auto& d = docs[j];
    const auto fila = static_cast<uint32_t>(j + 1);
    h.Texto(fila, 0, nombreArchivo(d.Documento.RutaOriginal));
    for (size_t k = 0; k < campos.size(); ++k) {
      // A field the document lacks leaves its cell unwritten, unlike an empty doubtful one.
      if (const auto* v = valor(d, campos[k])) celdaCampo(h, e, fila, k + 1, campos[k], *v);
    }
    if (!estados.empty()) h.Texto(fila, colEstado, estados[j].Texto);
  }
  // Also the index of the last document row. With three documents the rows are 1 to 3, the totals
  // go on row 4 and the filter ends at 3.
  const auto filas = static_cast<uint32_t>(docs.size());
  // Below the filtered range: sorting the documents leaves the totals last.
  if (!estados.empty()) filaTotales(h, e, filas + 1, docs, campos, estados);
  h.Terminar(filas);
}

// The VAT brackets of every invoice that counts, summed per rate.
void llenarTipos(Hoja& h, const Estilos& e, const Documentos& docs,
                 const std::vector<EstadoFila>& estados) {
  struct Suma {
    int64_t base = 0, cuota = 0, recargo = 0;
  };
  std::map<std::pair<bool, double>, Suma> porTipo;  // unknown rates last
  for (size_t j = 0; j < docs.size(); ++j) {
    if (estados[j].Duplicada || docs[j].Error) continue;
    for (const auto& l : salida::Normalizar("", docs[j].Campos).Lineas) {
      // False sorts before true, so known rates come first in rising order. Unknown ones all use 0
      // as their rate and so share one entry: 10, 21, then "no reconocido".
      Suma& s = porTipo[{!l.TipoConocido, l.TipoConocido ? l.Tipo : 0}];
      s.base += l.Base;
      s.cuota += l.Cuota;
      s.recargo += l.Recargo;
    }
  }
  const char* cabeceras[] = {"Tipo de IVA (%)", "Base imponible", "Cuota IVA", "Recargo"};
  for (size_t c = 0; c < 4; ++c) h.Texto(0, c, cabeceras[c], e.cabecera);
  uint32_t fila = 1;
  for (const auto& [tipo, s] : porTipo) {
    if (tipo.first) {
      h.Texto(fila, 0, "no reconocido");
    } else {
      h.Numero(fila, 0, tipo.second, e.importe);
    }
    h.Numero(fila, 1, static_cast<double>(s.base) / 100, e.importe);
    h.Numero(fila, 2, static_cast<double>(s.cuota) / 100, e.importe);
    h.Numero(fila, 3, static_cast<double>(s.recargo) / 100, e.importe);
    ++fila;
  }
  // `fila` is one past the last row written. It starts at 1, so with no rates this is 0 and the
  // filter covers the headers alone.
  h.Terminar(fila - 1);
}

// Each document's full text on a sheet of its own, one row per document.
void llenarTextos(Hoja& h, const Estilos& e, const Documentos& docs) {
  h.Texto(0, 0, "Archivo", e.cabecera);
  h.Texto(0, 1, "Texto completo", e.cabecera);
  for (size_t j = 0; j < docs.size(); ++j) {
    const auto fila = static_cast<uint32_t>(j + 1);
    h.Texto(fila, 0, nombreArchivo(docs[j].Documento.RutaOriginal));
    h.Texto(fila, 1, docs[j].TextoCompleto);
  }
  h.Terminar(static_cast<uint32_t>(docs.size()));
}

void llenarLeyenda(Hoja& h, const Estilos& e) {
  h.Texto(0, 0, "Leyenda", e.cabecera);
  // Empty text with a format still writes a blank cell, which serves as the yellow sample.
  h.Texto(1, 0, "", e.dudoso);
  h.Texto(1, 1, "Celda amarilla: valor dudoso, compruébalo con el documento original.");
  h.Texto(2, 0, "Importes");
  h.Texto(2, 1, "Números con dos decimales: se pueden sumar, ordenar y filtrar.");
  h.Texto(3, 0, "Fechas");
  h.Texto(3, 1, "Fechas (dd/mm/aaaa): se pueden ordenar y filtrar.");
}

Estado escribirLibro(const std::string& ruta, const Documentos& docs, const Campos& campos,
                     bool completo, const std::vector<EstadoFila>& estados) {
  Libro l;
  l.wb = workbook_new(ruta.c_str());
  if (l.wb == nullptr) return std::unexpected(errorLibro(LXW_ERROR_MEMORY_MALLOC_FAILED));
  // The presence of review states is what makes this an invoices workbook; it brings the rate
  // sheet, the extra columns and the totals.
  const bool facturas = !estados.empty();
  // Sheets appear as tabs in the order they are added.
  lxw_worksheet* ws = workbook_add_worksheet(l.wb, "OCR");
  lxw_worksheet* tipos = facturas ? workbook_add_worksheet(l.wb, "Totales por tipo") : nullptr;
  lxw_worksheet* textos = completo ? workbook_add_worksheet(l.wb, "Texto completo") : nullptr;
  lxw_worksheet* leyenda = workbook_add_worksheet(l.wb, "Leyenda");
  auto estilos = crearEstilos(l.wb);
  if (ws == nullptr || leyenda == nullptr || (completo && textos == nullptr) ||
      (facturas && tipos == nullptr) || !estilos) {
    return std::unexpected(errorLibro(LXW_ERROR_MEMORY_MALLOC_FAILED));
  }
  // A sheet that was not asked for is wrapped as a null pointer. That holds because nothing is
  // written to it, and its error stays clear for the check below.
  Hoja h(ws), t(textos), ley(leyenda), tt(tipos);
  llenarHoja(h, *estilos, docs, camposLibro(campos, facturas), estados);
  if (facturas) llenarTipos(tt, *estilos, docs, estados);
  if (completo) llenarTextos(t, *estilos, docs);
  llenarLeyenda(ley, *estilos);
  // Checked before closing, since closing is what writes the file: on an error the workbook is
  // dropped with no output.
  for (const Hoja* x : {&h, &t, &ley, &tt}) {
    if (x->fallo() != LXW_NO_ERROR) return std::unexpected(errorLibro(x->fallo()));
  }
  lxw_error e = workbook_close(l.wb);
  l.wb = nullptr;  // closed, and freed, whatever the outcome
  if (e != LXW_NO_ERROR) return std::unexpected(errorLibro(e));
  return {};
}

// ---- PDF ----

std::vector<pdfbuscable::Pagina> paginasPDF(const ResultadoDocumento& d) {
  std::vector<pdfbuscable::Pagina> r;
  for (size_t i = 0; i < d.Paginas.size(); ++i) {
    // Word positions and resolution may cover fewer pages than there are. A page without them
    // keeps an empty word list and a DPI of 0.
    pdfbuscable::Pagina p{d.Paginas[i], {}, 0};
    if (i < d.PalabrasPaginas.size()) p.Palabras = d.PalabrasPaginas[i];
    if (i < d.DPIPaginas.size()) p.DPI = d.DPIPaginas[i];
    r.push_back(std::move(p));
  }
  return r;
}

Resultado<std::string> leerArchivo(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!f) return Falla(fmt::format("leyendo {}: {}", ruta, mensajes::Motivo(errno)));
  std::string datos(std::istreambuf_iterator<char>(f), {});
  if (f.bad()) return Falla(fmt::format("leyendo {}: error de lectura", ruta));
  return datos;
}

// Both conditions count: native reading alone also fits other file types. The extension is
// compared in lower case, so ".PDF" passes.
bool esPDFDigital(const ResultadoDocumento& d) {
  return d.Nativo &&
         texto::Minusculas(fs::path(d.Documento.RutaOriginal).extension().string()) == ".pdf";
}

Estado exportarPDFDocumento(const ResultadoDocumento& d, const std::string& ruta) {
  // A PDF that was read natively is copied byte for byte instead of being rebuilt from its pages.
  if (esPDFDigital(d)) {
    auto datos = leerArchivo(d.Documento.RutaOriginal);
    if (!datos) return std::unexpected(datos.error());
    return ficheros::EscribirAtomico(ruta, *datos);
  }
  if (auto e = pdfbuscable::Escribir(ruta, paginasPDF(d), {}); !e) {
    return Falla(nombreArchivo(d.Documento.RutaOriginal) + ": ", e.error());
  }
  return {};
}

// ---- Review report ----

std::string unirTextos(const std::vector<std::string>& v, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) r += (i > 0 ? std::string(sep) : "") + v[i];
  return r;
}

// The detail of a document to review; empty when it needs none.
std::string detalleRevision(const ResultadoDocumento& d, const Campos& campos) {
  // Collects the reasons, then joins them: doubtful fields NIF and Total give "dudoso: NIF,
  // Total". ExportarInforme takes an empty result as nothing to report.
  std::vector<std::string> items;
  if (d.Calidad.Nivel == calidad::kIlegible) {
    items.push_back("documento ilegible: " + unirTextos(d.Calidad.Motivos, "; "));
  }
  if (!d.PaginasFallidas.empty() || !d.PaginasSinLectura.empty()) {
    items.push_back(unirTextos(d.Calidad.Motivos, "; "));
  }
  for (const auto& c : campos) {
    if (const auto* v = valor(d, c); v != nullptr && v->Dudoso) items.push_back(c.Nombre);
  }
  return items.empty() ? "" : "dudoso: " + unirTextos(items, ", ");
}

std::string filaInforme(const ResultadoDocumento& d, std::string_view estado,
                        std::string_view detalle) {
  const std::string& ruta = d.Documento.RutaOriginal;
  // `estado` goes in unescaped, so it must be a fixed word without separators or quotes; the other
  // cells may hold any text.
  return celda(nombreArchivo(ruta)) + ";" + std::string(estado) + ";" + celda(detalle) + ";" +
         celda(ruta) + "\r\n";
}

}  // namespace

std::string CarpetaSalida(std::string_view carpeta) {
  while (carpeta.size() > 1 && carpeta.back() == '/') carpeta.remove_suffix(1);
  // With the trailing slashes gone the last part is the folder's name: "/datos/facturas/" gives
  // "/datos/OCR_facturas". Left in place, a slash would make that name empty.
  fs::path p(carpeta);
  return (p.parent_path() / ("OCR_" + p.filename().string())).string();
}

std::vector<std::string> RutasSalida(const std::string& carpeta, std::string_view formato,
                                     bool unido, const Documentos& docs) {
  // A workbook is a single file whatever `unido` says.
  if (formato == kExcel) return {unir(carpeta, "resultado.xlsx")};
  if (unido) return {unir(carpeta, "resultado" + extension(formato))};
  std::vector<std::string> rutas;
  // Failed documents are included as well, so that path i belongs to document i in every exporter,
  // even one that skips some. All paths go to NombresUnicos in one call, because names can only be
  // told apart together.
  for (const auto& d : docs) rutas.push_back(d.Documento.RutaOriginal);
  std::vector<std::string> r;
  for (const auto& nombre : ficheros::NombresUnicos(rutas)) {
    r.push_back(unir(carpeta, nombre + extension(formato)));
  }
  return r;
}

std::string RutaIndividual(const std::string& carpeta, std::string_view formato,
                           const std::string& rutaDocumento) {
  // Named from a list of one, so other documents play no part in the result.
  return unir(carpeta, ficheros::NombresUnicos({rutaDocumento}).front() + extension(formato));
}

Estado ExportarExcel(const Documentos& docs, const Campos& campos, bool completo,
                     const std::string& ruta, const std::vector<EstadoFila>& estados) {
  // The sheets index `estados` by document, so a list of another length would pair states with the
  // wrong invoices or read past its end. An empty list is valid.
  if (!estados.empty() && estados.size() != docs.size()) {
    return Falla("el estado de revisión no corresponde a los documentos");
  }
  // The workbook library writes to a path, not to memory, so it gets the temporary one.
  return ficheros::GuardarAtomico(ruta, [&](const std::string& temporal) {
    return escribirLibro(temporal, docs, campos, completo, estados);
  });
}

void escribirBloqueTXT(std::string& b, const ResultadoDocumento& d, const Campos& campos,
                       bool completo) {
  b += "Archivo: " + nombreArchivo(d.Documento.RutaOriginal) + "\n";
  for (const auto& c : campos) {
    b += lineaCampo(c, valor(d, c)) + "\n";
  }
  if (completo) b += "--- Texto completo ---\n" + d.TextoCompleto + "\n";
  // The blank line separates this block from the next in a joined file.
  b += "\n";
}

Estado ExportarTXT(const Documentos& docs, const Campos& campos, bool completo,
                   const std::string& carpeta, bool unido) {
  if (auto e = crearSalida(carpeta); !e) return e;
  auto rutas = RutasSalida(carpeta, kTXT, unido, docs);
  if (unido) {
    std::string b;
    for (const auto& d : docs) escribirBloqueTXT(b, d, campos, completo);
    return ficheros::EscribirAtomico(rutas.front(), b);
  }
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string b;
    escribirBloqueTXT(b, docs[i], campos, completo);
    // Stops at the first failure; files already written stay in the folder.
    if (auto e = ficheros::EscribirAtomico(rutas[i], b); !e) return e;
  }
  return {};
}

std::vector<DocTexto> docx(std::span<const ResultadoDocumento> docs, const Campos& campos) {
  std::vector<DocTexto> r;
  for (const auto& d : docs) {
    DocTexto t{nombreArchivo(d.Documento.RutaOriginal), d.TextoPaginas, "", {}};
    if (t.Paginas.empty()) t.Paginas = {d.TextoCompleto};  // journaled: no per-page texts
    if (d.Calidad.Nivel == calidad::kIlegible || d.Calidad.Nivel == calidad::kDudosa) {
      t.Aviso = "Aviso: lectura " + d.Calidad.Nivel + " — revisar con el original.";
    }
    if (d.Error) {
      // A failed document keeps its heading and any warning, but the error replaces its text and
      // its field lines are left out.
      t.Paginas = {"No se pudo leer: " + d.Error->Texto()};
    } else {
      for (const auto& c : campos) {
        t.Lineas.push_back(lineaCampo(c, valor(d, c)));
      }
    }
    r.push_back(std::move(t));
  }
  return r;
}

Estado ExportarWord(const Documentos& docs, const Campos& campos, const std::string& carpeta,
                    bool unido) {
  if (auto e = crearSalida(carpeta); !e) return e;
  auto rutas = RutasSalida(carpeta, kWord, unido, docs);
  // Serves both modes: the joined file passes all documents, a separate one a span of a single
  // document.
  auto escribir = [&](std::span<const ResultadoDocumento> parte,
                      const std::string& ruta) -> Estado {
    auto bytes = Docx(docx(parte, campos));
    if (!bytes) return std::unexpected(bytes.error());
    return ficheros::EscribirAtomico(ruta, *bytes);
  };
  if (unido) return escribir(docs, rutas.front());
  for (size_t i = 0; i < docs.size(); ++i) {
    if (auto e = escribir(std::span(&docs[i], 1), rutas[i]); !e) return e;
  }
  return {};
}

Estado ExportarPDF(const Documentos& docs, const std::string& carpeta, bool unido) {
  if (auto e = crearSalida(carpeta); !e) return e;
  auto rutas = RutasSalida(carpeta, kPDF, unido, docs);
  if (unido) {
    std::vector<pdfbuscable::Pagina> todas;
    for (const auto& d : docs) {
      // A failed document adds no pages. Here even native PDFs go through paginasPDF, since a byte
      // copy only works for a file of its own.
      if (d.Error) continue;
      auto p = paginasPDF(d);
      todas.insert(todas.end(), std::make_move_iterator(p.begin()),
                   std::make_move_iterator(p.end()));
    }
    return pdfbuscable::Escribir(rutas.front(), todas, {});
  }
  for (size_t i = 0; i < docs.size(); ++i) {
    if (docs[i].Error) continue;
    if (auto e = exportarPDFDocumento(docs[i], rutas[i]); !e) return e;
  }
  return {};
}

std::string celda(std::string_view t) {
  std::string s(t);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Comes after the line breaks are replaced, so it judges the text as it will be written, and
  // before quoting, so that anything it adds ends up inside the quotes.
  s = ficheros::NeutralizarCSV(s);
  if (s.find_first_of(";\"") == std::string::npos) return s;
  std::string r = "\"";
  // Quotes are doubled: a;"b" becomes "a;""b""".
  for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

std::pair<int, Estado> ExportarInforme(const Documentos& docs, const Campos& campos,
                                       const std::string& carpeta) {
  std::string filas;
  int n = 0;
  for (const auto& d : docs) {
    // An error takes the place of the review detail, and the document is listed even if its
    // message is empty.
    std::string detalle = d.Error ? d.Error->Texto() : detalleRevision(d, campos);
    if (!d.Error && detalle.empty()) continue;
    filas += filaInforme(d, d.Error ? "Error" : "Revisar", detalle);
    ++n;
  }
  const std::string ruta = unir(carpeta, kInforme);
  if (n == 0) {
    std::error_code ec;
    // A failure here is ignored through `ec`; usually there is simply no earlier report to delete.
    fs::remove(ruta, ec);  // an old report must not outlive what it listed
    return {0, {}};
  }
  const std::string cabecera =
      "\xEF\xBB\xBF"
      "Archivo;Estado;Detalle;Ruta\r\n";
  // The count is of documents listed and is returned even when the write fails, so the state has
  // to be checked separately.
  return {n, ficheros::EscribirAtomico(ruta, cabecera + filas)};
}

}  // namespace lecturnia::exportacion
