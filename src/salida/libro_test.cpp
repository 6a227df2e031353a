/*
 * Follows an invoice from extracted text to a finished VAT book. The parsers Centimos, parseFecha
 * and parseDesglose turn field texts into cents, days and tax lines; Normalizar gathers them into
 * a Factura; FilasRecibidas turns invoices and a ConfigAEAT into rows plus review entries;
 * ExportarRecibidas writes the rows as an .xlsx, and EscribirIncidencias lists the entries as
 * .csv. Most tests start from one consistent sample invoice and change a single thing, so an
 * unexpected entry points at that change. Tests that touch the disk share a fixture with a private
 * folder, and the workbook is checked by unzipping it and reading its XML.
 */
#include "salida/libro.h"

#include "extraccion/efactura.h"
#include "extraccion/verificados.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace lecturnia::salida {

// GoogleTest finds this through argument-dependent lookup, which does not look into unnamed
// namespaces, so it has to stay outside the one below. It makes failed comparisons of entries
// readable.
void PrintTo(const Incidencia& i, std::ostream* os) {
  *os << "{" << i.Archivo << ", " << i.Motivo << ", " << i.Ruta << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The check letter is right: 12345678 mod 23 is 14, and Z has index 14 in the official letter
// table. The same digits with A serve below as the invalid case.
constexpr char kNIFValido[] = "12345678Z";

// Does not check that the day exists: 31 April would silently become 1 May. Expected values must
// therefore be real dates.
sys_days dia(int a, unsigned m, unsigned d) { return sys_days{year{a} / month{m} / day{d}}; }

// Binary mode keeps the byte order mark and the CRLF ends that the CSV test compares. A file that
// cannot be opened gives an empty string, not an error.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LibroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's folder.
    dir = fs::temp_directory_path() /
          ("libro-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since several tests count
    // the files in the folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // One test makes the folder read-only, and its contents could not be deleted without this. The
    // error_code forms keep a failed cleanup from throwing out of TearDown.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// ---- Reading the fields ----

TEST(Centimos, Importes) {
  struct Caso {
    const char* texto;
    std::optional<int64_t> centimos;
  };
  // With both marks present the last one is the decimal mark, as in 1.234,56 and 1 234.56. A
  // single mark followed by three digits groups thousands, so 1,234 is 123400 cents, while 12,5 is
  // 1250. A repeated mark also groups. Currency signs are not stripped, and a text without digits
  // gives nullopt rather than 0.
  const Caso casos[] = {
      {"1.234,56", 123456},
      {"1,234", 123400},  // three digits after the mark: thousands
      {"12,5", 1250},
      {"-7,30", -730},
      {"€ 12", std::nullopt},
      {"12 €", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1 234,56", 123456},
      {"1\u00a0234.56", 123456},  // no-break space inside the number
      {"1,234,567", 123456700},
      {"1.234.567,8", 123456780},
      {"0,29", 29},    // not 28: no truncation of 28.999…
      {"0,005", 500},  // three digits again
      {"12,", 1200},
      {"+-5", 500},  // the sign is read from the first character only
      {"--3,00", -300},
      {"5-3", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {"99999999999999999999", std::nullopt},  // no 64-bit cent form
  };
  for (const auto& c : casos) {
    // All cases fail on the same line, so the trace is what tells which text was wrong.
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(Centimos(c.texto), c.centimos);
  }
}

TEST(ParseFecha, SoloDiasQueExisten) {
  struct Caso {
    const char* texto;
    Dia fecha;
  };
  // Numeric dates are day first, with no retry as month first: 12/13/2024 is rejected instead of
  // becoming 13 December. A four-digit year in front switches to year-month-day. Years have two or
  // four digits, so 1/2/024 fails, and text left over after the date spoils it.
  const Caso casos[] = {
      {"5.3.24", dia(2024, 3, 5)},
      {" 01/12/2023 ", dia(2023, 12, 1)},
      {"29-02-2024", dia(2024, 2, 29)},
      {"7/1/99", dia(2099, 1, 7)},  // two-digit years are this century
      {"31/02/2024", std::nullopt},
      {"5-13-24", std::nullopt},
      {"00/05/2024", std::nullopt},
      {"12/13/2024", std::nullopt},
      {"29/02/2023", std::nullopt},
      {"1/2/024", std::nullopt},
      {"2024-01-05", dia(2024, 1, 5)},
      {"2024-02-30", std::nullopt},
      {"14 de enero de 2026", dia(2026, 1, 14)},
      {"3 Sept. 2025", dia(2025, 9, 3)},
      {"1 de Marzo del 2024", dia(2024, 3, 1)},
      {"January 14, 2026", dia(2026, 1, 14)},
      {"14 de brumario de 2026", std::nullopt},
      {"31 de abril de 2026", std::nullopt},
      {"1/2/2024 x", std::nullopt},
      {"1/2-2024", dia(2024, 2, 1)},  // separators need not match
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(parseFecha(c.texto), c.fecha);
  }
}

TEST(ParseDesglose, Textos) {
  // Base and Cuota are in cents but Tipo is a plain percentage: 100,00 becomes 10000 while 21%
  // stays 21. Fields left out here keep their defaults and are compared too.
  const Linea l21{.Base = 10000, .Cuota = 2100, .Tipo = 21, .TipoConocido = true};
  struct Caso {
    const char* texto;
    std::vector<Linea> lineas;
  };
  // An unreadable rate (varios, ?, 21.0.0) still gives a line with its amounts, only with
  // TipoConocido false. An unreadable amount or separator empties the whole result; a trailing
  // semicolon counts as one more, empty item. The surcharge rate stays 0 even when a surcharge is
  // read, because Normalizar fills it in.
  const Caso casos[] = {
      {"21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)",
       {l21, {.Base = 5000, .Cuota = 500, .Recargo = 70, .Tipo = 10, .TipoConocido = true}}},
      {"varios%: 200,00 → 30,00", {{.Base = 20000, .Cuota = 3000}}},
      {"?%: 100,00 → 12,00", {{.Base = 10000, .Cuota = 1200}}},
      {"9,5%: 100,00 → 9,50", {{.Base = 10000, .Cuota = 950, .Tipo = 9.5, .TipoConocido = true}}},
      {"21%: -100,00 → -21,00",
       {{.Base = -10000, .Cuota = -2100, .Tipo = 21, .TipoConocido = true}}},
      {" 21 %:100,00→21,00 ", {l21}},
      {"21%: 100,00 → 21,00 (+recargo5,20)", {{l21.Base, l21.Cuota, 520, 21, true, 0}}},
      {"21.0.0%: 100,00 → 21,00", {{.Base = 10000, .Cuota = 2100}}},  // rate unreadable
      {"21%: , → 21,00", {{.Base = 0, .Cuota = 2100, .Tipo = 21, .TipoConocido = true}}},
      {"", {}},
      // One bad item spoils the whole text.
      {"21%: 100,00 → 21,00; 10%: cincuenta → 5,00", {}},
      {"21%: 100,00 → 21,00;", {}},
      {"21% 100,00 → 21,00", {}},
      {"21%: 100,00 -> 21,00", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(parseDesglose(c.texto), c.lineas);
  }
}

TEST(Trimestre, PorMes) {
  // The cases sit on the edges of the quarters: 31 March is still 1T and 1 April already 2T.
  EXPECT_EQ(trimestre(dia(2024, 1, 1)), "1T");
  EXPECT_EQ(trimestre(dia(2024, 3, 31)), "1T");
  EXPECT_EQ(trimestre(dia(2024, 4, 1)), "2T");
  EXPECT_EQ(trimestre(dia(2024, 9, 30)), "3T");
  EXPECT_EQ(trimestre(dia(2024, 12, 31)), "4T");
}

using Campos = std::map<std::string, extract::Resultado>;

TEST(Normalizar, CamposDeFactura) {
  // The two results whose third value is true are the ones that end up in Dudosos, Vencimiento
  // among them although its text is empty.
  Campos c{
      {"Nº factura", {" A-17 ", 90, false}},
      {"Fecha", {"05/03/2024", 90, false}},
      {"Vencimiento", {"", 0, true}},
      {"Emisor", {"  Talleres Ruiz SL ", 80, false}},
      {"NIF emisor", {" es-b 12.345/678 ", 40, true}},
      {"Total", {"176,70", 90, false}},
      {"Desglose IVA", {"21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)", 90, false}},
      {"Base imponible", {"999,00", 90, false}},  // the breakdown wins
      {"IVA", {"1,00", 90, false}},
  };
  Factura f = Normalizar("a.pdf", c);
  EXPECT_EQ(f.Archivo, "a.pdf");
  EXPECT_EQ(f.Numero, "A-17");
  EXPECT_EQ(f.Fecha, dia(2024, 3, 5));
  EXPECT_EQ(f.Emisor, "Talleres Ruiz SL");
  // Spaces, dots, hyphens and slashes go, letters become capitals and the country prefix ES is
  // dropped, which leaves B12345678.
  EXPECT_EQ(f.NIFEmisor, "B12345678");
  EXPECT_TRUE(f.TieneTotal);
  EXPECT_EQ(f.Total, 17670);
  EXPECT_EQ(f.Dudosos, (std::set<std::string>{"NIF emisor", "Vencimiento"}));
  // Two lines prove that the breakdown was used; Base imponible and IVA would have given a single
  // line of 999,00.
  ASSERT_EQ(f.Lineas.size(), 2u);
  // The rate is filled in only for a line that carries a surcharge, so the 21% line keeps 0
  // although that rate has a table entry too.
  EXPECT_EQ(f.Lineas[0].TipoRecargo, 0);
  EXPECT_EQ(f.Lineas[1].TipoRecargo, 1.4);  // from the surcharge table for 10%
}

TEST(Normalizar, SinDesgloseUsaBaseEIVA) {
  struct Caso {
    const char* nombre;
    Campos campos;
    std::vector<Linea> lineas;
  };
  // Without a readable breakdown, one line is built from base and quota, and the rate comes from
  // their ratio: 42,00 / 200,00 is 21%. A ratio of 12% matches no known rate, so TipoConocido
  // stays false. If either amount is missing there is no line. A 7% line keeps its surcharge
  // amount but gets no surcharge rate.
  const Caso casos[] = {
      {"base e IVA con tipo",
       {{"Base imponible", {"200,00"}}, {"IVA", {"42,00"}}},
       {{.Base = 20000, .Cuota = 4200, .Tipo = 21, .TipoConocido = true}}},
      {"tipo desconocido",
       {{"Base imponible", {"100"}}, {"IVA", {"12"}}},
       {{.Base = 10000, .Cuota = 1200}}},
      {"desglose ilegible",
       {{"Desglose IVA", {"21%: 100,00 → x"}}, {"Base imponible", {"100,00"}}, {"IVA", {"10,00"}}},
       {{.Base = 10000, .Cuota = 1000, .Tipo = 10, .TipoConocido = true}}},
      {"falta el IVA", {{"Base imponible", {"100,00"}}}, {}},
      {"recargo de un tipo sin tabla",
       {{"Desglose IVA", {"7%: 100,00 → 7,00 (+ recargo 1,00)"}}},
       {{.Base = 10000, .Cuota = 700, .Recargo = 100, .Tipo = 7, .TipoConocido = true}}},
      {"recargo del 21",
       {{"Desglose IVA", {"21%: 100,00 → 21,00 (+ recargo 5,20)"}}},
       {{10000, 2100, 520, 21, true, 5.2}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Factura f = Normalizar("x.pdf", c.campos);
    EXPECT_EQ(f.Lineas, c.lineas);
    // No case supplies a total or a date, and the absence has to stay visible instead of turning
    // into a total of 0 or a default day.
    EXPECT_FALSE(f.TieneTotal);
    EXPECT_FALSE(f.Fecha);
  }
}

// ---- Rows and review entries ----

Factura facturaEjemplo() {
  // The amounts agree: 100,00 + 21,00 + 50,00 + 5,00 + 0,70 = 176,70. With configEjemplo this
  // invoice gives no review entry, and the tests below rely on that; changing a value here changes
  // their expected results.
  Factura f;
  f.Archivo = "f1.pdf";
  f.Numero = "A-17";
  f.Fecha = dia(2024, 5, 3);
  f.Emisor = "Talleres Ruiz SL";
  f.NIFEmisor = kNIFValido;
  f.Lineas = parseDesglose("21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)");
  // Set by hand because parseDesglose leaves the surcharge rate at 0 and this invoice does not
  // pass through Normalizar.
  f.Lineas[1].TipoRecargo = 1.4;
  f.Total = 17670;
  f.TieneTotal = true;
  return f;
}

// Sets just the data that identifies the holder and the book's year; the rest keeps the defaults
// of ConfigAEAT.
ConfigAEAT titular(int ejercicio, std::string nif, std::string nombre) {
  ConfigAEAT c;
  c.Ejercicio = ejercicio;
  c.NIFTitular = std::move(nif);
  c.Nombre = std::move(nombre);
  return c;
}

ConfigAEAT configEjemplo() {
  // The hyphen is deliberate: the id must come out as B12345674 in the file name and in the
  // sheet's heading.
  ConfigAEAT c = titular(2024, "B-12345674", "Talleres Ruiz SL");
  c.TipoLibro = "R";
  return c;
}

TEST(FilasRecibidas, DosTiposConRecargo) {
  auto [filas, inc] = FilasRecibidas({facturaEjemplo()}, configEjemplo());
  EXPECT_TRUE(inc.empty());
  ASSERT_EQ(filas.size(), 2u);
  const auto& a = filas[0];
  const auto& b = filas[1];
  // std::get throws when the cell holds another type, so reading through these helpers also checks
  // that a column is text or a number.
  auto txt = [](const Celda& c) { return std::get<std::string>(c); };
  auto num = [](const Celda& c) { return std::get<double>(c); };
  EXPECT_EQ(std::get<int64_t>(a[0]), 2024);
  EXPECT_EQ(txt(a[1]), "2T");
  EXPECT_EQ(txt(a[5]), "F1");
  EXPECT_EQ(txt(a[8]), "03/05/2024");
  EXPECT_EQ(txt(a[10]), "A-17");
  // No reception date is configured, so the invoice's own date is used for it.
  EXPECT_EQ(txt(a[12]), "03/05/2024");
  EXPECT_EQ(std::get<int64_t>(a[13]), 1);
  EXPECT_EQ(txt(a[17]), kNIFValido);
  EXPECT_EQ(txt(a[18]), "Talleres Ruiz SL");
  EXPECT_EQ(txt(a[19]), "01");
  EXPECT_EQ(txt(a[20]) + txt(a[21]) + txt(a[22]), "NNN");
  // The first line: 21% on 100.
  EXPECT_EQ(num(a[25]), 121);
  EXPECT_EQ(num(a[26]), 100);
  EXPECT_EQ(num(a[27]), 21);
  EXPECT_EQ(num(a[28]), 21);
  // Without a surcharge the whole quota is deductible, so columns 28 and 29 agree here; in the
  // surcharge row they are 5 and 0.
  EXPECT_EQ(num(a[29]), 21);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a[30]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a[31]));
  // The second: 10% on 50 with surcharge; nothing deductible.
  EXPECT_DOUBLE_EQ(num(b[25]), 55.7);
  EXPECT_EQ(num(b[26]), 50);
  EXPECT_EQ(num(b[27]), 10);
  EXPECT_EQ(num(b[28]), 5);
  EXPECT_EQ(num(b[29]), 0);
  EXPECT_DOUBLE_EQ(num(b[30]), 1.4);
  EXPECT_DOUBLE_EQ(num(b[31]), 0.7);
  EXPECT_EQ(std::get<int64_t>(b[13]), 1);  // one reception number per invoice
  // These cells must hold monostate, not an empty string or a zero: the workbook writes no value
  // for an empty cell, whereas a 0 would appear as an amount.
  for (size_t c : {6, 7, 9, 11, 14, 15, 16, 23, 24, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(a[c])) << c;
  }
}

TEST(FilasRecibidas, MotivosDeRevision) {
  // Each case gets its own fresh sample with one change applied, so cases cannot affect one
  // another.
  auto con = [](auto cambio) {
    Factura f = facturaEjemplo();
    cambio(f);
    return f;
  };
  struct Caso {
    const char* nombre;
    Factura factura;
    std::vector<std::string> motivos;
    std::optional<size_t> filas;  // one per line unless given
  };
  const Caso casos[] = {
      {"total que no cuadra",
       con([](Factura& f) { f.Total = 17671; }),
       {"el total (176,71) no es la suma de las líneas (176,70)"}},
      {"total neto de la retención",
       con([](Factura& f) {
         // With 15,00 withheld the expected total is 176,70 - 15,00 = 161,70, so an invoice that
         // states the net amount raises no entry.
         f.Retencion = 1500;
         f.Total = 17670 - 1500;
       }),
       {}},
      {"retención que no cuadra",
       con([](Factura& f) {
         // The sum quoted in the message is already net of the withholding: 161,70, not 176,70.
         f.Retencion = 1500;
         f.Total = 2000000;
       }),
       {"el total (20.000,00) no es la suma de las líneas (161,70)"}},
      {"sin total", con([](Factura& f) { f.TieneTotal = false; }), {}},
      {"tipo varios",
       con([](Factura& f) {
         // The total is set to 200,00 + 30,00 so that the unknown rate is the only thing left to
         // report. The row is still written.
         f.Lineas = parseDesglose("varios%: 200,00 → 30,00");
         f.Total = 23000;
       }),
       {"tipo de IVA no reconocido en la base 200,00"}},
      {"tipo canario",
       con([](Factura& f) {
         // 100,00 + 7,00 + 10,00 = 117,00, so the total agrees. Impuesto is empty here, so the
         // invoice stays in the book and just its 7% line is flagged.
         f.Lineas = parseDesglose("7%: 100,00 → 7,00; 0%: 10,00 → 0,00");
         f.Total = 11700;
       }),
       {"tipo 7,0% parece IGIC: la clave de operación debería ser 08 y la cuota 0"}},
      {"todos los tipos canarios: fuera del libro de IVA",
       con([](Factura& f) {
         // Impuesto is filled in as Normalizar would do it. The number is missing and the total
         // still says 176,70, yet neither is reported: an invoice that stays out of the book gets
         // that one entry and no row.
         f.Lineas = parseDesglose("9,5%: 100,00 → 9,50");
         f.Impuesto = "IGIC";
         f.Numero = "";
       }),
       {"factura con IGIC: no va en el libro de IVA (se anota en el libro del IGIC)"},
       0},
      {"duplicada",
       con([](Factura& f) { f.DuplicadaDe = "escaneo.jpg"; }),
       {"duplicada de escaneo.jpg: no se anota otra vez"},
       0},
      {"faltan datos",
       con([](Factura& f) { f.Numero = f.Emisor = f.NIFEmisor = ""; }),
       {"falta el número de factura", "falta el NIF del emisor", "falta el nombre del emisor"}},
      {"NIF no válido",
       con([](Factura& f) { f.NIFEmisor = "12345678A"; }),
       {"NIF del emisor no válido (12345678A): si es extranjero hay que indicar tipo y país"}},
      {"dudosos en orden fijo",
       con([](Factura& f) {
         // The set sorts its names, which would put Desglose IVA first; the entries follow a fixed
         // order of fields instead. Comprobación gives no entry at all.
         f.Dudosos = {"Total", "Comprobación", "Nº factura", "Desglose IVA"};
       }),
       {"campo dudoso (amarillo): Nº factura", "campo dudoso (amarillo): Total",
        "campo dudoso (amarillo): Desglose IVA"}},
      {"sin líneas",
       con([](Factura& f) {
         // Missing identification is still reported, but the doubtful total and its mismatch with
         // an empty set of lines are not.
         f.Lineas.clear();
         f.Numero = "";
         f.Dudosos = {"Total"};
       }),
       {"falta el número de factura", "no se encontró base ni IVA: no se genera ninguna fila"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto [filas, inc] = FilasRecibidas({c.factura}, configEjemplo());
    std::vector<Incidencia> esperado;
    for (const auto& m : c.motivos) esperado.push_back({"f1.pdf", m});
    EXPECT_EQ(inc, esperado);
    // Each tax line makes one row, even when it has review entries; the cases that give 0 are
    // invoices left out as a whole.
    EXPECT_EQ(filas.size(), c.filas.value_or(c.factura.Lineas.size()));
  }
}

TEST(FilasRecibidas, NumerosDeRecepcionYFechas) {
  Factura a = facturaEjemplo();
  Factura sinLineas = facturaEjemplo();
  sinLineas.Archivo = "vacia.pdf";
  sinLineas.Lineas.clear();
  Factura c = facturaEjemplo();
  c.Archivo = "c.pdf";
  c.Fecha = dia(2024, 8, 20);  // issued after the reception date
  c.Lineas.resize(1);
  // Dropping the 10% line leaves 121,00 against a total of 176,70, so the total is switched off to
  // avoid an unrelated entry.
  c.TieneTotal = false;
  ConfigAEAT cfg = configEjemplo();
  cfg.PrimerNumero = 7;
  cfg.FechaRecepcion = dia(2024, 7, 1);
  auto [filas, inc] = FilasRecibidas({a, sinLineas, c}, cfg);
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_EQ(std::get<int64_t>(filas[0][13]), 7);
  EXPECT_EQ(std::get<int64_t>(filas[1][13]), 7);
  EXPECT_EQ(std::get<int64_t>(filas[2][13]), 8);  // the invoice without lines used none
  EXPECT_EQ(std::get<std::string>(filas[0][12]), "01/07/2024");
  EXPECT_EQ(std::get<std::string>(filas[0][1]), "3T");  // the quarter of the reception
  // Reception cannot come before issue: the configured 1 July is earlier than this invoice's 20
  // August, so the invoice's date replaces it.
  EXPECT_EQ(std::get<std::string>(filas[2][12]), "20/08/2024");
  EXPECT_EQ(std::get<std::string>(filas[2][8]), "20/08/2024");
  EXPECT_EQ(inc, (std::vector<Incidencia>{
                     {"vacia.pdf", "no se encontró base ni IVA: no se genera ninguna fila"}}));
}

TEST(FilasRecibidas, TextosYAjustesDelLibro) {
  Factura f = facturaEjemplo();
  f.Lineas.resize(1);
  f.TieneTotal = false;
  f.Emisor = std::string(45, 'x') + "ñáéíó";  // 50 characters, 55 bytes
  f.Numero = std::string(41, '9');
  f.Fecha = dia(2023, 2, 10);
  // FilasRecibidas works without the holder's id and name; it is ExportarRecibidas that refuses to
  // write a book without them.
  ConfigAEAT cfg = titular(2023, "", "");
  cfg.TipoLibro = "g";
  cfg.TipoFactura = "F2";
  cfg.ClaveOperacion = "02";
  cfg.ConceptoGasto = "G01";
  // A first number below 1 is not used, and numbering starts at 1 as checked below.
  cfg.PrimerNumero = -3;
  cfg.Actividad = "A";
  cfg.ActividadTipo = "01";
  cfg.EpigrafeIAE = "0123";
  auto [filas, inc] = FilasRecibidas({f}, cfg);
  ASSERT_EQ(filas.size(), 1u);
  const auto& r = filas[0];
  // Name and number are cut to 40 characters, the limit that the sheet's own header states for the
  // invoice number.
  EXPECT_EQ(std::get<std::string>(r[18]), std::string(40, 'x'));
  EXPECT_EQ(std::get<std::string>(r[10]), std::string(40, '9'));
  EXPECT_EQ(std::get<int64_t>(r[13]), 1);
  EXPECT_EQ(std::get<int64_t>(r[0]), 2023);
  EXPECT_EQ(std::get<std::string>(r[1]), "1T");
  EXPECT_EQ(std::get<std::string>(r[2]) + std::get<std::string>(r[3]) + std::get<std::string>(r[4]),
            "A010123");
  EXPECT_EQ(std::get<std::string>(r[5]), "F2");
  EXPECT_EQ(std::get<std::string>(r[19]), "02");
  // "g" is not a book type: the book is "R", so no expense concept.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r[6]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r[7]));
  EXPECT_TRUE(inc.empty());

  cfg.Ejercicio = 2024;
  cfg.TipoLibro = "G";
  // A period given explicitly takes the place of the computed quarter: the May invoice would
  // otherwise show 2T.
  cfg.Periodo = "0A";
  auto [filasG, incG] = FilasRecibidas({facturaEjemplo()}, cfg);
  EXPECT_EQ(std::get<std::string>(filasG[0][6]), "G01");
  // In a book of type "G" the concept is filled in and this column repeats the line's base, 100
  // and 50. In an "R" book both stay empty.
  EXPECT_EQ(std::get<double>(filasG[0][7]), 100);
  EXPECT_EQ(std::get<double>(filasG[1][7]), 50);
  EXPECT_EQ(std::get<std::string>(filasG[0][1]), "0A");
}

TEST(FilasRecibidas, SoloLasDelEjercicio) {
  auto fechada = [](std::string archivo, Dia fecha) {
    Factura f = facturaEjemplo();
    f.Archivo = std::move(archivo);
    f.Fecha = fecha;
    return f;
  };
  ConfigAEAT cfg = configEjemplo();  // 2024
  // The dates lie just outside and exactly on the start of 2024. An invoice without a date cannot
  // be placed in a year, so it is left out with an entry that names its file; those of other
  // periods are merely counted, in an entry without a file name placed at the end.
  auto [filas, inc] = FilasRecibidas(
      {fechada("antes.pdf", dia(2023, 12, 31)), fechada("sin.pdf", std::nullopt),
       fechada("dentro.pdf", dia(2024, 1, 1)), fechada("despues.pdf", dia(2025, 1, 2))},
      cfg);
  ASSERT_EQ(filas.size(), 2u);                    // the two lines of the one invoice of 2024
  EXPECT_EQ(std::get<int64_t>(filas[0][13]), 1);  // no number used by those left out
  EXPECT_EQ(std::get<std::string>(filas[0][8]), "01/01/2024");
  // The other periods' invoices are one line, not one each.
  EXPECT_EQ(inc,
            (std::vector<Incidencia>{
                {"sin.pdf", "falta la fecha de expedición"},
                {"", "2 factura(s) con fecha de otro periodo quedan fuera del libro de 2024"}}));
}

TEST(FilasRecibidas, TrimestreElegidoYRecepcionPorFecha) {
  auto fechada = [](std::string archivo, Dia fecha) {
    Factura f = facturaEjemplo();
    f.Archivo = std::move(archivo);
    f.Fecha = fecha;
    f.Lineas.resize(1);
    f.TieneTotal = false;
    return f;
  };
  ConfigAEAT cfg = configEjemplo();
  cfg.Trimestre = 2;
  // The days on both sides of each quarter limit are tried, and June is passed before April so
  // that numbering in input order would fail.
  auto [filas, inc] = FilasRecibidas(
      {fechada("junio.pdf", dia(2024, 6, 30)), fechada("marzo.pdf", dia(2024, 3, 31)),
       fechada("abril.pdf", dia(2024, 4, 1)), fechada("julio.pdf", dia(2024, 7, 1))},
      cfg);
  ASSERT_EQ(filas.size(), 2u);
  // Numbered by date, whatever the order of the files.
  EXPECT_EQ(std::get<std::string>(filas[0][8]), "01/04/2024");
  EXPECT_EQ(std::get<int64_t>(filas[0][13]), 1);
  EXPECT_EQ(std::get<std::string>(filas[1][8]), "30/06/2024");
  EXPECT_EQ(std::get<int64_t>(filas[1][13]), 2);
  EXPECT_EQ(std::get<std::string>(filas[1][1]), "2T");
  EXPECT_EQ(
      inc,
      (std::vector<Incidencia>{{"",
                                "2 factura(s) con fecha de otro periodo quedan fuera del libro de "
                                "2T de 2024"}}));
}

TEST(Normalizar, RetencionRecargoEImpuestoCanario) {
  // The parts add up only with the withholding taken off: 100,00 + 21,00 + 5,20 - 15,00 = 111,20.
  // That is why the total is not among the four entries expected below.
  std::map<std::string, extract::Resultado> campos = {{"Base imponible", {"100,00"}},
                                                      {"IVA", {"21,00"}},
                                                      {"Recargo de equivalencia", {"5,20"}},
                                                      {"Retención IRPF", {"-15,00"}},
                                                      {"Total", {"111,20"}}};
  Factura f = Normalizar("f.pdf", campos, "Factura 7 · IVA 21 %");
  ASSERT_EQ(f.Lineas.size(), 1u);
  EXPECT_EQ(f.Lineas[0].Recargo, 520);
  EXPECT_EQ(f.Lineas[0].TipoRecargo, 5.2);
  // The document prints the withholding as -15,00 but it is kept as a positive amount, which the
  // total check then subtracts.
  EXPECT_EQ(f.Retencion, 1500);
  EXPECT_EQ(f.Impuesto, "");
  EXPECT_TRUE(Motivos(f).size() == 4u) << "only the missing number, date, NIF and name";
  // The third argument is the document's text, and a tax named there sets Impuesto even though the
  // fields are those of an ordinary 21% invoice.
  EXPECT_EQ(Normalizar("f.pdf", campos, "Base 100,00\nIGIC 7%: 7,00").Impuesto, "IGIC");
  EXPECT_EQ(Normalizar("f.pdf", campos, "Melilla, IPSI 4 %").Impuesto, "IPSI");
  EXPECT_EQ(Normalizar("f.pdf", campos, "DIGICOM SL").Impuesto, "") << "a word, not a part";
}

// 5 % was a VAT rate from mid-2021 to 2024 as well as an IGIC rate: the rate
// alone says IGIC only outside that period; the words always do.
TEST(Normalizar, UnTipoSoloEsIGICSiNoEraTipoDeIVAEseDia) {
  struct Caso {
    const char* fecha;
    const char* desglose;
    const char* texto;
    const char* impuesto;
    bool avisoIGIC;
  };
  // In March 2023 a 5% line passes as VAT, and so does one without a date. In February 2025 the
  // same line alone makes the invoice IGIC; mixed with 21% in 2020 it leaves Impuesto empty and
  // only gives a warning. 7% counts as IGIC even in 2023, and the word in the text decides against
  // the date.
  const Caso casos[] = {
      {"15/03/2023", "5%: 100,00 → 5,00", "Electricidad", "", false},
      {"15/03/2023", "5%: 100,00 → 5,00; 21%: 10,00 → 2,10", "", "", false},
      {"", "5%: 100,00 → 5,00", "", "", false},
      {"10/02/2025", "5%: 100,00 → 5,00", "", "IGIC", false},
      {"10/02/2020", "5%: 100,00 → 5,00; 21%: 10,00 → 2,10", "", "", true},
      {"15/03/2023", "7%: 100,00 → 7,00", "", "IGIC", false},
      {"15/03/2023", "5%: 100,00 → 5,00", "Las Palmas · IGIC 5 %", "IGIC", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.fecha) + " " + c.desglose + " " + c.texto);
    // The total of 1,00 fits none of the breakdowns, so other entries may appear too; the check
    // below therefore searches for one phrase instead of comparing the whole list.
    std::map<std::string, extract::Resultado> campos = {
        {"Fecha", {c.fecha}}, {"Desglose IVA", {c.desglose}}, {"Total", {"1,00"}}};
    Factura f = Normalizar("f.pdf", campos, c.texto);
    EXPECT_EQ(f.Impuesto, c.impuesto);
    auto motivos = Motivos(f);
    bool aviso = std::any_of(motivos.begin(), motivos.end(),
                             [](const std::string& m) { return m.find("parece IGIC") != m.npos; });
    EXPECT_EQ(aviso, c.avisoIGIC);
  }
}

TEST(ImporteES, MilesYDecimales) {
  // Small amounts need padding, 5 cents being 0,05, and the minus sign must not count as a digit
  // when the thousands are grouped.
  EXPECT_EQ(ImporteES(104663), "1.046,63");
  EXPECT_EQ(ImporteES(5), "0,05");
  EXPECT_EQ(ImporteES(-123456789), "-1.234.567,89");
}

TEST(FilasRecibidas, RetencionEnSuColumnaUnaVezPorFactura) {
  Factura f = facturaEjemplo();
  f.Retencion = 2250;  // 15 % of the 150,00 of bases
  f.Total = 17670 - 2250;
  auto [filas, inc] = FilasRecibidas({f}, configEjemplo());
  EXPECT_TRUE(inc.empty());
  ASSERT_EQ(filas.size(), 2u);
  // The rate is worked back from the amounts: 22,50 / (100,00 + 50,00) = 15%.
  EXPECT_EQ(std::get<double>(filas[0][36]), 15);
  EXPECT_EQ(std::get<double>(filas[0][37]), 22.5);
  // The withholding belongs to the invoice, not to a line. Repeated on the second row, it would be
  // counted twice when the column is added up.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(filas[1][37]));
  EXPECT_EQ(std::get<double>(filas[1][31]), 0.7);  // the surcharge stays apart
}

TEST(NombreFichero, SinCaracteresProhibidos) {
  ConfigAEAT cfg = configEjemplo();
  // The name is the year, the cleaned id, the letter of the book type and the holder's name,
  // joined without separators.
  EXPECT_EQ(cfg.NombreFichero(), "2024B12345674RTalleres Ruiz SL.xlsx");
  // Characters that file systems reject are removed, not replaced, while the space and Ñ remain.
  cfg.Nombre = "A\\B/C:D*E?F\"G<H>I|J Ñ";
  // X is not a book type, so the name falls back to R; V below is accepted as it is.
  cfg.TipoLibro = "X";
  EXPECT_EQ(cfg.NombreFichero(), "2024B12345674RABCDEFGHIJ Ñ.xlsx");
  cfg.TipoLibro = "V";
  cfg.NIFTitular = "es b12345678";
  EXPECT_EQ(cfg.NombreFichero(), "2024B12345678VABCDEFGHIJ Ñ.xlsx");
}

// ---- The workbook ----

// The cells of the first sheet of an .xlsx, read back through libzip.
struct CeldaLeida {
  // Stays 0 for a reference that was not found, so a check for 's' or 'n' fails instead of
  // matching an absent cell.
  char tipo = 0;  // 's' text, 'n' number
  std::string valor;
  int formato = 0;  // number format id of its style
};
using Hoja = std::map<std::string, CeldaLeida>;

// Maps each entry's name to its uncompressed content. When the archive does not open, the failure
// is recorded and an empty map returned; an ASSERT cannot be used because it needs a function that
// returns void.
std::map<std::string, std::string> abrirZip(const fs::path& ruta) {
  std::map<std::string, std::string> partes;
  int err = 0;
  zip_t* z = zip_open(ruta.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << ruta;
  if (z == nullptr) return partes;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The size reported by zip_stat is the uncompressed one, so the buffer holds the whole entry.
    std::string datos(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, datos.data(), st.size);
    zip_fclose(f);
    partes[st.name] = datos;
  }
  zip_close(z);
  return partes;
}

// Returns the first capture group of every match, in document order. The order matters because
// cells refer to shared strings and styles by position.
std::vector<std::string> todos(const std::string& xml, const std::regex& re) {
  std::vector<std::string> r;
  // The iterator refers to both the text and the regex without copying them, so both must outlive
  // the loop.
  for (std::sregex_iterator it(xml.begin(), xml.end(), re), fin; it != fin; ++it)
    r.push_back((*it)[1]);
  return r;
}

// Cells hold indexes, not values: a text cell points into the shared strings and the style number
// into the cellXfs list. Both are resolved here so that the tests can compare plain values. The
// parameter is not const because operator[] may insert a missing part as an empty string.
Hoja leerHoja(std::map<std::string, std::string>& partes) {
  auto textos = todos(partes["xl/sharedStrings.xml"], std::regex("<t(?: [^>]*)?>([^<]*)</t>"));
  std::string xfs = partes["xl/styles.xml"];
  // The styles part can hold xf elements in other lists as well. Counting those would shift every
  // index, so the search is limited to cellXfs. If that list is missing, substr throws.
  xfs = xfs.substr(xfs.find("<cellXfs"));
  auto formatos =
      todos(xfs.substr(0, xfs.find("</cellXfs>")), std::regex("<xf numFmtId=\"(\\d+)\""));
  Hoja h;
  const std::string& xml = partes["xl/worksheets/sheet1.xml"];
  // Matches only cells that have a value, with the attributes in the order r, s, t. Cells without
  // a value are therefore absent from the result, which the checks with contains() depend on.
  std::regex celda(
      "<c r=\"([A-Z]+[0-9]+)\"(?: s=\"(\\d+)\")?(?: t=\"(\\w+)\")?><v>([^<]*)</v></c>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), celda), fin; it != fin; ++it) {
    const auto& m = *it;
    CeldaLeida c;
    c.tipo = m[3] == "s" ? 's' : 'n';
    c.valor = c.tipo == 's' ? textos.at(std::stoul(m[4])) : std::string(m[4]);
    // A cell without a style attribute uses the default, read here as format 0; format 2 is the
    // built-in "0.00".
    c.formato = m[2].matched ? std::stoi(formatos.at(std::stoul(m[2]))) : 0;
    h[m[1]] = c;
  }
  return h;
}

TEST_F(LibroTest, LibroEscrito) {
  ConfigAEAT cfg = configEjemplo();
  // The colon and the slash must vanish from the file name but stay in the sheet's heading.
  cfg.Nombre = "Talleres: Ruiz/SL";
  Factura f = facturaEjemplo();
  f.Lineas.push_back({.Base = 1000, .Cuota = 120});  // unknown rate
  f.TieneTotal = false;
  // Neither folder exists yet, so the export has to create both levels.
  auto destino = dir / "nueva" / "sub";
  auto r = ExportarRecibidas({f}, destino.string(), cfg);
  ASSERT_TRUE(r.Ruta.has_value()) << r.Ruta.error().Texto();
  EXPECT_EQ(*r.Ruta, (destino / "2024B12345674RTalleres RuizSL.xlsx").string());
  EXPECT_EQ(r.Incidencias,
            (std::vector<Incidencia>{{"f1.pdf", "tipo de IVA no reconocido en la base 10,00"}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(destino), fs::directory_iterator()), 1)
      << "no temporary file left";

  auto partes = abrirZip(*r.Ruta);
  EXPECT_NE(partes["xl/workbook.xml"].find("<sheet name=\"RECIBIDAS_GASTOS\" sheetId=\"1\""),
            std::string::npos);
  Hoja h = leerHoja(partes);
  // Reading h[ref] inserts a blank cell when the reference is missing, so contains() must not be
  // asked about a reference already read this way.
  auto texto = [&](const char* ref) {
    EXPECT_EQ(h[ref].tipo, 's') << ref;
    return h[ref].valor;
  };
  EXPECT_EQ(texto("J1"),
            "LIBRO REGISTRO FACTURAS RECIBIDAS Y LIBRO REGISTRO DE COMPRAS Y GASTOS (Nombre del "
            "fichero: 2024B12345674RTalleres RuizSL)");
  EXPECT_EQ(texto("I2"), "Ejercicio: 2024");
  EXPECT_EQ(texto("I3"), "NIF: B12345674");
  EXPECT_EQ(texto("I4"), "@ (Tipo de Libro Registro): R");
  EXPECT_EQ(texto("I5"), "NOMBRE O RAZÓN SOCIAL: Talleres: Ruiz/SL");
  // Header rows.
  EXPECT_EQ(texto("A7") + "|" + texto("A8") + "|" + texto("A9"),
            "Autoliquidación|Ejercicio|Decimal (4,0)");
  EXPECT_EQ(texto("K7") + "|" + texto("K8") + "|" + texto("K9"),
            "Identificación Factura del Expedidor|(Serie-Número)|Alfanumérico (40)");
  EXPECT_EQ(texto("M10"), "IVA");
  EXPECT_EQ(texto("H10"), "IRPF");
  EXPECT_EQ(texto("AP7") + "|" + texto("AP9"), "Referencia Externa|Alfanumérico (40)");
  EXPECT_EQ(texto("AE7"), "Tipo de Recargo Eq.");
  // AP is the 42nd and last column, index 41 in a row from FilasRecibidas.
  EXPECT_FALSE(h.contains("AQ7"));
  EXPECT_FALSE(h.contains("F8"));  // an empty header text gives no value
  // Data from row 11: integers plain, amounts and rates with "0.00", texts as text.
  struct Esperada {
    const char* ref;
    char tipo;
    std::string valor;
    int formato;
  };
  // A row's index gives its column: 25 is Z, 26 is AA and 31 is AF. Data starts at row 11, so AF12
  // is the surcharge of the second tax line. N13 is still 1 because all three rows belong to one
  // invoice.
  const Esperada esperadas[] = {
      {"A11", 'n', "2024", 0}, {"B11", 's', "2T", 0},       {"I11", 's', "03/05/2024", 0},
      {"N11", 'n', "1", 0},    {"R11", 's', kNIFValido, 0}, {"Z11", 'n', "121", 2},
      {"AA11", 'n', "100", 2}, {"AB11", 'n', "21", 2},      {"AD12", 'n', "0", 2},
      {"AE12", 'n', "1.4", 2}, {"AF12", 'n', "0.7", 2},     {"Z12", 'n', "55.7", 2},
      {"N13", 'n', "1", 0},    {"AA13", 'n', "10", 2},      {"AC13", 'n', "1.2", 2},
  };
  for (const auto& e : esperadas) {
    SCOPED_TRACE(e.ref);
    // Has to stop the test here, since the lookups that follow would create the missing cell.
    ASSERT_TRUE(h.contains(e.ref));
    EXPECT_EQ(h[e.ref].tipo, e.tipo);
    EXPECT_EQ(h[e.ref].valor, e.valor);
    EXPECT_EQ(h[e.ref].formato, e.formato);
  }
  // Empty cells are not written: no activity, no payment, no rate for the third line.
  for (const char* vacia : {"C11", "J11", "L11", "AB13", "AE11", "AG11", "A14"}) {
    EXPECT_FALSE(h.contains(vacia)) << vacia;
  }
}

TEST_F(LibroTest, TitularIncompletoNoEscribeNada) {
  // Each case lacks one of the three data. An id made only of separators and a name made only of
  // blanks count as missing, because nothing is left after cleaning.
  const ConfigAEAT casos[] = {
      titular(0, "B12345678", "X"),
      titular(2024, " - . ", "X"),
      titular(2024, "B12345678", " \t "),
  };
  for (const auto& cfg : casos) {
    auto r = ExportarRecibidas({facturaEjemplo()}, (dir / "sal").string(), cfg);
    ASSERT_FALSE(r.Ruta.has_value());
    EXPECT_EQ(r.Ruta.error().Texto(),
              "faltan datos del titular del libro (ejercicio, NIF y nombre o razón social)");
  }
  // A holder's id that is no valid id names no book.
  auto r = ExportarRecibidas({facturaEjemplo()}, (dir / "sal").string(),
                             titular(2024, "B1234567X", "Empresa"));
  ASSERT_FALSE(r.Ruta.has_value());
  EXPECT_EQ(r.Ruta.error().Texto(), "el NIF del titular no es válido: \"B1234567X\"");
  // Neither kind of failure may leave traces: the holder is checked before the destination folder
  // is created.
  EXPECT_FALSE(fs::exists(dir / "sal"));
}

TEST_F(LibroTest, SustituyeElLibroAnteriorYFallaSinCarpeta) {
  ConfigAEAT cfg = configEjemplo();
  auto ruta = dir / cfg.NombreFichero();
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the export starts.
  std::ofstream(ruta) << "viejo";
  auto r = ExportarRecibidas({facturaEjemplo()}, dir.string(), cfg);
  ASSERT_TRUE(r.Ruta.has_value()) << r.Ruta.error().Texto();
  // PK opens every zip archive that has entries, so the old text has been replaced by a workbook.
  EXPECT_EQ(leer(ruta).substr(0, 2), "PK");

  // A file where the folder should be: the error comes with the entries.
  std::ofstream(dir / "fichero") << "x";
  Factura sinLineas = facturaEjemplo();
  sinLineas.Lineas.clear();
  auto mal = ExportarRecibidas({sinLineas}, (dir / "fichero" / "sub").string(), cfg);
  EXPECT_FALSE(mal.Ruta.has_value());
  // The entry for the invoice without lines is returned even though no book was written, so the
  // caller can still show it.
  EXPECT_EQ(mal.Incidencias.size(), 1u);
}

TEST_F(LibroTest, FalloAlGuardarConservaElLibroAnterior) {
  ConfigAEAT cfg = configEjemplo();
  auto ruta = dir / cfg.NombreFichero();
  // A folder in the book's place cannot be replaced.
  fs::create_directory(ruta);
  auto r = ExportarRecibidas({facturaEjemplo()}, dir.string(), cfg);
  EXPECT_FALSE(r.Ruta.has_value());
  EXPECT_TRUE(fs::is_directory(ruta));
  // The one entry is the blocking folder itself; a temporary file left after the failed save would
  // make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file left";
}

TEST_F(LibroTest, CarpetaSinPermisoConservaElLibroAnterior) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ConfigAEAT cfg = configEjemplo();
  auto ruta = dir / cfg.NombreFichero();
  std::ofstream(ruta) << "viejo";
  // The folder can still be listed and its files read, but no file can be created in it.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = ExportarRecibidas({facturaEjemplo()}, dir.string(), cfg);
  // Restored before the checks; TearDown does it again in case the test ends earlier.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_FALSE(r.Ruta.has_value());
  // The sample invoice has nothing to review, so the failed write shows only in Ruta and adds no
  // entry.
  EXPECT_EQ(r.Incidencias.size(), 0u);
  EXPECT_EQ(leer(ruta), "viejo");
}

TEST_F(LibroTest, LibroDemasiadoGrande) {
  // Distinct texts in every row keep the package from compressing below 4 MiB.
  std::vector<Factura> facturas(36000, facturaEjemplo());
  for (size_t i = 0; i < facturas.size(); ++i) {
    // Multiplying the index gives every invoice different digits, so the texts can be neither
    // shared between rows nor compressed well.
    facturas[i].Numero = "FAC-" + std::to_string(i * 7919);
    facturas[i].Emisor = "Proveedor " + std::to_string(i * 104729) + " de suministros";
  }
  auto r = ExportarRecibidas(facturas, dir.string(), configEjemplo());
  ASSERT_TRUE(r.Ruta.has_value()) << r.Ruta.error().Texto();
  // Checks the premise of the test: with a smaller file the missing warning would be correct
  // behaviour.
  ASSERT_GT(fs::file_size(*r.Ruta), 4u * 1024 * 1024);
  // Guards the call to back() below, which is undefined on an empty vector.
  ASSERT_FALSE(r.Incidencias.empty());
  // The size is known only after saving, so this entry comes after those about the invoices and
  // names no file.
  EXPECT_EQ(r.Incidencias.back(),
            (Incidencia{"",
                        "el archivo supera 4 MB: la AEAT no lo admite, hay que dividirlo (de "
                        "enero al fin del trimestre, por tramos)"}));
}

// ---- The review list ----

TEST_F(LibroTest, ListaDeRevision) {
  auto ruta = dir / "libro-aeat-revisar.csv";
  ASSERT_TRUE(EscribirIncidencias({{"a \"b\".pdf", "falta el NIF del emisor", "/x/a \"b\".pdf"},
                                   {"=c.pdf", "-5 no cuadra; revisar"},
                                   {"", "el archivo supera 4 MB"}},
                                  ruta.string()));
  // The list opens with a UTF-8 byte order mark, uses semicolons and CRLF, and doubles the quotes
  // inside a field. A field that begins with = or - gets an apostrophe in front, so that a
  // spreadsheet shows it as text and does not evaluate it. A missing path becomes an empty field.
  EXPECT_EQ(leer(ruta),
            "\xEF\xBB\xBF"
            "Archivo;Qué revisar;Documento\r\n"
            "\"a \"\"b\"\".pdf\";\"falta el NIF del emisor\";\"/x/a \"\"b\"\".pdf\"\r\n"
            "\"'=c.pdf\";\"'-5 no cuadra; revisar\";\"\"\r\n"
            "\"\";\"el archivo supera 4 MB\";\"\"\r\n");
  // With nothing to review an earlier list is deleted, or it would keep showing entries that no
  // longer apply.
  ASSERT_TRUE(EscribirIncidencias({}, ruta.string()));
  EXPECT_FALSE(fs::exists(ruta));
  EXPECT_TRUE(EscribirIncidencias({}, ruta.string())) << "nothing to remove is fine";

  // An ordinary file stands where the folder should be, so the list cannot be created and the
  // function has to report it.
  std::ofstream(dir / "fichero") << "x";
  EXPECT_FALSE(EscribirIncidencias({{"a", "b"}}, (dir / "fichero" / "lista.csv").string()));
}

}  // namespace
}  // namespace lecturnia::salida

// Values taken from an electronic invoice reach the book exactly as the file
// states them: number, date, issuer and its tax id, every tax line.
namespace lecturnia::salida {
namespace {

TEST(FilasRecibidas, ValoresExactosDeUnaFacturaElectronica) {
  auto fx = efactura::LeerArchivo(std::string(LECTURNIA_FIXTURES) + "/efactura/factur-x.xml");
  ASSERT_TRUE(fx);
  // The file's values are merged into an empty set of fields, so everything Normalizar receives
  // comes from the electronic invoice.
  auto campos = verificados::Fusionar({}, verificados::DesdeFactura(*fx)).Campos;
  Factura f = Normalizar("fx.pdf", campos);
  EXPECT_TRUE(f.Dudosos.empty());
  ConfigAEAT cfg;
  // Must be the year of the invoice, dated 14/03/2025; with another one it would be left out and
  // no rows would come back.
  cfg.Ejercicio = 2025;
  cfg.NIFTitular = "A58818501";
  cfg.Nombre = "Talleres Norte S.A.";
  auto [filas, inc] = FilasRecibidas({f}, cfg);
  EXPECT_TRUE(inc.empty());
  ASSERT_EQ(filas.size(), 2u);
  auto txt = [](const Celda& c) { return std::get<std::string>(c); };
  auto num = [](const Celda& c) { return std::get<double>(c); };
  EXPECT_EQ(txt(filas[0][8]), "14/03/2025");
  EXPECT_EQ(txt(filas[0][10]), "FX-2025-0117");
  EXPECT_EQ(txt(filas[0][17]), "B12345674");
  EXPECT_EQ(txt(filas[0][18]), "Ferretería Ejemplo S.L.");
  EXPECT_EQ(num(filas[0][26]), 1000);
  EXPECT_EQ(num(filas[0][27]), 21);
  EXPECT_EQ(num(filas[0][28]), 210);
  // The second tax line: 4% of 234,50 is 9,38, so base, rate and quota agree to the cent.
  EXPECT_DOUBLE_EQ(num(filas[1][26]), 234.5);
  EXPECT_EQ(num(filas[1][27]), 4);
  EXPECT_DOUBLE_EQ(num(filas[1][28]), 9.38);
}

}  // namespace
}  // namespace lecturnia::salida
