#include "extraccion/cajas.h"

#include <gtest/gtest.h>

namespace lecturnia::cajas {
namespace {

motor::Word W(std::string t, int linea, int left = 0, int rot = 0) {
  motor::Word w;
  w.Text = std::move(t);
  w.Line = linea;
  w.Left = left;
  w.Rot = rot;
  return w;
}

std::vector<std::string> Textos(const std::vector<motor::Word>& ws) {
  std::vector<std::string> r;
  for (const auto& w : ws) r.push_back(w.Text);
  return r;
}

TEST(Cajas, PalabrasDeDondeSalioElValor) {
  const std::vector<motor::Word> pagina = {
      W("Factura", 1), W("Nº:", 1),    W("F-2026/17", 1), W("Ferretería", 2), W("Sol,", 2),
      W("S.L.", 2),    W("IVA", 3),    W("21,00", 3),     W("Total:", 4),     W("121,00€", 4),
      W("21,00", 5),   W("Madrid", 6), W("28001", 7),     W("1", 8),          W("Total", 9, 0, 90),
  };
  struct Caso {
    const char* valor;
    bool ultima;
    std::vector<std::string> esperadas;
  };
  const std::vector<Caso> casos = {
      {"F-2026/17", false, {"F-2026/17"}},
      {"Ferretería Sol, S.L.", false, {"Ferretería", "Sol,", "S.L."}},
      {"ferreteria sol sl",
       false,
       {"Ferretería", "Sol,", "S.L."}},  // case, accents, punctuation aside
      {"121,00", false, {"121,00€"}},    // inside a longer word
      {"21,00", false, {"21,00"}},
      {"1", false, {"1"}},          // a short value only as a whole word
      {"Sol Madrid", false, {}},    // never across lines
      {"Total", true, {"Total:"}},  // rotated words are not on the image
      {"", false, {}},
      {"No está", false, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    EXPECT_EQ(Textos(Buscar(c.valor, pagina, c.ultima)), c.esperadas);
  }
  // Amounts come from the bottom of the page: the last occurrence.
  auto ultima = Buscar("21,00", pagina, true);
  ASSERT_EQ(ultima.size(), 1u);
  EXPECT_EQ(ultima[0].Line, 5);
}

// "21,00" of the VAT was outlined on the total "121,00" below it: a value is
// found as a word of its own, or glued to a label, never inside a longer number.
TEST(Cajas, UnImporteNoSeBuscaDentroDeOtroMayor) {
  const std::vector<motor::Word> pagina = {W("IVA", 1),    W("21,00", 1),       W("Total:", 2),
                                           W("121,00", 2), W("Cuota:14,20", 4), W("14,205", 5)};
  auto iva = Buscar("21,00", pagina, true);
  ASSERT_EQ(iva.size(), 1u);
  EXPECT_EQ(iva[0].Line, 1);
  EXPECT_EQ(Textos(Buscar("14,20", pagina, true)), std::vector<std::string>{"Cuota:14,20"});
}

}  // namespace
}  // namespace lecturnia::cajas
