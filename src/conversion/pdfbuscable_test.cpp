/*
 * Checks the searchable PDF writer at two levels. The fixture tests create flat JPEG files in a
 * private folder, run Escribir on them and look for exact byte strings in the resulting file, so
 * object numbering, number formatting and key order are all part of what they pin. The plain tests
 * call winAnsi, escaparPDF and escribirTexto directly with small inputs. One test also runs the
 * qpdf and pdftotext programs, which must be installed for it to pass.
 */
#include "conversion/pdfbuscable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/proceso.h"
#include "motores/codec.h"

namespace lecturnia::pdfbuscable {
namespace {
namespace fs = std::filesystem;

// Gives each test its own empty folder. The name joins the process id and the test name, so tests
// running side by side do not share files.
class PdfBuscable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lecturnia-pdfb-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an interrupted run with the same process id would spoil the exact file
    // listing made by Ficheros, so it is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Jpeg(const std::string& nombre, int ancho, int alto, int canales = 1) {
    // The cast on the first factor makes the whole product size_t. Each sample is 200, a flat
    // light tone, since only size and channel count matter to these tests.
    codec::Imagen img{ancho, alto, canales,
                      std::vector<uint8_t>(static_cast<size_t>(ancho) * alto * canales, 200)};
    auto ruta = (dir_ / nombre).string();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(codec::GuardarJPEG(img, ruta, 80).has_value());
    return ruta;
  }

  static std::string Leer(const fs::path& p) {
    // Binary mode keeps the bytes unchanged, which the offset checks and the search for the
    // embedded JPEG depend on.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::vector<std::string> Ficheros() {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(dir_)) r.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(r.begin(), r.end());
    return r;
  }

  fs::path dir_;
};

// Block and paragraph are fixed at 1, so `linea` alone decides whether two words share a line.
motor::Word Palabra(std::string t, int left, int top, int w, int h, int linea) {
  motor::Word p;
  p.Text = std::move(t);
  p.Left = left, p.Top = top, p.Width = w, p.Height = h;
  p.Block = 1, p.Par = 1, p.Line = linea;
  return p;
}

// With default options the JPEG is embedded unchanged. At 300 DPI a pixel is 72 / 300 = 0.24 pt,
// so 2480 x 3508 pixels give a page of 595.20 x 841.92 pt.
TEST_F(PdfBuscable, JPEGSinCambiosYEstructura) {
  auto img = Jpeg("a.jpg", 2480, 3508);
  auto salida = dir_ / "a.pdf";
  ASSERT_TRUE(Escribir(salida.string(), {{img, {Palabra("Hola", 100, 200, 400, 100, 1)}, 300}}, {}));
  std::string pdf = Leer(salida);
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_NE(pdf.find(Leer(img)), std::string::npos);  // JPEG bytes kept as they are
  EXPECT_NE(pdf.find("/MediaBox [0 0 595.20 841.92]"), std::string::npos);
  EXPECT_NE(pdf.find("/ColorSpace /DeviceGray"), std::string::npos);
  // Four objects serve the whole file and each page adds three, so one page uses 1 to 7. With the
  // free entry 0 the table has 8 entries.
  EXPECT_NE(pdf.find("xref\n0 8\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(pdf.find("7 0 obj\n"), std::string::npos);
  EXPECT_EQ(pdf.find("8 0 obj\n"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));

  // Every cross-reference offset points at its object.
  auto x = pdf.rfind("\nxref\n") + 1;
  // Skips the five characters of "xref\n". The newline in the search above keeps it from matching
  // the end of "startxref".
  std::istringstream tabla(pdf.substr(x + 5));
  int primero, cuantos;
  tabla >> primero >> cuantos;
  std::string linea;
  // The first getline takes what is left of the line with the counts, the second takes the entry
  // of object 0, which has no offset to check.
  std::getline(tabla, linea);
  std::getline(tabla, linea);
  for (int i = 1; i < cuantos; ++i) {
    std::getline(tabla, linea);
    size_t off = std::stoul(linea.substr(0, 10));
    // The compared length is the digits of the number plus the six characters of " 0 obj".
    EXPECT_EQ(pdf.compare(off, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0) << i;
  }
  EXPECT_NE(pdf.find("startxref\n" + std::to_string(x) + "\n"), std::string::npos);

  // A real reader finds the invisible text and no damage.
  auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", salida.string()}, {}, {}, {}});
  EXPECT_FALSE(check.error.has_value()) << check.salida << check.errores;
  // The "-" argument makes pdftotext write to standard output, where the test reads it.
  auto texto = proceso::Ejecutar(Contexto(), {"pdftotext", {salida.string(), "-"}, {}, {}, {}});
  EXPECT_NE(texto.salida.find("Hola"), std::string::npos);
}

// The limit of 2000 scales 3508 to 2000 and 2480 to 1413.9, rounded to 1414. The page keeps its
// height, and its width follows the rounded pixels: 1414 * 841.92 / 2000 = 595.24. Word boxes
// still refer to the unreduced image.
TEST_F(PdfBuscable, ReduccionConservaElTamanoDePaginaYLasPosiciones) {
  auto img = Jpeg("a.jpg", 2480, 3508, 3);
  auto salida = dir_ / "a.pdf";
  auto w = Palabra("Total", 1240, 1754, 300, 50, 1);
  ASSERT_TRUE(Escribir(salida.string(), {{img, {w}, 300}}, {2000, 75}));
  std::string pdf = Leer(salida);
  EXPECT_NE(pdf.find("/Width 1414 /Height 2000 /ColorSpace /DeviceRGB"), std::string::npos);
  EXPECT_NE(pdf.find("/MediaBox [0 0 595.24 841.92]"), std::string::npos);
  // 0.24 pt per pixel of the unreduced image: x = 1240 * 0.24, y = 841.92 - 1794 * 0.24.
  EXPECT_NE(pdf.find("1 0 0 1 297.60 411.36 Tm (Total) Tj"), std::string::npos) << pdf.substr(0, 2000);
}

// Without a resolution the longest side becomes 842 pt, so 1000 x 500 pixels give 842 x 421. Two
// pages of three objects after the four common ones put the page objects at 5 and 8, and the table
// size at 4 + 6 + 1 = 11.
TEST_F(PdfBuscable, SinDPIElLadoMayorMide842) {
  auto img = Jpeg("a.jpg", 1000, 500);
  auto salida = dir_ / "a.pdf";
  ASSERT_TRUE(Escribir(salida.string(), {{img, {}, 0}, {img, {}, 0}}, {}));
  std::string pdf = Leer(salida);
  EXPECT_NE(pdf.find("/MediaBox [0 0 842.00 421.00]"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 2 /Kids [5 0 R 8 0 R]"), std::string::npos);
  EXPECT_NE(pdf.find("trailer\n<< /Size 11 /Root 1 0 R /Info 4 0 R >>"), std::string::npos);
}

TEST_F(PdfBuscable, FalloNoDejaFicheroYRespetaElAnterior) {
  auto salida = dir_ / "a.pdf";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // Escribir runs.
  std::ofstream(salida) << "anterior";
  auto img = Jpeg("bien.jpg", 100, 100);
  std::ofstream(dir_ / "roto.png") << "esto no es una imagen";
  // The valid page comes first, so the failure belongs to page 2 and the message must count pages
  // from 1.
  auto r = Escribir(salida.string(), {{img, {}, 0}, {(dir_ / "roto.png").string(), {}, 0}}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Texto().starts_with("pagina 2: imagen ilegible \"roto.png\": ")) << r.error().Texto();
  EXPECT_EQ(Leer(salida), "anterior");
  // The exact listing also proves that no temporary file stays behind.
  EXPECT_EQ(Ficheros(), (std::vector<std::string>{"a.pdf", "bien.jpg", "roto.png"}));

  r = Escribir(salida.string(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Texto(), "no hay paginas que escribir");
  r = Escribir(salida.string(), {{(dir_ / "falta.jpg").string(), {}, 0}}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Texto().starts_with("pagina 1: ")) << r.error().Texto();
}

TEST(PdfBuscableTexto, WinAnsiYEscapado) {
  // Curly quotes, the dash, the ellipsis and the bullet turn into plain ASCII, while ñ and the
  // euro sign become their single WinAnsi bytes.
  EXPECT_EQ(winAnsi("“Año” – 5€…•‘x’"), "\"A\xF1o\" - 5\x80...*'x'");
  // Greek letters, control characters and invalid bytes are dropped, not replaced by a mark.
  EXPECT_EQ(winAnsi("αβγ\x01\xff"), "");
  // The newline becomes a blank and the high byte an octal escape: 0xE9 is \351.
  EXPECT_EQ(escaparPDF("(a)\\b\n\xe9"), "\\(a\\)\\\\b \\351");
}

TEST(PdfBuscableTexto, PalabrasDeUnaLineaLlevanBlanco) {
  std::string flujo;
  std::vector<motor::Word> ws = {Palabra("Hola", 0, 0, 100, 50, 1), Palabra("mundo", 120, 0, 130, 50, 1),
                                 Palabra("(é)", 0, 60, 80, 50, 2), Palabra("αβ", 0, 120, 80, 50, 3)};
  // Scale 1 and height 1000 make points equal pixels: the baseline is 1000 - 0.8 * 50 = 960. The
  // width factor is 100 / 102.8 = 97.3%, measured without the added blank.
  escribirTexto(flujo, ws, 1, 1, 1000);
  std::istringstream lineas(flujo);
  std::string a, b, c, d;
  std::getline(lineas, a);
  std::getline(lineas, b);
  std::getline(lineas, c);
  EXPECT_FALSE(std::getline(lineas, d));  // the Greek word writes nothing
  // "Hola " is 2334 units: 116.7 pt at size 50; without the blank 102.8 pt for 100 px.
  EXPECT_EQ(a, "/F1 50.00 Tf 97.3 Tz 1 0 0 1 0.00 960.00 Tm (Hola ) Tj");
  // The last word of a line gets no blank.
  EXPECT_TRUE(b.ends_with("(mundo) Tj"));
  EXPECT_TRUE(c.ends_with("(\\(\\351\\)) Tj"));
}

}  // namespace
}  // namespace lecturnia::pdfbuscable
