/*
 * Checks the extraction profiles from end to end: made-up pages, built from text rows at pixel
 * positions, go through a profile, and the resulting map of fields is compared by name. Most cases
 * vary one thing, such as a rate, a date or a row's place, against an invoice that adds up to
 * 121,00. Other tests feed a ready map to the recheck that follows a user's correction, or a whole
 * batch to the comparison of issuers. Reading a missing field with [] inserts it, so tests for
 * absence must ask with contains first.
 */
#include "extraccion/perfil.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::perfil {
namespace {

using extract::Campo;
using extract::Resultado;
using prueba::Pagina;
using prueba::Renglon;

// Rows 40 px apart (24 px words) stay within one totals zone.
const std::vector<Renglon> kCabecera{
    {"ACME SOLUCIONES S.L. CIF: B12345674", 100, 100},
    {"Factura nº: FA-2024/0012", 100, 180},
    {"Fecha: 01/03/2024 Vencimiento: 31/03/2024", 100, 220},
};

// The three rows fall at `y`, `y` + 40 and `y` + 80, close enough to be read together. By default
// the total is at 680; a test that checks boxes has to count from its own `y`.
std::vector<Renglon> totales(const char* base, const char* iva, const char* total, int y = 600) {
  return {{std::string("Base imponible ") + base, 100, y},
          {std::string("IVA ") + iva, 100, y + 40},
          {std::string("Total factura ") + total, 100, y + 80}};
}

// `a` is taken by value, so the shared header rows can be passed again and again without growing.
std::vector<Renglon> mas(std::vector<Renglon> a, const std::vector<Renglon>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Values are stored by field name in the order of the fields, so four fields with one repeated
// name leave three keys, and the "Importe" that stays is the one searched by "Base", not the one
// searched by "Total".
TEST(Generico, CamposDelUsuarioYValorPorNombre) {
  Generico g;
  std::vector<Campo> campos{{"Cliente", "Cliente, Titular", "texto"},
                            {"Importe", "Total", "monto"},
                            {"Vacio", "", "texto"},
                            {"Importe", "Base", "monto"}};  // same name: the later one stays
  EXPECT_EQ(g.Campos(campos), campos);
  Paginas paginas{Pagina({{"Titular: Ana Ruiz"}}),
                  Pagina({{"Base 1.000,00", 100, 100}, {"Total 1,210.00", 100, 140}})};
  Valores v = g.Extraer(paginas, campos, "ignorado");
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v["Cliente"], (Resultado{"Ana Ruiz", 95, false}));
  EXPECT_EQ(v["Importe"], (Resultado{"1.000,00", 95, false}));
  EXPECT_EQ(v["Vacio"], (Resultado{"", 0, true}));
  // Where each was read: the value's own words, on its page.
  EXPECT_EQ(v["Cliente"].Pagina, 0);
  // Word 0 of the page is the label, so the boxes must be those of words 1 and 2 alone. They are
  // compared apart because the expected values above give only text, confidence and doubt.
  EXPECT_EQ(v["Cliente"].Cajas,
            (std::vector<caja::Caja>{caja::De(paginas[0][1]), caja::De(paginas[0][2])}));
  EXPECT_EQ(v["Importe"].Pagina, 1);
  EXPECT_EQ(v["Importe"].Cajas, std::vector<caja::Caja>{caja::De(paginas[1][1])});
  // The map is filled by walking the fields, so without fields it stays empty, even with no pages
  // to read.
  EXPECT_TRUE(g.Extraer({}, {}, "spa").empty());
}

TEST(Perfiles, TablaYBusquedaPorIdentificador) {
  EXPECT_EQ(Lista(), (std::vector<Info>{{"generico", "Genérico (campos personalizados)"},
                                        {"facturas", "Facturas (total, IVA y comprobación)"}}));
  // The two JSON types have their own to_json overloads, so one is tried with each profile. The
  // plain type sorts its keys and the ordered one keeps them as inserted; both give "id" before
  // "nombre".
  EXPECT_EQ(nlohmann::json(Lista()[1]).dump(),
            R"j({"id":"facturas","nombre":"Facturas (total, IVA y comprobación)"})j");
  EXPECT_EQ(nlohmann::ordered_json(Lista()[0]).dump(),
            R"j({"id":"generico","nombre":"Genérico (campos personalizados)"})j");
  // Identifiers match exactly, capitals included, and whatever does not match falls back to the
  // generic profile instead of failing.
  struct Caso {
    const char* id;
    const char* esperado;
  } casos[] = {{"facturas", "facturas"},
               {"generico", "generico"},
               {"", "generico"},
               {"FACTURAS", "generico"},
               {"otro", "generico"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.id);
    auto p = PorID(c.id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ID(), c.esperado);
  }
  // The user's field is discarded: the list is the same with it and without it.
  EXPECT_TRUE(PorID("facturas")->Campos({{"Mio", "x", "texto"}}) == Facturas().Campos({}));
}

TEST(Facturas, DiezCamposFijos) {
  auto cs = Facturas().Campos({{"Mio", "Mio", "texto"}});
  // Names and types are compared as pairs in order, so moving a field in the profile's list breaks
  // this test too.
  std::vector<std::pair<std::string, std::string>> nombres;
  for (const auto& c : cs) {
    EXPECT_EQ(c.PalabraClave, "");
    nombres.emplace_back(c.Nombre, c.Tipo);
  }
  EXPECT_EQ(nombres, (std::vector<std::pair<std::string, std::string>>{
                         {"Nº factura", "numero_factura"},
                         {"Fecha", "fecha"},
                         {"Vencimiento", "fecha"},
                         {"Base imponible", "monto"},
                         {"IVA", "monto"},
                         {"Total", "monto"},
                         {"Emisor", "texto"},
                         {"NIF emisor", "texto"},
                         {"Desglose IVA", "texto"},
                         {"Comprobación", "texto"},
                     }));
}

// The plain case: 100,00 + 21,00 = 121,00 at a rate of 21 %, so no amount is in doubt. The verdict
// carries a confidence of 100, set by the verdict itself, while the amounts keep the 95 of their
// words.
TEST(Facturas, FacturaQueCuadra) {
  Valores v = Facturas().Extraer({Pagina(mas(kCabecera, totales("100,00", "21% 21,00", "121,00")))},
                                 {}, "spa");
  EXPECT_EQ(v["Nº factura"].Valor, "FA-2024/0012");
  EXPECT_EQ(v["Fecha"].Valor, "01/03/2024");
  EXPECT_EQ(v["Vencimiento"].Valor, "31/03/2024");
  EXPECT_EQ(v["Base imponible"], (Resultado{"100,00", 95, false}));
  EXPECT_EQ(v["IVA"], (Resultado{"21,00", 95, false}));
  EXPECT_EQ(v["Total"], (Resultado{"121,00", 95, false}));
  EXPECT_EQ(v["Emisor"].Valor, "ACME SOLUCIONES S.L.");
  EXPECT_EQ(v["NIF emisor"], (Resultado{"B12345674", 95, false}));
  EXPECT_EQ(v["Desglose IVA"], (Resultado{"21%: 100,00 → 21,00", 95, false}));
  EXPECT_EQ(v["Comprobación"], (Resultado{"Cuadra", 100, false}));
}

// The verdict of "Comprobación" and what goes with it.
TEST(Facturas, Veredictos) {
  // `desglose` without a value means that the key must be missing, not empty. `importesDudosos` is
  // false in the cases without base and VAT, although nothing was checked there, because only
  // amounts that have a text are marked for review.
  struct Caso {
    const char* nombre;
    Paginas paginas;
    extract::Regimen regimen;
    Resultado comprobacion;
    std::string total;
    bool importesDudosos;
    std::optional<Resultado> desglose;
  } casos[] = {
      {"sin paginas", {}, "", {"Sin total", 0, true}, "", false, std::nullopt},
      {"sin importes", {Pagina(kCabecera)}, "", {"Sin total", 0, true}, "", false, std::nullopt},
      {"total sin base ni IVA",
       {Pagina(mas(kCabecera, {{"Total factura 121,00", 100, 600}}))},
       "",
       {"Sin comprobar", 0, true},
       "121,00",
       false,
       std::nullopt},
      {"tipo de IVA imposible",
       {Pagina(mas(kCabecera, totales("100,00", "12,00", "112,00")))},
       "",
       {"Tipo de IVA no válido: revisar", 0, true},
       "112,00",
       true,
       Resultado{"?%: 100,00 → 12,00", 95, true}},
      {"el mismo tipo fuera del regimen espanol",
       {Pagina(mas(kCabecera, totales("100,00", "12,00", "112,00")))},
       "pt",
       {"Cuadra", 100, false},
       "112,00",
       false,
       Resultado{"?%: 100,00 → 12,00", 95, false}},
      {"base e IVA lejos que no suman",
       {Pagina(mas(kCabecera, {{"Base imponible 100,00", 100, 300},
                               {"IVA 21% 20,00", 100, 340},
                               {"Total factura 121,00", 100, 700}}))},
       "",
       {"No cuadra: revisar", 0, true},
       "121,00",
       true,  // amounts that do not add up are for review
       Resultado{"20%: 100,00 → 20,00", 95, true}},
  };
  // The last case has 100,00 + 20,00 = 120,00 against a total of 121,00. Its breakdown says 20 %,
  // although 21 % is printed, because the bracket's rate is worked out from the two amounts. The
  // 12,00 on 100,00 is refused under the default regime and accepted under "pt", with the same
  // "?%" shown in both.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Valores v = Facturas(c.regimen).Extraer(c.paginas, {}, "spa");
    EXPECT_EQ(v["Comprobación"], c.comprobacion);
    EXPECT_EQ(v["Total"].Valor, c.total);
    EXPECT_EQ(v["Base imponible"].Dudoso, c.importesDudosos);
    EXPECT_EQ(v["IVA"].Dudoso, c.importesDudosos);
    if (c.desglose) {
      EXPECT_EQ(v["Desglose IVA"], *c.desglose);
    } else {
      // Must stay a contains: v["Desglose IVA"] would create the key and the check could not tell
      // it from one the profile wrote.
      EXPECT_FALSE(v.contains("Desglose IVA"));
    }
  }
}

TEST(Facturas, CamposQueSeRespaldanSonDudososSinSuPareja) {
  struct Caso {
    const char* nombre;
    std::vector<Renglon> cabecera;
    const char* campo;
    bool dudoso;
  };
  // The cases go in pairs, with and without the supporting field. The totals rows are the same in
  // all four, so only the header can change the doubt.
  const Caso casos[] = {
      {"vencimiento con fecha de emisión", kCabecera, "Vencimiento", false},
      {"vencimiento sin fecha de emisión",
       {{"ACME SOLUCIONES S.L. CIF: B12345674", 100, 100}, {"Vencimiento: 31/03/2024", 100, 220}},
       "Vencimiento",
       true},
      {"NIF del emisor con su nombre", kCabecera, "NIF emisor", false},
      {"NIF del emisor sin nombre", {{"CIF: B12345674", 100, 100}}, "NIF emisor", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Valores v = Facturas().Extraer(
        {Pagina(mas(c.cabecera, totales("100,00", "21% 21,00", "121,00")))}, {}, "spa");
    // The value has to be there first: an empty "NIF emisor" is marked doubtful by another rule,
    // and the last case would then pass without testing the pairing.
    ASSERT_FALSE(v[c.campo].Valor.empty());
    EXPECT_EQ(v[c.campo].Dudoso, c.dudoso);
  }
}

TEST(Recomprobar, UnCentimoPorTramo) {
  // The margin is one cent per bracket. 33,33 + 7,00 = 40,33, so 40,34 passes with one bracket and
  // 40,35, two cents away, does not; 150,00 + 26,00 = 176,00 reaches 176,02 because there are two.
  // The map has no surcharge field, so the 5,20 that completes 126,20 is taken from the
  // breakdown's text. With a base of 160,00 the old brackets still sum to 150,00 and are dropped;
  // 26,00 on 160,00 is 16,25 %, no single valid rate, hence "varios%".
  struct Caso {
    const char* base;
    const char* iva;
    const char* total;
    const char* desglose;  // as read before the correction
    const char* veredicto;
    const char* queda;  // the breakdown after the check
  } casos[] = {
      {"10.000,00", "2.100,00", "12.100,00", "21%: 10000,00 → 2100,00", "Cuadra",
       "21%: 10000,00 → 2100,00"},
      {"10.000,00", "2.100,00", "12.110,00", "21%: 10000,00 → 2100,00", "No cuadra: revisar",
       "21%: 10000,00 → 2100,00"},
      {"33,33", "7,00", "40,34", "21%: 33,33 → 7,00", "Cuadra", "21%: 33,33 → 7,00"},
      {"33,33", "7,00", "40,35", "21%: 33,33 → 7,00", "No cuadra: revisar", "21%: 33,33 → 7,00"},
      // Brackets that still sum to the base and VAT are kept, surcharges counted.
      {"150,00", "26,00", "176,02", "10%: 50,00 → 5,00; 21%: 100,00 → 21,00", "Cuadra",
       "10%: 50,00 → 5,00; 21%: 100,00 → 21,00"},
      {"100,00", "21,00", "126,20", "21%: 100,00 → 21,00 (+ recargo 5,20)", "Cuadra",
       "21%: 100,00 → 21,00 (+ recargo 5,20)"},
      // A corrected base leaves the brackets behind: one bracket of the sums.
      {"160,00", "26,00", "186,00", "10%: 50,00 → 5,00; 21%: 100,00 → 21,00", "Cuadra",
       "varios%: 160,00 → 26,00"},
      {"160,00", "26,00", "190,00", "10%: 50,00 → 5,00; 21%: 100,00 → 21,00", "No cuadra: revisar",
       ""},
      // A breakdown the user rewrote by hand is not trusted.
      {"100,00", "21,00", "121,00", "veintiuno", "Cuadra", "21%: 100,00 → 21,00"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.total) + " " + c.desglose);
    Valores v{{"Base imponible", {c.base, 100, false}},
              {"IVA", {c.iva, 100, false}},
              {"Total", {c.total, 100, false}},
              {"Desglose IVA", {c.desglose, 100, false}}};
    // Works in place: the old breakdown is removed and a new one written only if brackets remain.
    Recomprobar(v);
    EXPECT_EQ(v["Comprobación"].Valor, c.veredicto);
    // For the total of 190,00 the invented bracket is discarded and the key is gone; reading it
    // with [] gives the empty text that the case expects.
    EXPECT_EQ(v["Desglose IVA"].Valor, c.queda);
  }
}

TEST(Facturas, SinPaginasNiEtiquetaDeNIF) {
  // One document has no pages at all, the other a page with nothing but a total; both must give
  // the same empty header fields.
  for (const auto& paginas : {Paginas{}, Paginas{Pagina({{"Total 121,00"}})}}) {
    Valores v = Facturas().Extraer(paginas, {}, "spa");
    for (const char* campo : {"Nº factura", "Fecha", "Vencimiento"}) {
      SCOPED_TRACE(campo);
      EXPECT_EQ(v[campo], (Resultado{"", 0, false}));
    }
    // An issuer that was not found is marked for review, unlike the number and the dates above,
    // which stay empty without doubt.
    EXPECT_EQ(v["Emisor"], (Resultado{"", 0, true}));
    EXPECT_EQ(v["NIF emisor"], (Resultado{"", 0, true}));
  }
}

TEST(Facturas, PaginaPrincipalEntreVarias) {
  // Header and amounts are on different pages. The dates and the issuer come from the first page
  // that has them and the number from the one most pages agree on, while the amounts are all taken
  // from a single page, here the second.
  Paginas cabecera_y_totales{Pagina(kCabecera),
                             Pagina(totales("200,00", "21% 42,00", "242,00", 300))};
  Valores v = Facturas().Extraer(cabecera_y_totales, {}, "spa");
  EXPECT_EQ(v["Nº factura"].Valor, "FA-2024/0012");
  EXPECT_EQ(v["Fecha"].Valor, "01/03/2024");
  EXPECT_EQ(v["Vencimiento"].Valor, "31/03/2024");
  EXPECT_EQ(v["NIF emisor"].Valor, "B12345674");
  EXPECT_EQ(v["Emisor"].Valor, "ACME SOLUCIONES S.L.");
  EXPECT_EQ(v["Total"].Valor, "242,00");
  EXPECT_EQ(v["Desglose IVA"].Valor, "21%: 200,00 → 42,00");
  EXPECT_EQ(v["Comprobación"].Valor, "Cuadra");
  // Each value says the page it was read on, for its outline.
  for (const auto& [campo, pagina] : std::vector<std::pair<const char*, int>>{
           {"Nº factura", 0}, {"NIF emisor", 0}, {"Total", 1}, {"IVA", 1}}) {
    SCOPED_TRACE(campo);
    EXPECT_EQ(v[campo].Pagina, pagina);
    // Each of these values is a single word, so it has one box.
    EXPECT_EQ(v[campo].Cajas.size(), 1u);
  }
  // The totals start at 300 and the total is their third row: 300 + 80 = 380.
  EXPECT_EQ(v["Total"].Cajas[0].Top, 380);

  // A later unverified total does not displace a page that adds up...
  Paginas cuadra_y_suelto{Pagina(totales("100,00", "21% 21,00", "121,00")),
                          Pagina({{"Total factura 50,00", 100, 600}})};
  // Pages are searched from the last to the first, but a page whose total adds up is looked for
  // before one that only has a label, so 121,00 wins over the later 50,00.
  v = Facturas().Extraer(cuadra_y_suelto, {}, "spa");
  EXPECT_EQ(v["Total"].Valor, "121,00");
  EXPECT_EQ(v["Comprobación"].Valor, "Cuadra");
  // ...but when none adds up, the last page with a total is the main one.
  Paginas dos_sueltos{Pagina({{"Total factura 121,00", 100, 600}}),
                      Pagina({{"Total factura 50,00", 100, 600}}), Pagina({{"Gracias"}})};
  // The closing page has no total and is passed over, which leaves the second. It has neither base
  // nor VAT, so there is nothing to compare its 50,00 with.
  v = Facturas().Extraer(dos_sueltos, {}, "spa");
  EXPECT_EQ(v["Total"].Valor, "50,00");
  EXPECT_EQ(v["Comprobación"].Valor, "Sin comprobar");
}

TEST(Facturas, VariasPaginasConCabeceraRepetida) {
  // Repeats the issuer and number rows on top of each page, as a printed invoice does, so that the
  // number gets one vote per page.
  auto pagina = [](const char* numero, std::vector<Renglon> resto) {
    return Pagina(mas({{"ACME SOLUCIONES S.L. CIF: B12345674", 100, 100},
                       {std::string("Factura nº: ") + numero, 100, 180}},
                      resto));
  };
  // The number is read wrong on the first page and right on the other two;
  // the "Suma y sigue" of page 1 is no total, page 3 holds only conditions.
  Paginas paginas{
      pagina("FA-1OO", {{"Artículo 1 600,00", 100, 500}, {"Suma y sigue 600,00", 100, 1500}}),
      pagina("FA-100",
             mas({{"Artículo 2 400,00", 100, 500}}, totales("1.000,00", "21% 210,00", "1.200,00"))),
      pagina("FA-100",
             {{"Condiciones generales", 100, 300}, {"Penalización por demora 50,00", 100, 1500}}),
  };
  Valores v = Facturas().Extraer(paginas, {}, "spa");
  // "FA-1OO", with letters for zeros, has one vote and "FA-100" two, so the later reading replaces
  // the first. Agreement between pages also clears its doubt, as its confidence is high enough.
  EXPECT_EQ(v["Nº factura"], (Resultado{"FA-100", 95, false}));
  // The amounts come from the second page, not from the carried 600,00 or the 50,00 of the
  // conditions. There 1.000,00 + 210,00 = 1.210,00, ten euros more than the total, which puts the
  // total in doubt along with its parts.
  EXPECT_EQ(v["Total"].Valor, "1.200,00");
  EXPECT_EQ(v["Comprobación"].Valor, "No cuadra: revisar");
  EXPECT_TRUE(v["Total"].Dudoso);
  EXPECT_TRUE(v["Base imponible"].Dudoso);
}

TEST(Facturas, EtiquetasInglesasConSpaEng) {
  Paginas paginas{Pagina({
      {"Widgets Ltd. VAT: B12345674", 100, 100},
      {"Invoice number: INV-7788", 100, 180},
      {"Due date: 04/15/2024", 100, 220},
      {"Net 100.00", 100, 600},
      {"VAT 20% 20.00", 100, 640},
      {"Total due 120.00", 100, 680},
  })};
  Valores en = Facturas().Extraer(paginas, {}, "spa+eng");
  EXPECT_EQ(en["Nº factura"].Valor, "INV-7788");
  // The due date can only be month first, since there is no month 15, and it is kept as printed.
  EXPECT_EQ(en["Vencimiento"].Valor, "04/15/2024");
  EXPECT_EQ(en["Total"].Valor, "120.00");
  // Amounts may come back in either style: the total keeps its printed point, while this one has a
  // decimal comma.
  EXPECT_EQ(en["IVA"].Valor, "20,00");
  EXPECT_EQ(en["Emisor"].Valor, "Widgets Ltd.");
  EXPECT_EQ(en["Comprobación"].Valor, "Cuadra");
  // A batch read in Spanish reads an English invoice with its own words.
  Valores es = Facturas().Extraer(paginas, {}, "spa");
  // The document's own words take part in choosing the dictionary, so both settings must agree.
  // The loop walks the fields of the first reading; a field found only in the second would go
  // unnoticed.
  for (const auto& [campo, valor] : en) EXPECT_EQ(es[campo], valor) << campo;
}

// A table laid out as cells: one Renglon per cell, rows 40 pixels apart from `y`.
std::vector<Renglon> enCeldas(const std::vector<std::vector<std::pair<const char*, int>>>& filas,
                              int y) {
  std::vector<Renglon> rs;
  // Giving each cell its own horizontal position keeps the columns apart, which a single row of
  // running text would not do.
  for (const auto& f : filas) {
    for (const auto& [texto, x] : f) rs.push_back({texto, x, y});
    y += 40;
  }
  return rs;
}

// Layouts the reader was not written against: the fields that matter for
// each, and the verdict. Surcharge and withholding are fields of their own
// only when the invoice has them.
TEST(Facturas, DesglosesRecargoYRetencion) {
  // Five rows from 500 put the totals row at 660, and the invoice total follows at 760. The
  // brackets give 200,00 + 100,00 = 300,00 and 42,00 + 10,00 = 52,00, so 352,00 adds up and 355,00
  // is three euros off. The wrapped text between the two brackets must not end the table.
  const std::vector<Renglon> dosTipos =
      enCeldas({{{"Base imponible", 100}, {"% IVA", 400}, {"Cuota IVA", 600}},
                {{"200,00", 100}, {"21%", 400}, {"42,00", 600}},
                {{"(material de oficina)", 100}},  // a row's text that wrapped
                {{"100,00", 100}, {"10%", 400}, {"10,00", 600}},
                {{"Totales", 100}, {"300,00", 300}, {"52,00", 600}}},
               500);
  // Only the fields named in `esperado` are checked. The surcharge case needs 500,00 + 105,00 +
  // 26,00 = 631,00, with the 26,00 kept out of the VAT although its label mentions it. The
  // withholding case needs 300,00 + 63,00 - 45,00 = 318,00, and the field shows 45,00 without the
  // printed sign. In the last case 100,00 + 21,00 does make the total, at a believable 21 %, but
  // the labelled 300,00 and 63,00 contradict it and the invoice must not pass.
  struct Caso {
    const char* nombre;
    std::vector<Renglon> renglones;
    std::map<std::string, std::string> esperado;  // "" for a field that must be absent
    Resultado comprobacion;
  } casos[] = {
      {"dos tipos en tabla con fila de totales",
       mas(dosTipos, {{"TOTAL FACTURA 352,00", 100, 760}}),
       {{"Base imponible", "300,00"},
        {"IVA", "52,00"},
        {"Desglose IVA", "21%: 200,00 → 42,00; 10%: 100,00 → 10,00"},
        {"Recargo de equivalencia", ""},
        {"Retención IRPF", ""}},
       {"Cuadra", 100, false}},
      {"la tabla no suma el total: sus importes, sin cuadrar",
       mas(dosTipos, {{"TOTAL FACTURA 355,00", 100, 760}}),
       {{"Base imponible", "300,00"}, {"IVA", "52,00"}},
       {"No cuadra: revisar", 0, true}},
      {"recargo rotulado con IVA: fuera del IVA",
       {{"Base imponible 500,00", 100, 500},
        {"IVA 21% 105,00", 100, 540},
        {"Recargo equivalencia s/IVA 5,2% 26,00", 100, 580},
        {"TOTAL 631,00", 100, 620}},
       {{"IVA", "105,00"},
        {"Recargo de equivalencia", "26,00"},
        {"Desglose IVA", "21%: 500,00 → 105,00 (+ recargo 26,00)"}},
       {"Cuadra", 100, false}},
      {"retención IRPF impresa en negativo",
       {{"Base imponible 300,00", 100, 500},
        {"IVA 21% 63,00", 100, 540},
        {"IRPF -15% -45,00", 100, 580},
        {"TOTAL 318,00", 100, 620}},
       {{"IVA", "63,00"}, {"Retención IRPF", "45,00"}, {"Recargo de equivalencia", ""}},
       {"Cuadra", 100, false}},
      {"importes sin rótulo que cuadran contra los rotulados",
       {{"Articulo A 100,00", 100, 400},
        {"Articulo B 21,00", 100, 440},
        {"Base imponible 300,00", 100, 500},
        {"IVA 21% 63,00", 100, 540},
        {"TOTAL 121,00", 100, 580}},
       {},
       {"No cuadra: revisar", 0, true}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Valores v = Facturas().Extraer({Pagina(mas(kCabecera, c.renglones))}, {}, "spa");
    for (const auto& [campo, valor] : c.esperado) {
      SCOPED_TRACE(campo);
      // Absence is asked before the key is touched, since [] would insert it.
      if (valor.empty()) {
        EXPECT_FALSE(v.contains(campo));
      } else {
        EXPECT_EQ(v[campo].Valor, valor);
      }
    }
    EXPECT_EQ(v["Comprobación"], c.comprobacion);
  }
}

// A reduced rate is valid only while it applied; a Canary invoice has 5 % too,
// and one of Ceuta or Melilla (IPSI) its own rates at any date.
TEST(Facturas, TipoJuzgadoPorLaFecha) {
  // The base is 100,00 throughout, so each VAT amount equals its rate, and every total is the
  // exact sum. A refusal can therefore come only from the rate, its date or the tax named on the
  // label. The dates are written in three forms, and a date that could not be read would leave the
  // rate without a day to be judged by.
  struct Caso {
    const char* fecha;
    const char* impuesto;
    const char* cuota;
    const char* total;
    const char* comprobacion;
  } casos[] = {
      {"Fecha: 15/03/2023", "IVA 5%", "5,00", "105,00", "Cuadra"},
      {"Fecha: 15/03/2025", "IVA 5%", "5,00", "105,00", "Tipo de IVA no válido: revisar"},
      {"Fecha: 15 de marzo de 2025", "IGIC 5%", "5,00", "105,00", "Cuadra"},
      {"Fecha: 15/11/24", "IVA 2%", "2,00", "102,00", "Cuadra"},
      {"Fecha: 15/01/25", "IVA 2%", "2,00", "102,00", "Tipo de IVA no válido: revisar"},
      {"Fecha: 15/01/25", "IPSI 2%", "2,00", "102,00", "Cuadra"},
      {"Fecha: 15/01/25", "IPSI 0,5%", "0,50", "100,50", "Cuadra"},
      {"Fecha: 15/01/25", "IPSI 8%", "8,00", "108,00", "Cuadra"},
      {"Fecha: 15/01/25", "IVA 8%", "8,00", "108,00", "Tipo de IVA no válido: revisar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.fecha) + " " + c.impuesto);
    Valores v = Facturas().Extraer({Pagina({{"ACME SOLUCIONES S.L. CIF: B12345674", 100, 100},
                                            {c.fecha, 100, 220},
                                            {"Base imponible 100,00", 100, 500},
                                            {std::string(c.impuesto) + " " + c.cuota, 100, 540},
                                            {std::string("TOTAL ") + c.total, 100, 580}})},
                                   {}, "spa");
    EXPECT_EQ(v["Comprobación"].Valor, c.comprobacion);
  }
}

// An issuer's identifier whose control letter is wrong is kept as printed,
// for review, and so is the invoice.
TEST(Facturas, NIFConLetraDeControlEquivocada) {
  // The sums are right, so only the identifier can raise a doubt. For 1234567 the control digit is
  // 4: the even places add 2 + 4 + 6 = 12, the odd ones, doubled and with their digits added, 2 +
  // 6 + 1 + 5 = 14, and 26 needs 4 more to reach 30. The 8 printed here does not match.
  Valores v = Facturas().Extraer({Pagina({{"ACME SOLUCIONES S.L. CIF: B12345678", 100, 100},
                                          {"Base imponible 100,00", 100, 500},
                                          {"IVA 21% 21,00", 100, 540},
                                          {"TOTAL 121,00", 100, 580}})},
                                 {}, "spa");
  EXPECT_EQ(v["NIF emisor"].Valor, "B12345678");
  EXPECT_TRUE(v["NIF emisor"].Dudoso);
  EXPECT_EQ(v["NIF emisor"].Motivo, "la letra de control no corresponde");
  // The verdict's text speaks only of the amounts and stays as it was; the identifier adds its
  // doubt and its reason, with the field's name in front.
  EXPECT_EQ(v["Comprobación"].Valor, "Cuadra");
  EXPECT_TRUE(v["Comprobación"].Dudoso);
  EXPECT_EQ(v["Comprobación"].Motivo, "NIF emisor: la letra de control no corresponde");
}

}  // namespace
}  // namespace lecturnia::perfil

namespace lecturnia::perfil {
namespace {

// The user's company is the customer of a whole batch: on the one invoice
// whose customer's block carries no label, its name and identifier at the top
// of the page are still not the issuer.
TEST(EmisoresDelLote, ElClienteDeLaMayoriaNoEsElEmisor) {
  // The same labelled row is used in three invoices, which makes its identifier the customer's in
  // three of the four documents.
  const Renglon cliente{"Cliente: ACME DISTRIBUCION S.L. CIF: B12345674", 100, 400};
  auto factura = [&](const char* emisor) {
    return Paginas{
        Pagina(mas({{emisor, 100, 100}, cliente}, totales("100,00", "21,00", "121,00")))};
  };
  // The customer is at the top without a label and the true issuer lower down, at the height where
  // the others print their customer.
  auto sinRotulo = Paginas{Pagina(mas({{"ACME DISTRIBUCION S.L. CIF: B12345674", 100, 100},
                                       {"Talleres Ruiz S.A. CIF: A58673427", 100, 400}},
                                      totales("100,00", "21,00", "121,00")))};
  std::vector<Paginas> lote{factura("Hierros Sol S.L. CIF: B76543214"),
                            factura("Papelera Norte S.A. CIF: A13579248"),
                            factura("Gestoria Lema S.L. CIF: B24681355"), sinRotulo};
  std::vector<Valores> valores;
  // Each document is first read alone, without what the batch knows, as the comparison expects to
  // find it.
  for (const auto& p : lote) valores.push_back(Facturas().Extraer(p, {}, "spa"));
  ASSERT_EQ(valores[3]["NIF emisor"].Valor, "B12345674");  // alone, the letterhead's place wins

  std::vector<DocumentoLote> docs;
  // Each entry copies its pages but only points to its values, so `valores` must not grow or go
  // away while `docs` is in use.
  for (size_t i = 0; i < lote.size(); ++i) docs.push_back({lote[i], &valores[i]});
  // An identifier needs at least three documents and more than half: here 3 of 4, as 2 * 3 = 6 is
  // more than 4. The fourth document's issuer is among those customers, so its two issuer fields
  // are read again with that identifier ruled out.
  EmisoresDelLote(docs, "spa");
  EXPECT_EQ(valores[3]["NIF emisor"].Valor, "A58673427");
  EXPECT_EQ(valores[3]["Emisor"].Valor, "Talleres Ruiz S.A.");
  EXPECT_EQ(valores[0]["NIF emisor"].Valor, "B76543214");  // the others stay as read

  // Two invoices are too few to say whose an identifier is.
  std::vector<Valores> pocos{valores[0], Facturas().Extraer(sinRotulo, {}, "spa")};
  std::vector<DocumentoLote> dos{{lote[0], &pocos[0]}, {sinRotulo, &pocos[1]}};
  EmisoresDelLote(dos, "spa");
  EXPECT_EQ(pocos[1]["NIF emisor"].Valor, "B12345674");
}

}  // namespace
}  // namespace lecturnia::perfil
