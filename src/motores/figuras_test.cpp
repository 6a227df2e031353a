/*
 * Checks the steps that bring text out of a page's pictures: choosing the image boxes worth
 * reading, mapping words read from a crop back to the page, and merging them with the native
 * words. Hand-made boxes and words go straight into the functions, so no image is decoded and no
 * OCR engine runs.
 */
#include "motores/figuras.h"

#include <gtest/gtest.h>

namespace lecturnia::figuras {
namespace {

using motor::Word;

// An A4 page at 120 dpi.
constexpr double kAncho = 992, kAlto = 1403, kPx = 120.0 / 72;

// A Caja holds edges, not sizes: left, top, right and bottom in pixels. Puntos(50, 30, 300, 75)
// gives 83.3, 50, 583.3, 175.
Caja Puntos(double l, double t, double w, double h) {
  return {l * kPx, t * kPx, (l + w) * kPx, (t + h) * kPx};
}

Word Palabra(const std::string& texto, int l, int t, int w, int h, double conf = 100) {
  return {texto, l, t, w, h, conf, 1, 1, 1, 1, 0};
}

// A page of native text lines between `desde` and `hasta` points down.
std::vector<Word> Renglones(double desde, double hasta) {
  std::vector<Word> v;
  for (double y = desde; y < hasta; y += 14) {
    for (double x = 50; x < 540; x += 60) {
      v.push_back(Palabra("texto", int(x * kPx), int(y * kPx), int(50 * kPx), int(10 * kPx)));
    }
  }
  return v;
}

TEST(Figuras, EligeLasImagenesQuePuedenTenerTextoQueLaCapaNoTiene) {
  const auto cuerpo = Renglones(200, 700);
  struct Caso {
    const char* nombre;
    std::vector<Caja> imagenes;
    size_t elegidas;
  };
  // The six brochure photos add up to about 30% of the page, less than the two photos accepted
  // further down, so it is not area that keeps two of them out.
  std::vector<Caso> casos = {
      {"membrete", {Puntos(50, 30, 300, 75)}, 1},
      {"logo pequeño", {Puntos(50, 30, 24, 24)}, 0},
      {"raya decorativa", {Puntos(50, 120, 500, 4)}, 0},
      {"la página escaneada bajo su capa", {Puntos(0, 0, 595, 842)}, 0},
      {"un fondo bajo el texto", {Puntos(40, 250, 500, 200)}, 0},
      {"un logo en tiras que se tocan",
       {Puntos(50, 30, 300, 10), Puntos(50, 40, 300, 10), Puntos(50, 50, 300, 10)},
       1},
      {"fuera de la página", {Puntos(-400, 30, 300, 75)}, 0},
      {"un folleto de fotos: unas pocas",
       {Puntos(20, 710, 170, 120), Puntos(210, 710, 170, 120), Puntos(400, 710, 170, 120),
        Puntos(20, 20, 170, 170), Puntos(210, 20, 170, 170), Puntos(400, 20, 170, 170)},
       4},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = Elegir(c.imagenes, cuerpo, kAncho, kAlto, kPx);
    EXPECT_EQ(r.size(), c.elegidas);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_LE(r[i - 1].t, r[i].t);
  }
  // The crops of one page never add up to much of it.
  std::vector<Caja> fotos;
  // Each photo is 180 x 450 points, about 16% of the page: two make 32%, a third would make 48%
  // and pass the 0.4 limit.
  for (int k = 0; k < 3; ++k) fotos.push_back(Puntos(10 + 195 * k, 20, 180, 450));
  auto r = Elegir(fotos, {}, kAncho, kAlto, kPx);
  double area = 0;
  for (const auto& c : r) area += (c.r - c.l) * (c.b - c.t);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_LE(area, 0.4 * kAncho * kAlto);
}

TEST(Figuras, LasPalabrasLeidasVanAlMarcoDeLaPaginaSinRuidoNiRepetidas) {
  // Crop pixels are scaled by 0.4 and moved by (100, 40): Talleres at 10, 20 sized 200 x 50 lands
  // at 104, 48 sized 80 x 20. The FACTURA of the crop lands exactly on the native one, so it is
  // dropped.
  const motor::FiguraPDF f{"recorte.png", 100, 40, 0.4};
  const std::vector<Word> nativas = {Palabra("FACTURA", 300, 40, 100, 20)};
  const std::vector<Word> leidas = {
      {"Talleres", 10, 20, 200, 50, 91, 1, 1, 1, 1, 0},
      {"Ruiz", 230, 20, 100, 50, 45, 1, 1, 1, 2, 0},
      {"~", 350, 20, 20, 50, 80, 1, 1, 1, 3, 0},        // no letter: noise
      {"llll", 400, 20, 60, 50, 12, 1, 1, 1, 4, 0},     // texture
      {"FACTURA", 500, 0, 250, 50, 95, 1, 1, 1, 5, 0},  // the layer has it
  };
  auto r = EnLaPagina(f, leidas, nativas, 3);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Word{"Talleres", 104, 48, 80, 20, 91, 3, 1, 1, 1, 0}));
  EXPECT_EQ(r[1].Text, "Ruiz");
  EXPECT_EQ(r[1].Conf, 45);  // a doubtful reading stays doubtful
}

TEST(Figuras, CadaFiguraEntraAntesDeLaPrimeraPalabraDebajoDeSuBorde) {
  const std::vector<Word> nativas = {Palabra("arriba", 10, 10, 50, 10),
                                     Palabra("medio", 10, 300, 50, 10),
                                     Palabra("abajo", 10, 900, 50, 10)};
  std::vector<Word> figuras = {Palabra("cabecera", 10, 50, 50, 10), Palabra("nif", 10, 70, 50, 10),
                               Palabra("sello", 10, 600, 50, 10)};
  // Block tells the pictures apart: cabecera and nif belong to one and go in ahead of medio at
  // 300; sello, at 600, goes ahead of abajo at 900.
  figuras[0].Block = figuras[1].Block = 2;
  figuras[2].Block = 3;
  std::vector<std::string> orden;
  for (const auto& w : Juntar(nativas, figuras)) orden.push_back(w.Text);
  EXPECT_EQ(orden,
            (std::vector<std::string>{"arriba", "cabecera", "nif", "medio", "sello", "abajo"}));
}

}  // namespace
}  // namespace lecturnia::figuras
