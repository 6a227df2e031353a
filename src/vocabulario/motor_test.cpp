/*
 * Checks the engine layer's shared helpers at their limits: image sizes on and just past the
 * maximum, text layers on both sides of the word count and of the share of good characters, and a
 * pulse reached through a derived context.
 */
#include "vocabulario/motor.h"

#include <gtest/gtest.h>

namespace lecturnia::motor {
namespace {

TEST(Motor, ComprobarPixeles) {
  struct Caso {
    int ancho, alto;
    std::string error;
  };
  const Caso casos[] = {
      {30000, 4000, ""},
      {30000, 4000, ""},
      {10000, 12000, ""},  // exactly 120 million
      {30001, 10, "la imagen es demasiado grande (30001x10 px; el lado mayor admitido es 30000)"},
      {10, 30001, "la imagen es demasiado grande (10x30001 px; el lado mayor admitido es 30000)"},
      {12000, 10001,
       "la imagen es demasiado grande (12000x10001 px; máximo 120 millones de píxeles)"},
  };
  for (const auto& k : casos) {
    auto r = ComprobarPixeles(k.ancho, k.alto);
    // A success has no error to read, so it is compared as an empty text.
    EXPECT_EQ(r ? "" : r.error().Texto(), k.error) << k.ancho << "x" << k.alto;
  }
}

std::vector<Word> Palabras(int n, const std::string& texto) {
  std::vector<Word> ws(static_cast<size_t>(n));
  for (auto& w : ws) w.Text = texto;
  return ws;
}

TEST(Motor, TextoNativoUtil) {
  EXPECT_FALSE(TextoNativoUtil(Palabras(11, "Factura")));
  EXPECT_TRUE(TextoNativoUtil(Palabras(12, "Factura")));
  EXPECT_FALSE(TextoNativoUtil({}));

  // 100 characters per word, a share of them in the private use area.
  auto con = [](int malos) {
    std::string t;
    for (int i = 0; i < 100; ++i) t += i < malos ? "\uE001" : "a";
    return Palabras(12, t);
  };
  // Each word repeats the same mix, so the share holds for the whole: 1164 good of 1200 is exactly
  // 0.97 and passes, while 1152 of 1200 is 0.96 and fails.
  EXPECT_TRUE(TextoNativoUtil(con(3)));
  EXPECT_FALSE(TextoNativoUtil(con(4)));
  // Replacement characters, blanks and combining marks are never good.
  EXPECT_FALSE(TextoNativoUtil(Palabras(12, "\uFFFD\uFFFD")));
  // The blank inside the word counts in the total but not as good: 2 of 3.
  EXPECT_FALSE(TextoNativoUtil(Palabras(12, "a b")));
  EXPECT_FALSE(TextoNativoUtil(Palabras(12, "e\u0301")));
  EXPECT_TRUE(TextoNativoUtil(Palabras(12, "12,50€")));
}

TEST(Motor, PulsarLlamaAlPulsoDelContexto) {
  int n = 0;
  Pulsar(Contexto());  // no pulse: nothing happens
  auto ctx = ConPulso(Contexto(), [&] { ++n; });
  // The child must find the pulse stored in its parent, so one call through each context makes
  // two.
  auto [hijo, cancelar] = ConCancelar(ctx);
  Pulsar(hijo);
  Pulsar(ctx);
  EXPECT_EQ(n, 2);
  cancelar();
}

}  // namespace
}  // namespace lecturnia::motor
