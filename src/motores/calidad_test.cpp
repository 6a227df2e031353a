/*
 * Pins down the grading rules of Evaluar and the ordering of Gravedad with hand-computed pages.
 * The two helpers build word lists, either uniform or joined from two groups, so that the mean
 * confidence and the share of good words can be worked out on paper. A table covers the grades and
 * their limits, and separate tests cover what counts as a good word, the rounding in the reason
 * text and the ranking of grades. The tests share no state and can run in any order.
 */
#include "motores/calidad.h"

#include <gtest/gtest.h>

namespace lecturnia::calidad {
namespace {

using motor::Word;

// `n` words with text `txt` and confidence `conf`.
std::vector<Word> Palabras(int n, const std::string& txt, double conf) {
  // Only text and confidence are filled in, so the grades tested here cannot depend on boxes or
  // line numbers.
  std::vector<Word> v(n);
  for (auto& w : v) {
    w.Text = txt;
    w.Conf = conf;
  }
  return v;
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<Word> Unir(std::vector<Word> a, const std::vector<Word>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CalidadEvaluar, TablaDeCasos) {
  // Confidence 62 passes the 60 a good word needs, so 100 % count as good, yet a mean of 62 keeps
  // the page at "dudosa"; 65 in the boundary case is enough for "buena".
  const std::string kMotivo62 =
      "solo el 100 % de las palabras se leyeron con seguridad (confianza media 62 %)";
  struct Caso {
    const char* nombre;
    std::vector<Word> palabras;
    bool nativo;
    Informe esperado;
  };
  // The pages graded for having almost no text expect 0 for both figures, even when four of the
  // five words have confidence 95. The lower boundary case averages (3×66 + 7×36) / 10 = 45 with 3
  // of 10 good words, and must still be "dudosa".
  const Caso casos[] = {
      {"nativo con pocas palabras", Palabras(3, "x", 10), true, {"buena", {}, 100, 100, 3}},
      {"nativo sin palabras", {}, true, {"buena", {}, 100, 100, 0}},
      {"cinco palabras seguras", Palabras(5, "hola", 95), false, {"buena", {}, 95, 100, 5}},
      {"cinco palabras, una insegura",
       Unir(Palabras(4, "hola", 95), Palabras(1, "hola", 40)),
       false,
       {"ilegible", {"casi no se ha podido leer texto (5 palabras)"}, 0, 0, 5}},
      {"sin palabras",
       {},
       false,
       {"ilegible", {"casi no se ha podido leer texto (0 palabras)"}, 0, 0, 0}},
      {"todas buenas", Palabras(10, "ab", 90), false, {"buena", {}, 90, 100, 10}},
      {"cuatro de un caracter",
       Unir(Palabras(6, "ab", 70), Palabras(4, "x", 70)),
       false,
       {"buena", {}, 70, 60, 10}},
      {"confianza media baja", Palabras(10, "ab", 62), false, {"dudosa", {kMotivo62}, 62, 100, 10}},
      {"pocas buenas",
       Unir(Palabras(2, "ab", 80), Palabras(8, "a", 80)),
       false,
       {"ilegible",
        {"solo el 20 % de las palabras se leyeron con seguridad (confianza media 80 %)"},
        80,
        20,
        10}},
      {"la mitad buenas",
       Unir(Palabras(5, "ab", 90), Palabras(5, "!", 90)),
       false,
       {"dudosa",
        {"solo el 50 % de las palabras se leyeron con seguridad (confianza media 90 %)"},
        90,
        50,
        10}},
      {"limites exactos de buena",
       Unir(Palabras(11, "ab", 65), Palabras(9, "-", 65)),
       false,
       {"buena", {}, 65, 55, 20}},
      {"limites exactos de dudosa",
       Unir(Palabras(3, "ab", 66), Palabras(7, "a", 36)),
       false,
       {"dudosa",
        {"solo el 30 % de las palabras se leyeron con seguridad (confianza media 45 %)"},
        45,
        30,
        10}},
  };
  for (const auto& c : casos) {
    // Names the failing row in the output, since the checks below share the same lines for the
    // whole table.
    SCOPED_TRACE(c.nombre);
    Informe r = Evaluar(c.palabras, c.nativo);
    EXPECT_EQ(r.Nivel, c.esperado.Nivel);
    EXPECT_EQ(r.Motivos, c.esperado.Motivos);
    EXPECT_DOUBLE_EQ(r.ConfMedia, c.esperado.ConfMedia);
    EXPECT_DOUBLE_EQ(r.PorcBuenas, c.esperado.PorcBuenas);
    EXPECT_EQ(r.Palabras, c.esperado.Palabras);
  }
}

// A good word needs confidence 60 and two letters or digits, in any script.
TEST(CalidadEvaluar, PalabraBuena) {
  struct Caso {
    std::string txt;
    double conf;
    bool buena;
  };
  // "12" and "x7" sit exactly on 60, so the limit is inclusive. "a." has one letter, and its
  // punctuation does not count as the second.
  const Caso casos[] = {{"12", 60, true},    {"a.", 99, false}, {"ñé", 80, true},
                        {"ab", 59.9, false}, {"--", 99, false}, {"x7", 60, true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.txt);
    // Nine sure words and the word under test: 100 or 90 % good.
    auto palabras = Unir(Palabras(9, "bien", 90), Palabras(1, c.txt, c.conf));
    EXPECT_DOUBLE_EQ(Evaluar(palabras, false).PorcBuenas, c.buena ? 100 : 90);
  }
}

TEST(CalidadEvaluar, ElMotivoRedondeaAEnteros) {
  // 4 good of 6 words: 66.67 %; mean (4×70 + 2×45.5) / 6 = 61.83.
  auto palabras = Unir(Palabras(4, "ab", 70), Palabras(2, "ab", 45.5));
  Informe r = Evaluar(palabras, false);
  ASSERT_EQ(r.Nivel, "dudosa");
  EXPECT_EQ(r.Motivos, std::vector<std::string>{
                           "solo el 67 % de las palabras se leyeron con seguridad (confianza "
                           "media 62 %)"});
}

TEST(CalidadGravedad, OrdenaLosNiveles) {
  EXPECT_LT(Gravedad(kBuena), Gravedad(kDudosa));
  EXPECT_LT(Gravedad(kDudosa), Gravedad(kIlegible));
  // No grade ranks below "buena", so a worst-grade search can start from the empty string and take
  // the first real grade it meets.
  EXPECT_LT(Gravedad(""), Gravedad(kBuena));
  // The match is case-sensitive.
  EXPECT_EQ(Gravedad("Buena"), -1);
}

}  // namespace
}  // namespace lecturnia::calidad
