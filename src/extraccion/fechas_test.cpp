/*
 * Checks how dates and invoice numbers are picked out of an invoice page, mostly with tables of
 * cases run in a loop. The small text functions are fed strings directly, while the page-level
 * ones get rows laid out from printed lines with a position and, in some cases, a confidence.
 * Those rows go to the extractor with a dictionary, and the outcome is compared as text,
 * confidence and doubtful flag, or as text alone. Spanish cases cover most of the ground; a second
 * dictionary covers English labels and month names.
 */
#include "extraccion/fechas.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using prueba::Renglon;

// Built on the first call and kept until the program ends, so tables may hold references to it and
// later tests don't build it again.
const Diccionario& en() {
  static const Diccionario d = DiccionarioPara("eng");
  return d;
}

// Both orders of day and month pass as long as one reading works: "12/31/2024" can only be month
// first, while "15/15/24" has no month in either place. The table also pins the year: 1985, 1989
// and 2101 are out of range, and a year of three digits is refused.
TEST(FechaNumPlausible, DayMonthYearOrders) {
  struct Caso {
    const char* texto;
    bool plausible;
  };
  const Caso casos[] = {
      {"31/12/2024", true},  {"2024-12-31", true},  {"12/31/2024", true},  {"01.02.24", true},
      {"31/13/2024", false}, {"15/15/24", false},   {"1/2/202", false},    {"01/02/1985", false},
      {"2024/13/01", false}, {"1989-01-01", false}, {"01/02/2101", false}, {"0/02/2024", false},
      {"1/2", false},        {"a/b/c", false},      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(fechaNumPlausible(c.texto), c.plausible) << c.texto;
}

// Numeric dates come first even when they stand later in the text, so "14 de marzo de 2024 o
// 01/02/2024" gives "01/02/2024" and then the written one. Dates keep their printed form, down to
// the dot of "Sept.". An unknown month such as "foo" or "abc" gives no date, with blanks or with
// hyphens.
TEST(FechasEn, NumericThenMonthNames) {
  struct Caso {
    const char* texto;
    const Diccionario& d;
    std::vector<std::string> fechas;
  };
  const Caso casos[] = {
      {"Fecha: 14 de marzo de 2024", prueba::Espanol(), {"14 de marzo de 2024"}},
      {"14 de marzo de 2024 o 01/02/2024",
       prueba::Espanol(),
       {"01/02/2024", "14 de marzo de 2024"}},
      {"el 15 Sept. 2024", prueba::Espanol(), {"15 Sept. 2024"}},
      {"31/13/2024 y 12 de foo de 2024", prueba::Espanol(), {}},
      {"Date: March 15th, 2024", en(), {"March 15th, 2024"}},
      {"Issued 15 March 2024", en(), {"15 March 2024"}},
      {"Fecha: 07-ene-2026 Vto. 22.feb.26", prueba::Espanol(), {"07-ene-2026", "22.feb.26"}},
      {"Ref. 12-abc-2024", prueba::Espanol(), {}},
      {"Data: 12 d'abril de 2024", prueba::Espanol(), {"12 d'abril de 2024"}},
      {"Data: 3 de març de 2025", prueba::Espanol(), {"3 de març de 2025"}},
      {"Data: 9 de xullo de 2025", prueba::Espanol(), {"9 de xullo de 2025"}},
  };
  for (const auto& c : casos) EXPECT_EQ(fechasEn(c.texto, c.d), c.fechas) << c.texto;
}

// The expected text starts with two blanks: one stands in for the date and the other was already
// there before "12,03". Unlike fechasEn, fechasNumericas keeps "31/13/2024", since it doesn't ask
// whether a date is plausible.
TEST(SinFechas, BlanksNumericDatesOut) {
  EXPECT_EQ(sinFechas("12.03.2024 12,03"), "  12,03");
  EXPECT_EQ(fechasNumericas("del 2024-03-01 al 31/13/2024"),
            (std::vector<std::string>{"2024-03-01", "31/13/2024"}));
}

// A Renglon gives text, left position and height on the page, with an optional confidence as its
// fourth value. An empty Resultado is an expectation too: that date must not be found.
struct CasoFechas {
  const char* nombre;
  std::vector<Renglon> renglones;
  Resultado emision, vencimiento;
};

// Beyond finding dates, these cases pin when a result is doubtful: no label at all, only a
// delivery label, or a confidence of 50. A confidence of 80 still passes as sure. Where the label
// was read at 80 and the date stands in the next row, the result carries 80 and not an average.
TEST(ExtraerFechas, LabelsAndPositions) {
  // Filler rows so that row positions and the page extent are realistic.
  const Renglon pie{"Gracias por su confianza", 100, 2000};
  // The dates split by OCR follow the joining rule of unirFragmentos: "15/03/20" ends in two year
  // digits and "24" brings two more, four in all, so the halves belong together. Likewise a lone
  // "1" before "2/03/2024" makes day 12.
  const CasoFechas casos[] = {
      {"fecha con nombre de mes",
       {{"FACTURA", 100, 100}, {"Fecha: 14 de marzo de 2024", 100, 300}, pie},
       {"14 de marzo de 2024", 95, false},
       {}},
      {"fecha sin rótulo arriba: dudosa",
       {{"14/03/2024", 100, 100}, {"Concepto", 100, 600}, pie},
       {"14/03/2024", 95, true},
       {}},
      {"dos rótulos en una fila",
       {{"Fecha: 01/03/2024 Vencimiento: 31/03/2024", 100, 300}, pie},
       {"01/03/2024", 95, false},
       {"31/03/2024", 95, false}},
      {"vencimiento antes que la fecha",
       {{"Vencimiento: 31/03/2024 Fecha: 01/03/2024", 100, 300}, pie},
       {"01/03/2024", 95, false},
       {"31/03/2024", 95, false}},
      {"fecha de vencimiento sola",
       {{"Fecha de vencimiento 31/03/2024", 100, 300}, pie},
       {},
       {"31/03/2024", 95, false}},
      {"vencimiento con la fecha en la fila siguiente",
       {{"Vencimiento:", 100, 300}, {"31/03/2024", 100, 340}, pie},
       {},
       {"31/03/2024", 95, false}},
      {"fecha con el valor en la fila siguiente",
       {{"Fecha:", 100, 300, 80}, {"12/03/2024", 100, 340}, pie},
       {"12/03/2024", 80, false},
       {}},
      {"día partido por el OCR",
       {{"Fecha: 1 2/03/2024", 100, 300}, pie},
       {"12/03/2024", 95, false},
       {}},
      {"año partido por el OCR",
       {{"Fecha: 15/03/20 24", 100, 300}, pie},
       {"15/03/2024", 95, false},
       {}},
      {"confianza baja",
       {{"Fecha: 01/03/2024 Vencimiento: 31/03/2024", 100, 300, 50}, pie},
       {"01/03/2024", 50, true},
       {"31/03/2024", 50, true}},
      {"la fecha rotulada gana a la de arriba",
       {{"Pedido del 02/01/2024", 100, 100}, {"Fecha factura: 05/01/2024", 100, 300}, pie},
       {"05/01/2024", 95, false},
       {}},
      {"la fecha del pedido pierde ante la de la factura",
       {{"Fecha pedido: 02/01/2024", 100, 100}, {"Fecha: 05/01/2024", 100, 300}, pie},
       {"05/01/2024", 95, false},
       {}},
      {"sólo la fecha de entrega: dudosa",
       {{"Fecha de entrega: 02/01/2024", 100, 100}, pie},
       {"02/01/2024", 95, true},
       {}},
      {"un periodo antes del rótulo de cargo no vence",
       {{"Fecha de emisión: 22/09/2023", 100, 100},
        {"Periodo: 14/08/2023 a 15/09/2023 Fecha de cargo: 22/10/2023", 100, 140},
        pie},
       {"22/09/2023", 95, false},
       {"22/10/2023", 95, false}},
      {"sin fechas", {{"FACTURA", 100, 100}, pie}, {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto filas = prueba::Filas(c.renglones);
    // Calling back() on an empty vector is undefined, so a page without rows gets extent 0.
    auto r = extraerFechas(filas, filas.empty() ? 0 : filas.back().y, prueba::Espanol());
    EXPECT_EQ(r.Emision, c.emision);
    EXPECT_EQ(r.Vencimiento, c.vencimiento);
  }
}

// Here the pairing must follow columns, not reading order or label order: with "Vto." on the left
// and "Fecha factura" on the right, the left date is the due date. The third case has its labels
// in a single cell, so they must be told apart before each can claim its value.
TEST(ExtraerFechas, LabelsAboveTheirValues) {
  const Renglon pie{"Gracias por su confianza", 100, 2000};
  struct Caso {
    const char* nombre;
    std::vector<Renglon> renglones;
    const char *emision, *vencimiento;
  };
  const Caso casos[] = {
      {"fila de rótulos sobre fila de valores",
       {{"Nº factura", 100, 300},
        {"Fecha", 600, 300},
        {"Fecha de vencimiento", 1000, 300},
        {"A-24/1187", 100, 340},
        {"18/06/2024", 600, 340},
        {"18/07/2024", 1000, 340},
        pie},
       "18/06/2024",
       "18/07/2024"},
      {"vencimiento antes que la fecha, con forma de pago",
       {{"Vto.", 100, 300},
        {"Forma de pago", 500, 300},
        {"Fecha factura", 1000, 300},
        {"18/07/2024", 100, 340},
        {"Transferencia 30 días", 500, 340},
        {"18/06/2024", 1000, 340},
        pie},
       "18/06/2024",
       "18/07/2024"},
      {"rótulos juntos en una celda, uno con una letra perdida",
       {{"Nº factura F. factura Fecha de vencimient", 100, 300},
        {"2025/002132 21/11/2025 19/02/2026", 100, 340},
        pie},
       "21/11/2025",
       "19/02/2026"},
      {"rótulo seguido de otras palabras y un importe",
       {{"Fecha: 22/03/2026", 100, 300}, {"Vencimientos: 22.04.2026 996,70 €", 100, 600}, pie},
       "22/03/2026",
       "22.04.2026"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto filas = prueba::Filas(c.renglones);
    // Changes only each row's norm, so the dates are still returned as printed. It must run before
    // extraerFechas: "vencimient" is one letter short of "vencimiento", which unaLetra accepts
    // because the shorter word has at least six letters.
    corregirRotulos(filas, prueba::Espanol());  // as the invoice reader does
    // No check for an empty page is needed, as each case ends with the footer row, which also sets
    // the extent.
    auto r = extraerFechas(filas, filas.back().y, prueba::Espanol());
    EXPECT_EQ(r.Emision, (Resultado{c.emision, 95, false}));
    EXPECT_EQ(r.Vencimiento, (Resultado{c.vencimiento, 95, false}));
  }
}

// A number under its own label in a row of labels is sure, and the order number beside it must
// lose although it comes first. The set-close variant puts the date label first, so taking the
// first value would fail.
TEST(ExtraerNumero, UnderItsLabelInARowOfLabels) {
  auto filas = prueba::Filas({{"Nº Pedido", 100, 300},
                              {"Nº Fra.", 600, 300},
                              {"Fecha", 1000, 300},
                              {"PED-5521", 100, 340},
                              {"2024/0871", 600, 340},
                              {"18/06/2024", 1000, 340}});
  EXPECT_EQ(extraerNumero(filas, prueba::Espanol()), (Resultado{"2024/0871", 95, false}));
  // Labels set close together, each over its own value.
  auto juntas = prueba::Filas({{"F. factura Nº factura Vencimiento", 100, 300},
                               {"21/11/2025 2025/002132 19/02/2026", 100, 340}});
  EXPECT_EQ(extraerNumero(juntas, prueba::Espanol()), (Resultado{"2025/002132", 95, false}));
  // A word OCR handed over with a blank in front is still the number.
  auto ws = prueba::Pagina({{"Nº rectificativa: X", 100, 300}});
  // The "X" only gives the word its place; each round swaps the text and groups the rows anew.
  // agruparFilas drops words that are blank after trimming but leaves others as they are, so the
  // blank and dashes are still there for the extractor to remove.
  for (const char* leido : {" AB-2026/1715", " —AB-2026/1715", ".–—AB-2026/1715"}) {
    ws.back().Text = leido;
    EXPECT_EQ(extraerNumero(agruparFilas(ws), prueba::Espanol()).Valor, "AB-2026/1715") << leido;
  }
  // What OCR glued to its label is still the number.
  EXPECT_EQ(extraerNumero(prueba::Filas({{"Nº:F-0093", 100, 300}}), prueba::Espanol()).Valor,
            "F-0093");
}

// The series "F" is put before the number with no separator between them. The customer number
// "4711" must not be taken, though it is the first value in the row.
TEST(ExtraerNumero, SeriesInItsOwnCellJoinedToTheNumber) {
  auto filas = prueba::Filas({{"Nº cliente", 100, 300},
                              {"Serie", 500, 300},
                              {"Número", 800, 300},
                              {"4711", 100, 340},
                              {"F", 500, 340},
                              {"2024-0153", 800, 340}});
  EXPECT_EQ(extraerNumero(filas, prueba::Espanol()).Valor, "F2024-0153");
}

// Day comes before month, so "12/03/2024" gives 2024 * 10000 + 3 * 100 + 12 = 20240312, and a year
// of two digits lands in the 2000s. An impossible month, a missing day and an empty text all give
// 0.
TEST(DiaDe, DatesAsTheyArePrinted) {
  struct Caso {
    const char* fecha;
    int dia;
  } casos[] = {
      {"12/03/2024", 20240312},   {"12-03-24", 20240312},
      {"2024-03-12", 20240312},   {"12 de marzo de 2024", 20240312},
      {"5 sept. 2024", 20240905}, {"31/13/2024", 0},
      {"marzo 2024", 0},          {"", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fecha);
    EXPECT_EQ(diaDe(c.fecha, prueba::Espanol()), c.dia);
  }
}

// The results keep the printed wording, month first or day first; turning them into a comparable
// number is left to diaDe.
TEST(ExtraerFechas, EnglishLabels) {
  auto filas = prueba::Filas({{"Invoice date: 15 March 2024", 100, 300},
                              {"Due date: April 14, 2024", 100, 360},
                              {"Thank you", 100, 2000}});
  auto r = extraerFechas(filas, filas.back().y, en());
  EXPECT_EQ(r.Emision.Valor, "15 March 2024");
  EXPECT_EQ(r.Vencimiento.Valor, "April 14, 2024");
}

// Judges a token on its own, without its label. That is why "28001" is refused here as a postal
// code, while extraerNumero accepts "04698" right after an invoice label.
TEST(TokenNumeroValido, OnlyPlausibleInvoiceNumbers) {
  struct Caso {
    const char* texto;
    bool valido;
  };
  const Caso casos[] = {
      {"FA-2024/0012", true},
      {"(F-0093)", true},
      {"2024/037", true},
      {"A-1", true},
      {"FA_01", true},
      {"28001", false},
      {"B12345678", false},
      {"12345678Z", false},
      {"X1234567L", false},
      {"12,50", false},
      {"12/03/2024", false},
      {"FA-12/03/2024", false},
      {"AB", false},
      {"ABC", false},
      {"-123", false},
      {"", false},
      // An identifier with its separators is not a number; a number that only
      // cleans into one is.
      {"B-12813861", false},
      {"12.345.678-Z", false},
      {"H24-07-1532", true},
      // A dot between digits belongs to the number; a thousands mark, an
      // amount or a label's abbreviation does not.
      {"2025.1395", true},
      {"1.234", false},
      {"Fra.123", false},
      {"12.40", false},
  };
  for (const auto& c : casos) EXPECT_EQ(tokenNumeroValido(c.texto), c.valido) << c.texto;
}

// Letters together with separators earn 30 and either one alone 20. Bare digits depend on length,
// from 8 for eight digits down to -15 for three, so changing one value shifts which candidate wins
// in elegirNumero.
TEST(FormaNumero, LettersSeparatorsAndLength) {
  struct Caso {
    const char* texto;
    int puntos;
  };
  const Caso casos[] = {
      {"FA-2024/0012", 30}, {"FA2024", 20}, {"2024/037", 20}, {"12345678", 8}, {"1234567", 6},
      {"123456", 6},        {"12345", 0},   {"1234", 0},      {"123", -15},
  };
  for (const auto& c : casos) EXPECT_EQ(formaNumero(c.texto), c.puntos) << c.texto;
}

// The winner is doubtful when the next text is close: a lead of 5 is too small, one of 8 is
// enough. For a repeated text the best score counts and brings its own confidence, so "A" wins
// with 40 points and confidence 70, not 90, and is doubtful because "B" has 35. Equal scores go to
// the text that sorts first.
TEST(ElegirNumero, MergesAndFlagsCloseRunnersUp) {
  struct Caso {
    const char* nombre;
    std::vector<candNum> cands;
    Resultado esperado;
  };
  const Caso casos[] = {
      {"sin candidatos", {}, {}},
      {"ventaja de 5: dudoso", {{"A", 90, 40, false}, {"B", 80, 35, false}}, {"A", 90, true}},
      {"ventaja de 8: seguro", {{"A", 90, 40, false}, {"B", 80, 32, false}}, {"A", 90, false}},
      {"mismo texto: cuenta el mejor",
       {{"A", 90, 20, false}, {"B", 80, 35, false}, {"A", 70, 40, false}},
       {"A", 70, true}},
      {"empate: orden de texto", {{"B", 80, 40, false}, {"A", 90, 40, false}}, {"A", 90, true}},
      {"dudoso por sí mismo", {{"A", 50, 40, true}}, {"A", 50, true}},
  };
  for (const auto& c : casos) EXPECT_EQ(elegirNumero(c.cands), c.esperado) << c.nombre;
}

struct CasoNumero {
  const char* nombre;
  std::vector<Renglon> renglones;
  Resultado esperado;
};

// Each trap pairs a tempting number with a reason to refuse it or rank it lower: an order or
// customer label, a unit after it, another invoice's label, or too much distance. A number alone
// in the row below its label is taken but doubtful, unlike one under a full row of labels.
TEST(ExtraerNumero, LabelsShapesAndTraps) {
  const CasoNumero casos[] = {
      {"rótulo y número en la misma fila",
       {{"Factura nº: FA-2024/0012", 100, 100}},
       {"FA-2024/0012", 95, false}},
      {"número de pedido: no es el de la factura", {{"Nº pedido 7788", 100, 100}}, {}},
      {"pedido y factura en la misma fila",
       {{"Pedido: 4500123 Factura: F-0093", 100, 100}},
       {"F-0093", 95, false}},
      {"cantidad con unidades", {{"Factura 350 kWh", 100, 100}}, {}},
      {"número en la fila siguiente: dudoso",
       {{"Nº de factura", 100, 100}, {"F-0093", 100, 140}},
       {"F-0093", 95, true}},
      {"fila siguiente demasiado a la derecha",
       {{"Nº de factura", 100, 100}, {"F-0093", 900, 140}},
       {}},
      {"rótulo de otra factura pierde",
       {{"Rectifica la factura nº R-2023/15", 100, 100}, {"Número: 2024/037", 100, 400}},
       {"2024/037", 95, false}},
      {"cinco cifras junto a su rótulo: número, no código postal",
       {{"Fra. nº: 04698", 100, 100}},
       {"04698", 95, false}},
      {"«nº» leído «n2» por el OCR", {{"Fra. n2: 04698", 100, 100}}, {"04698", 95, false}},
      {"fila de rótulos con las rayas de su tabla leídas «|»",
       {{"N?2 factura | F. factura Vto.", 100, 100}, {"A25-03576| 08/11/25 | 08/11/25", 100, 140}},
       {"A25-03576", 95, false}},
      {"«Nº» leído «N?2» por el OCR", {{"N?2: 225-00603", 100, 100}}, {"225-00603", 95, false}},
      {"una mota de tinta entre el rótulo y sus cinco cifras",
       {{"Nº de factura: . 01478", 100, 100}},
       {"01478", 95, false}},
      {"una raya leída delante del número",
       {{"Factura núm.: —2-2025/1616", 100, 100}},
       {"2-2025/1616", 95, false}},
      {"cinco cifras lejos del rótulo: código postal",
       {{"Factura de Calle Mayor 5 28001 Madrid", 100, 100}},
       {}},
      {"número con un punto entre cifras, entero",
       {{"Factura nº: 2025.1395", 100, 100}},
       {"2025.1395", 95, false}},
      {"número de cliente antes de la factura",
       {{"Cliente nº 4711", 100, 100}, {"Factura número: A-24/1187", 100, 300}},
       {"A-24/1187", 95, false}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(extraerNumero(prueba::Filas(c.renglones), prueba::Espanol()), c.esperado);
  }
}

TEST(CandidatosNumero, ScoreOfLabelShapeAndAdjacency) {
  auto cs =
      candidatosNumero(prueba::Filas({{"Factura nº: FA-2024/0012", 100, 100}}), prueba::Espanol());
  // Starts below any score expected here, since a shape alone can be negative. With no candidates
  // the loop checks nothing, but this value then makes the final comparison with 53 fail.
  double mejor = -1000;
  for (const auto& c : cs) {
    EXPECT_EQ(c.txt, "FA-2024/0012");
    mejor = std::max(mejor, c.puntos);
  }
  // "nº" (weight 0) + shape 30 + right after the label 8 + first row 5.
  EXPECT_NEAR(mejor, 10 + 30 + 8 + 5, 1e-9);
}

}  // namespace
}  // namespace lecturnia::extract
