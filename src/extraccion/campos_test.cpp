/*
 * Tests keyword-field extraction from the outside: layouts are written as rows of text, turned
 * into placed OCR words, passed through ExtraerCampos, and the returned value, confidence and
 * doubt flag are compared with what a reader of the page would expect. The first tests check the
 * pure helpers that split keywords, validate a field and recognise a value of a type. The middle
 * ones build small pages by hand, one per layout or misreading. The last runs a fixed set of
 * fields over the JSON invoices and holds typed values to a separate check, while the hit rate is
 * printed rather than asserted.
 */
#include "extraccion/campos.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "extraccion/fechas.h"
#include "extraccion/fiscal.h"
#include "extraccion/prueba_palabras.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {
namespace {

using motor::Word;
using prueba::Renglon;

// Only the keyword has to be given. The type falls back to free text and the name to "X", so a
// test that checks a message quoting the name passes its own.
Campo campo(std::string clave, std::string tipo = TipoTexto, std::string nombre = "X") {
  return {.Nombre = std::move(nombre), .PalabraClave = std::move(clave), .Tipo = std::move(tipo)};
}

// Built on the first call and shared by the tests that use it, which is sound because it is const.
// Cases that need another language build their own dictionary instead.
const Diccionario& dic() {
  static const Diccionario d = DiccionarioPara("spa+eng");
  return d;
}

// One page whose lines sit where `renglones` puts them (each its own line).
std::vector<Word> pagina(const std::vector<Renglon>& renglones) {
  // Words are appended row by row, so their order in the vector is the order of the rows. Tests
  // that index into the result, such as ws[1], rely on that.
  std::vector<Word> ws;
  int linea = 0;
  for (const auto& r : renglones) {
    // The increment comes first, so lines are numbered from 1, and two rows never share a number
    // even when they sit at the same height.
    auto p = prueba::Palabras(r, ++linea);
    ws.insert(ws.end(), p.begin(), p.end());
  }
  return ws;
}

// The results come back in the order of `campos`, one per field, so callers index them by the
// position of the field.
std::vector<Resultado> leer(const std::vector<std::vector<Word>>& paginas,
                            const std::vector<Campo>& campos) {
  return ExtraerCampos(paginas, campos, dic());
}

TEST(Sinonimos, PartirEnComas) {
  // The doubled comma yields an empty piece that must vanish, and the order of the rest is kept.
  EXPECT_EQ(sinonimos(campo(" Monto, Costo ,, Coste ")),
            (std::vector<std::string>{"Monto", "Costo", "Coste"}));
  EXPECT_TRUE(sinonimos(campo(" , ,")).empty());
}

// Each rejected case breaks one rule: an unknown type, no usable keyword, or a blank name. " , "
// counts as no keyword because nothing is left after splitting and trimming, and a name of two
// blanks counts as none.
TEST(ErrorDeCampo, TiposDesconocidosYCamposSinClave) {
  // Every message ends with this list, so adding or reordering a type code changes the expected
  // text of all the rejected cases at once.
  const std::string validos =
      " (tipos válidos: texto, fecha, monto, email, telefono, isbn, dni, numero_factura, edad)";
  struct Caso {
    Campo c;
    std::string error;  // empty: accepted
  } casos[] = {
      {campo("TOTAL", TipoMonto, "Total"), ""},
      {campo("Nombre", "", "Nombre"), ""},  // no type is free text
      {campo("TOTAL", "importe", "Total"),
       "tipo de campo desconocido en \"Total\": \"importe\"" + validos},
      {campo(" , ", TipoFecha, "Fecha"), "el campo \"Fecha\" no tiene palabras clave" + validos},
      {campo("", TipoTexto, "Fecha"), "el campo \"Fecha\" no tiene palabras clave" + validos},
      {campo("TOTAL", TipoMonto, "  "), "un campo no tiene nombre" + validos},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.c.Nombre + "=" + c.c.PalabraClave + ":" + c.c.Tipo);
    // An accepted field returns no message, which value_or turns into the empty string that the
    // accepted cases expect.
    EXPECT_EQ(ErrorDeCampo(c.c).value_or(""), c.error);
  }
}

// The text must be a value of the type as a whole, so near misses matter as much as hits.
// "12/2025" has no day and "45/13/2024" has no such day or month. 12345678 leaves 14 when divided
// by 23, which gives the letter Z, so the same number with A is refused. The first twelve ISBN
// digits of 978-84-376-0494 weigh 133, so the check digit is 7 and the ending 8 fails.
TEST(ValorDelTipo, SoloValoresDelTipo) {
  struct Caso {
    const char* tipo;
    const char* texto;
    std::optional<std::string> valor;
  } casos[] = {
      {TipoMonto, "1.234,56 EUR", "1.234,56"},
      {TipoMonto, "$40.00", "40.00"},
      {TipoMonto, "€ 1 234,56", "1 234,56"},
      {TipoMonto, "-7,30", "-7,30"},
      {TipoMonto, "40", "40"},
      {TipoMonto, "(12,50 EUR).", "12,50"},
      {TipoMonto, "Qty", std::nullopt},
      {TipoMonto, "COMPRA", std::nullopt},
      {TipoMonto, "BASE.IMPONIBLE", std::nullopt},
      {TipoMonto, "(€)", std::nullopt},
      {TipoMonto, "12/03/2024", std::nullopt},
      {TipoMonto, "21%", std::nullopt},
      {TipoMonto, "912345678", std::nullopt},  // too many bare digits for an amount
      {TipoFecha, "12/03/2024", "12/03/2024"},
      {TipoFecha, "12 de marzo de 2024", "12 de marzo de 2024"},
      {TipoFecha, "March 14, 2026", "March 14, 2026"},
      {TipoFecha, "2024-03-12", "2024-03-12"},
      {TipoFecha, "de caducidad", std::nullopt},
      {TipoFecha, "ALLOWED WITHIN", std::nullopt},
      {TipoFecha, "12/2025", std::nullopt},
      {TipoFecha, "45/13/2024", std::nullopt},
      {TipoDNI, "12345678Z", "12345678Z"},
      {TipoDNI, "X1234567L", "X1234567L"},
      {TipoDNI, "B86123452", "B86123452"},
      {TipoDNI, "12345678A", std::nullopt},  // wrong control letter
      {TipoDNI, "S ERIE", std::nullopt},
      {TipoEmail, "ana.ruiz+f@correo-x.es", "ana.ruiz+f@correo-x.es"},
      {TipoEmail, "ana@", std::nullopt},
      {TipoEmail, "ana.12fcorreo.es", std::nullopt},  // mended only inside a field's cell
      {TipoTelefono, "(+34) 912 345 678", "(+34) 912 345 678"},
      {TipoTelefono, "12-03-2024", std::nullopt},
      {TipoTelefono, "1.234,56", std::nullopt},
      {TipoISBN, "978-84-376-0494-7", "978-84-376-0494-7"},
      {TipoISBN, "0-306-40615-2", "0-306-40615-2"},
      {TipoISBN, "978-84-376-0494-8", std::nullopt},  // bad check digit
      {TipoNumeroFactura, "FA-2024/0012", "FA-2024/0012"},
      {TipoNumeroFactura, "COMPRA", std::nullopt},
      {TipoNumeroFactura, "12/03/2024", std::nullopt},
      {TipoNumeroFactura, "121,00", std::nullopt},
      {TipoEdad, "42", "42"},
      {TipoEdad, "1234", std::nullopt},
      {TipoTexto, "Nº de Cliente", "Nº de Cliente"},
      {TipoTexto, "(nota).", "(nota)."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tipo) + ": " + c.texto);
    // Compares optionals, so a refusal must be nullopt; an empty string would not pass for it.
    EXPECT_EQ(ValorDelTipo(c.tipo, c.texto, dic()), c.valor);
  }
}

// Each case isolates one layout rule: where the value lies relative to its keyword, which of
// several labels wins, or when nothing may be taken. A change to the search order tends to fix one
// case and break another, so read them together.
TEST(ExtraerCampos, ValorPorDisposicion) {
  struct Caso {
    const char* nombre;
    Campo c;
    // The numbers after the text are x and then y. The blanks inside a row matter: in the table
    // cases "Total" and "121,00" both begin 29 characters in, which is what puts the amount under
    // its header. Changing a text without keeping that count changes the layout being tested.
    std::vector<Renglon> lineas;
    std::string valor;
  } casos[] = {
      {"after a colon", campo("Total", TipoMonto), {{"Total: 121,00 EUR"}}, "121,00"},
      {"glued to its keyword", campo("Total", TipoMonto), {{"Total:121,00"}}, "121,00"},
      {"the nearest word is not an amount: further on the line",
       campo("TOTAL", TipoMonto),
       {{"TOTAL (€)  :  1.234,56"}},
       "1.234,56"},
      {"a keyword heading a column takes the cell below",
       campo("Total", TipoMonto),
       {{"Fecha       Nº factura       Total", 100, 100},
        {"12/03/2024  F-0012           121,00", 100, 140}},
       "121,00"},
      {"a date column under its header, not the header row's next word",
       campo("Fecha", TipoFecha),
       {{"Fecha       Nº factura       Total", 100, 100},
        {"12/03/2024  F-0012           121,00", 100, 140}},
       "12/03/2024"},
      {"an invoice number under its header",
       campo("Nº factura", TipoNumeroFactura),
       {{"Fecha       Nº factura       Total", 100, 100},
        {"12/03/2024  F-0012           121,00", 100, 140}},
       "F-0012"},
      {"a label without a date of its own is passed over",
       campo("FECHA", TipoFecha),
       {{"FECHA DE CADUCIDAD 12/2025", 100, 100}, {"FECHA: 03/04/2024", 100, 140}},
       "03/04/2024"},
      {"the nearest of two labelled values",
       campo("Fecha", TipoFecha),
       {{"Fecha de vencimiento: 01/05/2024", 100, 100}, {"Fecha: 03/04/2024", 100, 140}},
       "03/04/2024"},
      {"a whole phrase over one word",
       campo("TOTAL, TOTAL FACTURA", TipoMonto),
       {{"TOTAL 100,00", 100, 100}, {"TOTAL FACTURA   121,00", 100, 140}},
       "121,00"},
      {"the keyword's own longer label ends at its colon",
       campo("Fecha", TipoFecha),
       {{"Fecha de factura: 05/02/2024", 100, 100}, {"Periodo: 01/10/2024 - 31/10/2024", 100, 140}},
       "05/02/2024"},
      {"a date OCR split in two",
       campo("Fecha", TipoFecha),
       {{"Fecha: 15/03/20 24"}},
       "15/03/2024"},
      {"no value of the type: nothing", campo("Fecha", TipoFecha), {{"Fecha: pendiente"}}, ""},
      {"keyword absent", campo("Vencimiento", TipoFecha), {{"Fecha: 03/04/2024"}}, ""},
      {"free text keeps its words and blanks",
       campo("Concepto"),
       {{"Concepto: Sales (Excluding GST)"}},
       "Sales (Excluding GST)"},
      {"free text never takes the next label",
       campo("Cliente"),
       {{"Cliente:                  Fecha: 01/02/2024", 100, 100}, {"ACME S.L.", 100, 140}},
       "ACME S.L."},
      {"a receipt in English",
       campo("AMOUNT DUE, TOTAL", TipoMonto),
       {{"SUBTOTAL       $36.00", 100, 100},
        {"TAX             $4.00", 100, 140},
        {"AMOUNT DUE     $40.00", 100, 180}},
       "40.00"},
      {"a month name date", campo("DATE", TipoFecha), {{"DATE: March 14, 2026"}}, "March 14, 2026"},
      {"a telephone over several words",
       campo("Tel", TipoTelefono),
       {{"Tel. 914 356 218    Fax: 914 356 219"}},
       "914 356 218"},
      {"a tax identifier past a wrong one",
       campo("DNI", TipoDNI),
       {{"DNI: 12345678A corregido 12345678Z"}},
       "12345678Z"},
      {"a value that starts like its keyword",
       campo("REF, REFERENCE", TipoNumeroFactura),
       {{"Reference: REF-2023/9763"}},
       "REF-2023/9763"},
      {"a phrase whose blank was lost",
       campo("Nº PEDIDO", TipoNumeroFactura),
       {{"Nºpedido: ORD70505"}},
       "ORD70505"},
      {"DATE is not DUE", campo("DATE", TipoFecha), {{"DUE 03/04/2024"}}, ""},
      {"a total at the bottom right of the box its label heads",
       campo("TOTAL", TipoMonto),
       {{"Unidades 3", 100, 60}, {"TOTAL", 400, 100}, {"121,00 €", 600, 150}},
       "121,00"},
      {"a value under another column's header is not the keyword's",
       campo("Total", TipoMonto),
       {{"Total        Pagado", 100, 100}, {"50,00", 256, 140}},
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = leer({pagina(c.lineas)}, {c.c});
    // Stops the case here on a wrong size, since the lines below index r[0]. A field with no value
    // still has its own result.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Valor, c.valor);
    // Nothing found is reported in three ways that must agree: an empty value, the doubt flag and
    // zero confidence.
    if (c.valor.empty()) {
      EXPECT_TRUE(r[0].Dudoso);
      EXPECT_EQ(r[0].Confianza, 0);
    }
  }
}

TEST(ExtraerCampos, OtraPalabraClaveNoEsValor) {
  // "Fecha" must not be read inside "Fecha vencimiento", which another field asks for.
  auto ws = pagina({{"Fecha vencimiento 01/05/2024", 100, 100}, {"Fecha 03/04/2024", 100, 300}});
  // The longer keyword belongs to the first field and contains the second one's. Had "Fecha"
  // matched inside "Fecha vencimiento", the second field would have taken 01/05/2024, which is
  // nearer the top of the page.
  auto r = leer({ws}, {campo("Fecha vencimiento", TipoFecha, "Vence"), campo("Fecha", TipoFecha)});
  EXPECT_EQ(r[0].Valor, "01/05/2024");
  EXPECT_EQ(r[1].Valor, "03/04/2024");
  // A free-text field whose next cell is another field's keyword looks below.
  auto forma = pagina({{"Nombre   Apellidos", 100, 100}, {"Ana      Ruiz", 100, 140}});
  // Both words of the header row are keywords, so neither can serve as the other's value and each
  // field has to go down to the cell in its own column.
  r = leer({forma}, {campo("Nombre"), campo("Apellidos")});
  EXPECT_EQ(r[0].Valor, "Ana");
  EXPECT_EQ(r[1].Valor, "Ruiz");
}

TEST(ExtraerCampos, MalLeidosReparadosSoloEnSuTipoYDudosos) {
  struct Caso {
    const char* leido;
    std::string valor;  // empty: nothing taken
    // Expected doubt flag. It is true for a mended address and also where nothing is taken; an
    // address that was read whole stays undoubted.
    bool dudoso;
  } casos[] = {
      {"pablo.12fcorreo.es", "pablo.12@correo.es", true},
      {"lucia.390mail.com", "lucia.39@mail.com", true},
      {"ana.128GQempresa.net", "ana.128@empresa.net", true},
      {"pablo.34G0empresa.net", "pablo.34@empresa.net", true},
      {"david.29fmail.com", "david.29@mail.com", true},
      // Split where the "@" was misread, the words spread out.
      {"elena.19     GO     empresa.net", "elena.19@empresa.net", true},
      {"lily. 83@mail.com", "lily.83@mail.com", true},  // broken at its dot
      {"ana.ruiz@correo.es", "ana.ruiz@correo.es", false},
      {"7363 henry.85@empresa.net", "henry.85@empresa.net", false},  // as printed first
      {"www.empresa.es", "", true},                                  // no misread glyph
      {"pablo.12fcorreo", "", true},                                 // no domain after it
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.leido);
    auto ws = pagina({{std::string("Email: ") + c.leido}});
    auto r = leer({ws}, {campo("Email", TipoEmail), campo("Correo")});
    EXPECT_EQ(r[0].Valor, c.valor);
    EXPECT_EQ(r[0].Dudoso, c.dudoso);
    // Only a field typed e-mail mends it.
    if (std::string_view(c.leido).find(' ') != std::string_view::npos) continue;
    // The same reading under a free-text field comes back character for character, wrong glyphs
    // included. Readings with a blank in them have been skipped by now.
    EXPECT_EQ(leer({pagina({{std::string("Correo: ") + c.leido}})}, {campo("Correo")})[0].Valor,
              c.leido);
  }
  // A tax identifier one OCR confusion away is mended the same way, and doubtful.
  auto r = leer({pagina({{"DNI/NIE: 136284706"}})}, {campo("DNI, DNI/NIE", TipoDNI)});
  // The final 6 stands where a letter must be. 13628470 leaves 4 when divided by 23, which gives
  // G, so reading the 6 as G makes the identifier valid.
  EXPECT_EQ(r[0].Valor, "13628470G");
  EXPECT_TRUE(r[0].Dudoso);
}

TEST(ExtraerCampos, ValorBajoSuRotuloAunqueLleveUnaPalabraDeRotulo) {
  // Boxes of a form as read from a PDF: "net" of the address is an English
  // label's word ("net amount"), which must not end the search under EMAIL.
  auto ws = pagina({{"PHONE", 97, 230},
                    {"EMAIL", 522, 230},
                    {"+44 20 7217 7363", 97, 262},
                    {"henry.85@empresa.net", 522, 262}});
  // The labels sit at 230 and the values at 262, so this gives the labels a smaller height than
  // the values below them.
  for (auto& w : ws) w.Height = w.Top == 230 ? 12 : 15;
  // Calls ExtraerCampos directly because `leer` is bound to the shared Spanish and English
  // dictionary, and this case uses the English one alone.
  auto r =
      ExtraerCampos(std::vector<std::vector<Word>>{ws},
                    std::vector<Campo>{campo("EMAIL, E-MAIL", TipoEmail)}, DiccionarioPara("eng"));
  EXPECT_EQ(r[0].Valor, "henry.85@empresa.net");
}

TEST(ExtraerCampos, ValorTrasUnaLineaDePuntosLeidaComoPalabras) {
  // A scanned receipt: OCR read each dotted leader as small unsure words (one
  // with digits), split a label in two and misread another.
  auto ws = pagina({{"RE LETeNCE  2S i eis iain oo        PED-2023/1904", 100, 100},
                    {"PHONG  26550 5.3.5 ca cw kip we      +44   20   7249   9416", 100, 150}});
  // These must match the words of the two rows exactly, since the loop below looks them up by
  // their text. A noise word left out of the set would keep full height and confidence and count
  // as ordinary print.
  const std::set<std::string> puntos{"2S",    "i",  "eis", "iain", "oo", "26550",
                                     "5.3.5", "ca", "cw",  "kip",  "we"};
  for (auto& w : ws) {
    if (!puntos.contains(w.Text)) continue;
    // Small, low on the line and unsure: together these set the dots apart from real words.
    // "26550" and "5.3.5" contain digits, so their text alone would not rule them out as part of a
    // number.
    w.Height = 6;
    w.Top += 9;
    w.Conf = 20;
  }
  auto r = ExtraerCampos(
      std::vector<std::vector<Word>>{ws},
      std::vector<Campo>{campo("REFERENCE, REF", TipoNumeroFactura), campo("PHONE", TipoTelefono)},
      DiccionarioPara("eng"));
  // The two halves join to RELETeNCE, which differs from REFERENCE in two letters, and the keyword
  // must still be recognised. PHONG is one letter away from PHONE.
  EXPECT_EQ(r[0].Valor, "PED-2023/1904");
  // The wide gaps between the groups of digits come out as single blanks.
  EXPECT_EQ(r[1].Valor, "+44 20 7249 9416");
}

TEST(ExtraerCampos, ConfianzaDeLasPalabrasDelValor) {
  auto ws = pagina({{"Total: 1 234,56"}});
  // ws[0] is the keyword, so these two are the words of the amount, "1" and "234,56".
  ws[1].Conf = 90;
  ws[2].Conf = 20;
  auto r = leer({ws}, {campo("Total", TipoMonto)});
  // The confidence is the plain mean of the value's words, (90 + 20) / 2 = 55, neither the lowest
  // nor weighted by length. The keyword's own confidence does not enter.
  EXPECT_EQ(r[0], (Resultado{"1 234,56", 55, true}));
}

TEST(ExtraerCampos, ValorEnOtraPagina) {
  auto p1 = pagina({{"Albarán de entrega"}});
  auto p2 = pagina({{"Referencia: AB-1234", 100, 100}, {"Fecha: 03/04/2024", 100, 140}});
  // Neither keyword is on the first page, so the search has to go on to the second for both
  // fields.
  auto r = leer({p1, p2}, {campo("Referencia", TipoNumeroFactura), campo("Fecha", TipoFecha)});
  EXPECT_EQ(r[0].Valor, "AB-1234");
  EXPECT_EQ(r[1].Valor, "03/04/2024");
}

TEST(ExtraerCampos, ElTotalQueCuadraEntreVarios) {
  // Two rows labelled total: the nearer value is a running total, the one the
  // page's base and VAT add up to is further from its label.
  auto ws = pagina({
      {"Concepto                 Importe", 100, 100},
      {"Reparación               100,00", 100, 140},
      {"Total 100,00", 100, 180},
      {"Base imponible           100,00", 100, 260},
      {"IVA 21%                   21,00", 100, 300},
      {"Total                    121,00", 100, 340},
  });
  auto r = leer({ws}, {campo("Total", TipoMonto)});
  // The base of 100,00 and the VAT of 21,00 add up to 121,00, which confirms the last row against
  // the nearer 100,00.
  EXPECT_EQ(r[0].Valor, "121,00");
  // Without arithmetic to go by, the nearest value stays.
  auto sin = pagina({{"Total 100,00", 100, 100}, {"Total           121,00", 100, 300}});
  EXPECT_EQ(leer({sin}, {campo("Total", TipoMonto)})[0].Valor, "100,00");
}

// ---- Over the invoice fixtures: a typed field never holds another type ----

std::vector<std::vector<Word>> paginasDe(const nlohmann::json& j) {
  // A page is an array of lines. "texto", "x" and "y" are required and throw when absent, while
  // height, confidence and rotation have defaults.
  std::vector<std::vector<Word>> paginas;
  for (const auto& p : j.at("paginas")) {
    std::vector<Word> ws;
    int linea = 0;
    for (const auto& l : p) {
      int alto = l.value("alto", 36);
      Renglon r{l.at("texto").get<std::string>(), l.at("x").get<int>(), l.at("y").get<int>(),
                l.value("conf", 94.0)};
      // The third argument follows the line's height, so the default of 36 passes 18.
      auto fila = prueba::Palabras(r, ++linea, alto / 2, alto);
      // Rotation is set on the finished words because the row is built without it.
      for (auto& w : fila) w.Rot = l.value("rot", 0);
      ws.insert(ws.end(), fila.begin(), fila.end());
    }
    paginas.push_back(std::move(ws));
  }
  return paginas;
}

// The type's own test, written apart from the reader's.
bool delTipo(const std::string& tipo, const std::string& v) {
  // An optional sign, then digits either grouped in threes or run together, then optional two
  // decimals: "1.234,56" splits into 1, .234 and ,56. It is looser than the reader, since a bare
  // 912345678 passes here. A currency sign left in the value fails.
  static const RE2 monto(R"(-?(?:\d{1,3}(?:[., ]\d{3})+|\d+)(?:[.,]\d{2})?)");
  static const RE2 email(R"([^@\s]+@[^@\s]+\.[a-zA-Z]{2,})");
  static const RE2 telefono(R"(\+?[0-9() -]{7,})");
  static const RE2 numero(R"([A-Za-z0-9/_.-]*[0-9][A-Za-z0-9/_.-]*)");
  if (tipo == TipoMonto) return RE2::FullMatch(v, monto);
  // Exactly one date must be found and it must equal the whole value, so words left around a date
  // fail as well as a missing date.
  if (tipo == TipoFecha) return fechasEn(v, dic()) == std::vector<std::string>{v};
  if (tipo == TipoDNI) return fiscal::ValidarNIF(v).Valido;
  if (tipo == TipoEmail) return RE2::FullMatch(v, email);
  if (tipo == TipoTelefono) return RE2::FullMatch(v, telefono);
  // The pattern alone would let 12/03/2024 through, as digits and slashes are allowed, so numeric
  // dates are ruled out separately.
  if (tipo == TipoNumeroFactura) return RE2::FullMatch(v, numero) && fechasNumericas(v).empty();
  // Types with no check above pass, free text among them. The invoice test uses none of those.
  return true;
}

// A wrong type fails the test, but an empty or wrong value of the right type does not; those only
// lower the printed hit counts.
TEST(ExtraerCampos, EnLasFacturasDePruebaNingunValorDeOtroTipo) {
  // The order matters: the counting below reads the total from r[0] and the date from r[3]. Insert
  // new fields after those, or change the indexes too.
  const std::vector<Campo> campos = {
      campo("TOTAL, IMPORTE TOTAL, TOTAL FACTURA, TOTAL A PAGAR", TipoMonto, "Total"),
      campo("BASE IMPONIBLE, BASE", TipoMonto, "Base"),
      campo("IVA, CUOTA", TipoMonto, "IVA"),
      campo("FECHA, FECHA FACTURA, FECHA DE EMISION, DATE", TipoFecha, "Fecha"),
      campo("VENCIMIENTO, FECHA DE VENCIMIENTO", TipoFecha, "Vencimiento"),
      campo("Nº FACTURA, FACTURA, NÚMERO, Nº, INVOICE", TipoNumeroFactura, "Número"),
      campo("NIF, CIF, DNI", TipoDNI, "NIF"),
      campo("TEL, TELÉFONO, TLF", TipoTelefono, "Teléfono"),
      campo("EMAIL, E-MAIL, CORREO", TipoEmail, "Email"),
  };
  int leidos = 0, totales = 0, totalesBien = 0, fechas = 0, fechasBien = 0;
  for (const auto& e : std::filesystem::directory_iterator(
           std::filesystem::path(LECTURNIA_FIXTURES) / "facturas")) {
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path());
    auto j = nlohmann::json::parse(in);
    auto r = ExtraerCampos(paginasDe(j), campos, dic());
    for (size_t k = 0; k < campos.size(); ++k) {
      // Finding nothing is allowed for a typed field, so empty values are neither checked nor
      // counted as read.
      if (r[k].Valor.empty()) continue;
      ++leidos;
      EXPECT_TRUE(delTipo(campos[k].Tipo, r[k].Valor))
          << campos[k].Nombre << " = \"" << r[k].Valor << "\"";
    }
    const auto& esperado = j.at("esperado");
    // An expected value is stored either as a plain string or as an object with the string under
    // "valor". A missing key throws and fails the test.
    auto texto = [&](const char* c) {
      const auto& v = esperado.at(c);
      return v.is_string() ? v.get<std::string>() : v.at("valor").get<std::string>();
    };
    ++totales;
    auto t = parseImporte(r[0].Valor), te = parseImporte(texto("Total"));
    // Compared in cents, so amounts written differently, such as "1.234,56" and "1 234,56", count
    // as equal. Both must parse before either is dereferenced, and the truth value adds 0 or 1.
    totalesBien += t && te && fiscal::Centimos(*t) == fiscal::Centimos(*te);
    ++fechas;
    // Dates are compared as printed, so the same day in another notation counts as a miss.
    fechasBien += r[3].Valor == texto("Fecha");
  }
  // Without this, a folder with no JSON invoices, or a reader that returned nothing, would pass
  // with no value checked.
  EXPECT_GT(leidos, 0);
  std::cout << "Campos propios en las facturas de prueba: total " << totalesBien << " de "
            << totales << ", fecha " << fechasBien << " de " << fechas << "\n";
}

}  // namespace
}  // namespace lecturnia::extract
