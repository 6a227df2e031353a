#include "extraccion/fiscal.h"

#include <gtest/gtest.h>

namespace lecturnia::fiscal {
namespace {

TEST(TiposValidos, MainlandCanarySurchargeSumsAndIPSI) {
  std::vector<double> esperado{0,  4,    10,   21,  0, 3,   5,   7, 9.5, 15,
                               20, 26.2, 11.4, 4.5, 2, 7.5, 0.5, 1, 8};
  const auto& t = TiposValidos();
  ASSERT_EQ(t.size(), esperado.size());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], esperado[i], 1e-9) << i;
}

TEST(TipoDe, FirstFittingRate) {
  struct Caso {
    double base, cuota;
    std::optional<double> tipo;
  };
  const Caso casos[] = {
      {100, 21, 21},
      {-100, -21, 21},  // credit notes: absolute values
      {100, 4.5, 4.5},  // 4% plus its surcharge
      {100, 26.2, 26.2},
      {100, 9.5, 9.5},  // Canary rate
      {100, 7, 7},
      {100, 12, std::nullopt},
      {100, 0.02, 0},  // within 0.02 + 0.0002*100 of zero
      {100, 0.05, std::nullopt},
      {1000, 210.22, 21},  // tolerance grows with the base: 0.22
      {1000, 210.23, std::nullopt},
      {0, 0.01, 0},  // zero base: rate 0 when the VAT is zero too
      {0.004, 0.019, 0},
      {0, 0.02, std::nullopt},
      {1e300, 2.1e299, std::nullopt},  // not an amount: no overflow in cents
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << c.base << " " << c.cuota);
    auto t = TipoDe(c.base, c.cuota);
    ASSERT_EQ(t.has_value(), c.tipo.has_value());
    if (t) {
      EXPECT_NEAR(*t, *c.tipo, 1e-9);
    }
  }
}

TEST(Recargos, RateForEachVATRate) {
  EXPECT_NEAR(RecargoDe(21).value(), 5.2, 1e-9);
  EXPECT_NEAR(RecargoDe(10).value(), 1.4, 1e-9);
  EXPECT_NEAR(RecargoDe(4).value(), 0.5, 1e-9);
  EXPECT_NEAR(RecargoDe(5).value(), 0.62, 1e-9);  // a temporary rate's surcharge
  EXPECT_FALSE(RecargoDe(7).has_value());
  EXPECT_FALSE(RecargoDe(0).has_value());
}

TEST(SoloIPSI, RatesNoOtherTaxHas) {
  for (double t : {0.5, 1.0, 8.0}) EXPECT_TRUE(SoloIPSI(t)) << t;
  for (double t : {0.0, 2.0, 4.0, 10.0, 21.0, 4.5, 7.0}) EXPECT_FALSE(SoloIPSI(t)) << t;
}

TEST(TipoVigente, TemporaryRatesOnlyInTheirPeriod) {
  struct Caso {
    double tipo;
    int dia;
    bool vigente;
  } casos[] = {
      {21, 20250101, true},   {0, 20250101, true},   {5, 20230315, true},
      {5, 20250115, false},   {5, 20200101, false},  {5, 0, true},  // day unknown
      {2, 20241115, true},    {2, 20240930, false},  {7.5, 20241231, true},
      {7.5, 20250101, false}, {9.5, 20250101, true},  // not a temporary VAT rate
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << c.tipo << " " << c.dia);
    EXPECT_EQ(TipoVigente(c.tipo, c.dia), c.vigente);
  }
}

TEST(Limpiar, RemovesSeparatorsAndCountryPrefix) {
  struct Caso {
    const char* entrada;
    const char* limpio;
  };
  const Caso casos[] = {
      {"es-b.12/345.674", "B12345674"}, {"  12.345.678-z ", "12345678Z"},
      {"ESB1234567", "ESB1234567"},  // 10 characters: the prefix stays
      {"ES-12345678Z", "12345678Z"},    {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(Limpiar(c.entrada), c.limpio) << c.entrada;
}

TEST(ValidarNIF, KindsAndControlCharacters) {
  struct Caso {
    const char* entrada;
    const char* tipo;
    bool valido;
  };
  const Caso casos[] = {
      {"12345678Z", "NIF", true},
      {"12345678A", "NIF", false},
      {"12345678-z", "NIF", true},
      {"X1234567L", "NIE", true},
      {"X1234567A", "NIE", false},
      {"Y1234567X", "NIE", true},  // 11234567 mod 23 = 10
      {"B12345674", "CIF", true},  // B requires the control digit
      {"B1234567D", "CIF", false},
      {"B12345678", "CIF", false},
      {"ESB12345674", "CIF", true},
      {"Q1234567D", "CIF", true},  // Q requires the control letter
      {"Q12345674", "CIF", false},
      {"G12345674", "CIF", true},  // other letters accept either
      {"G1234567D", "CIF", true},
      {"I12345674", "", false},  // I is not a CIF letter
      {"1234567BZ", "", false},
      {"B1234567", "", false},
      {"", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    auto r = ValidarNIF(c.entrada);
    EXPECT_EQ(r.Tipo, c.tipo);
    EXPECT_EQ(r.Valido, c.valido);
    EXPECT_EQ(r.Limpio, Limpiar(c.entrada));
  }
}

TEST(CifControlOK, RejectsMalformedInput) {
  EXPECT_FALSE(cifControlOK("B123"));
  EXPECT_FALSE(cifControlOK("B12E45674"));
  EXPECT_TRUE(cifControlOK("B12345674"));
}

TEST(ReparaNIF, OnlyAnUnambiguousSingleConfusion) {
  EXPECT_EQ(ReparaNIF("1234567BZ"), "12345678Z");
  EXPECT_EQ(ReparaNIF("1234567b-z"), "12345678Z");  // cleaned first
  EXPECT_EQ(ReparaNIF("812345674"), "B12345674");
  EXPECT_EQ(ReparaNIF("71234567R"), "Z1234567R");  // a NIE's Z read as 7
  EXPECT_EQ(ReparaNIF("21234567R"), "Z1234567R");  // or as 2
  // B78310125 and 87831012S are both valid: refused rather than guessed.
  EXPECT_FALSE(ReparaNIF("878310125").has_value());
  EXPECT_FALSE(ReparaNIF("B1234567Z").has_value());  // no single change is valid
  EXPECT_FALSE(ReparaNIF("12345678").has_value());   // not nine characters
}

}  // namespace
}  // namespace lecturnia::fiscal
