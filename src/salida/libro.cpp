/*
 * Turns the field texts read from invoices into rows of a 42-column tax workbook, plus a list of
 * points to check by hand. Normalizar parses one document's texts into a Factura with amounts in
 * cents. FilasRecibidas drops duplicates, other taxes and other periods, collects the doubts from
 * Motivos, sorts by registration date and builds one row per VAT line. ExportarRecibidas checks
 * the holder, calls FilasRecibidas and saves the workbook through a temporary file, while
 * EscribirIncidencias stores the list as CSV. DuplicadaDe and Ruta are not filled by Normalizar,
 * so the caller sets them before asking for rows.
 */
#include "salida/libro.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "base/archivos.h"
#include "base/ficheros.h"
#include "base/texto.h"
#include "extraccion/diccionario.h"
#include "extraccion/fiscal.h"
#include "escritores/xlsx.h"

namespace lecturnia::salida {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr char kHoja[] = "RECIBIDAS_GASTOS";
constexpr char kFaltaTitular[] =
    "faltan datos del titular del libro (ejercicio, NIF y nombre o razón social)";
constexpr char kSinLineas[] = "no se encontró base ni IVA: no se genera ninguna fila";
constexpr char kDemasiadoGrande[] =
    "el archivo supera 4 MB: la AEAT no lo admite, hay que dividirlo (de enero al fin del "
    "trimestre, por tramos)";
constexpr uintmax_t kMaxBytes = 4 * 1024 * 1024;  // the agency's upload limit
constexpr size_t kMaxTexto = 40;                  // code points of the number and name columns

// Fields whose doubt is reported, in report order.
constexpr const char* kCamposRevisados[] = {"Nº factura",     "Fecha", "Emisor", "NIF emisor",
                                            "Base imponible", "IVA",   "Total",  "Desglose IVA"};

// The four header texts of one column (sheet rows 7 to 10).
struct Cabecera {
  const char* fila7;
  const char* fila8;
  const char* fila9;
  const char* fila10;
};
constexpr char kDecimalEntero[] = "Decimal (4,0)";
// The position in this table is the column index, so moving an entry shifts its headers away from
// the letters used in fila. The compiler accepts too few entries and leaves null pointers at the
// end, so the count must be kept by hand. The third text is data too: escribirFila compares it
// with kDecimalEntero to choose a number format.
constexpr std::array<Cabecera, 42> kCabeceras{{
    {"Autoliquidación", "Ejercicio", kDecimalEntero, ""},
    {"Autoliquidación", "Periodo", "Alfanumérico (2)", ""},
    {"Actividad", "Código", "Alfanumérico (1)", ""},
    {"Actividad", "Tipo", "Alfanumérico (2)", ""},
    {"Actividad", "Grupo o Epígrafe del IAE", "Alfanumérico (4)", ""},
    {"Tipo de Factura", "", "Alfanumérico (2)", ""},
    {"Concepto de Gasto", "", "Alfanumérico (3)", "IRPF"},
    {"Gasto Deducible", "", "Decimal(12,2)", "IRPF"},
    {"Fecha Expedición", "", "Fecha(dd/mm/yyyy)", ""},
    {"Fecha Operación", "", "Fecha(dd/mm/yyyy)", ""},
    {"Identificación Factura del Expedidor", "(Serie-Número)", "Alfanumérico (40)", ""},
    {"Identificación Factura del Expedidor", "Número-Final", "Alfanumérico (20)", ""},
    {"Fecha Recepción", "", "Fecha(dd/mm/yyyy)", "IVA"},
    {"Número Recepción", "", "Alfanumérico (20)", ""},
    {"Número Recepción Final", "", "Alfanumérico (20)", ""},
    {"NIF Expedidor", "Tipo", "Alfanumérico (2)", ""},
    {"NIF Expedidor", "Código País", "Alfanumérico (2)", ""},
    {"NIF Expedidor", "Identificación", "Alfanumérico (20)", ""},
    {"Nombre Expedidor", "", "Alfanumérico (40)", ""},
    {"Clave de Operación", "", "Alfanumérico (2)", "IVA"},
    {"Bien de Inversión", "", "Alfanumérico (1)", "IVA"},
    {"Inversión del Sujeto Pasivo", "", "Alfanumérico (1)", "IVA"},
    {"Deducible en Periodo Posterior", "", "Alfanumérico (1)", "IVA"},
    {"Periodo Deducción", "Ejercicio", kDecimalEntero, "IVA"},
    {"Periodo Deducción", "Periodo", "Alfanumérico (2)", "IVA"},
    {"Total Factura", "", "Decimal(12,2)", ""},
    {"Base Imponible", "", "Decimal(12,2)", ""},
    {"Tipo de IVA", "", "Decimal(4,2)", ""},
    {"Cuota IVA Soportado", "", "Decimal(12,2)", ""},
    {"Cuota Deducible", "", "Decimal(12,2)", ""},
    {"Tipo de Recargo Eq.", "", "Decimal(4,2)", ""},
    {"Cuota Recargo Eq.", "", "Decimal(12,2)", ""},
    {"Pago", "Fecha", "Fecha(dd/mm/yyyy)", ""},
    {"Pago", "Importe", "Decimal(12,2)", ""},
    {"Pago", "Medio Utilizado", "Alfanumérico (2)", ""},
    {"Pago", "Identificación Medio Utilizado", "Alfanumérico (34)", ""},
    {"Tipo Retención del IRPF", "", "Decimal(4,2)", "IRPF"},
    {"Importe Retenido del IRPF", "", "Decimal(12,2)", "IRPF"},
    {"Registro Acuerdo Facturación", "", "Alfanumérico (15)", "IVA"},
    {"Inmueble", "Situación", "Alfanumérico (1)", ""},
    {"Inmueble", "Referencia Catastral", "Alfanumérico (20)", ""},
    {"Referencia Externa", "", "Alfanumérico (40)", ""},
}};

// Column index of a letter name: "A" -> 0, "AP" -> 41.
constexpr size_t col(std::string_view letras) {
  size_t n = 0;
  // Letters count from 1 to 26, not from 0, so that "A" and "AA" differ: "AP" gives 1, then 1 * 26
  // + 16 = 42, and the final subtraction makes it 41. The text must be non-empty capitals; an
  // empty one would wrap around.
  for (char c : letras) n = n * 26 + static_cast<size_t>(c - 'A' + 1);
  return n - 1;
}
static_assert(col("AP") + 1 == kCabeceras.size());

// Applying the defaults twice changes nothing, so ExportarRecibidas, FilasRecibidas and
// NombreFichero can each call this on a configuration that may already have them.
ConfigAEAT defectos(ConfigAEAT c) {
  if (c.TipoLibro != "R" && c.TipoLibro != "V" && c.TipoLibro != "G") c.TipoLibro = "R";
  if (c.TipoFactura.empty()) c.TipoFactura = "F1";
  if (c.ClaveOperacion.empty()) c.ClaveOperacion = "01";
  if (c.PrimerNumero < 1) c.PrimerNumero = 1;
  return c;
}

// Sums are made in cents before this conversion; adding the resulting doubles instead would bring
// in binary rounding errors.
double euros(int64_t centimos) { return static_cast<double>(centimos) / 100; }

// Rates compared in tenths of a percent, never as floating-point equality.
int64_t decimas(double tipo) { return std::llround(tipo * 10); }
template <size_t N>
bool enTabla(const std::array<double, N>& tabla, double tipo) {
  for (double t : tabla) {
    if (decimas(t) == decimas(tipo)) return true;
  }
  return false;
}
// A VAT rate on the invoice's day; when the day is unknown, any rate that
// ever was one.
bool tipoIVA(double tipo, Dia dia) {
  // These rates hold whatever the day, so they are tried before the temporary ones, which need the
  // date.
  if (enTabla(fiscal::TiposIVA, tipo)) return true;
  for (const auto& t : fiscal::TiposTemporales) {
    if (decimas(t.Tipo) != decimas(tipo)) continue;
    if (!dia) return true;
    year_month_day f{*dia};
    // The day becomes a yyyymmdd integer, so 5 July 2023 is 20230705 and plain integer order is
    // date order. Both ends of the period are included.
    int n = int(f.year()) * 10000 + int(unsigned(f.month())) * 100 + int(unsigned(f.day()));
    return n >= t.Desde && n <= t.Hasta;
  }
  return false;
}
// A rate alone says IGIC only when it could not be VAT on that day.
bool pareceIGIC(double tipo, Dia dia) {
  // Zero is ruled out first because a 0 % line says nothing about which tax was charged.
  return decimas(tipo) != 0 && enTabla(fiscal::TiposIGIC, tipo) && !tipoIVA(tipo, dia);
}

// A whole-text decimal number; nothing for partial reads, infinities and NaN.
std::optional<double> decimal(std::string_view s) {
  double v = 0;
  // from_chars takes '.' as the decimal mark whatever the locale. It stops at the first character
  // it cannot use, so fin must be compared with the end to refuse texts such as "21x"; an empty
  // text fails through ec.
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string sinBlancos(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    size_t inicio = i;
    // Siguiente moves i past the character it returns, so a multi-byte character is kept or
    // dropped whole.
    if (!texto::EsEspacio(texto::Siguiente(s, i))) r.append(s.substr(inicio, i - inicio));
  }
  return r;
}

// The limit counts code points, not bytes, so an accented letter counts once and a cut cannot
// split a UTF-8 sequence.
std::string cortar(std::string_view s, size_t runas) {
  std::u32string u = texto::Decodificar(s);
  return u.size() <= runas ? std::string(s) : texto::Codificar(u.substr(0, runas));
}

// An unknown day gives an empty text, which escribirFila leaves as a blank cell. This happens for
// the issue date when an invoice is registered by its reception date alone.
std::string diaTexto(Dia d) {
  if (!d) return "";
  year_month_day f{*d};
  return fmt::format("{:02}/{:02}/{:04}", unsigned(f.day()), unsigned(f.month()), int(f.year()));
}

// A missing field and a blank one both come back as an empty text, so callers need a single test.
std::string campo(const std::map<std::string, extract::Resultado>& campos, const char* nombre) {
  auto it = campos.find(nombre);
  return it == campos.end() ? std::string() : std::string(texto::Recortar(it->second.Valor));
}

// Review entries about the invoice's own data (number, date, issuer).
void revisarDatos(const Factura& f, std::vector<std::string>& motivos) {
  if (f.Numero.empty()) motivos.emplace_back("falta el número de factura");
  if (!f.Fecha) motivos.emplace_back("falta la fecha de expedición");
  if (f.NIFEmisor.empty()) {
    motivos.emplace_back("falta el NIF del emisor");
  } else if (!fiscal::ValidarNIF(f.NIFEmisor).Valido) {
    motivos.push_back(
        fmt::format("NIF del emisor no válido ({}): si es extranjero hay que indicar tipo y país",
                    f.NIFEmisor));
  }
  if (f.Emisor.empty()) motivos.emplace_back("falta el nombre del emisor");
}

std::string tipoES(double tipo) {
  std::string t = texto::Fijo(tipo, 1);
  std::replace(t.begin(), t.end(), '.', ',');
  return t;
}

// Review entries about the amounts; the lines exist.
void revisarImportes(const Factura& f, std::vector<std::string>& motivos) {
  // Walking the fixed list rather than f.Dudosos keeps the report order stable and leaves out
  // doubts about other fields, such as the withholding.
  for (const char* nombre : kCamposRevisados) {
    if (f.Dudosos.contains(nombre))
      motivos.push_back(std::string("campo dudoso (amarillo): ") + nombre);
  }
  int64_t suma = 0;
  for (const Linea& l : f.Lineas) {
    suma += l.Base + l.Cuota + l.Recargo;
    // Impuesto is still empty here for an invoice that mixes VAT and IGIC rates without naming the
    // tax, since impuestoDe needs all the lines to look like IGIC. Such an invoice keeps its rows,
    // and the odd line is reported.
    if (l.TipoConocido && pareceIGIC(l.Tipo, f.Fecha) && f.Impuesto.empty()) {
      motivos.push_back(
          fmt::format("tipo {}% parece IGIC: la clave de operación debería ser 08 y la cuota 0",
                      tipoES(l.Tipo)));
    } else if (!l.TipoConocido) {
      motivos.push_back("tipo de IVA no reconocido en la base " + ImporteES(l.Base));
    }
  }
  // A total net of the income tax withheld adds up too.
  if (f.TieneTotal && f.Total != suma && f.Total != suma - f.Retencion) {
    motivos.push_back(fmt::format("el total ({}) no es la suma de las líneas ({})",
                                  ImporteES(f.Total), ImporteES(suma - f.Retencion)));
  }
}

// The registration date: the reception date unless it is before the issue.
Dia registroDe(const Factura& f, const ConfigAEAT& cfg) {
  // With no issue date there is nothing to compare, so the reception date stands. When both dates
  // are unknown the result is empty, and FilasRecibidas then reports the invoice but gives it no
  // row.
  bool recepcionValida = cfg.FechaRecepcion && (!f.Fecha || *cfg.FechaRecepcion >= *f.Fecha);
  return recepcionValida ? cfg.FechaRecepcion : f.Fecha;
}

bool enPeriodo(sys_days registro, const ConfigAEAT& cfg) {
  year_month_day d{registro};
  if (int(d.year()) != cfg.Ejercicio) return false;
  // Integer division maps months to quarters: August gives (8 - 1) / 3 + 1 = 3. A Trimestre of 0
  // accepts the whole year, already checked above.
  return cfg.Trimestre == 0 || (unsigned(d.month()) - 1) / 3 + 1 == unsigned(cfg.Trimestre);
}

// The one line that stands for every invoice left out for its date.
std::string fueraDelPeriodo(size_t n, const ConfigAEAT& cfg) {
  std::string periodo = cfg.Trimestre == 0 ? std::to_string(cfg.Ejercicio)
                                           : fmt::format("{}T de {}", cfg.Trimestre, cfg.Ejercicio);
  return fmt::format("{} factura(s) con fecha de otro periodo quedan fuera del libro de {}", n,
                     periodo);
}

// One row of the book; `registro` lies in the book's year.
FilaAEAT fila(const Factura& f, const Linea& l, const ConfigAEAT& cfg, sys_days registro,
              int64_t numero) {
  // Compares addresses, not values, because two lines of an invoice may be equal. The caller must
  // therefore pass a reference into f.Lineas; a copy would lose the withholding.
  const bool primera = &l == &f.Lineas.front();
  FilaAEAT c;
  c[col("A")] = int64_t{cfg.Ejercicio};
  // A configured period goes into the rows as it stands; otherwise the quarter comes from the
  // registration date, not from the issue date.
  c[col("B")] = !cfg.Periodo.empty() ? cfg.Periodo : trimestre(registro);
  c[col("C")] = cfg.Actividad;
  c[col("D")] = cfg.ActividadTipo;
  c[col("E")] = cfg.EpigrafeIAE;
  c[col("F")] = cfg.TipoFactura;
  // The expense concept and the deductible expense go together: a book of type "R", or one without
  // a concept, leaves both cells empty.
  if (cfg.TipoLibro != "R" && !cfg.ConceptoGasto.empty()) {
    c[col("G")] = cfg.ConceptoGasto;
    c[col("H")] = euros(l.Base);
  }
  c[col("I")] = diaTexto(f.Fecha);
  c[col("K")] = cortar(f.Numero, kMaxTexto);
  c[col("M")] = diaTexto(registro);
  c[col("N")] = numero;
  auto nif = fiscal::ValidarNIF(f.NIFEmisor);
  // An invalid id is still written, as it was read, so the row can be corrected in the workbook;
  // revisarDatos reports it.
  c[col("R")] = nif.Valido ? nif.Limpio : f.NIFEmisor;
  c[col("S")] = cortar(f.Emisor, kMaxTexto);
  c[col("T")] = cfg.ClaveOperacion;
  c[col("U")] = c[col("V")] = c[col("W")] = std::string("N");
  // This is the total of the line, not of the invoice: 100,00 + 21,00 + 5,20 gives 126,20. An
  // invoice with several rates spreads its total over its rows.
  c[col("Z")] = euros(l.Base + l.Cuota + l.Recargo);
  c[col("AA")] = euros(l.Base);
  // An unknown rate leaves the cell empty, because a 0 would read as a real zero rate.
  if (l.TipoConocido) c[col("AB")] = l.Tipo;
  c[col("AC")] = euros(l.Cuota);
  // A line with equivalence surcharge has no deductible VAT, so an explicit zero is written
  // instead of the charged amount.
  c[col("AD")] = l.Recargo != 0 ? 0.0 : euros(l.Cuota);
  if (l.Recargo != 0) {
    c[col("AE")] = l.TipoRecargo;
    c[col("AF")] = euros(l.Recargo);
  }
  // The withholding is the invoice's, once: on its first row.
  if (primera && f.Retencion != 0) {
    int64_t bases = 0;
    for (const Linea& x : f.Lineas) bases += x.Base;
    // The factor 10000 gives hundredths of a percent, rounded before the division: 15000 cents
    // withheld on bases of 100000 give 1500, which is 15.00 %. When the bases cancel out there is
    // no rate, and only the amount is written.
    if (bases != 0) c[col("AK")] = std::round(10000.0 * f.Retencion / bases) / 100;
    c[col("AL")] = euros(f.Retencion);
  }
  return c;
}

void escribirTitulos(lxw_worksheet* hoja, const ConfigAEAT& cfg) {
  std::string nombre = cfg.NombreFichero();
  // NombreFichero ends in ".xlsx" whatever the settings, so the subtraction cannot go below zero.
  nombre.resize(nombre.size() - std::string_view(".xlsx").size());
  auto texto = [hoja](const char* celda, const std::string& s) {
    worksheet_write_string(hoja, lxw_name_to_row(celda), lxw_name_to_col(celda), s.c_str(),
                           nullptr);
  };
  texto("J1", fmt::format("LIBRO REGISTRO FACTURAS RECIBIDAS Y LIBRO REGISTRO DE COMPRAS Y "
                          "GASTOS (Nombre del fichero: {})",
                          nombre));
  texto("I2", fmt::format("Ejercicio: {}", cfg.Ejercicio));
  texto("I3", "NIF: " + fiscal::Limpiar(cfg.NIFTitular));
  texto("I4", "@ (Tipo de Libro Registro): " + cfg.TipoLibro);
  texto("I5", "NOMBRE O RAZÓN SOCIAL: " + cfg.Nombre);
}

void escribirCabeceras(lxw_worksheet* hoja) {
  for (size_t c = 0; c < kCabeceras.size(); ++c) {
    const Cabecera& h = kCabeceras[c];
    auto columna = static_cast<lxw_col_t>(c);
    // Rows 7 to 10 of the sheet are rows 6 to 9 counting from 0.
    worksheet_write_string(hoja, 6, columna, h.fila7, nullptr);
    worksheet_write_string(hoja, 7, columna, h.fila8, nullptr);
    worksheet_write_string(hoja, 8, columna, h.fila9, nullptr);
    worksheet_write_string(hoja, 9, columna, h.fila10, nullptr);
  }
}

// Errors of single cells are ignored: one bad cell must not cost the book.
void escribirFila(lxw_worksheet* hoja, lxw_row_t fila, const FilaAEAT& celdas,
                  lxw_format* dosDecimales) {
  for (size_t c = 0; c < celdas.size(); ++c) {
    auto columna = static_cast<lxw_col_t>(c);
    // A cell with no value or an empty text matches none of the branches below and is not written
    // at all.
    const Celda& v = celdas[c];
    // Integers get no number format, so the year shows as 2026 and not as 2026.00.
    if (const auto* i = std::get_if<int64_t>(&v)) {
      worksheet_write_number(hoja, fila, columna, static_cast<double>(*i), nullptr);
    } else if (const auto* s = std::get_if<std::string>(&v); s && !s->empty()) {
      worksheet_write_string(hoja, fila, columna, s->c_str(), nullptr);
    } else if (const auto* d = std::get_if<double>(&v)) {
      bool entero = std::string_view(kCabeceras[c].fila9) == kDecimalEntero;
      worksheet_write_number(hoja, fila, columna, *d, entero ? nullptr : dosDecimales);
    }
  }
}

// The workbook owns its sheet and format, so neither is released on its own. workbook_close frees
// the workbook even when it returns an error; lxw_workbook_free is needed just on the early exit,
// where close is not called.
Estado escribirLibro(const std::string& ruta, const std::vector<FilaAEAT>& filas,
                     const ConfigAEAT& cfg) {
  lxw_workbook* libro = workbook_new(ruta.c_str());
  if (libro == nullptr) return Falla("no se pudo crear el libro AEAT");
  lxw_worksheet* hoja = workbook_add_worksheet(libro, kHoja);
  lxw_format* dosDecimales = workbook_add_format(libro);
  if (hoja == nullptr || dosDecimales == nullptr) {
    lxw_workbook_free(libro);
    return Falla(fmt::format("no se pudo crear la hoja {} del libro AEAT", kHoja));
  }
  format_set_num_format_index(dosDecimales, 2);  // built-in "0.00"
  escribirTitulos(hoja, cfg);
  escribirCabeceras(hoja);
  for (size_t r = 0; r < filas.size(); ++r) {
    // Row 10 counting from 0 is sheet row 11, directly below the last header row.
    escribirFila(hoja, static_cast<lxw_row_t>(10 + r), filas[r], dosDecimales);
  }
  if (lxw_error e = workbook_close(libro); e != LXW_NO_ERROR) {
    return Falla(fmt::format("no se pudo guardar el libro AEAT: {}", xlsx::Motivo(e)));
  }
  return {};
}

// Each field is quoted, so semicolons and line breaks inside it do not split the record. Inner
// quotes are doubled: a"b becomes "a""b". Neutralizing comes first, so that whatever it returns is
// escaped as well.
std::string csvEntrecomillado(std::string_view s) {
  std::string r = "\"";
  for (char c : ficheros::NeutralizarCSV(s)) {
    r += c;
    if (c == '"') r += '"';
  }
  return r + "\"";
}

}  // namespace

std::string ConfigAEAT::NombreFichero() const {
  ConfigAEAT c = defectos(*this);
  std::string nombre;
  // Working byte by byte is correct for UTF-8 here: the refused characters are ASCII, and the
  // bytes of a multi-byte character are never in that range. "Luz/Agua" becomes "LuzAgua".
  for (char ch : c.Nombre) {
    if (std::string_view("\\/:*?\"<>|").find(ch) == std::string_view::npos) nombre += ch;
  }
  return fmt::format("{}{}{}{}.xlsx", c.Ejercicio, fiscal::Limpiar(c.NIFTitular), c.TipoLibro,
                     nombre);
}

std::optional<int64_t> Centimos(std::string_view importe) {
  std::string s = sinBlancos(importe);
  if (s.empty()) return std::nullopt;
  bool negativo = s.front() == '-';
  // The sign has been noted, so the leading signs go. A text made of signs alone gives npos, which
  // min turns into the full length; the empty rest is then refused by decimal.
  s.erase(0, std::min(s.find_first_not_of("-+"), s.size()));
  size_t marca = s.find_last_of(".,");
  // More than two digits after the last mark make it a thousands separator.
  bool conDecimales = marca != std::string::npos && s.size() - marca - 1 <= 2;
  std::string numero;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '.' && s[i] != ',') {
      numero += s[i];
    } else if (conDecimales && i == marca) {
      numero += '.';
    }
  }
  auto v = decimal(numero);
  // Beyond about 9.2e18 cents the amount has no 64-bit form: unreadable.
  if (!v || std::fabs(*v * 100) >= 9.2e18) return std::nullopt;
  int64_t centimos = std::llround(*v * 100);  // halves away from zero
  return negativo ? -centimos : centimos;
}

namespace {

Dia diaValido(int a, int m, int d) {
  // A two-digit year belongs to this century: 26 becomes 2026.
  if (a < 100) a += 2000;
  year_month_day f{year{a}, month{unsigned(m)}, day{unsigned(d)}};
  // This must come before the conversion, because sys_days turns a day such as 31 February into
  // some other real day instead of failing.
  if (!f.ok()) return std::nullopt;
  return sys_days{f};
}

// A month name or abbreviation of the built-in dictionaries; 0 when none.
int mesDe(std::string_view nombre) {
  // The dictionary is built once, on the first call; initialization of a local static is
  // thread-safe.
  static const extract::Diccionario dic = extract::DiccionarioPara("spa+eng");
  std::string n = extract::norm(nombre);
  auto it = dic.Meses.find(n);
  return it == dic.Meses.end() ? 0 : it->second;
}

}  // namespace

Dia parseFecha(std::string_view texto) {
  static const RE2 numerica(R"((\d{1,2})[/.\-](\d{1,2})[/.\-](\d{4}|\d{2}))");
  static const RE2 iso(R"((\d{4})-(\d{1,2})-(\d{1,2}))");
  // "14 de enero de 2026", "3 sept. 2025", "January 14, 2026".
  static const RE2 diaMes(
      R"((?i)(\d{1,2})\s*(?:de\s+)?([^\d\s,.]+)\.?,?\s*(?:de\s+|del\s+)?(\d{4}))");
  static const RE2 mesDia(R"((?i)([^\d\s,.]+)\.?\s+(\d{1,2}),?\s+(\d{4}))");
  std::string_view t = texto::Recortar(texto);
  int d = 0, m = 0, a = 0;
  std::string mes;
  // Day comes before month, so 03/04/2026 is 3 April. This pattern cannot take an ISO date, since
  // it allows at most two digits before the first separator. The pointers follow the order of the
  // groups, which differs from pattern to pattern.
  if (RE2::FullMatch(t, numerica, &d, &m, &a)) return diaValido(a, m, d);
  if (RE2::FullMatch(t, iso, &a, &m, &d)) return diaValido(a, m, d);
  if (RE2::FullMatch(t, diaMes, &d, &mes, &a) || RE2::FullMatch(t, mesDia, &mes, &d, &a)) {
    // The patterns accept any word as the month, so the dictionary decides; an unknown word ends
    // in an empty result.
    if (int n = mesDe(mes); n != 0) return diaValido(a, n, d);
  }
  return std::nullopt;
}

std::vector<Linea> parseDesglose(std::string_view texto) {
  static const RE2 item(R"(\s*([0-9.,]+|\?|varios)\s*%:\s*(-?[0-9.,]+)\s*→\s*(-?[0-9.,]+)\s*)"
                        R"((?:\(\+\s*recargo\s*(-?[0-9.,]+)\s*\))?\s*)");
  std::vector<Linea> lineas;
  if (texto.empty()) return lineas;
  // The <= also visits the empty piece after a trailing ';', which does not match, so such a text
  // gives no lines. After the last item inicio is size + 1 and the loop ends.
  for (size_t inicio = 0; inicio <= texto.size();) {
    size_t fin = std::min(texto.find(';', inicio), texto.size());
    std::string tipo, base, cuota, recargo;
    if (!RE2::FullMatch(texto.substr(inicio, fin - inicio), item, &tipo, &base, &cuota, &recargo)) {
      // One unreadable item discards the lines already read, since a partial breakdown would look
      // complete. Normalizar then falls back on the base and VAT fields.
      return {};
    }
    // A missing surcharge group leaves its string empty, which Centimos refuses, and value_or
    // makes it 0.
    Linea l{.Base = Centimos(base).value_or(0),
            .Cuota = Centimos(cuota).value_or(0),
            .Recargo = Centimos(recargo).value_or(0)};
    if (size_t coma = tipo.find(','); coma != std::string::npos) tipo[coma] = '.';
    // The marks "?" and "varios" are not numbers, so such a line keeps its amounts with
    // TipoConocido false, and revisarImportes reports it.
    if (auto t = decimal(tipo)) {
      l.Tipo = *t;
      l.TipoConocido = true;
    }
    lineas.push_back(l);
    inicio = fin + 1;
  }
  return lineas;
}

std::string ImporteES(int64_t centimos) {
  std::string cifras = std::to_string(std::llabs(centimos) / 100);
  // Dots go in from right to left so that the positions still to come stay valid: "1234567"
  // becomes "1234.567" at 4 and "1.234.567" at 1.
  for (int i = static_cast<int>(cifras.size()) - 3; i > 0; i -= 3) cifras.insert(i, ".");
  // The sign is written apart because whole euros lose it: -50 cents has 0 euros and must give
  // "-0,50".
  return fmt::format("{}{},{:02}", centimos < 0 ? "-" : "", cifras, std::llabs(centimos) % 100);
}

Resultado<int> TrimestreDe(std::string_view periodo) {
  if (periodo.empty()) return 0;
  if (periodo.size() == 2 && periodo[1] == 'T' && periodo[0] >= '1' && periodo[0] <= '4') {
    return periodo[0] - '0';
  }
  return Falla(fmt::format("periodo no valido: {} (1T, 2T, 3T, 4T o vacío para todo el año)",
                           texto::Q(periodo)));
}

Estado ComprobarTitular(const std::string& nif) {
  if (fiscal::ValidarNIF(nif).Valido) return {};
  return Falla(fmt::format("el NIF del titular no es válido: {}", texto::Q(nif)));
}

namespace {

// A surcharge given only as a total belongs to the one line there is.
void completarRecargo(std::vector<Linea>& lineas, std::optional<int64_t> recargo) {
  if (!recargo || *recargo == 0 || lineas.size() != 1 || lineas.front().Recargo != 0) return;
  lineas.front().Recargo = *recargo;
}

// The Canary Islands' and Ceuta's and Melilla's own taxes, named in the text,
// or every rate an IGIC rate that was no VAT rate on the invoice's day.
std::string impuestoDe(std::string_view texto, const std::vector<Linea>& lineas, Dia dia) {
  static const RE2 igic(R"(\bIGIC\b)"), ipsi(R"(\bIPSI\b)");
  // The names match as whole words in capitals. A name in the text wins over the rates, and IGIC
  // is looked for first.
  if (RE2::PartialMatch(texto, igic)) return "IGIC";
  if (RE2::PartialMatch(texto, ipsi)) return "IPSI";
  // Starting from false for an empty list matters: an invoice without lines would otherwise pass
  // as having IGIC rates throughout.
  bool todas = !lineas.empty();
  for (const Linea& l : lineas) todas = todas && l.TipoConocido && pareceIGIC(l.Tipo, dia);
  return todas ? "IGIC" : "";
}

}  // namespace

std::string trimestre(sys_days dia) {
  return fmt::format("{}T", (unsigned(year_month_day{dia}.month()) - 1) / 3 + 1);
}

Factura Normalizar(std::string_view archivo,
                   const std::map<std::string, extract::Resultado>& campos,
                   std::string_view texto) {
  Factura f;
  f.Archivo = archivo;
  for (const auto& [nombre, r] : campos) {
    if (r.Dudoso) f.Dudosos.insert(nombre);
  }
  f.Numero = campo(campos, "Nº factura");
  f.Fecha = parseFecha(campo(campos, "Fecha"));
  f.Emisor = campo(campos, "Emisor");
  f.NIFEmisor = fiscal::Limpiar(campo(campos, "NIF emisor"));
  if (auto total = Centimos(campo(campos, "Total"))) {
    f.Total = *total;
    // Tells a total of zero apart from a missing one, so revisarImportes compares a total only
    // when one was read.
    f.TieneTotal = true;
  }
  f.Lineas = parseDesglose(campo(campos, "Desglose IVA"));
  auto base = Centimos(campo(campos, "Base imponible"));
  auto iva = Centimos(campo(campos, "IVA"));
  // Without a usable breakdown, one line is made from the overall amounts, and both are needed.
  // With just one of them the invoice keeps no lines, and Motivos says that no row is produced.
  if (f.Lineas.empty() && base && iva) {
    Linea l{.Base = *base, .Cuota = *iva};
    if (auto t = fiscal::TipoDe(euros(*base), euros(*iva))) {
      l.Tipo = *t;
      l.TipoConocido = true;
    }
    f.Lineas.push_back(l);
  }
  // Must run before the loop below, which looks up a surcharge rate just for lines that already
  // carry a surcharge amount.
  completarRecargo(f.Lineas, Centimos(campo(campos, "Recargo de equivalencia")));
  for (Linea& l : f.Lineas) {
    if (l.Recargo != 0 && l.TipoConocido) l.TipoRecargo = fiscal::RecargoDe(l.Tipo).value_or(0);
  }
  // The withholding may be printed as "-150,00" or "150,00"; both become 15000, as the subtraction
  // in revisarImportes expects a positive amount.
  if (auto r = Centimos(campo(campos, "Retención IRPF"))) f.Retencion = std::llabs(*r);
  // Comes last because it needs the finished lines and the issue date.
  f.Impuesto = impuestoDe(texto, f.Lineas, f.Fecha);
  return f;
}

std::vector<std::string> Motivos(const Factura& f) {
  std::vector<std::string> motivos;
  revisarDatos(f, motivos);
  // Without lines the sum would be 0 and any other total would be reported as a mismatch, so the
  // amount checks are skipped.
  if (f.Lineas.empty()) {
    motivos.emplace_back(kSinLineas);
  } else {
    revisarImportes(f, motivos);
  }
  return motivos;
}

namespace {

// Why an invoice gets no row whatever its data: a duplicate, another tax.
std::optional<std::string> excluida(const Factura& f) {
  if (!f.DuplicadaDe.empty()) {
    return fmt::format("duplicada de {}: no se anota otra vez", f.DuplicadaDe);
  }
  if (!f.Impuesto.empty()) {
    return fmt::format("factura con {}: no va en el libro de IVA (se anota en el libro del {})",
                       f.Impuesto, f.Impuesto);
  }
  return std::nullopt;
}

}  // namespace

std::pair<std::vector<FilaAEAT>, std::vector<Incidencia>> FilasRecibidas(
    const std::vector<Factura>& facturas, const ConfigAEAT& cfgDado) {
  const ConfigAEAT cfg = defectos(cfgDado);
  std::vector<Incidencia> incidencias;
  // Points into facturas, which is not changed during the call, so sorting moves pointers and not
  // whole invoices.
  std::vector<std::pair<sys_days, const Factura*>> anotadas;
  size_t fuera = 0;
  for (const Factura& f : facturas) {
    auto anotar = [&](std::string m) { incidencias.push_back({f.Archivo, std::move(m), f.Ruta}); };
    // Tested before the period, so a duplicate or an invoice under another tax gets its own entry
    // even when its date lies outside the book.
    if (auto motivo = excluida(f)) {
      anotar(std::move(*motivo));
      continue;
    }
    Dia registro = registroDe(f, cfg);
    if (registro && !enPeriodo(*registro, cfg)) {
      ++fuera;  // another period's business, told in one line below
      continue;
    }
    for (auto& m : Motivos(f)) anotar(std::move(m));
    // Doubts do not keep an invoice out: a registration date and at least one line are enough for
    // a row.
    if (registro && !f.Lineas.empty()) anotadas.emplace_back(*registro, &f);
  }
  if (fuera > 0) incidencias.push_back({"", fueraDelPeriodo(fuera, cfg), ""});
  // Reception numbers follow the registration dates, not the order of the files.
  std::stable_sort(anotadas.begin(), anotadas.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FilaAEAT> filas;
  int64_t numero = cfg.PrimerNumero;
  for (const auto& [registro, f] : anotadas) {
    // The lines of one invoice share its number: starting at 1, an invoice with two rates takes 1
    // on both rows and the next one takes 2.
    for (const Linea& l : f->Lineas) filas.push_back(fila(*f, l, cfg, registro, numero));
    ++numero;
  }
  return {std::move(filas), std::move(incidencias)};
}

LibroRecibidas ExportarRecibidas(const std::vector<Factura>& facturas, const std::string& carpeta,
                                 const ConfigAEAT& cfgDado) {
  const ConfigAEAT cfg = defectos(cfgDado);
  // The holder is checked before any folder or file is created, so a refused export leaves the
  // disk as it was.
  if (cfg.Ejercicio == 0 || fiscal::Limpiar(cfg.NIFTitular).empty() ||
      texto::Recortar(cfg.Nombre).empty()) {
    return {Falla(kFaltaTitular), {}};
  }
  if (auto e = ComprobarTitular(cfg.NIFTitular); !e) return {Falla(e.error()), {}};
  auto [filas, incidencias] = FilasRecibidas(facturas, cfg);
  if (auto e = archivos::CrearCarpetas(carpeta); !e)
    return {Falla(e.error()), std::move(incidencias)};
  std::string ruta = (fs::path(carpeta) / cfg.NombreFichero()).string();
  // Through a temporary file: a failed save leaves no half-written book.
  auto guardado = ficheros::GuardarAtomico(
      ruta, [&](const std::string& temporal) { return escribirLibro(temporal, filas, cfg); });
  if (!guardado) return {Falla(guardado.error()), std::move(incidencias)};
  std::error_code ec;
  // The size is known only after saving, so a book over the limit stays on disk and gains a review
  // entry. A failed size query is ignored because the book itself was saved.
  if (auto bytes = fs::file_size(ruta, ec); !ec && bytes > kMaxBytes) {
    incidencias.push_back({"", kDemasiadoGrande});
  }
  return {ruta, std::move(incidencias)};
}

Estado EscribirIncidencias(const std::vector<Incidencia>& incidencias, const std::string& ruta) {
  // With nothing to check, a list left by an earlier run is removed so that it is not taken for
  // the current one.
  if (incidencias.empty()) {
    std::error_code ec;
    fs::remove(ruta, ec);  // a list that cannot be removed is stale, not harmful
    return {};
  }
  // The byte order mark lets spreadsheet programs recognize UTF-8, which the accents need.
  // Semicolons separate the fields because commas occur inside amounts such as 1.046,63.
  std::string csv =
      "\xEF\xBB\xBF"
      "Archivo;Qué revisar;Documento\r\n";
  for (const Incidencia& i : incidencias) {
    csv += csvEntrecomillado(i.Archivo) + ";" + csvEntrecomillado(i.Motivo) + ";" +
           csvEntrecomillado(i.Ruta) + "\r\n";
  }
  return ficheros::EscribirAtomico(ruta, csv);
}

}  // namespace lecturnia::salida
