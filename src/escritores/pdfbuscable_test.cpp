/*
 * Writes PDFs from generated pictures and checks them in two ways: by searching the bytes for the
 * exact strings the writer emits, and by handing the file to outside readers (qpdf, pdftotext, the
 * MuPDF renderer), which notice damage that a string search misses. The fixture gives each test
 * its own folder; helpers put the inputs there, Escribir or prepararImagen turns them into output,
 * and the checks read that back. Expected sizes and positions are worked out from pixels, dpi and
 * rotation, so a change to object numbering, number formatting or rounding in the writer makes
 * them fail.
 */
#include "escritores/pdfbuscable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <tiffio.h>

#include <cmath>
#include <numbers>

#include "base/proceso.h"
#include "escritores/imagenpdf.h"
#include "motores/codec.h"
#include "motores/imagen.h"
#include "motores/pdf.h"

namespace lecturnia::pdfbuscable {
namespace {
namespace fs = std::filesystem;

// Inputs, output and the writer's temporary file share one folder per test, so a listing of it
// shows whatever a failed write leaves behind.
class PdfBuscable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart; what an earlier process with the
    // same id left is cleared before the folder is made.
    dir_ = fs::temp_directory_path() /
           ("lecturnia-pdfb-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A flat picture, every sample 200, saved at quality 80. EXPECT rather than ASSERT, because a
  // gtest ASSERT can't be used in a function that returns a value.
  std::string Jpeg(const std::string& nombre, int ancho, int alto, int canales = 1) {
    codec::Imagen img{ancho, alto, canales,
                      std::vector<uint8_t>(static_cast<size_t>(ancho) * alto * canales, 200)};
    auto ruta = (dir_ / nombre).string();
    EXPECT_TRUE(codec::GuardarJPEG(img, ruta, 80).has_value());
    return ruta;
  }

  // Binary mode keeps the bytes exact, which the cross-reference offsets and the searches for
  // embedded JPEG data depend on. A file that can't be opened gives an empty string.
  static std::string Leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::vector<std::string> Ficheros() {
    std::vector<std::string> r;
    // The iterator lists dot files too, so a leftover ".pdf-…" temporary would appear here; its
    // order is unspecified, hence the sort.
    for (auto& e : fs::directory_iterator(dir_)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }

  fs::path dir_;
};

motor::Word Palabra(std::string t, int left, int top, int w, int h, int linea) {
  motor::Word p;
  p.Text = std::move(t);
  p.Left = left, p.Top = top, p.Width = w, p.Height = h;
  p.Block = 1, p.Par = 1, p.Line = linea;
  return p;
}

TEST_F(PdfBuscable, JPEGSinCambiosYEstructura) {
  auto img = Jpeg("a.jpg", 2480, 3508);
  auto salida = dir_ / "a.pdf";
  ASSERT_TRUE(
      Escribir(salida.string(), {{img, {Palabra("Hola", 100, 200, 400, 100, 1)}, 300}}, {}));
  std::string pdf = Leer(salida);
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_NE(pdf.find(Leer(img)), std::string::npos);  // JPEG bytes kept as they are
  // 300 dpi is 72 / 300 = 0.24 points per pixel: 2480 × 0.24 = 595.20 and 3508 × 0.24 = 841.92.
  EXPECT_NE(pdf.find("/MediaBox [0 0 595.20 841.92]"), std::string::npos);
  EXPECT_NE(pdf.find("/ColorSpace /DeviceGray"), std::string::npos);
  // Four fixed objects plus three per page (page, content, image) and the free entry 0: 3 × 1 + 5
  // = 8 entries, so 7 is the last object number.
  EXPECT_NE(pdf.find("xref\n0 8\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(pdf.find("7 0 obj\n"), std::string::npos);
  EXPECT_EQ(pdf.find("8 0 obj\n"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));

  // Every cross-reference offset points at its object.
  auto x = pdf.rfind("\nxref\n") + 1;
  // x is where "xref" starts, past the newline that tells it from "startxref"; five more
  // characters skip the keyword and its line end.
  std::istringstream tabla(pdf.substr(x + 5));
  int primero, cuantos;
  tabla >> primero >> cuantos;
  std::string linea;
  // The first getline takes the rest of the "0 8" line, the second the free entry of object 0, so
  // the loop starts at object 1.
  std::getline(tabla, linea);
  std::getline(tabla, linea);
  for (int i = 1; i < cuantos; ++i) {
    std::getline(tabla, linea);
    size_t off = std::stoul(linea.substr(0, 10));
    // The 6 is the length of " 0 obj"; with the digits of i it makes the compared length exact.
    EXPECT_EQ(pdf.compare(off, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0) << i;
  }
  EXPECT_NE(pdf.find("startxref\n" + std::to_string(x) + "\n"), std::string::npos);

  // A real reader finds the invisible text and no damage.
  auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", salida.string()}, {}, {}, {}});
  EXPECT_FALSE(check.error.has_value()) << check.salida << check.errores;
  auto texto = proceso::Ejecutar(Contexto(), {"pdftotext", {salida.string(), "-"}, {}, {}, {}});
  EXPECT_NE(texto.salida.find("Hola"), std::string::npos);
}

TEST_F(PdfBuscable, ReduccionConservaElTamanoDePaginaYLasPosiciones) {
  auto img = Jpeg("a.jpg", 2480, 3508, 3);
  auto salida = dir_ / "a.pdf";
  auto w = Palabra("Total", 1240, 1754, 300, 50, 1);
  // The reduced JPEG is used only when it has fewer bytes than its input; fewer pixels and quality
  // 75 against 80 see to that here.
  ASSERT_TRUE(Escribir(salida.string(), {{img, {w}, 300}}, {2000, 75}));
  std::string pdf = Leer(salida);
  EXPECT_NE(pdf.find("/Width 1414 /Height 2000 /ColorSpace /DeviceRGB"), std::string::npos);
  // The width is 595.24, not 595.20, because the page is measured back from the reduced picture:
  // 1414 ÷ (2000 / 3508) = 2480.16 pixels, × 0.24 = 595.24. The height, the side that sets the
  // scale, comes back exactly.
  EXPECT_NE(pdf.find("/MediaBox [0 0 595.24 841.92]"), std::string::npos);
  // 0.24 pt per pixel of the unreduced image: x = 1240 * 0.24, y = 841.92 - 1794 * 0.24.
  EXPECT_NE(pdf.find("1 0 0 1 297.60 411.36 Tm (Total) Tj"), std::string::npos)
      << pdf.substr(0, 2000);
}

TEST_F(PdfBuscable, SinDPIElLadoMayorMide842) {
  auto img = Jpeg("a.jpg", 1000, 500);
  auto salida = dir_ / "a.pdf";
  ASSERT_TRUE(Escribir(salida.string(), {{img, {}, 0}, {img, {}, 0}}, {}));
  std::string pdf = Leer(salida);
  // Without a dpi the longer side becomes 842 points: 842 / 1000 = 0.842 per pixel, and 500 ×
  // 0.842 = 421.
  EXPECT_NE(pdf.find("/MediaBox [0 0 842.00 421.00]"), std::string::npos);
  // Page i is object 3i + 5, so two pages are 5 and 8, and the table size is 3 × 2 + 5 = 11.
  EXPECT_NE(pdf.find("/Count 2 /Kids [5 0 R 8 0 R]"), std::string::npos);
  EXPECT_NE(pdf.find("trailer\n<< /Size 11 /Root 1 0 R /Info 4 0 R >>"), std::string::npos);
}

TEST_F(PdfBuscable, FalloNoDejaFicheroYRespetaElAnterior) {
  auto salida = dir_ / "a.pdf";
  std::ofstream(salida) << "anterior";
  auto img = Jpeg("bien.jpg", 100, 100);
  std::ofstream(dir_ / "roto.png") << "esto no es una imagen";
  // The bad picture comes second on purpose: by then page 1 is already in the temporary file,
  // which has to go while the earlier a.pdf stays.
  auto r = Escribir(salida.string(), {{img, {}, 0}, {(dir_ / "roto.png").string(), {}, 0}}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Texto().starts_with("página 2: imagen ilegible \"roto.png\": "))
      << r.error().Texto();
  EXPECT_EQ(Leer(salida), "anterior");
  EXPECT_EQ(Ficheros(), (std::vector<std::string>{"a.pdf", "bien.jpg", "roto.png"}));

  r = Escribir(salida.string(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Texto(), "no hay páginas que escribir");
  r = Escribir(salida.string(), {{(dir_ / "falta.jpg").string(), {}, 0}}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Texto().starts_with("página 1: ")) << r.error().Texto();
}

// A 600 × 400 page, white with a black square at pixels 100–199 × 50–149.
codec::Imagen Hoja() {
  // Just the values 0 and 255, which lets the page be written with one bit per pixel.
  codec::Imagen img{600, 400, 1, std::vector<uint8_t>(600 * 400, 255)};
  for (int y = 50; y < 150; ++y)
    for (int x = 100; x < 200; ++x) img.Pixeles[size_t(y) * 600 + x] = 0;
  return img;
}

void TIFFG4(const std::string& ruta, const codec::Imagen& img) {
  TIFF* t = TIFFOpen(ruta.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.Ancho);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.Alto);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // With MINISWHITE a set bit is black, as the packing below produces.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip for the whole picture: the writer copies G4 data as they are only from a page with a
  // single strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, img.Alto);
  std::vector<uint8_t> fila((img.Ancho + 7) / 8);
  for (int y = 0; y < img.Alto; ++y) {
    // Bits are only ever switched on below, so the row must be cleared or black would carry over
    // from the row above.
    std::fill(fila.begin(), fila.end(), 0);
    for (int x = 0; x < img.Ancho; ++x)
      if (img.Pixeles[size_t(y) * img.Ancho + x] == 0) fila[x / 8] |= uint8_t(0x80 >> (x % 8));
    TIFFWriteScanline(t, fila.data(), uint32_t(y), 0);
  }
  TIFFClose(t);
}

// The page drawn by MuPDF at `dpi`, grey value at (x, y).
struct Dibujada {
  codec::Imagen img;
  // Fractions are cut off and the first channel is read, which stands for grey on a grey page.
  // Nothing checks the range, so callers assert the picture's width first.
  int gris(double x, double y) const {
    return img.Pixeles[(size_t(y) * img.Ancho + size_t(x)) * img.Canales];
  }
};
Dibujada Dibujar(const fs::path& pdf, int dpi) {
  // Pages are drawn into a subfolder removed after loading, so one test can draw several PDFs in
  // turn.
  auto dir = pdf.parent_path() / "dibujo";
  auto r = pdf::Compartido()->Paginas(Contexto(), pdf.string(), dir.string(), dpi);
  EXPECT_TRUE(r) << (r ? "" : r.error().Texto());
  if (!r) return {};
  auto img = codec::Cargar(r->front());
  fs::remove_all(dir);
  return {img ? *img : codec::Imagen{}};
}

// Each kind of input keeps its compression: the page is no bigger than its
// input and still shows black where it was black.
TEST_F(PdfBuscable, LasImagenesNoCrecen) {
  const codec::Imagen hoja = Hoja();
  const auto png = (dir_ / "bitonal.png").string();
  ASSERT_TRUE(codec::GuardarPNG(hoja, png));
  const auto g4 = (dir_ / "fax.tif").string();
  TIFFG4(g4, hoja);
  codec::Imagen gris = hoja;
  for (size_t i = 0; i < gris.Pixeles.size(); i += 7)
    gris.Pixeles[i] = uint8_t(gris.Pixeles[i] ? 230 : 20);
  const auto jpg = (dir_ / "gris.jpg").string();
  ASSERT_TRUE(codec::GuardarJPEG(gris, jpg, 60));
  struct Caso {
    std::string ruta, filtro;
    bool bytesIguales;
  };
  // Just the JPEG is found byte for byte. From the TIFF the strip is kept but not the file around
  // it, and the PNG is encoded anew with G4 or Flate, whichever is smaller, so its filter name is
  // left open. The limit of 2000 exceeds the 600-pixel side, so nothing is reduced.
  const std::vector<Caso> casos = {
      {png, "/BitsPerComponent 1 /Filter /", false},
      {g4, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 600 /Rows 400 >>", false},
      {jpg, "/BitsPerComponent 8 /Filter /DCTDecode", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto salida = dir_ / "salida.pdf";
    ASSERT_TRUE(Escribir(salida.string(), {{c.ruta, {Palabra("Hola", 100, 50, 100, 100, 1)}, 72}},
                         {2000, 75}));
    const std::string pdf = Leer(salida), entrada = Leer(c.ruta);
    EXPECT_NE(pdf.find(c.filtro), std::string::npos)
        << pdf.substr(pdf.find("/Subtype /Image"), 300);
    if (c.bytesIguales) {
      EXPECT_NE(pdf.find(entrada), std::string::npos);
    }
    // A tenth of the input plus 1500 bytes leaves room for the PDF's own objects.
    EXPECT_LE(pdf.size(), entrada.size() * 11 / 10 + 1500);
    auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", salida.string()}, {}, {}, {}});
    EXPECT_EQ(check.codigo, 0) << check.salida;
    const Dibujada d = Dibujar(salida, 72);
    ASSERT_EQ(d.img.Ancho, 600);
    // At 72 dpi one pixel is one point, so the drawing has the input's coordinates: (150, 100) is
    // inside the square, (400, 300) on white. Swapped black and white would fail both.
    EXPECT_LT(d.gris(150, 100), 60);
    EXPECT_GT(d.gris(400, 300), 200);
  }
}

// The reduction averages every source pixel of its box, alpha applied as over
// black: blocks of two colours (one half transparent) in a checkerboard come
// out as their mean, channel by channel.
TEST_F(PdfBuscable, LaReduccionPromediaCadaCaja) {
  constexpr int kLado = 16, kAncho = 64, kAlto = 32;
  const auto color = [](int b, int k, bool a) {
    // For b up to 7 and k up to 2 both formulas fit in a byte: the first reaches 40 + 175 + 40 =
    // 255, the second falls to 250 − 175 − 60 = 15.
    return uint8_t(a ? 40 + 25 * b + 20 * k : 250 - 25 * b - 30 * k);
  };
  codec::Imagen rgba{kAncho, kAlto, 4, std::vector<uint8_t>(kAncho * kAlto * 4)};
  for (int y = 0; y < kAlto; ++y) {
    for (int x = 0; x < kAncho; ++x) {
      const int b = x / kLado + 4 * (y / kLado);  // eight blocks, eight pairs of colours
      const bool a = (x + y) % 2 == 0;
      uint8_t* p = &rgba.Pixeles[(y * kAncho + x) * 4];
      for (int k = 0; k < 3; ++k) p[k] = color(b, k, a);
      p[3] = a ? 255 : 128;
    }
  }
  const auto png = (dir_ / "alfa.png").string();
  ASSERT_TRUE(codec::GuardarPNG(rgba, png));
  // Halving gives boxes of 2 × 2 pixels, each with two of either colour whatever its position.
  // Quality 100 keeps the JPEG's own error within the tolerance.
  auto r = prepararImagen(png, 0, kAncho / 2, 100);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->ancho, kAncho / 2);
  EXPECT_EQ(r->alto, kAlto / 2);
  auto img = codec::Decodificar(r->datos);
  ASSERT_TRUE(img) << img.error().Texto();
  ASSERT_EQ(img->Canales, 3);
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 4; ++bx) {
      const int b = bx + 4 * by;
      // The centre of a reduced block, now 8 pixels a side: bx = 1 gives x = 8 + 4 = 12, away from
      // the neighbouring colours.
      const int x = bx * kLado / 2 + kLado / 4, y = by * kLado / 2 + kLado / 4;
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(fmt::format("bloque {},{} canal {}", bx, by, k));
        // The same integer steps as the box filter. For b = 0, k = 0: 40 × 257 = 10280 and 250 ×
        // 257 × 128 / 255 = 32250; the mean 21265, shifted right by 8, is 83.
        const unsigned lleno = color(b, k, true) * 257u,
                       medio = color(b, k, false) * 257u * 128 / 255;
        const int esperado = static_cast<int>((2 * lleno + 2 * medio) / 4 >> 8);
        EXPECT_NEAR(img->Pixeles[(y * img->Ancho + x) * 3 + k], esperado, 3);
      }
    }
  }
}

// A large JPEG is decoded at a reduced scale before the box reduction: the
// picture must still land where it was, band for band, colour for colour.
TEST_F(PdfBuscable, UnJPEGGrandeReducidoConservaSusBandas) {
  constexpr int kAncho = 2480, kAlto = 3508, kBanda = 500;
  codec::Imagen hoja{kAncho, kAlto, 3, std::vector<uint8_t>(size_t(kAncho) * kAlto * 3)};
  for (int y = 0; y < kAlto; ++y) {
    for (int x = 0; x < kAncho; ++x) {
      const bool oscura = (y / kBanda) % 2 == 1;
      uint8_t* p = &hoja.Pixeles[(size_t(y) * kAncho + x) * 3];
      p[0] = oscura ? 30 : 240, p[1] = oscura ? 60 : 230, p[2] = oscura ? 120 : 210;
    }
  }
  const auto ruta = (dir_ / "grande.jpg").string();
  ASSERT_TRUE(codec::GuardarJPEG(hoja, ruta, 90));
  // Half scale would leave 1240 columns, fewer than the 1414 needed, so a codec offering 5/8
  // decodes to 1550 × 2193 and the box filter does the rest.
  auto r = prepararImagen(ruta, 0, 2000, 75);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->ancho, 1414);
  EXPECT_EQ(r->alto, 2000);
  EXPECT_NEAR(r->escala, 2000.0 / kAlto, 1e-9);
  auto img = codec::Decodificar(r->datos);
  ASSERT_TRUE(img) << img.error().Texto();
  // 3508 / 500 gives the seven whole bands; the last 8 rows are left out.
  for (int banda = 0; banda < kAlto / kBanda; ++banda) {
    SCOPED_TRACE(banda);
    const bool oscura = banda % 2 == 1;
    // The middle of the band, carried to the reduced picture.
    const int y = static_cast<int>((banda + 0.5) * kBanda * r->escala);
    const uint8_t* p = &img->Pixeles[(size_t(y) * img->Ancho + 700) * img->Canales];
    EXPECT_NEAR(p[0], oscura ? 30 : 240, 4);
    EXPECT_NEAR(p[2], oscura ? 120 : 210, 4);
  }
}

// The original picture goes onto the page turned as the review image was, its
// bytes untouched, and the words land on what they were read from. Without a
// review image, the page before its turn is drawn so turned (here where the
// original cannot be read).
TEST_F(PdfBuscable, OriginalGiradoConSusPalabras) {
  codec::Imagen hoja = Hoja();
  for (auto& p : hoja.Pixeles) p = p ? 235 : 0;  // grey, so it stays a JPEG
  const auto original = (dir_ / "original.jpg").string();
  ASSERT_TRUE(codec::GuardarJPEG(hoja, original, 70));
  const double angulo = 4, r = angulo * std::numbers::pi / 180;
  // The box around the turned 600 × 400 page: 600 cos 4° + 400 sin 4° = 626 wide and 600 sin 4° +
  // 400 cos 4° = 441 high.
  const int wr = int(std::lround(600 * std::cos(r) + 400 * std::sin(r)));
  const int hr = int(std::lround(600 * std::sin(r) + 400 * std::cos(r)));
  const auto lienzo = imagen::LienzoDeRotar(600, 400, angulo);
  // The first case has a blank review image, so a black square can come only from the original. In
  // the second the original doesn't exist, and Preparar falls back to turning Imagen itself.
  struct Caso {
    const char* nombre;
    std::string imagen, original;
    bool sinGirar;
    int w, h;
  } casos[] = {
      {"revision", Jpeg("revision.jpg", wr, hr), original, false, wr, hr},
      {"sin girar", original, (dir_ / "no-existe.jpg").string(), true, lienzo.Ancho, lienzo.Alto},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const int w = c.w, h = c.h;
    // The square's centre (150, 100) turned clockwise about the centre onto the canvas.
    const double cx = w / 2.0 + (150 - 300) * std::cos(r) - (100 - 200) * std::sin(r);
    // With y pointing down these signs turn clockwise: on the 626 × 441 canvas the centre lands
    // near (170.3, 110.3).
    const double cy = h / 2.0 + (150 - 300) * std::sin(r) + (100 - 200) * std::cos(r);
    Pagina p{c.imagen, {Palabra("Cuadrado", int(cx) - 50, int(cy) - 50, 100, 100, 1)}, 72};
    p.Original = c.original;
    p.Angulo = angulo;
    p.SinGirar = c.sinGirar;
    auto salida = dir_ / "salida.pdf";
    ASSERT_TRUE(Escribir(salida.string(), {p}, {}));
    const std::string pdf = Leer(salida);
    EXPECT_NE(pdf.find(Leer(original)), std::string::npos);
    EXPECT_NE(pdf.find(fmt::format("/MediaBox [0 0 {}.00 {}.00]", w, h)), std::string::npos);
    const Dibujada d = Dibujar(salida, 72);
    ASSERT_EQ(d.img.Ancho, w);
    EXPECT_LT(d.gris(cx, cy), 60);
    // The turned square reaches about 53 pixels from its centre, so 90 below is clear of it and
    // still on the picture, whose light grey is 235.
    EXPECT_GT(d.gris(cx, cy + 90), 200);
    auto texto =
        proceso::Ejecutar(Contexto(), {"pdftotext", {"-bbox", salida.string(), "-"}, {}, {}, {}});
    auto x = texto.salida.find("xMin=\"");
    ASSERT_NE(x, std::string::npos);
    // The 6 skips xMin=" and stod stops at the closing quote. The tolerance of 2 covers the cut to
    // whole pixels when the word's box was made.
    EXPECT_NEAR(std::stod(texto.salida.substr(x + 6)), cx - 50, 2);
  }
}

// A page over 14400 points a side (a poster read at 10 dpi) is written in
// larger units, which readers take at its true size.
TEST_F(PdfBuscable, PaginaMuyGrandeEnUnidadesDeUsuario) {
  auto img = Jpeg("cartel.jpg", 500, 3000);
  auto salida = dir_ / "cartel.pdf";
  ASSERT_TRUE(
      Escribir(salida.string(), {{img, {Palabra("Cartel", 100, 2800, 200, 80, 1)}, 10}}, {}));
  const std::string pdf = Leer(salida);
  // At 10 dpi a pixel is 7.2 points, so the page is 3600 × 21600. 21600 / 14400 = 1.5 rounds up to
  // units of 2 points, leaving 3.6 units per pixel: 1800 × 10800.
  EXPECT_NE(pdf.find("/MediaBox [0 0 1800.00 10800.00] /UserUnit 2"), std::string::npos);
  // Drawn again at 10 dpi, the page is the picture's size.
  auto paginas =
      pdf::Compartido()->Paginas(Contexto(), salida.string(), (dir_ / "vista").string(), 10);
  ASSERT_TRUE(paginas) << paginas.error().Texto();
  auto t = codec::LeerTamano(paginas->front());
  ASSERT_TRUE(t);
  // A reader that ignored UserUnit would draw the page at half size, 250 × 1500.
  EXPECT_EQ(std::pair(t->Ancho, t->Alto), std::pair(500, 3000));
}

}  // namespace
}  // namespace lecturnia::pdfbuscable
