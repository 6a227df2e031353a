#include "extraccion/formas.h"

#include <gtest/gtest.h>

namespace lecturnia::extract {
namespace {

TEST(HastaFormaJuridica, FullCutShortAndSpelledOutForms) {
  struct Caso {
    const char* texto;
    std::optional<std::string> esperado;
  };
  const Caso casos[] = {
      {"ACME SOLUCIONES S.L. CIF: B12345674", "ACME SOLUCIONES S.L. "},
      {"Talleres Ruiz SL", "Talleres Ruiz SL"},
      {"ALIMENTOS DEL SUR SOCIEDAD LIMITADA", "ALIMENTOS DEL SUR SOCIEDAD LIMITADA"},
      {"Hierros Vega Sociedad Anónima, Calle Mayor 3", "Hierros Vega Sociedad Anónima,"},
      // cut short by a narrow ticket: completed when only one form begins so
      {"DISTRIBUCIONES TORQUEMIL S.COO", "DISTRIBUCIONES TORQUEMIL S.COOP."},
      {"Transportes Vidal S.Co", "Transportes Vidal S.Coop."},
      {"ALIMENTOS DEL SUR SOCIEDAD LIMITA", "ALIMENTOS DEL SUR SOCIEDAD LIMITADA"},
      {"PAPELERÍA NORTE S.L.", "PAPELERÍA NORTE S.L."},
      // several forms begin so: kept as printed
      {"SERVICIOS TÉCNICOS SABINAR S.C", "SERVICIOS TÉCNICOS SABINAR S.C"},
      // no form: a word without a dot, a form with nothing before it, a person
      {"CAFETERÍA SC", std::nullopt},
      {"S.COO", std::nullopt},
      {"Laura Méndez Castillo", std::nullopt},
      {"Paseo del Río, 47", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(hastaFormaJuridica(c.texto), c.esperado);
  }
}

}  // namespace
}  // namespace lecturnia::extract
