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
  std::vector<std::string> a = {"-size", fmt::format("{}x{}", ancho, alto), "xc:white", "-fill",
                                "none", "-stroke", tinta, "-strokewidth", std::to_string(grosor)};
  for (const auto& t : trazos) a.insert(a.end(), {"-draw", t});
  a.insert(a.end(), {"-fill", "black", "-stroke", "none", "-font", "DejaVu-Sans", "-pointsize",
                     std::to_string(puntos)});
  for (const auto& [x, y, t] : textos) {
    a.insert(a.end(), {"-annotate", fmt::format("+{}+{}", x, y), t});
  }
  return a;
}

// Each found rectangle matches one expected within `tolerancia` pixels per side.
void compara(const std::vector<Recuadro>& vistos, const std::vector<Recuadro>& esperados,
             int tolerancia) {
  ASSERT_EQ(vistos.size(), esperados.size());
  for (size_t i = 0; i < vistos.size(); ++i) {
    const Recuadro &v = vistos[i], &e = esperados[i];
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
  std::vector<Recuadro> esperados;
  int tolerancia;
};

TEST(Recuadros, FramesNotGridsNorLines) {
  // A 300-dpi scan: a border round the page, the customer's framed address
  // upper right, a table of cells, an underlined title; tilted 0.6°, blurred,
  // noisy and saved as a poor JPEG.
  auto escaneo = pagina(
      2480, 3508, "black", 4,
      {rect(60, 60, 2420, 3448), rect(1300, 300, 2300, 750), rect(200, 1500, 2280, 2100),
       linea(200, 1700, 2280, 1700), linea(200, 1900, 2280, 1900), linea(900, 1500, 900, 2100),
       linea(1600, 1500, 1600, 2100), linea(200, 260, 900, 260)},
      {{200, 240, "FACTURA 2024-117"},
       {200, 400, "Talleres Ruiz S.L. NIF B12345674"},
       {1360, 400, "Hostal Miramar S.L."},
       {1360, 480, "Paseo de la Playa 4"},
       {1360, 560, "03001 Alicante"},
       {1360, 640, "NIF B76543213"},
       {260, 1600, "Concepto"},
       {960, 1600, "Unidades"}},
      44);
  escaneo.insert(escaneo.end(), {"-distort", "SRT", "0.6", "-blur", "0x1.5", "-attenuate", "0.4",
                                 "+noise", "Gaussian", "-colorspace", "Gray", "-quality", "35"});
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
