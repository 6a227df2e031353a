/*
 * Checks the table reader from the bottom up: a row's words are cut into cells, a cell is matched
 * to the header cell above it, and whole pages are read into VAT brackets. Pages are built from
 * text placed at pixel positions, so the x coordinates in the cases decide which column a value
 * falls in. The bracket cases share one loop that lays out the text as rows, reads the tables and
 * compares the first one's brackets as a single string, which checks rates, amounts, surcharges
 * and order together.
 */
#include "extraccion/tablas.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using prueba::Renglon;

TEST(Celdas, WideGapsSeparateCells) {
  // Both texts have y = 100 and so form one row. `auto` copies that row out of the temporary
  // vector; a reference would dangle after this line.
  auto f = prueba::Filas({{"Base imponible", 100, 100}, {"Cuota IVA", 600, 100}}).front();
  auto cs = celdas(f);
  // Must be an ASSERT: with fewer than two cells, the `cs[1]` reads below would run past the end.
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].texto, "Base imponible");
  EXPECT_EQ(cs[0].izq, 100);
  // The text has 14 characters, its space included, at 12 pixels each, so the edge is 268: the end
  // of "imponible", not of the first word.
  EXPECT_EQ(cs[0].der, 100 + 14 * 12);
  // The last cell gets its text and norm only after the loop in `celdas`, since no later gap
  // closes it.
  EXPECT_EQ(cs[1].norm, "cuota iva");
  // Indices count words of the whole row: "Base" and "imponible" are 0 and 1, so the second cell
  // is [2, 4).
  EXPECT_EQ(cs[1].desde, 2u);
  EXPECT_EQ(cs[1].hasta, 4u);
}

// The distance rule applies only when nothing overlaps. 280 to 590 overlaps the headers by 20 and
// 90 pixels, so the second wins. 610 to 680 overlaps none, but its centre is 95 pixels from the
// second header's, within that header's width of 100. For 900 to 950 the distance is 375, too far.
TEST(CeldaEncima, OverlapThenNearestCentre) {
  std::vector<Celda> cab{{.izq = 100, .der = 300}, {.izq = 500, .der = 600}};
  struct Caso {
    int izq, der, esperado;
  } casos[] = {
      {280, 590, 1},  // overlaps both: the larger overlap wins
      {120, 180, 0},
      {610, 680, 1},   // right of the header cell, centre within its width
      {900, 950, -1},  // under nothing
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.izq);
    EXPECT_EQ(celdaEncima(cab, Celda{.izq = c.izq, .der = c.der}), c.esperado);
  }
}

// A table laid out as cells: one Renglon per cell, rows 40 pixels apart.
std::vector<Renglon> tabla(const std::vector<std::vector<std::pair<const char*, int>>>& filas) {
  std::vector<Renglon> rs;
  int y = 500;
  for (const auto& f : filas) {
    for (const auto& [texto, x] : f) rs.push_back({texto, x, y});
    // Moves on only after the row's cells are placed, so they share one y. `leerTabla` stops at a
    // step of more than three row heights, so a larger step here could cut tables short.
    y += 40;
  }
  return rs;
}

// With base 1,00 and quota 0,10, both 9,5% and 10% fit after rounding, so the printed rate has to
// decide. Two rows at 21% merge: 100,00 + 50,00 gives 150,00 and 21,00 + 10,50 gives 31,50. In the
// tight header, "%" is centred at 310, 16 pixels from the "21" cell and 60 from "8,39", so it
// joins the rate column. The article lines give no table because `cabeceraIVA` needs a quota or
// surcharge column.
TEST(TablasIVA, OneBracketPerRateUnderTheHeader) {
  struct Caso {
    const char* nombre;
    std::vector<Renglon> renglones;
    const char* desglose;  // of the first table; "" when there is none
  };
  // A row without amounts, such as "(portes)", is passed over once; two in succession after a
  // bracket would end the table.
  const Caso casos[] = {
      {"dos tipos, valores alineados a la derecha",
       tabla({{{"Tipo IVA", 100}, {"Base imponible", 400}, {"Cuota IVA", 800}},
              {{"10%", 100}, {"166,80", 450}, {"16,68", 830}},
              {{"21%", 100}, {"66,60", 462}, {"13,99", 830}}}),
       "10%: 166,80 → 16,68; 21%: 66,60 → 13,99"},
      {"IGIC con tres tipos",
       tabla({{{"Base", 100}, {"% IGIC", 400}, {"Cuota", 700}},
              {{"100,00", 100}, {"3", 420}, {"3,00", 700}},
              {{"200,00", 100}, {"7", 420}, {"14,00", 700}},
              {{"50,00", 100}, {"15", 420}, {"7,50", 700}}}),
       "3%: 100,00 → 3,00; 7%: 200,00 → 14,00; 15%: 50,00 → 7,50"},
      {"recargo de equivalencia en su columna",
       tabla({{{"Base", 100},
               {"% IVA", 300},
               {"Cuota IVA", 500},
               {"% R.E.", 800},
               {"Cuota R.E.", 1000}},
              {{"500,00", 100}, {"21,00", 300}, {"105,00", 500}, {"5,20", 800}, {"26,00", 1000}}}),
       "21%: 500,00 → 105,00 (+ recargo 26,00)"},
      {"el tipo impreso gana al primero que encaja",
       tabla({{{"Base", 100}, {"Tipo", 300}, {"Cuota", 500}},
              {{"1,00", 100}, {"9,5%", 300}, {"0,10", 500}}}),
       "9.5%: 1,00 → 0,10"},
      {"recargo en columnas abreviadas",
       tabla({{{"Importe base", 100},
               {"% IVA", 300},
               {"Importe IVA", 450},
               {"% Rec.", 650},
               {"R. Equiv.", 800}},
              {{"3.570,75", 100}, {"21 %", 300}, {"749,86", 450}, {"5,2", 650}, {"185,68", 800}},
              {{"266,34", 100}, {"10 %", 300}, {"26,63", 450}, {"1,4", 650}, {"3,73", 800}}}),
       "21%: 3570,75 → 749,86 (+ recargo 185,68); 10%: 266,34 → 26,63 (+ recargo 3,73)"},
      {"una fila de totales cierra la tabla; una fila partida no",
       tabla({{{"Base imponible", 100}, {"% IVA", 400}, {"Cuota IVA", 600}},
              {{"200,00", 100}, {"21%", 400}, {"42,00", 600}},
              {{"(portes)", 100}},
              {{"100,00", 100}, {"10%", 400}, {"10,00", 600}},
              {{"Totales", 100}, {"300,00", 300}, {"52,00", 600}}}),
       "21%: 200,00 → 42,00; 10%: 100,00 → 10,00"},
      {"importe, IVA y total por línea: un tramo por tipo",
       tabla({{{"Importe", 100}, {"IVA", 400}, {"Total", 700}},
              {{"100,00", 100}, {"21,00", 400}, {"121,00", 700}},
              {{"50,00", 100}, {"10,50", 400}, {"60,50", 700}}}),
       "21%: 150,00 → 31,50"},
      {"cabecera apretada: las columnas de la fila de abajo separan sus rótulos",
       tabla({{{"B. Imponible IVA % Importe IVA Total", 100}},
              {{"39,94", 140}, {"21", 270}, {"8,39", 370}, {"48,33", 472}},
              {{"8.711,80", 120}, {"4", 280}, {"348,47", 360}, {"9.060,27", 450}}}),
       "21%: 39,94 → 8,39; 4%: 8711,80 → 348,47"},
      {"cabecera que comparte fila con el bloque de totales",
       tabla({{{"Base imponible", 100},
               {"% IVA", 400},
               {"Cuota IVA", 600},
               {"Base Imp.:", 1300},
               {"€ 7.964,74", 1800}},
              {{"7.035,20", 100},
               {"21", 420},
               {"1.477,39", 600},
               {"Total IVA:", 1300},
               {"€ 1.570,34", 1800}},
              {{"929,54", 100},
               {"10", 420},
               {"92,95", 600},
               {"TOTAL:", 1300},
               {"€ 9.535,08", 1800}}}),
       "21%: 7035,20 → 1477,39; 10%: 929,54 → 92,95"},
      {"dos celdas bajo una cabecera ancha no hacen un importe",
       tabla({{{"Base imponible % IVA", 100}, {"Cuota IVA", 500}, {"R.E. Cuota R.E.", 700}},
              {{"3.496,30", 100}, {"21", 400}, {"734,22", 500}, {"5,2", 700}, {"181,81", 880}}}),
       "21%: 3496,30 → 734,22 (+ recargo 181,81)"},
      {"cabecera apretada que nombra base y recargo pero no deja ver la cuota",
       tabla({{{"Base imponible % IVA Cuota IVA", 94}, {"R.E. Cuota R.E.", 560}},
              {{"3.496,30", 150}, {"21", 292}, {"734,22", 378}, {"5,2", 560}, {"181,81", 680}},
              {{"3.214,92", 150}, {"10", 292}, {"321,49", 378}, {"1,4", 560}, {"45,01", 692}}}),
       "21%: 3496,30 → 734,22 (+ recargo 181,81); 10%: 3214,92 → 321,49 (+ recargo 45,01)"},
      {"la fila de totales cierra la tabla",
       tabla({{{"Base imponible", 100}, {"Cuota IVA", 500}},
              {{"100,00", 100}, {"21,00", 500}},
              {{"Total", 10}, {"100,00", 100}, {"21,00", 500}}}),
       "21%: 100,00 → 21,00"},
      {"líneas de artículos con tipo pero sin cuota: no es cuadro de IVA",
       tabla({{{"Descripción", 100}, {"Cant.", 600}, {"% IVA", 800}, {"Importe", 1000}},
              {{"Aceite 5 L", 100}, {"4", 600}, {"10", 800}, {"130,00", 1000}}}),
       ""},
      {"rótulos en filas sueltas, sin cabecera",
       {{"Base imponible 100,00", 100, 500}, {"IVA 21% 21,00", 100, 540}},
       ""},
  };
  for (const auto& c : casos) {
    // A failed EXPECT lets the loop go on, so the trace tells which case failed.
    SCOPED_TRACE(c.nombre);
    auto ts = tablasIVA(prueba::Filas(c.renglones), prueba::Espanol());
    // The string arm makes the whole expression a `std::string`, so the comparison is by content,
    // and `front()` is reached only when a table exists.
    EXPECT_EQ(ts.empty() ? "" : DesgloseTexto(ts.front().tramos), c.desglose);
  }
}

}  // namespace
}  // namespace lecturnia::extract
