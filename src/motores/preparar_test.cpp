#include "motores/preparar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "motores/prueba_motores.h"

namespace lecturnia::preparar {
namespace {

namespace fs = std::filesystem;

codec::Imagen Abrir(const std::string& ruta) {
  auto img = codec::Cargar(ruta);
  EXPECT_TRUE(img) << ruta << ": " << (img ? "" : img.error().Texto());
  return img.value_or(codec::Imagen{});
}

// A page of print as scanners and phones deliver it, drawn by ImageMagick
// with a fixed seed, so its noise is the same on every run.
std::vector<std::string> Hoja(const std::string& fondo, const std::string& tinta) {
  std::vector<std::string> a = {"-seed",       "1",          "-size", "1240x1754", fondo, "-font",
                                "DejaVu-Sans", "-pointsize", "22",    "-fill",     tinta};
  for (int l = 0; l < 30; ++l) {
    a.insert(a.end(), {"-annotate", fmt::format("+110+{}", 160 + 48 * l),
                       fmt::format("Linea {} del albaran: 12 cajas de tornillos, importe {},40 EUR",
                                   l, 17 * l + 3)});
  }
  a.insert(a.end(), {"-fill", "gray60", "-draw", "rectangle 110,1640 700,1690"});
  return a;
}

// The cleaning command the program used to run, on the same input.
codec::Imagen LimpiezaImageMagick(const std::string& entrada, const fs::path& dir) {
  const std::string gris = (dir / "im-gris.png").string();
  EXPECT_TRUE(prueba::Convert(
      {entrada + "[0]", "-auto-orient", "+repage",     "-background", "white", "-alpha", "remove",
       "-alpha",        "off",          "-colorspace", "Gray",        "(",     "+clone", "-resize",
       "25%",           "-blur",        "0x2.7",       "-resize",     "400%",  ")",      "-compose",
       "Divide_Src",    "-composite",   "-normalize",  gris}));
  return Abrir(gris);
}

TEST(Limpiar, ComoElMandatoDeImageMagickEnPaginasDeEscaner) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> dibujo;
  } casos[] = {
      // Colour print under light that falls off towards one corner, JPEG noise.
      {"color.jpg",
       [] {
         auto a = Hoja("radial-gradient:#fffaf0-#9c927e", "#1a2a6a");
         a.insert(a.end(), {"-attenuate", "0.4", "+noise", "Gaussian", "-quality", "80"});
         return a;
       }()},
      // Grey scan with a shadow along the spine.
      {"gris.png",
       [] {
         auto a = Hoja("gradient:white-gray45", "black");
         a.insert(a.end(), {"-rotate", "90", "-colorspace", "Gray", "-rotate", "-90"});
         return a;
       }()},
      // Bilevel fax-like page.
      {"bn.png",
       [] {
         auto a = Hoja("xc:white", "black");
         a.insert(a.end(), {"-monochrome"});
         return a;
       }()},
      // Transparent background: the page is flattened onto white.
      {"alfa.png", Hoja("xc:none", "black")},
  };
  prueba::Carpeta dir;
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string ruta = (fs::path(dir.ruta()) / c.nombre).string();
    c.dibujo.push_back(ruta);
    ASSERT_TRUE(prueba::Convert(c.dibujo));
    auto img = Cargar(ruta);
    ASSERT_TRUE(img) << img.error().Texto();
    auto nuestra = Limpiar(Gris(*img));
    auto suya = LimpiezaImageMagick(ruta, dir.ruta());
    const double d = prueba::Diferencia(nuestra, suya);
    EXPECT_LT(d, 3.0);
    RecordProperty(c.nombre, std::to_string(d));
    // Paper becomes white, whatever the lighting was: a patch of margin, not
    // one pixel, which the drawn noise can darken.
    int suma = 0;
    for (int y = 30; y < 50; ++y) {
      for (int x = 30; x < 50; ++x)
        suma += nuestra.Pixeles[static_cast<size_t>(y) * nuestra.Ancho + x];
    }
    EXPECT_GT(suma / 400, 235);
  }
}

TEST(SinColor, SoloUnaPaginaDeGrisesPierdeSusCanales) {
  const codec::Imagen gris3{2, 1, 3, {7, 7, 7, 200, 200, 200}};
  const codec::Imagen color{2, 1, 3, {7, 7, 7, 200, 201, 200}};
  const codec::Imagen gris1{2, 1, 1, {7, 200}};
  const codec::Imagen alfa{1, 1, 4, {7, 7, 7, 100}};
  struct Caso {
    const char* nombre;
    codec::Imagen entrada, esperada;
  } casos[] = {
      {"gris en RGB", gris3, gris1},
      {"un pixel de color", color, color},
      {"ya gris", gris1, gris1},
      {"con alfa", alfa, alfa},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const codec::Imagen r = SinColor(c.entrada);
    EXPECT_EQ(r.Canales, c.esperada.Canales);
    EXPECT_EQ(r.Pixeles, c.esperada.Pixeles);
  }
}

TEST(Bitonal, SoloNegroYBlancoOpacos) {
  struct Caso {
    const char* nombre;
    codec::Imagen img;
    bool bitonal;
  } casos[] = {
      {"gris 0 y 255", {3, 1, 1, {0, 255, 0}}, true},
      {"un gris intermedio", {3, 1, 1, {0, 128, 255}}, false},
      {"RGB blanco y negro", {2, 1, 3, {0, 0, 0, 255, 255, 255}}, true},
      {"RGB de color", {1, 1, 3, {255, 0, 0}}, false},
      {"alfa opaco", {1, 1, 4, {0, 0, 0, 255}}, true},
      {"alfa transparente", {1, 1, 4, {0, 0, 0, 0}}, false},
      {"vacia sin canales", {}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(Bitonal(c.img), c.bitonal);
  }
}

// A bilevel page has no lighting to divide out: cleaning leaves it as it is,
// also with very little ink. Turned, it is thresholded back to two levels.
TEST(Limpiar, UnaPaginaBitonalQuedaComoEsta) {
  codec::Imagen bn{400, 300, 1, std::vector<uint8_t>(400 * 300, 255)};
  for (int x = 100; x < 110; ++x) bn.Pixeles[150 * 400 + x] = 0;
  EXPECT_EQ(Limpiar(bn).Pixeles, bn.Pixeles);
  const codec::Imagen girada{3, 1, 1, {10, 127, 128}};
  EXPECT_EQ(Umbral(girada, true).Pixeles, (std::vector<uint8_t>{0, 0, 255}));
  EXPECT_EQ(Umbral(girada, false).Pixeles, girada.Pixeles);
}

// A JPEG whose EXIF block (big-endian) holds orientation `o`.
std::vector<uint8_t> ConOrientacion(const std::vector<uint8_t>& jpeg, int o) {
  std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                               'M',  'M',  0, 42, 0,   0,   0,   8,   0, 1,
                               0x01, 0x12, 0, 3,  0,   0,   0,   1,   0, static_cast<uint8_t>(o),
                               0,    0,    0, 0,  0,   0};
  exif.insert(exif.begin(), jpeg.begin(), jpeg.begin() + 2);
  exif.insert(exif.end(), jpeg.begin() + 2, jpeg.end());
  return exif;
}

TEST(Cargar, LaOrientacionExifEnderezaComoImageMagick) {
  prueba::Carpeta dir;
  // An asymmetric picture: a black block in the top-left corner of a wide page.
  codec::Imagen base{90, 60, 3, std::vector<uint8_t>(90 * 60 * 3, 255)};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) std::fill_n(&base.Pixeles[(y * 90 + x) * 3], 3, 0);
  }
  auto jpeg = codec::CodificarJPEG(base, 95);
  ASSERT_TRUE(jpeg);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    auto bytes = ConOrientacion(*jpeg, o);
    EXPECT_EQ(OrientacionExif(bytes), o);
    const std::string ruta = (fs::path(dir.ruta()) / fmt::format("o{}.jpg", o)).string();
    prueba::Escribir(ruta, std::string(bytes.begin(), bytes.end()));
    const std::string im = (fs::path(dir.ruta()) / fmt::format("o{}.png", o)).string();
    ASSERT_TRUE(prueba::Convert({ruta, "-auto-orient", "png24:" + im}));
    auto nuestra = Cargar(ruta);
    ASSERT_TRUE(nuestra) << nuestra.error().Texto();
    EXPECT_LT(prueba::Diferencia(*nuestra, Abrir(im)), 2.0);
  }
  EXPECT_EQ(OrientacionExif(*jpeg), 1);
  EXPECT_EQ(OrientacionExif(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF}), 1);  // cut
}

}  // namespace
}  // namespace lecturnia::preparar
