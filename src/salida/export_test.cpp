/*
 * Checks the exporters by running them on small hand-built batches and reading the results back
 * from disk. Helper functions build successful and failed documents, and the fixture gives its
 * tests a private folder that is deleted afterwards. Workbooks are inspected both as raw XML parts
 * inside the ZIP package and as openpyxl sees them, PDFs go through qpdf and pdftotext, and text
 * and CSV output is compared byte for byte. Tests therefore need python3 with openpyxl, qpdf and
 * pdftotext on the machine. Expected values depend on field order, document order and file names
 * in the batches, so a change to the shared data moves expectations in several tests.
 */
#include "salida/export.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/proceso.h"
#include "motores/codec.h"

namespace lecturnia::exportacion {
namespace {
namespace fs = std::filesystem;
using pipeline::ResultadoDocumento;

// Binary mode keeps line endings as written, which the CRLF check of the CSV report relies on. A
// file that cannot be opened reads as an empty string, the same as an empty file.
std::string Leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One part of a ZIP package read back with libzip; empty when missing.
std::string Parte(const std::string& zipRuta, const char* nombre) {
  int err = 0;
  zip_t* z = zip_open(zipRuta.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return "";
  std::string datos;
  zip_stat_t st;
  if (zip_stat(z, nombre, 0, &st) == 0) {
    // The buffer takes the uncompressed size reported by zip_stat, so a single read fetches the
    // whole part.
    datos.resize(st.size);
    zip_file_t* f = zip_fopen(z, nombre, 0);
    zip_fread(f, datos.data(), st.size);
    zip_fclose(f);
  }
  zip_close(z);
  return datos;
}

// The defaulted equality lets a test compare a whole map of cells at once, so an unexpected extra
// cell fails as surely as a wrong one.
struct CeldaXlsx {
  std::string texto;
  std::string tipo;    // the t attribute
  std::string estilo;  // the s attribute
  bool operator==(const CeldaXlsx&) const = default;
};
// Lets GoogleTest print a cell readably when a comparison fails. It has to stay in the namespace
// of the type to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& o, const CeldaXlsx& c) {
  return o << "{" << c.texto << ", t=" << c.tipo << ", s=" << c.estilo << "}";
}

// Every match of `patron` in `texto`, in order.
std::vector<std::string> Todos(const std::string& texto, const std::string& patron) {
  std::vector<std::string> r;
  // The expression needs a name of its own because the iterator keeps a pointer to it throughout
  // the loop.
  std::regex re(patron);
  for (std::sregex_iterator it(texto.begin(), texto.end(), re), fin; it != fin; ++it) {
    r.push_back((*it)[0]);
  }
  return r;
}

// Runs an external tool with just its arguments and leaves the other settings empty. Callers read
// the exit code and the captured output from the result.
proceso::Ejecucion Ejecutar(std::string programa, std::vector<std::string> args) {
  return proceso::Ejecutar(Contexto(), {std::move(programa), std::move(args), {}, {}, {}});
}

std::string Atributo(const std::string& attrs, const std::string& nombre) {
  std::smatch m;
  // The leading space ties the match to a whole attribute name: asking for "t" must not match the
  // end of one such as ht="15". A missing attribute and an empty one both come back as "".
  std::regex re(" " + nombre + "=\"([^\"]*)\"");
  return std::regex_search(attrs, m, re) ? m[1].str() : "";
}

// The cells of the first sheet by reference, shared strings resolved.
std::map<std::string, CeldaXlsx> Celdas(const std::string& xlsx,
                                        const char* parte = "xl/worksheets/sheet1.xml") {
  // Text cells hold an index into the shared string table, so the table is loaded first and in
  // file order. Strings are kept as they stand in the XML, with entities not decoded.
  std::vector<std::string> compartidas;
  std::string sst = Parte(xlsx, "xl/sharedStrings.xml");
  // By hand: std::regex recurses per character and overflows on a long text.
  for (size_t p = sst.find("<si><t"); p != std::string::npos; p = sst.find("<si><t", p)) {
    // Searching from p + 6 skips "<si><t" and any attributes up to the closing bracket. For
    // "<si><t>Archivo</t></si>" at p = 0, the bracket is at 6, so ini is 7 and fin is 14, which
    // cuts out "Archivo".
    size_t ini = sst.find('>', p + 6) + 1;
    size_t fin = sst.find("</t></si>", ini);
    compartidas.push_back(sst.substr(ini, fin - ini));
    p = fin;
  }
  std::map<std::string, CeldaXlsx> r;
  std::string hoja = Parte(xlsx, parte);
  // The groups are the reference, the attributes and the shared string index; a self-closed cell
  // has no index and keeps an empty text. A decimal value such as 1234.5 fits neither form, so
  // that cell is absent from the map. A whole number would be taken as an index, so this reader is
  // meant for text and empty cells.
  std::regex c("<c r=\"([A-Z]+[0-9]+)\"([^>/]*)(?:/>|><v>([0-9]+)</v></c>)");
  for (std::sregex_iterator it(hoja.begin(), hoja.end(), c), fin; it != fin; ++it) {
    CeldaXlsx celda{"", Atributo((*it)[2], "t"), Atributo((*it)[2], "s")};
    if ((*it)[3].matched) celda.texto = compartidas.at(std::stoul((*it)[3]));
    r[(*it)[1]] = celda;
  }
  return r;
}

// The folder name combines the process id and the test name, so tests running in parallel do not
// share files. It is cleared before use as well as after, because an interrupted run may have left
// one with the same name.
class Exportar : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lecturnia-export-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Ruta(const std::string& nombre) const { return (dir_ / nombre).string(); }

  // Directory order is unspecified, so the names are sorted. The sort is by byte, which puts
  // "Factura_2.txt" before "factura.txt". An empty `sub` lists the test folder itself, and a
  // folder that does not exist throws.
  std::vector<std::string> Ficheros(const std::string& sub) const {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(dir_ / sub)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }

  // A white page image with nothing on it; the words come from the result.
  std::string Imagen(const std::string& nombre) const {
    // One byte per pixel, 400 × 200 = 80000 bytes, all 255 for white. The check below is an EXPECT
    // because ASSERT can only be used in functions returning void.
    codec::Imagen img{400, 200, 1, std::vector<uint8_t>(400 * 200, 255)};
    EXPECT_TRUE(codec::GuardarPNG(img, Ruta(nombre)).has_value());
    return Ruta(nombre);
  }

  fs::path dir_;
};

// The order here sets the columns after "Archivo": Numero is B, Total is C and Fecha is D. The
// third member is the type that makes a workbook cell text, an amount or a date.
const Campos kCampos = {
    {"Numero", "numero", "texto"}, {"Total", "total", "monto"}, {"Fecha", "fecha", "fecha"}};

// Starts from the grade "buena", so a document gives no quality warning unless a test lowers it.
ResultadoDocumento Doc(std::string ruta, std::map<std::string, extract::Resultado> campos = {},
                       std::string texto = "") {
  ResultadoDocumento d;
  d.Documento.RutaOriginal = std::move(ruta);
  d.Campos = std::move(campos);
  d.TextoCompleto = std::move(texto);
  d.Calidad.Nivel = "buena";
  return d;
}

ResultadoDocumento Fallido(std::string ruta, std::string error) {
  ResultadoDocumento d = Doc(std::move(ruta));
  // A failed document carries no grade; the error is what marks it as failed.
  d.Calidad.Nivel = "";
  d.Error = Error(std::move(error));
  return d;
}

// A batch with a confident value, a doubtful one, a doubtful empty one, a
// missing entry and a failed document.
Documentos Lote() {
  // The first two names differ only in folder and case, so exporting one file per document must
  // add a suffix to the second.
  return {
      Doc("/in/a/factura.pdf", {{"Numero", {"0012", 95, false}}, {"Total", {"1.234,50", 40, true}}},
          "Texto uno\nlinea dos"),
      Doc("/in/b/Factura.pdf", {{"Total", {"", 0, true}}}),
      Fallido("/in/roto.png", "imagen ilegible")};
}

TEST(Rutas, NombresDeSalida) {
  EXPECT_EQ(CarpetaSalida("/e/Marzo"), "/e/OCR_Marzo");
  EXPECT_EQ(CarpetaSalida("/e/Marzo//"), "/e/OCR_Marzo");
  EXPECT_EQ(CarpetaSalida("Marzo"), "OCR_Marzo");

  // The third path has a dot in its folder and no extension, so removing the extension must look
  // at the file name only and still give "nota".
  Documentos docs = {Doc("/in/a/factura.pdf"), Doc("/in/b/Factura.PDF"), Doc("/in/c.x/nota")};
  struct Caso {
    std::string formato;
    bool unido;
    std::vector<std::string> rutas;
  } casos[] = {
      {"txt", false, {"/s/factura.txt", "/s/Factura_2.txt", "/s/nota.txt"}},
      {"word", false, {"/s/factura.docx", "/s/Factura_2.docx", "/s/nota.docx"}},
      {"pdf", true, {"/s/resultado.pdf"}},
      {"otro", true, {"/s/resultado.txt"}},
      {"excel", false, {"/s/resultado.xlsx"}},
      {"excel", true, {"/s/resultado.xlsx"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.formato + (c.unido ? " unido" : ""));
    EXPECT_EQ(RutasSalida("/s", c.formato, c.unido, docs), c.rutas);
  }
  // Alone, each document keeps its own name.
  EXPECT_EQ(RutaIndividual("/s", "pdf", "/in/b/Factura.PDF"), "/s/Factura.pdf");
  // A single document exported to Excel takes its own name, unlike the batch, which goes to
  // "resultado.xlsx".
  EXPECT_EQ(RutaIndividual("/s", "excel", "/in/a/factura.pdf"), "/s/factura.xlsx");
}

// The workbook as a spreadsheet program sees it, read back by openpyxl: per
// sheet its frozen cell, filter range and cells ("value|type|number format|fill").
nlohmann::json LeerConOpenpyxl(const std::string& ruta) {
  // The script leaves out cells with neither value nor fill, so a blank plain cell is simply
  // absent from the result. Dates are reduced to the day, and the type name is printed to tell a
  // real number or date from text that looks like one.
  const char* guion = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
r = {}
for ws in wb.worksheets:
    celdas = {}
    for fila in ws.iter_rows():
        for c in fila:
            if c.value is None and c.fill.fgColor.rgb in (None, '00000000'):
                continue
            valor = c.value.strftime('%Y-%m-%d') if hasattr(c.value, 'strftime') else c.value
            celdas[c.coordinate] = '%s|%s|%s|%s' % (valor, type(c.value).__name__,
                                                    c.number_format, c.fill.fgColor.rgb)
    r[ws.title] = {'congelada': ws.freeze_panes, 'filtro': ws.auto_filter.ref,
                   'celdas': celdas}
print(json.dumps(r))
)";
  auto e = Ejecutar("/usr/bin/python3", {"-c", guion, ruta});
  EXPECT_EQ(e.codigo, 0) << e.errores;
  // With exceptions turned off, bad output yields a discarded value instead of a throw, and the
  // callers' is_object check then fails the test cleanly.
  return nlohmann::json::parse(e.salida, nullptr, false);
}

TEST_F(Exportar, ExcelImportesYFechasQueSeSuman) {
  const std::string ruta = Ruta("resultado.xlsx");
  Documentos docs = Lote();
  // The changes add a date in words, a doubtful dotted date, a text that looks like a formula, and
  // a fourth document whose amount and date cannot be converted.
  docs[0].Campos["Fecha"] = {"14 de enero de 2026", 90, false};
  docs[1].Campos["Fecha"] = {"23.03.2026", 40, true};
  docs[1].Campos["Numero"] = {"=HIPERVINCULO()", 90, false};
  docs.push_back(
      Doc("/in/c.pdf", {{"Total", {"doce euros", 90, false}}, {"Fecha", {"ayer", 90, false}}}));
  ASSERT_TRUE(ExportarExcel(docs, kCampos, true, ruta).has_value());

  const std::string amarillo = "FFFFF2CC", nada = "00000000";
  auto libro = LeerConOpenpyxl(ruta);
  ASSERT_TRUE(libro.is_object()) << libro;
  EXPECT_EQ(libro["OCR"]["congelada"], "A2");
  // Four columns, and the header plus four documents, make A1:D5.
  EXPECT_EQ(libro["OCR"]["filtro"], "A1:D5");
  // The map is compared whole, so absent cells matter too: B4, C4 and D4 of the failed document
  // must have no value and no fill. In "1.234,50" the dot groups thousands and the comma marks
  // decimals, giving 1234.5. B3 must stay a string and not become a formula. C5 and D5 turn yellow
  // although their values were not flagged doubtful.
  std::map<std::string, std::string> esperado = {
      {"A1", "Archivo|str|General|" + nada},
      {"B1", "Numero|str|General|" + nada},
      {"C1", "Total|str|General|" + nada},
      {"D1", "Fecha|str|General|" + nada},
      {"A2", "factura.pdf|str|General|" + nada},
      {"B2", "0012|str|General|" + nada},
      {"C2", "1234.5|float|#,##0.00|" + amarillo},  // a number, still doubtful
      {"D2", "2026-01-14|datetime|dd/mm/yyyy|" + nada},
      {"A3", "Factura.pdf|str|General|" + nada},
      {"B3", "=HIPERVINCULO()|str|General|" + nada},
      {"C3", "None|NoneType|General|" + amarillo},  // empty but doubtful
      {"D3", "2026-03-23|datetime|dd/mm/yyyy|" + amarillo},
      {"A4", "roto.png|str|General|" + nada},
      // Not an amount, not a date: kept as text and marked for review.
      {"A5", "c.pdf|str|General|" + nada},
      {"C5", "doce euros|str|General|" + amarillo},
      {"D5", "ayer|str|General|" + amarillo},
  };
  auto celdas = libro["OCR"]["celdas"].get<std::map<std::string, std::string>>();
  EXPECT_EQ(celdas, esperado);

  // The full texts on their own sheet; the legend explains the yellow fill.
  EXPECT_EQ(libro["Texto completo"]["celdas"]["B2"], "Texto uno\nlinea dos|str|General|" + nada);
  EXPECT_EQ(libro["Texto completo"]["congelada"], "A2");
  // The legend's sample cell has only the fill, with its explanation in the next column.
  EXPECT_EQ(libro["Leyenda"]["celdas"]["A2"], "None|NoneType|General|" + amarillo);
  EXPECT_NE(libro["Leyenda"]["celdas"]["B2"].get<std::string>().find("dudoso"), std::string::npos);
}

TEST_F(Exportar, ExcelDeFacturasConEstadoTotalesYTipos) {
  const Campos campos = {{"Base imponible", "", extract::TipoMonto},
                         {"IVA", "", extract::TipoMonto},
                         {"Total", "", extract::TipoMonto},
                         {"Desglose IVA", "", extract::TipoTexto}};
  // The figures add up as on an invoice: 150,00 + 26,00 + 0,70 - 15,00 = 161,70. The tax is the
  // sum of both brackets, 21,00 + 5,00.
  auto factura = [](std::string ruta, std::string desglose, std::string total) {
    return Doc(std::move(ruta), {{"Base imponible", {"150,00", 90, false}},
                                 {"IVA", {"26,00", 90, false}},
                                 {"Desglose IVA", {std::move(desglose), 90, false}},
                                 {"Retención IRPF", {"15,00", 90, false}},
                                 {"Total", {std::move(total), 90, false}}});
  };
  Documentos docs = {
      factura("/in/a.pdf", "21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)", "161,70"),
      factura("/in/a-escaneo.jpg", "21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)",
              "161,70"),
      factura("/in/b.pdf", "21%: 100,00 → 21,00", "106,00")};
  // The third invoice has a single 21% bracket, so base and tax are replaced to match: 100,00 +
  // 21,00 - 15,00 = 106,00.
  docs[2].Campos["Base imponible"].Valor = "100,00";
  docs[2].Campos["IVA"].Valor = "21,00";
  // Matched to the documents by position. Only the second sets the flag that takes its row out of
  // the totals.
  const std::vector<EstadoFila> estados = {
      {"correcta"}, {"duplicada de a.pdf", true}, {"a revisar: falta el número de factura"}};
  const std::string ruta = Ruta("resultado.xlsx");
  ASSERT_TRUE(ExportarExcel(docs, campos, false, ruta, estados).has_value());

  auto libro = LeerConOpenpyxl(ruta);
  ASSERT_TRUE(libro.is_object()) << libro;
  // Keeps what comes before the first bar, which is the cell's value; a missing cell gives "".
  auto valor = [&](const char* hoja, const char* ref) {
    std::string c = libro[hoja]["celdas"].value(ref, "");
    return c.substr(0, c.find('|'));
  };
  // Surcharge and withholding get columns though the field list lacks them.
  EXPECT_EQ(valor("OCR", "F1"), "Recargo de equivalencia");
  EXPECT_EQ(valor("OCR", "G1"), "Retención IRPF");
  EXPECT_EQ(valor("OCR", "H1"), "Estado");
  EXPECT_EQ(valor("OCR", "H3"), "duplicada de a.pdf");
  EXPECT_EQ(valor("OCR", "H4"), "a revisar: falta el número de factura");
  // The totals row leaves the duplicate out.
  EXPECT_EQ(valor("OCR", "A5"), "Total (sin duplicadas)");
  // Only the first and third invoices count: the base is 150 + 100 = 250, the total 161.70 + 106 =
  // 267.7 and the withholding 15 + 15 = 30. With the duplicate the base would be 400.
  EXPECT_EQ(valor("OCR", "B5"), "250");
  EXPECT_EQ(valor("OCR", "D5"), "267.7");
  EXPECT_EQ(valor("OCR", "G5"), "30");
  // The filter range ends at the last document, so the totals row in row 5 is not filtered or
  // sorted with the data.
  EXPECT_EQ(libro["OCR"]["filtro"], "A1:H4");
  // Second sheet: one row per rate, the duplicate's brackets not counted.
  const std::string hoja = "Totales por tipo";
  // Rates come in ascending order, 10 before 21, and the surcharge stays with the bracket that
  // names it. The 21% row adds the first and third invoices: base 100 + 100 = 200, tax 21 + 21 =
  // 42.
  EXPECT_EQ(libro[hoja]["celdas"].value("A2", ""), "10|int|#,##0.00|00000000");
  EXPECT_EQ(valor(hoja.c_str(), "B2"), "50");
  EXPECT_EQ(valor(hoja.c_str(), "D2"), "0.7");
  EXPECT_EQ(valor(hoja.c_str(), "A3"), "21");
  EXPECT_EQ(valor(hoja.c_str(), "B3"), "200");
  EXPECT_EQ(valor(hoja.c_str(), "C3"), "42");
  // An empty fourth row shows that there are just two rates and nothing after them.
  EXPECT_EQ(valor(hoja.c_str(), "A4"), "");
}

TEST_F(Exportar, ExcelRellenoDeDudosos) {
  const std::string ruta = Ruta("resultado.xlsx");
  ASSERT_TRUE(ExportarExcel(Lote(), kCampos, false, ruta).has_value());
  EXPECT_NE(Parte(ruta, "xl/workbook.xml").find("<sheet name=\"OCR\""), std::string::npos);
  // The doubtful style is a solid pale yellow fill and nothing else.
  auto celdas = Celdas(ruta);
  // C3 is the doubtful value that is also empty, so its style is the plain doubtful one, without
  // the number format an amount would add.
  const std::string amarillo = celdas["C3"].estilo;
  ASSERT_FALSE(amarillo.empty());
  std::string estilos = Parte(ruta, "xl/styles.xml");
  // A cell's style number counts entries inside cellXfs. The search starts there because the
  // styles part can hold other xf lists earlier, which would shift the index.
  auto xfs = Todos(estilos.substr(estilos.find("<cellXfs")), "<xf [^>]*?/?>");
  const std::string& estilo = xfs.at(std::stoul(amarillo));
  EXPECT_EQ(Atributo(estilo, "fontId"), "0");
  EXPECT_EQ(Atributo(estilo, "borderId"), "0");
  EXPECT_EQ(Atributo(estilo, "numFmtId"), "0");
  // The fillId is in turn a position in the list of fills, so the fills are collected in file
  // order and indexed by it.
  EXPECT_EQ(Todos(estilos, "<fill>.*?</fill>").at(std::stoul(Atributo(estilo, "fillId"))),
            "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFF2CC\"/>"
            "<bgColor indexed=\"64\"/></patternFill></fill>");
}

TEST_F(Exportar, ExcelSinCamposSoloArchivo) {
  const std::string ruta = Ruta("resultado.xlsx");
  ASSERT_TRUE(
      ExportarExcel({Doc("/in/a.pdf", {{"Total", {"9", 90, false}}}, "hola")}, {}, false, ruta)
          .has_value());
  // The document has a Total and a text, but with no fields requested and `completo` false neither
  // may reach the sheet.
  std::map<std::string, CeldaXlsx> esperado = {{"A1", {"Archivo", "s", ""}},
                                               {"A2", {"a.pdf", "s", ""}}};
  auto celdas = Celdas(ruta);
  celdas["A1"].estilo = "";  // the header's bold style is not the point here
  EXPECT_EQ(celdas, esperado);
}

// A text the workbook cannot hold as given must not fail the export or
// corrupt the file: invalid bytes are replaced and an overlong text is cut.
TEST_F(Exportar, ExcelTextosQueElLibroNoAdmite) {
  // The text exceeds the 32767 characters an Excel cell can hold, so exactly that many must
  // survive. The file name below carries a lone 0xE9 byte, which is not valid UTF-8 and must
  // become U+FFFD.
  std::string largo(40000, 'x');
  const std::string ruta = Ruta("r.xlsx");
  ASSERT_TRUE(ExportarExcel({Doc("/in/caf\xE9.pdf", {}, largo)}, {}, true, ruta).has_value());
  EXPECT_EQ(Celdas(ruta)["A2"].texto, "caf\uFFFD.pdf");
  EXPECT_EQ(Celdas(ruta, "xl/worksheets/sheet2.xml")["B2"].texto, std::string(32767, 'x'));
}

TEST_F(Exportar, ExcelFallidoDejaElDestinoIntacto) {
  const std::string ruta = Ruta("resultado.xlsx");
  std::ofstream(ruta) << "libro anterior";
  // More fields than a sheet has columns: the workbook writer refuses them.
  Campos demasiados(16384, {"c", "c", "texto"});
  auto r = ExportarExcel(Lote(), demasiados, false, ruta);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Texto().starts_with("no se pudo escribir el libro Excel: "))
      << r.error().Texto();
  EXPECT_EQ(Leer(ruta), "libro anterior");
  // The earlier workbook must be the only file in the folder, so a failed export may not leave a
  // temporary file behind.
  EXPECT_EQ(Ficheros(""), std::vector<std::string>{"resultado.xlsx"});
}

TEST_F(Exportar, TextoUnidoYPorDocumento) {
  const std::string esperado1 =
      "Archivo: factura.pdf\nNumero: 0012\nTotal: 1.234,50 (revisar)\nFecha: \n"
      "--- Texto completo ---\nTexto uno\nlinea dos\n\n";
  const std::string esperado2 =
      "Archivo: Factura.pdf\nNumero: \nTotal:  (revisar)\nFecha: \n--- Texto completo ---\n\n\n";
  // A failed document gets the same block with empty values, and its error message does not appear
  // in the text output.
  const std::string esperado3 =
      "Archivo: roto.png\nNumero: \nTotal: \nFecha: \n--- Texto completo ---\n\n\n";

  // Neither "u" nor "u/v" exists yet, so the exporter has to create the nested folders itself.
  ASSERT_TRUE(ExportarTXT(Lote(), kCampos, true, Ruta("u/v"), true).has_value());
  EXPECT_EQ(Ficheros("u/v"), std::vector<std::string>{"resultado.txt"});
  EXPECT_EQ(Leer(Ruta("u/v/resultado.txt")), esperado1 + esperado2 + esperado3);

  ASSERT_TRUE(ExportarTXT(Lote(), kCampos, true, Ruta("p"), false).has_value());
  EXPECT_EQ(Ficheros("p"), (std::vector<std::string>{"Factura_2.txt", "factura.txt", "roto.txt"}));
  EXPECT_EQ(Leer(Ruta("p/factura.txt")), esperado1);
  EXPECT_EQ(Leer(Ruta("p/Factura_2.txt")), esperado2);
  EXPECT_EQ(Leer(Ruta("p/roto.txt")), esperado3);

  std::string sinTexto;
  // Without the full text the heading goes too, but the blank line that separates blocks stays.
  escribirBloqueTXT(sinTexto, Lote()[0], {{"Numero", "", ""}}, false);
  EXPECT_EQ(sinTexto, "Archivo: factura.pdf\nNumero: 0012\n\n");
}

TEST_F(Exportar, CarpetaDeSalidaImposible) {
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's permissions.
  std::ofstream(Ruta("fichero")) << "x";
  const std::string carpeta = Ruta("fichero/sub");
  Estado r[] = {ExportarTXT(Lote(), kCampos, false, carpeta, false),
                ExportarWord(Lote(), kCampos, carpeta, false), ExportarPDF(Lote(), carpeta, false)};
  for (const auto& e : r) {
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().Texto().starts_with("no se pudo crear carpeta de salida: "))
        << e.error().Texto();
    EXPECT_NE(e.error().Causa(), nullptr);
  }
}

TEST(Word, DocumentosATextos) {
  ResultadoDocumento paginas = Doc("/in/a.pdf", {{"Total", {"9,00", 30, true}}}, "uno dos");
  // When the text is available per page it is used instead of the joined text. The next document
  // has only the joined text, which must come out as a single page.
  paginas.TextoPaginas = {"uno", "dos"};
  paginas.Calidad.Nivel = "dudosa";
  ResultadoDocumento diario = Doc("/in/b.png", {}, "todo junto");  // from the journal
  diario.Calidad.Nivel = "ilegible";
  Documentos docs = {paginas, diario, Fallido("/in/c.pdf", "archivo danado")};
  const Campos campos = {{"Numero", "", ""}, {"Total", "", ""}};

  auto t = docx(docs, campos);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Nombre, "a.pdf");
  EXPECT_EQ(t[0].Paginas, (std::vector<std::string>{"uno", "dos"}));
  EXPECT_EQ(t[0].Aviso, "Aviso: lectura dudosa — revisar con el original.");
  EXPECT_EQ(t[0].Lineas, (std::vector<std::string>{"Numero: ", "Total: 9,00 (revisar)"}));
  EXPECT_EQ(t[1].Paginas, std::vector<std::string>{"todo junto"});
  EXPECT_EQ(t[1].Aviso, "Aviso: lectura ilegible — revisar con el original.");
  EXPECT_EQ(t[2].Nombre, "c.pdf");
  // The failure message takes the place of the page text, and the field lines are left out because
  // nothing was read.
  EXPECT_EQ(t[2].Paginas, std::vector<std::string>{"No se pudo leer: archivo danado"});
  EXPECT_EQ(t[2].Aviso, "");
  EXPECT_TRUE(t[2].Lineas.empty());
}

TEST_F(Exportar, WordUnidoYPorDocumento) {
  ResultadoDocumento dos = Doc("/in/a.pdf");
  dos.TextoPaginas = {"pagina uno", "pagina dos"};
  Documentos docs = {dos, Fallido("/in/c.pdf", "archivo danado")};

  ASSERT_TRUE(ExportarWord(docs, {}, Ruta("u"), true).has_value());
  std::string xml = Parte(Ruta("u/resultado.docx"), "word/document.xml");
  auto cuenta = [&xml](const std::string& s) {
    size_t n = 0;
    for (size_t p = xml.find(s); p != std::string::npos; p = xml.find(s, p + 1)) ++n;
    return n;
  };
  // Breaks between documents and breaks between pages use different markup, so each can be counted
  // separately. Two documents need one of the first kind, and the two-page document needs one of
  // the second.
  EXPECT_EQ(cuenta("<w:pageBreakBefore/>"), 1u);     // the second document's heading
  EXPECT_EQ(cuenta("<w:br w:type=\"page\"/>"), 1u);  // the second page of the first
  EXPECT_NE(xml.find(">No se pudo leer: archivo danado<"), std::string::npos);

  ASSERT_TRUE(ExportarWord(docs, {}, Ruta("p"), false).has_value());
  EXPECT_EQ(Ficheros("p"), (std::vector<std::string>{"a.docx", "c.docx"}));
  EXPECT_EQ(Parte(Ruta("p/c.docx"), "word/document.xml").find("pageBreakBefore"),
            std::string::npos);
  // A file exported on its own must equal, byte for byte, the one built from that document alone.
  // This requires the Word output to be the same each time for the same input.
  auto solo = Docx(docx(std::span(&docs[1], 1), {}));
  ASSERT_TRUE(solo.has_value());
  EXPECT_EQ(Leer(Ruta("p/c.docx")), *solo);
}

TEST_F(Exportar, PDFBuscableCopiaDigitalYSinFallidos) {
  ResultadoDocumento escaneado = Doc(Ruta("escaneado.png"));
  escaneado.Paginas = {Imagen("p1.png"), Imagen("p2.png")};
  motor::Word w;
  w.Text = "Presupuesto";
  // The box spans 20 to 220 across and 40 to 80 down, inside the 400 × 200 page image.
  w.Left = 20, w.Top = 40, w.Width = 200, w.Height = 40, w.Conf = 90;
  w.Block = w.Par = w.Line = w.Num = 1;
  // The lists of words and resolutions are shorter than the list of pages, so the exporter must
  // accept a page that has no entry in either.
  escaneado.PalabrasPaginas = {{w}};  // none for the second page
  escaneado.DPIPaginas = {150};

  // A digital PDF is copied byte for byte, whatever the case of its extension.
  ASSERT_TRUE(ExportarPDF({escaneado}, Ruta("origen"), false).has_value());
  ResultadoDocumento digital = Doc(Ruta("origen/escaneado.pdf"));
  fs::rename(Ruta("origen/escaneado.pdf"), Ruta("digital.PDF"));
  digital.Documento.RutaOriginal = Ruta("digital.PDF");
  digital.Nativo = true;
  digital.Paginas = {Imagen("d1.png")};

  Documentos docs = {escaneado, Fallido(Ruta("roto.pdf"), "x"), digital};
  ASSERT_TRUE(ExportarPDF(docs, Ruta("s"), false).has_value());
  // The failed document leaves no file, and the copy takes a lower-case extension although its
  // source has ".PDF".
  EXPECT_EQ(Ficheros("s"), (std::vector<std::string>{"digital.pdf", "escaneado.pdf"}));
  EXPECT_EQ(Leer(Ruta("s/digital.pdf")), Leer(Ruta("digital.PDF")));

  auto check = Ejecutar("qpdf", {"--check", Ruta("s/escaneado.pdf")});
  EXPECT_EQ(check.codigo, 0) << check.salida;
  auto txt = Ejecutar("pdftotext", {Ruta("s/escaneado.pdf"), "-"});
  EXPECT_NE(txt.salida.find("Presupuesto"), std::string::npos) << txt.salida;

  // Joined: the pages of every document that did not fail, in order.
  ASSERT_TRUE(ExportarPDF(docs, Ruta("u"), true).has_value());
  // Two scanned pages plus one from the digital document make 3; the failed one adds none.
  auto n = Ejecutar("qpdf", {"--show-npages", Ruta("u/resultado.pdf")});
  EXPECT_EQ(n.salida, "3\n");  // the digital document joins through its page image
}

TEST_F(Exportar, PDFErrores) {
  ResultadoDocumento sinImagen = Doc("/in/sin.png");
  sinImagen.Paginas = {Ruta("no-existe.png")};
  auto r = ExportarPDF({sinImagen}, Ruta("s"), false);
  ASSERT_FALSE(r.has_value());
  // The message starts with the document's file name, so the user can tell which one of a batch
  // failed, and the underlying error is kept as its cause.
  EXPECT_TRUE(r.error().Texto().starts_with("sin.png: ")) << r.error().Texto();
  ASSERT_NE(r.error().Causa(), nullptr);

  ResultadoDocumento perdido = Doc(Ruta("perdido.pdf"));
  // Marked as digital, the document is to be copied from its source, so the missing source file is
  // what has to be reported.
  perdido.Nativo = true;
  r = ExportarPDF({perdido}, Ruta("s"), false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Texto(), "leyendo " + Ruta("perdido.pdf") + ": no existe");
  // Listing the folder throws if it is absent, so this also shows that the folder was created
  // while neither failure left a file in it.
  EXPECT_TRUE(Ficheros("s").empty());
}

// The rules for one field of the semicolon-separated report. A leading equals sign gets an
// apostrophe so a spreadsheet shows it as text, and a field with a separator or a quote is quoted,
// with inner quotes doubled. Every line-break character becomes one space, so "\r\n" gives two and
// a record stays on one line. In the last case the result begins with a space and needs no
// apostrophe.
TEST(Informe, Celdas) {
  struct {
    std::string entrada, salida;
  } casos[] = {
      {"factura.pdf", "factura.pdf"},
      {"=HYPERLINK(1)", "'=HYPERLINK(1)"},
      {"a;b", "\"a;b\""},
      {"di \"hola\"", "\"di \"\"hola\"\"\""},
      {"linea\r\notra", "linea  otra"},
      {"\n=1", " =1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(celda(c.entrada), c.salida);
  }
}

TEST_F(Exportar, InformeDeRevision) {
  ResultadoDocumento ilegible = Doc("/in/borroso.png", {{"Total", {"1", 20, true}}});
  ilegible.Calidad = {"ilegible", {"confianza media 20", "pocas palabras"}};
  ResultadoDocumento paginas = Doc("/in/x/=mal.pdf");
  paginas.Calidad = {"dudosa", {"no se pudo leer la(s) página(s) [2]"}};
  // Pages that could not be read are a reason for review in themselves, even with no doubtful
  // field.
  paginas.PaginasSinLectura = {2};
  // "Otro" is doubtful but not among the exported fields, so it must not be listed. The other two
  // must appear in field order, Numero before Fecha, although the map holds them alphabetically.
  ResultadoDocumento dudoso =
      Doc("/in/d.pdf",
          {{"Fecha", {"", 0, true}}, {"Numero", {"7", 50, true}}, {"Otro", {"", 0, true}}});
  dudoso.Calidad.Nivel = "dudosa";  // a doubtful grade alone is no reason
  ResultadoDocumento bien = Doc("/in/bien.pdf", {{"Total", {"5", 99, false}}});
  Documentos docs = {bien, Fallido("/in/r;oto.pdf", "imagen ilegible; \"dañada\""), ilegible,
                     paginas, dudoso};

  auto [n, e] = ExportarInforme(docs, kCampos, Ruta("s"));
  ASSERT_TRUE(e.has_value());
  // Only the good document is left out of the five.
  EXPECT_EQ(n, 4);
  // The byte order mark lets spreadsheet programs recognise UTF-8. In the row of "=mal.pdf" the
  // name gets an apostrophe but the path does not, since it begins with a slash.
  EXPECT_EQ(Leer(Ruta("s/informe-revision.csv")),
            "\xEF\xBB\xBF"
            "Archivo;Estado;Detalle;Ruta\r\n"
            "\"r;oto.pdf\";Error;\"imagen ilegible; \"\"dañada\"\"\";\"/in/r;oto.pdf\"\r\n"
            "borroso.png;Revisar;\"dudoso: documento ilegible: confianza media 20; pocas "
            "palabras, Total\";/in/borroso.png\r\n"
            "'=mal.pdf;Revisar;dudoso: no se pudo leer la(s) página(s) [2];/in/x/=mal.pdf\r\n"
            "d.pdf;Revisar;dudoso: Numero, Fecha;/in/d.pdf\r\n");

  // Nothing left to review: the old report goes.
  auto [cero, e2] = ExportarInforme({bien}, kCampos, Ruta("s"));
  // Removing the report counts as success with zero rows, and the folder itself remains, now
  // empty.
  EXPECT_TRUE(e2.has_value());
  EXPECT_EQ(cero, 0);
  EXPECT_TRUE(Ficheros("s").empty());
}

}  // namespace
}  // namespace lecturnia::exportacion
