#include "extraccion/zona.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using prueba::Renglon;

TEST(ValidarZona, SmallestSubsetAndZoneLimit) {
  auto filas = prueba::Filas({{"Base imponible 60,00 100,00", 100, 500},
                              {"IVA 21% 21,00", 100, 540},
                              {"Portes 61,00", 100, 580},
                              {"Total 121,00", 100, 620}});
  auto z = validarZona(filas, 3, 121, prueba::Espanol());
  ASSERT_TRUE(z.has_value());
  // {60, 61} sums too, but is not labelled; {100, 21} is found first.
  EXPECT_TRUE(z->etiquetado);
  EXPECT_EQ(z->base.texto, "100,00");
  EXPECT_EQ(z->iva.texto, "21,00");

  // The zone stops above a gap of more than three row heights.
  auto lejos = prueba::Filas({{"Base imponible 100,00", 100, 100},
                              {"IVA 21% 21,00", 100, 140},
                              {"Total 121,00", 100, 300}});
  EXPECT_FALSE(validarZona(lejos, 2, 121, prueba::Espanol()).has_value());
  EXPECT_FALSE(validarZona(lejos, 7, 121, prueba::Espanol()).has_value());
}

TEST(ValidarZona, CollectsTheRowsNearestTheTotalFirst) {
  // A long table of lines right above the totals block: the block's amounts
  // are collected before the cap of sixteen is reached, the lines' are not.
  for (int relleno : {7, 12}) {
    SCOPED_TRACE(relleno);
    std::vector<Renglon> rs;
    int y = 100;
    for (int i = 0; i < relleno; ++i, y += 40) rs.push_back({"Portes 1,00 1,00", 100, y});
    rs.push_back({"Base imponible 100,00", 100, y});
    rs.push_back({"IVA 21% 21,00", 100, y + 40});
    rs.push_back({"Total 121,00", 100, y + 80});
    auto filas = prueba::Filas(rs);
    auto z = validarZona(filas, static_cast<int>(filas.size()) - 1, 121, prueba::Espanol());
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(z->base.texto, "100,00");
  }
  // Sixteen unlabelled amounts next to the total leave the far base out.
  auto filas = prueba::Filas({{"Base imponible 100,00", 100, 100},
                              {"IVA 21% 21,00", 100, 140},
                              {"Portes 1,00 1,00 1,00 1,00 1,00 1,00 1,00 1,00", 100, 180},
                              {"Portes 1,00 1,00 1,00 1,00 1,00 1,00 1,00 1,00", 100, 220},
                              {"Total 121,00", 100, 260}});
  EXPECT_FALSE(validarZona(filas, 4, 121, prueba::Espanol()).has_value());
}

}  // namespace
}  // namespace lecturnia::extract
