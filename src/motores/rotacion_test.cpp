#include "motores/rotacion.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "motores/prueba_motores.h"

namespace lecturnia::rotacion {
namespace {

namespace fs = std::filesystem;

// What ImageMagick prints for `args` (no policy of ours: fixtures only).
std::string ConvertSalida(const std::vector<std::string>& args) {
  proceso::Orden o;
  o.programa = "/usr/bin/convert";
  o.argumentos = args;
  auto e = proceso::Ejecutar(Contexto(), o);
  EXPECT_FALSE(e.error) << e.salida;
  return e.salida;
}

codec::Imagen Cargar(const std::string& ruta) {
  auto img = codec::Cargar(ruta);
  EXPECT_TRUE(img) << ruta;
  return img.value_or(codec::Imagen{});
}

const double kAngulos[] = {0.05, 0.3,  0.7, -2.5,    15,  45,  -45, 89.99,
                           90,   90.7, 135, -179.95, 180, -90, 270, -271.3};

TEST(Rotacion, ElLienzoEsElDeImageMagick) {
  for (auto [ancho, alto] : {std::pair{100, 60}, {333, 777}, {17, 5}, {1, 1}}) {
    for (double a : kAngulos) {
      SCOPED_TRACE(fmt::format("{}x{} a {}", ancho, alto, a));
      std::string esperado =
          ConvertSalida({"-size", fmt::format("{}x{}", ancho, alto), "xc:white", "-rotate",
                         fmt::format("{:.2f}", a), "+repage", "-format", "%wx%h", "info:"});
      Lienzo l = LienzoRotado(ancho, alto, a);
      EXPECT_EQ(fmt::format("{}x{}", l.Ancho, l.Alto), esperado);
    }
  }
}

// A drawing with no symmetry, in colour: a turn the wrong way, about the wrong
// centre or off by a pixel shows as a large difference from ImageMagick's.
TEST(Rotacion, ElDibujoGiradoCoincideConElDeImageMagick) {
  prueba::Carpeta dir;
  std::string origen = dir / "o.png";
  ASSERT_TRUE(prueba::Convert({"-size", "120x80", "xc:white", "-fill", "black", "-draw",
                               "rectangle 10,8 60,30", "-fill", "red", "-draw",
                               "circle 95,60 105,62", "-fill", "blue", "-draw",
                               "rectangle 20,50 30,75", "-type", "TrueColor", origen}));
  codec::Imagen img = Cargar(origen);
  ASSERT_EQ(img.Canales, 3);
  for (double a : kAngulos) {
    SCOPED_TRACE(a);
    std::string ref = dir / "ref.png";
    ASSERT_TRUE(prueba::Convert({origen, "-background", "white", "-rotate",
                                 fmt::format("{:.2f}", a), "+repage", "-type", "TrueColor", ref}));
    auto r = Rotar(img, a);
    ASSERT_TRUE(r) << r.error().Texto();
    // Bilinear against ImageMagick's resampling filter, the edges differ by a
    // fraction of a level on average; half a pixel off already gives over 1.
    EXPECT_LT(prueba::Diferencia(*r, Cargar(ref)), 0.5);
  }
}

TEST(Rotacion, LosCuartosDeVueltaSonExactos) {
  prueba::Carpeta dir;
  for (auto [tipo, canales] :
       {std::pair{"Grayscale", 1}, {"TrueColor", 3}, {"TrueColorAlpha", 4}}) {
    // No two neighbouring values alike, so any pixel out of place shows.
    codec::Imagen img{7, 5, canales, std::vector<uint8_t>(size_t(7) * 5 * canales)};
    for (size_t i = 0; i < img.Pixeles.size(); ++i)
      img.Pixeles[i] = static_cast<uint8_t>(i * 37 + 11);
    std::string origen = dir / "origen.png";
    ASSERT_TRUE(codec::GuardarPNG(img, origen));
    for (double a : {90.0, 180.0, -90.0, 270.0, 450.0, 360.0}) {
      SCOPED_TRACE(fmt::format("{} canales a {}", canales, a));
      std::string ref = dir / "ref.png";
      ASSERT_TRUE(prueba::Convert({origen, "-rotate", fmt::format("{:.2f}", a), "+repage", "-type",
                                   tipo, "-depth", "8", ref}));
      auto r = Rotar(img, a);
      ASSERT_TRUE(r);
      EXPECT_EQ(prueba::Diferencia(*r, Cargar(ref)), 0.0);
    }
  }
}

TEST(Rotacion, ElFondoLlenaLoQueNoCubreLaImagen) {
  struct Caso {
    const char* nombre;
    codec::Imagen img;
    Color fondo;
    std::vector<uint8_t> esquina, centro;
  } casos[] = {
      {"gris negro sobre blanco", {40, 30, 1, std::vector<uint8_t>(1200, 0)}, {}, {255}, {0}},
      {"blanco sobre negro",
       {40, 30, 3, std::vector<uint8_t>(3600, 255)},
       *ColorDe("black"),
       {0, 0, 0},
       {255, 255, 255}},
      {"transparente sobre blanco opaco",
       {40, 30, 4, std::vector<uint8_t>(4800, 0)},
       {},
       {255, 255, 255, 255},
       {0, 0, 0, 0}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = Rotar(c.img, 15, c.fondo);
    ASSERT_TRUE(r);
    auto pixel = [&](int x, int y) {
      auto p = r->Pixeles.begin() + (static_cast<ptrdiff_t>(y) * r->Ancho + x) * r->Canales;
      return std::vector<uint8_t>(p, p + r->Canales);
    };
    for (auto [x, y] :
         {std::pair{0, 0}, {r->Ancho - 1, 0}, {0, r->Alto - 1}, {r->Ancho - 1, r->Alto - 1}}) {
      EXPECT_EQ(pixel(x, y), c.esquina);
    }
    EXPECT_EQ(pixel(r->Ancho / 2, r->Alto / 2), c.centro);
  }
  EXPECT_FALSE(ColorDe("red"));
  EXPECT_EQ(ColorDe("")->R, 255);
}

// Band by band, in bands of any height, the turn is the whole turn.
TEST(Rotacion, PorBandasEsElMismoGiro) {
  for (int canales : {1, 3, 4}) {
    codec::Imagen img{37, 23, canales, {}};
    for (size_t i = 0; i < size_t{37} * 23 * canales; ++i)
      img.Pixeles.push_back(static_cast<uint8_t>(i * 7));
    for (double a : {0.0, 3.5, -91.2, 180.0, 270.0}) {
      SCOPED_TRACE(fmt::format("{} canales a {}", canales, a));
      auto entero = Rotar(img, a, {10, 20, 30, 255});
      auto bandas = PorBandas::Crear(img, a, {10, 20, 30, 255});
      ASSERT_TRUE(entero && bandas);
      ASSERT_EQ(bandas->Tam().Ancho, entero->Ancho);
      ASSERT_EQ(bandas->Tam().Alto, entero->Alto);
      std::vector<uint8_t> todo;
      for (int desde = 0; desde < entero->Alto; desde += 5) {
        const int n = std::min(5, entero->Alto - desde);
        std::vector<uint8_t> banda(static_cast<size_t>(n) * entero->Ancho * canales);
        bandas->Filas(desde, n, banda.data());
        todo.insert(todo.end(), banda.begin(), banda.end());
      }
      EXPECT_EQ(todo, entero->Pixeles);
    }
  }
}

TEST(Rotacion, Errores) {
  codec::Imagen dos{4, 4, 2, std::vector<uint8_t>(32, 0)};
  codec::Imagen corta{4, 4, 1, std::vector<uint8_t>(15, 0)};
  for (const auto& img : {dos, corta}) {
    auto r = Rotar(img, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "imagen no válida para rotar");
  }
  // 29999 pixels wide fits; turned by 0.3 degrees its canvas does not.
  codec::Imagen ancha{29999, 100, 1, std::vector<uint8_t>(2999900, 255)};
  ASSERT_TRUE(Rotar(ancha, 90));
  auto r = Rotar(ancha, 0.3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "la imagen es demasiado grande (30001x260 px; el lado mayor admitido es 30000)");
}

}  // namespace
}  // namespace lecturnia::rotacion
