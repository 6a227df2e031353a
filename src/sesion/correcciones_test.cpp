/*
 * Checks how the user's corrections are laid over the values read from a document, and when the
 * invoice arithmetic is worked out again. A table test starts each case from the same reading,
 * applies the case's corrections with Aplicar and compares just the fields the case names. A
 * second test checks how Contar adds up corrections across documents.
 */
#include "sesion/correcciones.h"

#include <gtest/gtest.h>

namespace lecturnia::correcciones {
namespace {

using extract::Resultado;

// An invoice read with a total only: base and VAT missing, nothing checked.
perfil::Valores SoloTotal() {
  // Each value is text, confidence and doubtful flag. "Desglose IVA" is left out on purpose of
  // this reading, so a case that expects it shows that the recheck created it.
  return {{"Total", {"121,00", 90, false}},
          {"Base imponible", {"", 0, false}},
          {"IVA", {"", 0, false}},
          {"Emisor", {"Ferretería Sol", 80, false}},
          {"Comprobación", {"Sin comprobar", 0, true}}};
}

TEST(Correcciones, LoDelUsuarioGanaYLaComprobacionSigue) {
  struct Caso {
    const char* nombre;
    PorCampo corregidos;
    bool factura;
    std::map<std::string, Resultado> esperados;  // the fields looked at
  };
  // With the total read as 121,00, a base of 100,00 and VAT of 21,00 add up, while 100,00 and
  // 30,00 make 130,00 and do not. The thousands case replaces the total too: 1.000 + 210 =
  // 1.210,00.
  const std::vector<Caso> casos = {
      {"sin correcciones nada cambia",
       {},
       true,
       {{"Total", {"121,00", 90, false}}, {"Comprobación", {"Sin comprobar", 0, true}}}},
      {"base e IVA que faltaban cuadran con el total",
       {{"Base imponible", "100,00"}, {"IVA", "21,00"}},
       true,
       {{"Base imponible", {"100,00", 100, false}},
        {"IVA", {"21,00", 100, false}},
        {"Desglose IVA", {"21%: 100,00 → 21,00", 90, false}},
        {"Comprobación", {"Cuadra", 100, false}}}},
      {"escritos como los teclea una persona",
       {{"Base imponible", "100 €"}, {"IVA", "21"}},
       true,
       {{"Comprobación", {"Cuadra", 100, false}}}},
      {"miles sin decimales",
       {{"Base imponible", "1.000"}, {"IVA", "210"}, {"Total", "1.210,00"}},
       true,
       {{"Comprobación", {"Cuadra", 100, false}}}},
      {"importes que no cuadran",
       {{"Base imponible", "100,00"}, {"IVA", "30,00"}},
       true,
       {{"Base imponible", {"100,00", 100, false}},
        {"Comprobación", {"No cuadra: revisar", 0, true}}}},
      {"una base sin IVA deja sin comprobar",
       {{"Base imponible", "100,00"}},
       true,
       {{"IVA", {"", 0, false}}, {"Comprobación", {"Sin comprobar", 0, true}}}},
      {"un importe ilegible deja sin comprobar",
       {{"Base imponible", "cien"}, {"IVA", "21,00"}},
       true,
       {{"Comprobación", {"Sin comprobar", 0, true}}}},
      {"total vaciado",
       {{"Total", ""}, {"Base imponible", "100,00"}, {"IVA", "21,00"}},
       true,
       {{"Total", {"", 100, false}}, {"Comprobación", {"Sin total", 0, true}}}},
      {"el veredicto nunca es del usuario",
       {{"Comprobación", "Cuadra"}},
       true,
       {{"Comprobación", {"Sin comprobar", 0, true}}}},
      {"otro campo no rehace la comprobación",
       {{"Emisor", "Ferretería Luna"}},
       true,
       {{"Emisor", {"Ferretería Luna", 100, false}}, {"Comprobación", {"Sin comprobar", 0, true}}}},
      {"fuera de facturas no se comprueba nada",
       {{"Base imponible", "100,00"}, {"IVA", "21,00"}},
       false,
       {{"IVA", {"21,00", 100, false}}, {"Comprobación", {"Sin comprobar", 0, true}}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto v = Aplicar(SoloTotal(), c.corregidos, c.factura);
    for (const auto& [campo, esperado] : c.esperados) {
      SCOPED_TRACE(campo);
      // Indexing adds an empty entry for a field that is missing, so an absent field shows up as a
      // failed comparison and not as an exception.
      EXPECT_EQ(v[campo], esperado);
    }
  }
}

TEST(Correcciones, Contar) {
  EXPECT_EQ(Contar({}), 0);
  // The cleared IVA counts as a correction although its value is empty: 2 for "/a" and 1 for "/b"
  // make 3.
  EXPECT_EQ(Contar({{"/a", {{"Total", "1,00"}, {"IVA", ""}}}, {"/b", {{"Fecha", "01/01/2026"}}}}),
            3);
}

}  // namespace
}  // namespace lecturnia::correcciones
