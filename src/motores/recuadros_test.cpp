#include "motores/recuadros.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <tuple>

#include "motores/prueba_motores.h"

namespace lecturnia::recuadros {
namespace {

std::string rect(int x0, int y0, int x1, int y1) {
  return fmt::format("rectangle {},{} {},{}", x0, y0, x1, y1);
}
std::string linea(int x0, int y0, int x1, int y1) {
  return fmt::format("line {},{} {},{}", x0, y0, x1, y1);
}

// ImageMagick arguments that draw `trazos` (stroked, unfilled) and `textos`
// (x, y, text) on a white page.
std::vector<std::string> pagina(int ancho, int alto, const std::string& tinta, int grosor,
                                const std::vector<std::string>& trazos,
                                const std::vector<std::tuple<int, int, std::string>>& textos,
                                int puntos) {
  std::vector<std::string> a = {"-size",
                                fmt::format("{}x{}", ancho, alto),
                                "xc:white",
                                "-fill",
                                "none",
                                "-stroke",
                                tinta,
                                "-strokewidth",
                                std::to_string(grosor)};
  for (const auto& t : trazos) a.insert(a.end(), {"-draw", t});
  a.insert(a.end(), {"-fill", "black", "-stroke", "none", "-font", "DejaVu-Sans", "-pointsize",
                     std::to_string(puntos)});
  for (const auto& [x, y, t] : textos) {
    a.insert(a.end(), {"-annotate", fmt::format("+{}+{}", x, y), t});
  }
  return a;
}

// Each found rectangle matches one expected within `tolerancia` pixels per side.
void compara(const std::vector<caja::Caja>& vistos, const std::vector<caja::Caja>& esperados,
             int tolerancia) {
  ASSERT_EQ(vistos.size(), esperados.size());
  for (size_t i = 0; i < vistos.size(); ++i) {
    const caja::Caja &v = vistos[i], &e = esperados[i];
    EXPECT_NEAR(v.Left, e.Left, tolerancia) << i;
    EXPECT_NEAR(v.Top, e.Top, tolerancia) << i;
    EXPECT_NEAR(v.Left + v.Width, e.Left + e.Width, tolerancia) << i;
    EXPECT_NEAR(v.Top + v.Height, e.Top + e.Height, tolerancia) << i;
  }
}

struct Caso {
  const char* nombre;
  std::vector<std::string> dibujo;  // ImageMagick arguments, without the output
  std::string fichero;
  std::vector<caja::Caja> esperados;
  int tolerancia;
};

TEST(Recuadros, FramesNotGridsNorLines) {
  // A 300-dpi scan (drawn at half size, which is quicker, then enlarged): a
  // border round the page, the customer's framed address upper right, a
  // table of cells, an underlined title; tilted 0.6°, noisy, a poor JPEG.
  auto escaneo =
      pagina(1240, 1754, "black", 2,
             {rect(30, 30, 1210, 1724), rect(650, 150, 1150, 375), rect(100, 750, 1140, 1050),
              linea(100, 850, 1140, 850), linea(100, 950, 1140, 950), linea(450, 750, 450, 1050),
              linea(800, 750, 800, 1050), linea(100, 130, 450, 130)},
             {{100, 120, "FACTURA 2024-117"},
              {100, 200, "Talleres Ruiz S.L. NIF B12345674"},
              {680, 200, "Hostal Miramar S.L."},
              {680, 240, "Paseo de la Playa 4"},
              {680, 280, "03001 Alicante"},
              {680, 320, "NIF B76543213"},
              {130, 800, "Concepto"},
              {480, 800, "Unidades"}},
             22);
  escaneo.insert(escaneo.end(), {"-colorspace", "Gray", "-rotate", "0.6", "-resize", "2480x3508!",
                                 "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "35"});
  // A 120-dpi render: a frame split once into two halves, and a thin grey
  // frame of one pixel.
  auto digital =
      pagina(992, 1403, "gray45", 1,
             {rect(60, 120, 930, 330), linea(495, 120, 495, 330), rect(520, 420, 900, 520)},
             {{80, 160, "Emisor"}, {540, 160, "Cliente"}, {540, 460, "Banco Norte"}}, 14);
  auto soloTexto = pagina(992, 1403, "black", 2, {linea(60, 300, 900, 300)},
                          {{80, 160, "Sin marcos: texto y una raya"}}, 14);
  const Caso casos[] = {
      {"escaneo con marco, tabla y borde", escaneo, "escaneo.jpg", {{1300, 300, 1000, 450}}, 30},
      {"marco partido y marco gris fino",
       digital,
       "digital.png",
       {{60, 120, 435, 210}, {495, 120, 435, 210}, {520, 420, 380, 100}},
       8},
      {"sin marcos", soloTexto, "texto.png", {}, 0},
  };
  prueba::Carpeta dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto args = c.dibujo;
    args.push_back(dir / c.fichero);
    ASSERT_TRUE(prueba::Convert(args));
    auto r = Buscar(dir / c.fichero);
    ASSERT_TRUE(r) << r.error().Texto();
    compara(*r, c.esperados, c.tolerancia);
  }
}

TEST(Recuadros, DamagedOrMissingImageIsAnError) {
  prueba::Carpeta dir;
  prueba::Escribir(dir / "roto.jpg", std::string("\xff\xd8\xff\xe0", 4) + "no es una imagen");
  EXPECT_FALSE(Buscar(dir / "roto.jpg"));
  EXPECT_FALSE(Buscar(dir / "no-existe.png"));
}

}  // namespace
}  // namespace lecturnia::recuadros
