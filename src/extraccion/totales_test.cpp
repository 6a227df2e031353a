/*
 * Checks the reading of an invoice's money from single strings up to whole pages. The small tests
 * fix how text becomes signed amounts, how amounts are written back with a comma, and how cents
 * are grouped into tax brackets. The page tests pass rows of text with their positions to
 * extraerTotal through comprobar, which compares total, base, VAT, verdicts and brackets with a
 * table entry. Brackets are compared as the text DesgloseTexto writes, so a change to that format
 * shows up in the page tests and the bracket-building test as well. No test prepares anything for
 * another.
 */
#include "extraccion/totales.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using prueba::Renglon;

// Signs are the delicate part. A dash is a minus when it opens the text, follows a blank, a
// parenthesis, a colon or the euro sign, or trails the amount. After a letter or a digit it is
// not, so "REF-5,00" gives 5, and "10,00-20,00" gives 10 and 20 rather than 10 and -20.
TEST(ImportesEn, AmountsSignsAndDates) {
  struct Caso {
    const char* texto;
    // In reading order, with the digits and separators as written and only the sign normalised:
    // the Unicode minus and the trailing dash both come back as a leading "-". Empty when no
    // number qualifies, as with the percentages in "IVA 21% 5,2%".
    std::vector<importe> esperado;
  };
  // A number without decimals is taken when a currency stands beside it: "1.234" gives nothing,
  // "Total 1.234 €" gives 1234 with the point read as a thousands mark. With both marks present
  // the last one is the decimal mark, so "1,234.56" and "1.234,56" are equal in value. A blank can
  // group thousands, as in "1 234,56", yet "100,00 21,00" stays two amounts.
  const Caso casos[] = {
      {"Total 100,00 21,00 121,00", {{"100,00", 100}, {"21,00", 21}, {"121,00", 121}}},
      {"12.03.2024 12,03", {{"12,03", 12.03}}},  // the date's numbers are no amount
      {"-5,00", {{"-5,00", -5}}},
      {"(-5,00)", {{"-5,00", -5}}},
      {"€ -5,00", {{"-5,00", -5}}},
      {"€-5,00", {{"-5,00", -5}}},
      {"\u22125,00", {{"-5,00", -5}}},                     // the minus sign
      {"REF-5,00", {{"5,00", 5}}},                         // a dash inside a reference
      {"TOTAL 1.234,56- EUR", {{"-1.234,56", -1234.56}}},  // the sign printed after
      {"10,00-20,00", {{"10,00", 10}, {"20,00", 20}}},     // a range, no sign
      {"1.234", {}},                                       // no decimals
      {"Total 1.234 €", {{"1.234", 1234}}},                // whole euros beside the currency
      {"Total 250 EUR", {{"250", 250}}},
      {"Precio 12.40", {{"12.40", 12.4}}},  // a decimal point
      {"1.234,56 1,234.56", {{"1.234,56", 1234.56}, {"1,234.56", 1234.56}}},
      {"Importe 1 234,56", {{"1 234,56", 1234.56}}},
      {"TOTAL:302,50€", {{"302,50", 302.5}}},
      {"FACTURA:-1.556,25 EUR", {{"-1.556,25", -1556.25}}},  // no blank after the colon
      {"IVA 21% 5,2%", {}},
      {"", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto r = importesEn(c.texto);
    // Must stop here on a mismatch: the loop below indexes both lists by r's size and could run
    // past the end of the expected one. ASSERT leaves the whole test, so the cases after a wrong
    // count are not run.
    ASSERT_EQ(r.size(), c.esperado.size());
    for (size_t i = 0; i < r.size(); ++i) {
      // Text and value are compared one by one because importe's own == would also compare the
      // boxes and ask for identical doubles.
      EXPECT_EQ(r[i].texto, c.esperado[i].texto);
      EXPECT_NEAR(r[i].valor, c.esperado[i].valor, 1e-9);
    }
  }
}

// Here the whole string has to be one amount. One decimal is enough ("12,5"), but a decimal mark
// is required, so "1234" is refused. Outer blanks are ignored, and a doubled dash is one minus
// sign, not a double negation: "--5,00" is -5.
TEST(ParseImporte, SeparatorsAndSign) {
  struct Caso {
    const char* texto;
    // nullopt stands for a refusal, which keeps unreadable text apart from an amount of zero.
    std::optional<double> valor;
  };
  // The upper limit protects later sums. 99999999999,99 is 9999999999999 cents, about 10^13, while
  // int64_t reaches about 9.2 x 10^18, so more than 900,000 such amounts can be added without
  // overflow. Raising the limit shrinks that margin.
  const Caso casos[] = {
      {"1.234,56", 1234.56},
      {"1,234.56", 1234.56},
      {" 1 234,56 ", 1234.56},
      {"-5,00", -5},
      {"--5,00", -5},
      {"\u22121.000,10", -1000.1},
      {"12,5", 12.5},
      {"1234", std::nullopt},
      {"abc,de", std::nullopt},
      {"", std::nullopt},
      {"-,", std::nullopt},
      {"99999999999,99", 99999999999.99},  // the largest amount held in cents
      {"100000000000,00", std::nullopt},   // beyond it, sums of cents could overflow
      {"12345678901234567890123,45", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto v = parseImporte(c.texto);
    // Once both sides agree on having a value, testing v alone is enough to dereference both.
    ASSERT_EQ(v.has_value(), c.valor.has_value());
    if (v) {
      // For everyday amounts 1e-9 only absorbs rounding. At 99999999999.99 neighbouring doubles
      // lie about 0.000015 apart, so there it demands the very same double.
      EXPECT_NEAR(*v, *c.valor, 1e-9);
    }
  }
}

TEST(Cuadra, ToleranceGrowsWithTheTotal) {
  EXPECT_TRUE(cuadra(100, 21, 121));
  // The limit here is 0.02 + 0.001 x 0.02 = 0.02002, so two cents pass; for 0.03 it is 0.02003,
  // and three cents do not.
  EXPECT_TRUE(cuadra(0, 0, 0.02));
  EXPECT_FALSE(cuadra(0, 0, 0.03));
  // The difference, 1.02, equals the limit of 0.02 + 0.001 x 1000. Being right on the edge, this
  // case is sensitive to the order of the floating-point operations and to "<=" turning into "<".
  EXPECT_TRUE(cuadra(0, 998.98, 1000));  // 1.02 allowed on 1000
  EXPECT_FALSE(cuadra(0, 998.97, 1000));
  // Credit notes need the absolute value of the total in the limit: with the sign kept it would be
  // 0.02 - 0.121, a negative number, and even an exact sum would fail.
  EXPECT_TRUE(cuadra(-100, -21, -121));
  // The difference is zero, yet the answer is no: amounts of this size are refused instead of
  // compared.
  EXPECT_FALSE(cuadra(1e300, 0, 1e300));
}

TEST(Coma, TwoDecimalsWithComma) {
  EXPECT_EQ(coma(1234.5), "1234,50");
  EXPECT_EQ(coma(-3), "-3,00");
  EXPECT_EQ(coma(0), "0,00");
  // The third decimal is rounded, not cut (,126 becomes ,13), and the millions get no separators.
  EXPECT_EQ(coma(1000000.126), "1000000,13");
}

// The rate has three spellings: the number when TipoValido is set, "varios" for a mixture and "?"
// for a rate that is not known. A valid 0 prints as "0%", so an exempt bracket never looks like an
// unknown one.
TEST(DesgloseTexto, OneItemPerBracket) {
  Tramo t21{.Base = 100, .Cuota = 21, .Tipo = 21, .TipoValido = true};
  Tramo t10{.Base = 50, .Cuota = 5, .Recargo = 0.7, .Tipo = 10, .TipoValido = true};
  Tramo igic{.Base = 200, .Cuota = 19, .Tipo = 9.5, .TipoValido = true};
  Tramo exento{.Base = 80, .Cuota = 0, .Tipo = 0, .TipoValido = true};
  Tramo mezcla{.Base = 200, .Cuota = 30, .Mezcla = true};
  Tramo desconocido{.Base = 100, .Cuota = 12};
  EXPECT_EQ(DesgloseTexto({t21, t10}), "21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)");
  // The rate keeps a decimal point (9.5%) while the amounts use a comma. Whole rates print without
  // decimals.
  EXPECT_EQ(DesgloseTexto({igic, exento}), "9.5%: 200,00 → 19,00; 0%: 80,00 → 0,00");
  EXPECT_EQ(DesgloseTexto({mezcla}), "varios%: 200,00 → 30,00");
  EXPECT_EQ(DesgloseTexto({desconocido}), "?%: 100,00 → 12,00");
  // No brackets give an empty text; the page tests rely on this when they expect no breakdown.
  EXPECT_EQ(DesgloseTexto({}), "");
}

// One bad bracket is enough to fail the whole list. A mixture has no single rate to look up, so
// its overall percentage is judged against a range instead.
TEST(TipoCoherente, KnownRatesAndPlausibleMixes) {
  struct Caso {
    const char* nombre;
    std::vector<Tramo> tramos;
    bool coherente;
  };
  Tramo valido{.Base = 100, .Cuota = 21, .Tipo = 21, .TipoValido = true};
  // A mixture's percentage includes the surcharge: (25 + 5) / 200 = 15%. The cases bracket both
  // ends of the range, 26.3% in and 26.4% out, 0.4% in and 0.3% out. A tax of 0.01 on 100 is near
  // enough to none to pass although it is below the lower end. With a base of 0 there is no
  // percentage to form, and the answer is no.
  const Caso casos[] = {
      {"sin tramos", {}, false},
      {"tipo conocido", {valido}, true},
      {"tipo desconocido", {valido, {.Base = 100, .Cuota = 12}}, false},
      {"mezcla sin impuesto", {{.Base = 100, .Cuota = 0.01, .Mezcla = true}}, true},
      {"mezcla 15%", {{.Base = 200, .Cuota = 25, .Recargo = 5, .Mezcla = true}}, true},
      {"mezcla 26,3%", {{.Base = 100, .Cuota = 26.3, .Mezcla = true}}, true},
      {"mezcla 26,4%", {{.Base = 100, .Cuota = 26.4, .Mezcla = true}}, false},
      {"mezcla 0,4%", {{.Base = 1000, .Cuota = 4, .Mezcla = true}}, true},
      {"mezcla 0,3%", {{.Base = 1000, .Cuota = 3, .Mezcla = true}}, false},
      {"mezcla sin base", {{.Base = 0, .Cuota = 3, .Mezcla = true}}, false},
  };
  for (const auto& c : casos) EXPECT_EQ(tipoCoherente(c.tramos), c.coherente) << c.nombre;
}

// All inputs are in cents. The two sums are passed beside the lists because a single bracket,
// plain or mixed, is built from them when the amounts can't be paired one to one.
TEST(ArmarTramos, PairsByRateAndPlacesSurcharges) {
  struct Caso {
    const char* nombre;
    std::vector<int64_t> bases, ivas, recargos;
    // The tax sum includes the surcharges: VAT of 2100 and 500 with a surcharge of 70 makes 2670.
    int64_t sumaBase, sumaImpuesto;
    // When true, the tax sits among the bases because no VAT label told it apart: {10000, 2100}
    // with sums 10000 and 2100 has to become one 21% bracket, not two bases.
    bool sinEtiquetaIVA;
    const char* desglose;
  };
  // Pairing goes by rate first: 2100 fits 10000 at 21% and 500 fits 5000 at 10%, whatever their
  // order. If one amount fits no known rate, as 1200 on 10000, all are paired by position. A
  // surcharge of 70 is 1.4% of 5000 and so joins the 10% bracket; one that fits nowhere goes to
  // the first. With unequal counts the sums decide: 4200 / 20000 is 21%, a single bracket, but
  // 2600 / 15000 is about 17.3%, a mixture.
  const Caso casos[] = {
      {"sin rótulo de IVA", {10000, 2100}, {}, {}, 10000, 2100, true, "21%: 100,00 → 21,00"},
      {"emparejado por tipo",
       {10000, 5000},
       {500, 2100},
       {},
       15000,
       2600,
       false,
       "21%: 100,00 → 21,00; 10%: 50,00 → 5,00"},
      {"por posición si alguno no encaja",
       {10000, 5000},
       {1200, 500},
       {},
       15000,
       1700,
       false,
       "?%: 100,00 → 12,00; 10%: 50,00 → 5,00"},
      {"recargo al tramo cuyo tipo encaja",
       {10000, 5000},
       {2100, 500},
       {70},
       15000,
       2670,
       false,
       "21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)"},
      {"recargo que no encaja va al primero",
       {10000},
       {2100},
       {100},
       10000,
       2200,
       false,
       "21%: 100,00 → 21,00 (+ recargo 1,00)"},
      {"cuentas distintas: un tramo con tipo",
       {10000, 10000},
       {4200},
       {},
       20000,
       4200,
       false,
       "21%: 200,00 → 42,00"},
      {"cuentas distintas: mezcla",
       {10000, 5000},
       {2600},
       {},
       15000,
       2600,
       false,
       "varios%: 150,00 → 26,00"},
      {"solo recargo, sin base: mezcla",
       {},
       {},
       {450},
       0,
       450,
       false,
       "varios%: 0,00 → 0,00 (+ recargo 4,50)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Compared as text, this covers the order of the brackets, their rates and the surcharge
    // placement at once. The output follows the order of the bases, not of the VAT amounts.
    EXPECT_EQ(DesgloseTexto(armarTramos(c.bases, c.ivas, c.recargos, c.sumaBase, c.sumaImpuesto,
                                        c.sinEtiquetaIVA)),
              c.desglose);
  }
}

// A page read by the totals reader, compared field by field.
struct CasoTotal {
  const char* nombre;
  // Each entry is a text with its x and y, y growing down the page, and optionally a confidence.
  // Texts with the same or nearly the same y belong to one row, which is how the table layouts are
  // built.
  std::vector<Renglon> renglones;
  // Each holds the text of the amount, its confidence and whether it is doubtful. An empty {}
  // expects that nothing was read.
  Resultado total, base, iva;
  // Read the first two together: false and false means there was nothing to check against, true
  // and false that the check was made and failed. The third is about the rate alone.
  bool comprobado, cuadra, tipoInvalido;
  const char* desglose;
};

// Uses EXPECT throughout, so a failing page reports all its differences in one run, under the name
// of the case.
void comprobar(const CasoTotal& c, const Diccionario& d) {
  SCOPED_TRACE(c.nombre);
  auto r = extraerTotal(prueba::Filas(c.renglones), d);
  // The text must match exactly, separators included. "5.419,25" is an amount as printed,
  // "5419,25" one written anew from cents, so the expected spelling also fixes which of the two is
  // returned.
  EXPECT_EQ(r.Total.Valor, c.total.Valor);
  EXPECT_NEAR(r.Total.Confianza, c.total.Confianza, 1e-9);
  EXPECT_EQ(r.Total.Dudoso, c.total.Dudoso);
  // Base and VAT are compared by text only; the confidence and doubt given for them in the tables
  // do not affect the outcome.
  EXPECT_EQ(r.Base.Valor, c.base.Valor);
  EXPECT_EQ(r.IVA.Valor, c.iva.Valor);
  EXPECT_EQ(r.Comprobado, c.comprobado);
  EXPECT_EQ(r.Cuadra, c.cuadra);
  EXPECT_EQ(r.TipoInvalido, c.tipoInvalido);
  EXPECT_EQ(DesgloseTexto(r.Tramos), c.desglose);
}

// Adding up is not enough to be accepted. In the first case 5419,25 + 888,83 is exactly 6308,08,
// but 652,40 is not 21% of 3054,95 (that is 641,54), so the check fails. The mixture's 16.4% is
// still plausible, hence no invalid rate. With a base of 100 and VAT of 12 the sum is right too,
// but 12% is no Spanish rate: the total becomes doubtful and the rate is marked invalid.
TEST(ExtraerTotal, SpanishInvoices) {
  // Withholding is subtracted whichever sign it is printed with: 1650,00 + 346,50 - 247,50 =
  // 1749,00. On a credit note it works towards zero, -100 - 21 + 19 = -102, for both "-19,00" and
  // "19,00". When a total is printed before the withholding and another after it, the later one
  // must add up: 22,04 + 4,63 matches the 26,67 above, but less 3,31 it gives 23,36, not the 33,36
  // to be paid.
  const CasoTotal casos[] = {
      {"cuotas por tipo que no son su tipo de las bases: no cuadra",
       {{"Base imponible al 21 % 3.054,95 €", 100, 460},
        {"Base imponible al 10 % 2.364,30 €", 100, 500},
        {"Base imponible 5.419,25 €", 100, 540},
        {"IVA 21 % 652,40 €", 100, 580},
        {"IVA 10 % 236,43 €", 100, 620},
        {"TOTAL FACTURA 6.308,08 €", 100, 660}},
       {"6.308,08", 95, true},
       {"5419,25", 95, false},
       {"888,83", 95, false},
       true,
       false,
       false,
       "varios%: 5419,25 → 888,83"},
      {"la base impresa en la fila del IVA",
       {{"Importe total energía 34,76 €", 100, 500},
        {"IVA 21 % s/ 34,76 7,30 €", 100, 540},
        {"TOTAL IMPORTE FACTURA 42,06 €", 100, 580}},
       {"42,06", 95, false},
       {"34,76", 95, false},
       {"7,30", 95, false},
       true,
       true,
       false,
       "21%: 34,76 → 7,30"},
      {"la suma antes del IVA no es el total de una factura que no cuadra",
       {{"Importe total energía 71,29 €", 100, 500},
        {"IVA 21 % s/ 71,29 14,97 €", 100, 540},
        {"TOTAL IMPORTE FACTURA 83,35 €", 100, 580}},
       {"83,35", 95, true},
       {"71,29", 95, false},
       {"14,97", 95, false},
       true,
       false,
       false,
       "21%: 71,29 → 14,97"},
      {"bases e IVA rotulados que concuerdan entre sí y no hacen el total",
       {{"Base imponible al 21 % 2.063,16 €", 100, 500},
        {"Base imponible al 10 % 565,35 €", 100, 540},
        {"Base imponible 2.628,51 €", 100, 580},
        {"IVA 21 % 433,26 €", 100, 620},
        {"IVA 10 % 56,54 €", 100, 660},
        {"TOTAL FACTURA 3.108,26 €", 100, 700}},
       {"3.108,26", 95, true},
       {"2628,51", 95, true},
       {"489,80", 95, true},
       true,
       false,
       false,
       "21%: 2063,16 → 433,26; 10%: 565,35 → 56,54"},
      {"líneas que suman casi el total no ganan a la base y el IVA rotulados",
       {{"Saco de cemento 25 kg       1     145,92     21      145,92", 100, 380},
        {"Pizarra blanca 90x60        5     113,07     10      565,35", 100, 410},
        {"Paquete folios A4 500 h.    6     319,54     21    1.917,24", 100, 440},
        {"Base imponible al 21 % 2.063,16 €", 100, 500},
        {"Base imponible al 10 % 565,35 €", 100, 540},
        {"Base imponible 2.628,51 €", 100, 580},
        {"IVA 21 % 433,26 €", 100, 620},
        {"IVA 10 % 56,54 €", 100, 660},
        {"TOTAL FACTURA 3.108,26 €", 100, 700}},
       {"3.108,26", 95, true},
       {"2628,51", 95, false},
       {"489,80", 95, false},
       true,
       false,
       false,
       "21%: 2063,16 → 433,26; 10%: 565,35 → 56,54"},
      {"una base para dos tipos: las líneas con su tipo la reparten",
       {{"Concepto", 100, 300},
        {"Cant.", 500, 300},
        {"% IVA", 700, 300},
        {"Importe", 900, 300},
        {"Pizarra blanca", 100, 340},
        {"10", 510, 340},
        {"21", 710, 340},
        {"1.322,00", 900, 340},
        {"Gafas graduadas", 100, 380},
        {"6", 510, 380},
        {"10", 710, 380},
        {"2.002,20", 900, 380},
        {"Sobres caja 500", 100, 420},
        {"3", 510, 420},
        {"21", 710, 420},
        {"475,77", 900, 420},
        {"Base imponible 3.799,97 €", 100, 480},
        {"IVA 21 % 377,53 €", 100, 520},
        {"IVA 10 % 200,22 €", 100, 560},
        {"TOTAL FACTURA 4.377,72 €", 100, 600}},
       {"4.377,72", 95, false},
       {"3799,97", 95, false},
       {"577,75", 95, false},
       true,
       true,
       false,
       "21%: 1797,77 → 377,53; 10%: 2002,20 → 200,22"},
      {"total pegado a su rótulo con sus primeras cifras perdidas: la suma, sin comprobar",
       {{"Base imponible 4.384,33 €", 100, 500},
        {"IVA 21 % 920,71 €", 100, 540},
        {"TOTAL FACTUBB05,04 €", 100, 580}},
       {"5305,04", 95, true},
       {"4.384,33", 95, true},
       {"920,71", 95, true},
       false,
       false,
       false,
       "21%: 4384,33 → 920,71"},
      {"el IVA de varios tipos impresos es su suma aunque el total no cuadre",
       {{"Base imponible -2.204,66 €", 100, 500},
        {"IVA 21 % -437,04 €", 100, 540},
        {"IVA 10 % -12,35 €", 100, 580},
        {"TOTAL ABONO -2.000,00 €", 100, 620}},
       {"-2.000,00", 95, true},
       {"-2.204,66", 95, false},
       {"-449,39", 95, false},
       true,
       false,
       false,
       "varios%: -2204,66 → -449,39"},
      {"base, IVA y total en la fila del total",
       {{"Concepto 100,00", 100, 100}, {"Total 100,00 21,00 121,00", 100, 600}},
       {"121,00", 95, false},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       true,
       false,
       "21%: 100,00 → 21,00"},
      {"retención",
       {{"Base imponible 100,00", 100, 500},
        {"IVA 21% 21,00", 100, 540},
        {"Retención IRPF 15% 15,00", 100, 580},
        {"Total a pagar 106,00", 100, 620}},
       {"106,00", 95, false},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       true,
       false,
       "21%: 100,00 → 21,00"},
      {"retención impresa en negativo",
       {{"Base imponible 1.650,00", 100, 500},
        {"IVA 21% 346,50", 100, 540},
        {"Retención IRPF 15% -247,50", 100, 580},
        {"Total a pagar 1.749,00", 100, 620}},
       {"1.749,00", 95, false},
       {"1650,00", 95, false},
       {"346,50", 95, false},
       true,
       true,
       false,
       "21%: 1650,00 → 346,50"},
      {"rectificativa con retención negativa",
       {{"Base imponible -100,00", 100, 500},
        {"IVA 21% -21,00", 100, 540},
        {"Retención IRPF 19% -19,00", 100, 580},
        {"Total factura -102,00", 100, 620}},
       {"-102,00", 95, false},
       {"-100,00", 95, false},
       {"-21,00", 95, false},
       true,
       true,
       false,
       "21%: -100,00 → -21,00"},
      {"rectificativa con retención en positivo",
       {{"Base imponible -100,00", 100, 500},
        {"IVA 21% -21,00", 100, 540},
        {"Retención IRPF 19% 19,00", 100, 580},
        {"Total factura -102,00", 100, 620}},
       {"-102,00", 95, false},
       {"-100,00", 95, false},
       {"-21,00", 95, false},
       true,
       true,
       false,
       "21%: -100,00 → -21,00"},
      {"recargo de equivalencia",
       {{"Base imponible 500,00", 100, 500},
        {"IVA 21% 105,00", 100, 540},
        {"Recargo equivalencia 5,2% 26,00", 100, 580},
        {"TOTAL FACTURA 631,00", 100, 620}},
       {"631,00", 95, false},
       {"500,00", 95, false},
       {"105,00", 95, false},
       true,
       true,
       false,
       "21%: 500,00 → 105,00 (+ recargo 26,00)"},
      {"dos tipos de IVA",
       {{"Base imponible 10% 50,00", 100, 500},
        {"IVA 10% 5,00", 100, 540},
        {"Base imponible 21% 100,00", 100, 580},
        {"IVA 21% 21,00", 100, 620},
        {"Total factura 176,00", 100, 660}},
       {"176,00", 95, false},
       {"150,00", 95, false},
       {"26,00", 95, false},
       true,
       true,
       false,
       "10%: 50,00 → 5,00; 21%: 100,00 → 21,00"},
      {"IGIC canario",
       {{"Base imponible 200,00", 100, 500},
        {"IGIC 7% 14,00", 100, 540},
        {"Total 214,00", 100, 580}},
       {"214,00", 95, false},
       {"200,00", 95, false},
       {"14,00", 95, false},
       true,
       true,
       false,
       "7%: 200,00 → 14,00"},
      {"tipo no válido",
       {{"Base imponible 100,00", 100, 500}, {"IVA 12,00", 100, 540}, {"Total 112,00", 100, 580}},
       {"112,00", 95, true},
       {"100,00", 95, false},
       {"12,00", 95, false},
       true,
       false,
       true,
       "?%: 100,00 → 12,00"},
      {"base e IVA lejos del total: no cuadran",
       {{"Base imponible 100,00", 100, 200},
        {"IVA 21% 20,00", 100, 240},
        {"Total 121,00", 100, 900}},
       {"121,00", 95, true},
       {"100,00", 95, false},
       {"20,00", 95, false},
       true,
       false,
       false,
       "20%: 100,00 → 20,00"},
      {"base e IVA lejos del total: cuadran y quitan la duda",
       {{"Base imponible 100,00", 100, 200},
        {"IVA 21% 21,00", 100, 240},
        {"Total 121,00", 100, 900, 50}},
       {"121,00", 50, false},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       true,
       false,
       "21%: 100,00 → 21,00"},
      {"total sin base ni IVA",
       {{"Total 121,00", 100, 900, 50}},
       {"121,00", 50, true},
       {},
       {},
       false,
       false,
       false,
       ""},
      {"importe en la fila siguiente, confianza del rótulo",
       {{"TOTAL FACTURA", 100, 600, 80}, {"121,00", 500, 640, 40}},
       {"121,00", 80, false},
       {},
       {},
       false,
       false,
       false,
       ""},
      {"subtotal no es el total",
       {{"Subtotal 900,00", 100, 500}, {"Total 100,00 21,00 121,00", 100, 540}},
       {"121,00", 95, false},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       true,
       false,
       "21%: 100,00 → 21,00"},
      {"sin rótulo de total: el mayor importe de la mitad inferior",
       {{"Pedido 900,00", 100, 100},
        {"Concepto 10,00", 100, 300},
        {"Importe 50,00", 100, 500, 80},
        {"Otro 30,00 50,00", 100, 700}},
       {"50,00", 40, true},
       {},
       {},
       false,
       false,
       false,
       ""},
      {"tabla de IVA al lado del bloque de totales: cada importe con su rótulo",
       {{"B. Imponible", 100, 500},
        {"IVA %", 500, 500},
        {"Importe IVA", 750, 500},
        {"Base imponible:", 1300, 502},
        {"509,77", 1900, 502},
        {"509,77", 100, 540},
        {"4", 500, 540},
        {"20,39", 750, 540},
        {"IVA 4%:", 1300, 542},
        {"20,39", 1900, 542},
        {"TOTAL A PAGAR:", 1300, 580},
        {"530,16", 1900, 580}},
       {"530,16", 95, false},
       {"509,77", 95, false},
       {"20,39", 95, false},
       true,
       true,
       false,
       "4%: 509,77 → 20,39"},
      {"total que no cuadra: base e IVA de sus rótulos, aunque digan total",
       {{"Total base imponible: 2.769,26", 1300, 500},
        {"Cuota IVA 10%: 276,93", 1300, 540},
        {"Total (EUR): 346,19", 1300, 580}},
       {"346,19", 95, true},
       {"2.769,26", 95, false},
       {"276,93", 95, false},
       true,
       false,
       false,
       "10%: 2769,26 → 276,93"},
      {"total antes de la retención: se paga el líquido",
       {{"Base imponible 100,00", 100, 500},
        {"IVA 21% 21,00", 100, 540},
        {"Total factura 121,00", 100, 580},
        {"Ret. IRPF 15% -15,00", 100, 620},
        {"Líquido 106,00", 100, 660}},
       {"106,00", 95, false},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       true,
       false,
       "21%: 100,00 → 21,00"},
      {"líquido mal sumado: no cuadra aunque el total antes de la retención sí",
       {{"Base imponible 22,04", 100, 500},
        {"IVA 21% 4,63", 100, 540},
        {"Total factura 26,67", 100, 580},
        {"Ret. IRPF 15% -3,31", 100, 620},
        {"Líquido a percibir 33,36", 100, 660}},
       {"33,36", 95, true},
       {"22,04", 95, false},
       {"4,63", 95, false},
       true,
       false,
       false,
       "21%: 22,04 → 4,63"},
      {"total impreso dos veces con importes distintos: dudoso",
       {{"Importe total 121,00", 1500, 300}, {"Total a pagar 112,00", 100, 900}},
       {"112,00", 95, true},
       {},
       {},
       false,
       false,
       false,
       ""},
      {"página vacía", {}, {}, {}, {}, false, false, false, ""},
  };
  // Two cases in the table rebuild what the page does not state. A single base of 3799,97 is split
  // by the rates of the item lines: 1322,00 + 475,77 = 1797,77 at 21% gives 377,53, and 2002,20 at
  // 10% gives 200,22. A total that lost its first digits, "05,04", is replaced by 4384,33 + 920,71
  // = 5305,04; since a sum can't confirm itself, it stays unchecked and doubtful.
  for (const auto& c : casos) comprobar(c, prueba::Espanol());
}

// Credit notes whose total's minus sign is not where the amount's own is, and
// tickets whose only total is "IMPORTE ... EUR".
TEST(ExtraerTotal, CreditNoteSignsAndTicketsWithoutATotalLabel) {
  // These rows make -121,00, so a total read without its minus sign would not add up.
  const std::vector<Renglon> abono{{"Base imponible -100,00", 100, 500},
                                   {"IVA 21% -21,00", 100, 540}};
  // Takes its rows by value, so the shared credit note rows stay unchanged from case to case.
  auto con = [](std::vector<Renglon> rs, std::vector<Renglon> mas) {
    rs.insert(rs.end(), mas.begin(), mas.end());
    return rs;
  };
  // The minus may be glued to the label, follow the amount, or stand alone 30 units below it. In
  // the tickets no label names a total, so the largest amount is taken at half its confidence, 95
  // / 2 = 47.5. 57.85 + 12.15 = 70.00 confirms it and lifts the doubt, not the confidence. 50.00 +
  // 10.50 = 60.50 does not, and then no base or VAT is reported.
  const CasoTotal casos[] = {
      {"signo pegado al rótulo",
       con(abono, {{"TOTAL ABONO-121,00", 100, 580}}),
       {"-121,00", 95, false},
       {"-100,00", 95, false},
       {"-21,00", 95, false},
       true,
       true,
       false,
       "21%: -100,00 → -21,00"},
      {"signo detrás del importe",
       con(abono, {{"TOTAL ABONO 121,00-", 100, 580}}),
       {"-121,00", 95, false},
       {"-100,00", 95, false},
       {"-21,00", 95, false},
       true,
       true,
       false,
       "21%: -100,00 → -21,00"},
      {"signo en la fila de debajo",
       con(abono, {{"TOTAL 121,00", 100, 580}, {"-", 170, 610}}),
       {"-121,00", 95, false},
       {"-100,00", 95, false},
       {"-21,00", 95, false},
       true,
       true,
       false,
       "21%: -100,00 → -21,00"},
      {"ticket: el importe mayor, confirmado por base e IVA rotulados",
       {{"LITROS 47.49", 100, 300},
        {"IMPORTE 70.00 EUR", 100, 500},
        {"BASE IMPONIBLE 57.85", 100, 540},
        {"IVA 21.00% 12.15", 100, 580},
        {"PAGO TARJETA 70.00", 100, 620}},
       {"70.00", 47.5, false},
       {"57.85", 95, false},
       {"12.15", 95, false},
       true,
       true,
       false,
       "21%: 57,85 → 12,15"},
      {"ticket cuyas partes no dan el importe mayor: sin comprobar",
       {{"ESTACION DE SERVICIO", 100, 100},
        {"LITROS 47.49", 100, 300},
        {"IMPORTE 70.00 EUR", 100, 500},
        {"BASE IMPONIBLE 50.00", 100, 540},
        {"IVA 21.00% 10.50", 100, 580}},
       {"70.00", 47.5, true},
       {},
       {},
       false,
       false,
       false,
       ""},
  };
  for (const auto& c : casos) comprobar(c, prueba::Espanol());
}

// Covers the gap between the wide tolerance, which finds candidate amounts, and the strict one,
// which decides. On 12110,00 the wide one allows 0.02 + 12.11 = 12.13, enough to let a sum of
// 12100,00 through; the strict one allows a single cent for one bracket. So 33,33 + 7,00 = 40,33
// agrees with a total of 40,34 but not with 40,35.
TEST(ExtraerTotal, AddsUpToTheCentPerBracket) {
  // In the tables of VAT rows the columns give the roles: 166,80 + 66,60 = 233,40 is the base and
  // 16,68 + 13,99 = 30,67 the VAT. They keep those roles when the total is wrong: 3630,45 + 161,48
  // + 20,59 = 3812,52 against a printed 3802,52 fails without looking for another combination.
  const CasoTotal casos[] = {
      {"una palabra de total dentro de la descripción de una línea no es otro total",
       {{"DETERGENTE LÍQUIDO 3 L       8,12", 100, 400},
        {"Base imponible 100,00", 100, 500},
        {"IVA 21% 21,00", 100, 540},
        {"TOTAL 121,00", 100, 580}},
       {"121,00", 95, false},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       true,
       false,
       "21%: 100,00 → 21,00"},
      {"10 € de más en 12.110 €: no cuadra aunque la tolerancia amplia lo dejaría pasar",
       {{"Base imponible 10.000,00", 100, 500},
        {"IVA 21% 2.100,00", 100, 540},
        {"Total factura 12.110,00", 100, 580}},
       {"12.110,00", 95, true},
       {"10000,00", 95, false},
       {"2100,00", 95, false},
       true,
       false,
       false,
       "21%: 10000,00 → 2100,00"},
      {"un céntimo de redondeo en un tramo",
       {{"Base imponible 33,33", 100, 500}, {"IVA 21% 7,00", 100, 540}, {"Total 40,34", 100, 580}},
       {"40,34", 95, false},
       {"33,33", 95, false},
       {"7,00", 95, false},
       true,
       true,
       false,
       "21%: 33,33 → 7,00"},
      {"dos céntimos en un tramo",
       {{"Base imponible 33,33", 100, 500}, {"IVA 21% 7,00", 100, 540}, {"Total 40,35", 100, 580}},
       {"40,35", 95, true},
       {"33,33", 95, false},
       {"7,00", 95, false},
       true,
       false,
       false,
       "21%: 33,33 → 7,00"},
      {"base, IVA y total en una fila, un céntimo de más",
       {{"Total 100,00 21,00 121,02", 100, 600}},
       {"121,02", 95, true},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       false,
       false,
       "21%: 100,00 → 21,00"},
      {"cuadro de IVA con dos tipos bajo su cabecera",
       {{"Tipo IVA", 100, 500},
        {"Base imponible", 400, 500},
        {"Cuota IVA", 800, 500},
        {"10%", 100, 540},
        {"166,80", 450, 540},
        {"16,68", 830, 540},
        {"21%", 100, 580},
        {"66,60", 462, 580},
        {"13,99", 830, 580},
        {"TOTAL FACTURA", 100, 640},
        {"264,07 €", 800, 640}},
       {"264,07", 95, false},
       {"233,40", 95, false},
       {"30,67", 95, false},
       true,
       true,
       false,
       "10%: 166,80 → 16,68; 21%: 66,60 → 13,99"},
      {"cuadro de IVA con retención más abajo",
       {{"Base", 100, 500},
        {"% IVA", 400, 500},
        {"Cuota", 800, 500},
        {"1.000,00", 100, 540},
        {"21", 400, 540},
        {"210,00", 800, 540},
        {"Retención IRPF 15% -150,00", 100, 600},
        {"Total a pagar 1.060,00", 100, 640}},
       {"1.060,00", 95, false},
       {"1000,00", 95, false},
       {"210,00", 95, false},
       true,
       true,
       false,
       "21%: 1000,00 → 210,00"},
      {"cuadro de IVA que comparte su cabecera con el bloque de totales",
       {{"Base imponible", 100, 500},
        {"% IVA", 400, 500},
        {"Cuota IVA", 600, 500},
        {"Base Imp.:", 1300, 500},
        {"€ 7.964,74", 1800, 500},
        {"7.035,20", 100, 540},
        {"21", 420, 540},
        {"1.477,39", 600, 540},
        {"Total IVA:", 1300, 540},
        {"€ 1.570,34", 1800, 540},
        {"929,54", 100, 580},
        {"10", 420, 580},
        {"92,95", 600, 580},
        {"TOTAL:", 1300, 580},
        {"€ 9.535,08", 1800, 580}},
       {"9.535,08", 95, false},
       {"7964,74", 95, false},
       {"1570,34", 95, false},
       true,
       true,
       false,
       "21%: 7035,20 → 1477,39; 10%: 929,54 → 92,95"},
      {"la columna Total del cuadro suma bien, el total impreso debajo no",
       {{"Base imponible", 100, 500},
        {"% IVA", 400, 500},
        {"Cuota IVA", 600, 500},
        {"Total", 900, 500},
        {"2938,84", 100, 540},
        {"21", 420, 540},
        {"617,16", 600, 540},
        {"3556,00", 900, 540},
        {"Total (EUR):", 1300, 620},
        {"3559,58 €", 1800, 620}},
       {"3559,58", 95, true},
       {"2938,84", 95, false},
       {"617,16", 95, false},
       true,
       false,
       false,
       "21%: 2938,84 → 617,16"},
      {"total que olvida la retención impresa encima: no cuadra",
       {{"Base imponible 100,00", 100, 500},
        {"IVA 21% 21,00", 100, 540},
        {"Retención IRPF 15% -15,00", 100, 580},
        {"Total a pagar 121,00", 100, 620}},
       {"121,00", 95, true},
       {"100,00", 95, false},
       {"21,00", 95, false},
       true,
       false,
       false,
       "21%: 100,00 → 21,00"},
      {"cuadro que suma el total y otro total a pagar distinto: no cuadra",
       {{"Base", 100, 500},
        {"% IVA", 400, 500},
        {"Cuota", 800, 500},
        {"1.000,00", 100, 540},
        {"21", 400, 540},
        {"210,00", 800, 540},
        {"Total factura 1.210,00", 100, 600},
        {"Importe total 1.201,00", 1300, 200}},
       {"1.210,00", 95, true},
       {"1000,00", 95, false},
       {"210,00", 95, false},
       true,
       false,
       false,
       "21%: 1000,00 → 210,00"},
      {"total con 10 € de más bajo un cuadro de IVA: base y cuota del cuadro, no una suma "
       "aproximada",
       {{"Base", 450, 500},        {"Tipo", 750, 500},
        {"Cuota", 950, 500},       {"R.E.", 1200, 500},
        {"Cuota R.E.", 1450, 500}, {"270,96", 470, 540},
        {"10", 785, 540},          {"27,10", 980, 540},
        {"1,4", 1200, 540},        {"3,79", 1500, 540},
        {"3359,49", 460, 580},     {"4", 800, 580},
        {"134,38", 970, 580},      {"0,5", 1200, 580},
        {"16,80", 1490, 580},      {"Total bases:", 1500, 620},
        {"3630,45 €", 2100, 620},  {"Total IVA:", 1500, 660},
        {"161,48 €", 2110, 660},   {"Total recargo:", 1500, 700},
        {"20,59 €", 2120, 700},    {"TOTAL FACTURA:", 1500, 740},
        {"3802,52 €", 2100, 740}},
       {"3802,52", 95, true},
       {"3630,45", 95, false},
       {"161,48", 95, false},
       true,
       false,
       false,
       "10%: 270,96 → 27,10 (+ recargo 3,79); 4%: 3359,49 → 134,38 (+ recargo 16,80)"},
      {"recuadro del total junto al cuadro de IVA: su importe más abajo y a la derecha, entre las "
       "filas",
       {{"B. Imponible", 700, 500},
        {"%", 1060, 500},
        {"I.V.A.", 1330, 500},
        {"TOTAL A PAGAR", 2000, 500},
        {"2.803,13", 790, 540},
        {"21", 1050, 540},
        {"588,66", 1320, 540},
        {"€ 3.502,37", 2200, 570},
        {"100,53", 820, 600},
        {"10", 1050, 600},
        {"10,05", 1340, 600}},
       {"3.502,37", 95, false},
       {"2903,66", 95, false},
       {"598,71", 95, false},
       true,
       true,
       false,
       "21%: 2803,13 → 588,66; 10%: 100,53 → 10,05"},
      {"artículos sin rótulo que suman el total no hacen base ni cuota",
       {{"Pan 1,20", 100, 500},
        {"Bollería 3,45", 100, 540},
        {"TOTAL (IVA incluido) 4,65", 100, 580}},
       {"4,65", 95, false},
       {},
       {},
       false,
       false,
       false,
       ""},
  };
  // A matching sum can still be turned down: 1000 + 210 makes 1210, but another total of 1201
  // elsewhere on the page keeps it doubtful. In the last case 1,20 + 3,45 = 4,65 are plain items,
  // so no base or VAT is made of them, and the labelled total stands unchecked without doubt.
  for (const auto& c : casos) comprobar(c, prueba::Espanol());
}

// The same page as the 12% case among the Spanish invoices, with the same labels, so only the
// regime differs. The sum 100 + 12 = 112 is now accepted and the rate is not marked invalid,
// though the breakdown still shows "?" because 12% remains unknown.
TEST(ExtraerTotal, RateRulesOnlyInTheSpanishRegime) {
  CasoTotal c{
      "tipo no válido fuera del régimen español",
      {{"Base imponible 100,00", 100, 500}, {"IVA 12,00", 100, 540}, {"Total 112,00", 100, 580}},
      {"112,00", 95, false},
      {"100,00", 95, false},
      {"12,00", 95, false},
      true,
      true,
      false,
      "?%: 100,00 → 12,00"};
  comprobar(c, prueba::Espanol().ParaRegimen("fr"));
}

// "Subtotal" serves as the tax base here, whereas in the Spanish cases it is merely kept from
// being the total. The total keeps its printed decimal point; base and VAT come out with a comma.
TEST(ExtraerTotal, EnglishLabels) {
  CasoTotal c{
      "etiquetas inglesas",
      {{"Subtotal 100.00", 100, 500}, {"VAT 20% 20.00", 100, 540}, {"Total due 120.00", 100, 580}},
      {"120.00", 95, false},
      {"100,00", 95, false},
      {"20,00", 95, false},
      true,
      true,
      false,
      "20%: 100,00 → 20,00"};
  comprobar(c, DiccionarioPara("eng"));
}

TEST(ValorEnFilaCon, LowestLabelledRowWithAnAmount) {
  // Searching from the bottom, row 3 has the label but no amount and row 2 is passed over, so row
  // 1 wins, with 30,00 as its last amount.
  auto filas = prueba::Filas({{"Base imponible 10,00", 100, 100},
                              {"Base imponible 20,00 30,00", 100, 200},
                              {"Total base 99,00", 100, 300},
                              {"Base imponible", 100, 400}});
  auto r = valorEnFilaCon(filas, prueba::Espanol().Base, prueba::Espanol().NoTotal);
  EXPECT_EQ(r.texto, "30,00");
  EXPECT_EQ(r.fila, 1);
  EXPECT_NEAR(r.valor, 30, 1e-9);
  // With no matching row the index is -1, which callers have to test before using it on the rows.
  EXPECT_EQ(valorEnFilaCon(filas, prueba::Espanol().Retencion, {}).fila, -1);
}

}  // namespace
}  // namespace lecturnia::extract
