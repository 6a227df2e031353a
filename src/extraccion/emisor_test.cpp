/*
 * Checks the reading of an invoice's issuer, from the string helpers up to whole synthetic pages.
 * Table cases lay out words at pixel positions, run the extraction on them and compare the
 * identifier and the company name, mostly with confidence and doubt flag included. Position
 * carries much of the meaning: columns, margins, blank bands and frames decide who is issuer and
 * who is customer, so moving a row can change what a case proves. The last two tests group words
 * into rows first and call the name search directly with row and word indices.
 */
#include "extraccion/emisor.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using prueba::Renglon;

// The rejected texts each break one rule: "ABCDE1234" has nine characters but only four digits,
// "12345678" is one short, and "1234567-Z" reaches nine only by counting the hyphen. The Ñ case
// has eight digits plus a letter outside ASCII, which takes two bytes in UTF-8. "1234567BZ" passes
// with seven digits, which lets a misread digit through for later repair.
TEST(ParecidoNIF, NineAlphanumericsMostlyDigits) {
  struct Caso {
    const char* texto;
    bool parecido;
  };
  const Caso casos[] = {
      {"1234567BZ", true}, {"B1234567Z", true},  {"123456789", true},       {"ABCDE1234", false},
      {"12345678", false}, {"1234567-Z", false}, {"12345678\u00d1", false}, {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(parecidoNIF(c.texto), c.parecido) << c.texto;
}

// Dropping stops at the first word that is neither title nor filler: "nº" stays because it
// contains a letter, while "1." and "-" go. The words are joined again with single spaces, so the
// double space in "- ACME  S.L." comes out as one.
TEST(QuitarTitulo, LeadingTitleWordsOnly) {
  struct Caso {
    const char* texto;
    const char* esperado;
  };
  const Caso casos[] = {
      {"FACTURA Distribuciones Norte S.A.", "Distribuciones Norte S.A."},
      {"Factura simplificada 1. ACME S.L.", "ACME S.L."},
      {"- ACME  S.L.", "ACME S.L."},
      {"ACME Factura S.L.", "ACME Factura S.L."},  // only leading words go
      {"nº ACME", "nº ACME"},
      {"FACTURA", "FACTURA"},  // the last word stays
      {"", ""},
  };
  for (const auto& c : casos)
    EXPECT_EQ(quitarTitulo(c.texto, prueba::Espanol().Titulos), c.esperado) << c.texto;
}

// The cut falls right after the legal form, so "Andaluza" and ", Calle Mayor 3" are lost, while a
// comma before the form is kept. A form chopped at the paper's edge is completed: "S.COO" becomes
// "S.COOP.". The "Sa" that opens "Salamanca" must not count as S.A., and a person's name gives an
// empty string here, so persons have to be found by another route.
TEST(RecortaNombre, UpToTheLegalForm) {
  struct Caso {
    const char* texto;
    const char* esperado;
  };
  const Caso casos[] = {
      {"ACME SOLUCIONES S.L. CIF: B12345674", "ACME SOLUCIONES S.L."},
      {"FACTURA Distribuciones Norte S.A.", "Distribuciones Norte S.A."},
      {"DISTRIBUCIONES GASTRONÓMICAS DEL SUR, S.L.", "DISTRIBUCIONES GASTRONÓMICAS DEL SUR, S.L."},
      {"Razón social: Talleres Ruiz SL, Calle Mayor 3", "Talleres Ruiz SL"},
      {"Cooperativa del Campo S. Coop. Andaluza", "Cooperativa del Campo S. Coop."},
      {"Northwind Traders Ltd", "Northwind Traders Ltd"},
      {"FACTURA DISTRIBUCIONES TORQUEMIL S.COO", "DISTRIBUCIONES TORQUEMIL S.COOP."},
      {"Razón social: Alimentos del Sur Sociedad Limitada", "Alimentos del Sur Sociedad Limitada"},
      {"Factura: SA", ""},            // what is left is too short
      {"Laura Méndez Castillo", ""},  // no legal form
      {"Salamanca 12", ""},
  };
  for (const auto& c : casos)
    EXPECT_EQ(recortaNombre(c.texto, prueba::Espanol()), c.esperado) << c.texto;
}

// Only the rotation mark changes; the boxes stay where the horizontal layout put them, starting at
// (10, 10).
std::vector<motor::Word> girada(const std::string& texto, int linea) {
  auto ws = prueba::Palabras({texto, 10, 10}, linea);
  for (auto& w : ws) w.Rot = 90;
  return ws;
}

struct CasoEmisor {
  const char* nombre;
  std::vector<motor::Word> palabras;
  // A case that writes {} here expects a default Resultado, meaning nothing was found. Otherwise
  // the values are text, confidence and doubt flag, with a reason text last in the failed control
  // letter case.
  Resultado nif, nombreEmisor;
};

TEST(ExtraerEmisor, IssuerNotCustomer) {
  // No page size is passed to the extraction, so the words alone show how far the page reaches.
  // This row at y = 2000 stretches it: y = 100 then lies in the top margin, 1950 in the bottom one
  // and 1000 in the middle. Without it, the cases that weigh margin against centre would lose
  // their meaning.
  const Renglon pie{"Gracias por su confianza", 100, 2000};
  auto conGirada = prueba::Pagina({{"Cliente:", 1200, 400}, {"CIF: B91770230", 1200, 440}, pie});
  // Here the issuer is printed only in rotated text, and the upright identifier belongs to the
  // customer, so skipping rotated words would leave no issuer.
  auto margen = girada("ACME S.L. - CIF B12345674", 50);
  conGirada.insert(conGirada.end(), margen.begin(), margen.end());
  // An issuer label beats a margin position, and a margin beats the centre, though there the rival
  // identifier leaves a doubt. A valid control letter also counts: 12345678 mod 23 is 14, which
  // gives Z, so "1234567BZ" can be repaired to 12345678Z. Repair needs a sound label: after "CF:"
  // the same text is refused. Confidence 70 passes without doubt, 40 does not. In the
  // right-aligned case the rows share an edge, not a start: at 18 pixels a character, 1900 +
  // 20·18, 1864 + 22·18 and 2008 + 14·18 all make 2260.
  const CasoEmisor casos[] = {
      {"nombre y CIF en la misma fila",
       prueba::Pagina({{"ACME SOLUCIONES S.L. CIF: B12345674", 100, 100}, pie}),
       {"B12345674", 95, false},
       {"ACME SOLUCIONES S.L.", 95, false}},
      {"el CIF del cliente no cuenta; nombre de una fila de arriba",
       prueba::Pagina({{"Cliente:", 1200, 100},
                       {"Talleres Ruiz S.L.", 1200, 140},
                       {"CIF: B91770230", 1200, 180},  // two rows below the label, top margin
                       {"ACME SOLUCIONES S.L.", 100, 1000},
                       {"CIF: B12345674", 100, 1040, 70},
                       pie}),
       {"B12345674", 70, false},
       {"ACME SOLUCIONES S.L.", 95, true}},
      {"un espacio en blanco bajo el nombre del membrete",
       prueba::Pagina({{"FERRETERÍA QUINTAVEL S.L.", 100, 700},
                       {"C/ Mayor 3, Madrid", 100, 860},
                       {"CIF: B12345674", 100, 900},
                       pie}),
       {"B12345674", 95, false},
       {"FERRETERÍA QUINTAVEL S.L.", 95, true}},
      {"forma jurídica cortada en un ticket",
       prueba::Pagina({{"DISTRIBUCIONES TORQUEMIL S.COO", 100, 700},
                       {"Pza. de España, 61", 100, 740},
                       {"C.I.F. B12345674", 100, 780},
                       pie}),
       {"B12345674", 95, false},
       {"DISTRIBUCIONES TORQUEMIL S.COOP.", 95, true}},
      {"solo el CIF del cliente",
       prueba::Pagina({{"CIF cliente: B91770230", 100, 100}, pie}),
       {},
       {}},
      {"sin rótulo de identificador: el nombre del membrete, dudoso",
       prueba::Pagina({{"ACME SOLUCIONES S.L. B12345674", 100, 100}, pie}),
       {},
       {"ACME SOLUCIONES S.L.", 95, true}},
      {"reparado: dudoso; persona nombrada en la fila de arriba",
       prueba::Pagina({{"Juan Pérez", 100, 100}, {"NIF: 1234567BZ", 100, 140}, pie}),
       {"12345678Z", 95, true},
       {"Juan Pérez", 95, true}},
      {"confianza baja: dudoso",
       prueba::Pagina({{"NIF: 50.873.214-C", 100, 100, 40}, pie}),
       {"50873214C", 40, true},
       {}},
      {"el margen inferior gana al centro, pero otro NIF tan probable deja la duda",
       prueba::Pagina({{"NIF: 12345678Z", 100, 1000}, {"CIF: B12345674", 100, 1950}, pie}),
       {"B12345674", 95, true},
       {}},
      {"el mismo NIF repetido no es otro candidato",
       prueba::Pagina({{"CIF: B12345674", 100, 100}, {"CIF: B12345674", 100, 1950}, pie}),
       {"B12345674", 95, false},
       {}},
      {"el rótulo de emisor gana al margen",
       prueba::Pagina({{"NIF emisor: 12345678Z", 100, 1000}, {"CIF: B12345674", 100, 1950}, pie}),
       {"12345678Z", 95, false},
       {}},
      {"texto girado del margen", conGirada, {"B12345674", 95, false}, {"ACME S.L.", 95, false}},
      {"letra de control equivocada: se conserva como se imprime, dudoso",
       prueba::Pagina({{"ACME SOLUCIONES S.L. CIF: B12345678", 100, 100}, pie}),
       {"B12345678", 95, true, "", "la letra de control no corresponde"},
       {"ACME SOLUCIONES S.L.", 95, false}},
      {"un NIF válido gana al de letra equivocada",
       prueba::Pagina({{"ACME SOLUCIONES S.L. CIF: B12345678", 100, 100},
                       {"Proveedor: CIF B12345674", 100, 1500},
                       pie}),
       {"B12345674", 95, false},
       {"ACME SOLUCIONES S.L.", 95, true}},  // the letterhead's name, a guess
      {"identificador con letras espaciadas",
       prueba::Pagina({{"ACME SOLUCIONES S.L. N.I.F.: B -1 2 3 4 5 6 7 4", 100, 100}, pie}),
       {"B12345674", 95, false},
       {"ACME SOLUCIONES S.L.", 95, false}},
      {"rótulo leído con ruido de OCR",
       prueba::Pagina({{"C.LF.: B12345674", 100, 100}, pie}),
       {"B12345674", 95, false},
       {}},
      {"rótulo con una letra perdida: dudoso",
       prueba::Pagina({{"CF: B12345674", 100, 100}, pie}),
       {"B12345674", 95, true},
       {}},
      {"tras un rótulo dudoso, solo un NIF que valga tal como se lee",
       prueba::Pagina({{"CF: 1234567BZ", 100, 100}, pie}),
       {},
       {}},
      {"rótulo con la I leída como exclamación",
       prueba::Pagina({{"C.!.F.: B12345674", 100, 100}, pie}),
       {"B12345674", 95, false},
       {}},
      {"persona: nombre en lo alto de su bloque alineado a la derecha",
       prueba::Pagina({{"José Martínez Torres", 1900, 100},
                       {"Pol. Ind. Castilla, 93", 1864, 140},
                       {"NIF: 12345678Z", 2008, 180},
                       pie}),
       {"12345678Z", 95, false},
       {"José Martínez Torres", 95, true}},
  };
  for (const auto& c : casos) {
    // The expectations below do not stop the loop, so the trace is what ties a failure to its
    // case.
    SCOPED_TRACE(c.nombre);
    auto e = ExtraerEmisor(c.palabras, prueba::Espanol());
    EXPECT_EQ(e.NIF, c.nif);
    EXPECT_EQ(e.Nombre, c.nombreEmisor);
  }
}

// The customer's label must reach down its own column without swallowing the issuer: in the first
// case both blocks start at y = 100 and only x = 1200 against x = 100 separates them. It also has
// to survive a misread letter ("Destlnatario") and cover an identifier three rows below. For
// persons without a legal form, a name beside the identifier between separators is certain, while
// one taken from the top of the block is doubtful.
TEST(ExtraerEmisor, CustomerBlockWhereverItSits) {
  const Renglon pie{"Gracias por su confianza", 100, 2000};
  const CasoEmisor casos[] = {
      {"cliente a la derecha, a la altura del emisor",
       prueba::Pagina({{"ACME SOLUCIONES S.L. CIF: B12345674", 100, 100},
                       {"Cliente: Talleres Ruiz S.L.", 1200, 100},
                       {"CIF: B91770230", 1200, 140},
                       pie}),
       {"B12345674", 95, false},
       {"ACME SOLUCIONES S.L.", 95, false}},
      {"bloque del cliente arriba, su CIF tres filas bajo el rótulo",
       prueba::Pagina({{"Facturar a:", 100, 100},
                       {"Talleres Ruiz S.L.", 100, 140},
                       {"C/ Mayor 3 - 28001 Madrid", 100, 180},
                       {"CIF: B91770230", 100, 220},
                       {"ACME S.L. - CIF B12345674 - Calle Sol 1", 100, 1950},
                       pie}),
       {"B12345674", 95, false},
       {"ACME S.L.", 95, false}},
      {"persona física en el pie, entre separadores",
       prueba::Pagina({{"Señores:", 1200, 100},
                       {"Talleres Ruiz S.L.", 1200, 140},
                       {"Laura Méndez Castillo · NIF 50873214C · C/ Princesa 31", 100, 1950},
                       pie}),
       {"50873214C", 95, false},
       {"Laura Méndez Castillo", 95, false}},
      {"persona física: primera línea de su bloque",
       prueba::Pagina({{"Laura Méndez Castillo", 100, 100},
                       {"Abogada - Colegiada 87.412", 100, 140},
                       {"C/ Princesa 31, 3º B", 100, 180},
                       {"NIF: 50.873.214-C", 100, 220},
                       pie}),
       {"50873214C", 95, false},
       {"Laura Méndez Castillo", 95, true}},
      {"rótulo del cliente leído con ruido de OCR",
       prueba::Pagina({{"Destlnatario:", 1200, 100},
                       {"Talleres Ruiz S.L.", 1200, 140},
                       {"CIF: B91770230", 1200, 180},
                       {"ACME SOLUCIONES S.L.", 100, 1000},
                       {"CIF: B12345674", 100, 1040},
                       pie}),
       {"B12345674", 95, false},
       {"ACME SOLUCIONES S.L.", 95, true}},
      {"el código de serie delante del nombre no es parte de él",
       prueba::Pagina({{"A-24 Distribuciones Norte S.A. CIF: B12345674", 100, 100}, pie}),
       {"B12345674", 95, false},
       {"Distribuciones Norte S.A.", 95, false}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto e = ExtraerEmisor(c.palabras, prueba::Espanol());
    EXPECT_EQ(e.NIF, c.nif);
    EXPECT_EQ(e.Nombre, c.nombreEmisor);
  }
}

TEST(ExtraerEmisor, FramedAddressBlockIsTheCustomersWhenAnotherIdentityExists) {
  const Renglon pie{"Gracias por su confianza", 100, 2000};
  // A window-envelope frame upper right, as high on the page as a letterhead.
  const caja::Caja ventana{1280, 230, 700, 180};
  // These rows start at x = 1300 and y = 250 to 370, inside the frame, which spans x 1280 to 1980
  // and y 230 to 410. None carries a customer label, so only the frame can mark them as the
  // customer's.
  const std::vector<Renglon> enVentana = {{"Hostal Miramar S.L.", 1300, 250},
                                          {"Paseo de la Playa 4", 1300, 290},
                                          {"03001 Alicante", 1300, 330},
                                          {"NIF B91770230", 1300, 370}};
  // Takes `a` by value because it is extended in place before the page is laid out.
  auto con = [](std::vector<Renglon> a, const std::vector<Renglon>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return prueba::Pagina(a);
  };
  struct Caso {
    const char* nombre;
    std::vector<motor::Word> palabras;
    std::vector<caja::Caja> marcos;
    Resultado nif, nombreEmisor;
  };
  // A frame is evidence against an identity only while another one is left. In the first case the
  // footer supplies it, so the framed identifier drops out and no doubt remains. In the second,
  // the other identifier is already the labelled customer's, so the framed letterhead has to stay.
  // In the third, the issuer label cancels the frame's effect; both identifiers remain candidates,
  // and the winner is doubtful.
  const Caso casos[] = {
      {"cliente enmarcado sin rótulo, emisor en el pie",
       con({{"TALLERES RUIZ", 100, 100}},
           {enVentana[0],
            enVentana[1],
            enVentana[2],
            enVentana[3],
            {"Talleres Ruiz S.L. - NIF B12345674 - C/ Mayor 3", 100, 1950},
            pie}),
       {ventana},
       {"B12345674", 95, false},
       {"Talleres Ruiz S.L.", 95, false}},
      {"el membrete enmarcado es la única identidad: se queda",
       con({{"Talleres Ruiz S.L.", 100, 100},
            {"C/ Mayor 3, Madrid", 100, 140},
            {"CIF: B12345674", 100, 180},
            {"Cliente:", 1300, 500},
            {"Hostal Miramar S.L.", 1300, 540},
            {"CIF: B91770230", 1300, 580}},
           {pie}),
       {{80, 80, 600, 150}},
       {"B12345674", 95, false},
       {"Talleres Ruiz S.L.", 95, true}},
      {"un marco con rótulo de emisor no es del cliente",
       con({{"Datos del emisor", 1300, 250},
            {"Talleres Ruiz S.L.", 1300, 290},
            {"NIF B12345674", 1300, 330},
            {"Hostal Miramar S.L. NIF B91770230", 100, 1950}},
           {pie}),
       {ventana},
       {"B12345674", 95, true},
       {"Talleres Ruiz S.L.", 95, true}},  // disputed as before
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto e = ExtraerEmisor(c.palabras, prueba::Espanol(), c.marcos);
    EXPECT_EQ(e.NIF, c.nif);
    EXPECT_EQ(e.Nombre, c.nombreEmisor);
  }
}

// The country prefix is not part of the identifier: "ESB12345674" has eleven characters, and the
// nine after "ES" are returned. Only the texts are compared, so confidence and doubt are left open
// here.
TEST(ExtraerEmisor, EnglishLabelAndCountryPrefix) {
  auto ws = prueba::Pagina({{"Northwind Traders Ltd VAT No: ESB12345674", 100, 100}});
  auto e = ExtraerEmisor(ws, DiccionarioPara(""));
  EXPECT_EQ(e.NIF.Valor, "B12345674");
  EXPECT_EQ(e.Nombre.Valor, "Northwind Traders Ltd");
}

// Rows are numbered from the top across both columns, so the identifier at y = 300 is row 6 and
// its name row 0. "Hermanos Gil, C.B." in row 3 is nearer and has a legal form, but it stands at x
// = 1500, not in the identifier's column. Word 1 is the identifier itself, after "CIF:".
TEST(NombreEmisor, NameAboveIsTakenFromTheIdentifiersColumnOnly) {
  // The issuer's block at the left, the customer's interleaved at the right.
  auto filas = agruparFilas(prueba::Pagina({{"Talleres Ruiz S.L.", 100, 100, 80},
                                            {"Destinatario", 1500, 130},
                                            {"Calle Mayor 3", 100, 160},
                                            {"Hermanos Gil, C.B.", 1500, 190},
                                            {"Madrid", 100, 220},
                                            {"Tel 912345678", 100, 260},
                                            {"CIF: B12345674", 100, 300},
                                            {"Gráficas Sol S.A.", 1500, 700},
                                            {"CIF: A58818501", 1500, 820}}));
  // The indices below hold only if no two rows were merged, hence the assertion that stops the
  // test.
  ASSERT_EQ(filas.size(), 9u);
  EXPECT_EQ(nombreEmisor(filas, 6, 1, prueba::Espanol()),
            (Resultado{"Talleres Ruiz S.L.", 80, true}));
  // A gap of several lines ends the block: the company above is not its name.
  EXPECT_EQ(nombreEmisor(filas, 8, 1, prueba::Espanol()), Resultado{});
  // Row 9 is one past the last, and the answer is an empty result.
  EXPECT_EQ(nombreEmisor(filas, 9, 0, prueba::Espanol()), Resultado{});
}

// The blank band here lies between name and address (y = 600 to 800), while the identifier follows
// the address by 40 pixels. In the test above, the 120 pixel gap lies directly over the
// identifier, and there the name is refused.
TEST(NombreEmisor, LetterheadInLargerTypeAboveABlankBand) {
  auto ws = prueba::Pagina({{"Factura 2024/17", 100, 100}});
  // Built row by row so that the letterhead alone gets the larger type.
  for (const auto& r : {prueba::Palabras({"Gráficas Sol S.A.", 100, 600}, 2, 20, 40),
                        prueba::Palabras({"Calle Mayor 3", 100, 800}, 3),
                        prueba::Palabras({"CIF: A58818501", 100, 840}, 4)})
    ws.insert(ws.end(), r.begin(), r.end());
  auto filas = agruparFilas(ws);
  ASSERT_EQ(filas.size(), 4u);
  EXPECT_EQ(nombreEmisor(filas, 3, 1, prueba::Espanol()).Valor, "Gráficas Sol S.A.");
}

}  // namespace
}  // namespace lecturnia::extract
