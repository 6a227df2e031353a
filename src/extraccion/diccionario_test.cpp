/*
 * Checks the built-in dictionaries, their merging by OCR language, language detection,
 * normalisation, phrase matching, edit distance and the JSON form of a result. The dictionary
 * tests read the real built-in JSON and pin some phrases, positions and month counts, so editing
 * that data can fail them without a code change. Several tests are tables whose loop names the
 * case in its failure message.
 */
#include "extraccion/diccionario.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace lecturnia::extract {
namespace {

using Listas = std::vector<std::string>;

Listas concatenar(const Listas& a, const Listas& b) {
  Listas r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Loading ignores a missing key, so a misspelled one in the JSON would go unnoticed and leave an
// empty list; this test catches that.
TEST(Diccionario, ArchivosIncorporadosTienenTodasLasListas) {
  for (const char* codigo : {"es", "en"}) {
    SCOPED_TRACE(codigo);
    auto d = cargarIdioma(codigo);
    ASSERT_TRUE(d);
    for (const Listas* l :
         {&d->Total, &d->TotalFuerte, &d->NoTotal, &d->Fecha, &d->Vencimiento, &d->Numero, &d->IVA,
          &d->Base, &d->Retencion, &d->Recargo, &d->Receptor, &d->Emisor, &d->EtiquetaNIF,
          &d->Titulos, &d->NoNumero, &d->NoNumeroAntes, &d->Unidades}) {
      EXPECT_FALSE(l->empty());
    }
    EXPECT_EQ(d->Meses.at("sep"), 9);
  }
  auto es = cargarIdioma("es");
  EXPECT_EQ(es->Total.front(), "total");
  // Fixes a position as well as a text: a phrase inserted earlier in the list shifts it.
  EXPECT_EQ(es->Numero[8], "n º");
  EXPECT_EQ(es->Meses.size(), 44u);  // Spanish, Catalan and Galician
  EXPECT_EQ(cargarIdioma("en")->Meses.size(), 24u);
  EXPECT_FALSE(cargarIdioma("fr"));
  EXPECT_FALSE(cargarIdioma(""));
}

TEST(Diccionario, MezclaSegunIdiomaDeOCR) {
  auto es = *cargarIdioma("es");
  auto en = *cargarIdioma("en");
  struct Caso {
    const char* idioma;
    Listas total;
  } casos[] = {
      {"", concatenar(es.Total, en.Total)},
      {"fra", concatenar(es.Total, en.Total)},
      {"ENG", concatenar(es.Total, en.Total)},  // codes are case-sensitive
      {"spa+cat", es.Total},
      {"glg+eus+spa", es.Total},
      {"eng", en.Total},
      {"spa+eng", concatenar(es.Total, en.Total)},
      {"eng+spa", concatenar(en.Total, es.Total)},
      {"fra+eng", en.Total},
      {"spa+", es.Total},
  };
  // The expected lists are joined in order, so these cases check order and repetition too:
  // "glg+eus+spa" must give the Spanish list once, and "spa+" must ignore its empty last piece.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.idioma);
    Diccionario d = DiccionarioPara(c.idioma);
    EXPECT_EQ(d.Total, c.total);
    EXPECT_TRUE(d.ReglasTipo);
  }
  Diccionario d = DiccionarioPara("spa+eng");
  EXPECT_EQ(d.NoNumeroAntes, concatenar(es.NoNumeroAntes, en.NoNumeroAntes));
  // 44 + 24 - 9 = 59, as a shared name is stored once.
  EXPECT_EQ(d.Meses.size(), 59u);  // the two maps share 9 keys
}

// In a merge the later dictionary overwrites shared month names, so both orders are tried: the
// number must be the same whichever wins.
TEST(Diccionario, MesesCompartidosNoCambianDeNumero) {
  for (const char* idioma : {"spa+eng", "eng+spa", "eng", "spa"}) {
    SCOPED_TRACE(idioma);
    Diccionario d = DiccionarioPara(idioma);
    EXPECT_EQ(d.Meses.at("mar"), 3);
    EXPECT_EQ(d.Meses.at("may"), 5);
  }
  EXPECT_EQ(DiccionarioPara("spa+eng").Meses.at("dic"), 12);
  EXPECT_EQ(DiccionarioPara("spa+eng").Meses.at("dec"), 12);
}

TEST(Diccionario, ParaRegimen) {
  Diccionario d = DiccionarioPara("spa");
  struct Caso {
    const char* regimen;
    bool reglas;
  } casos[] = {{"", true}, {"es", true}, {"ES", false}, {"pt", false}, {"igic", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.regimen);
    Diccionario r = d.ParaRegimen(c.regimen);
    EXPECT_EQ(r.ReglasTipo, c.reglas);
    EXPECT_EQ(r.Total, d.Total);
    // Turning the rules back on from a copy that had them off shows that the flag is set afresh,
    // not just cleared.
    EXPECT_TRUE(r.ParaRegimen("es").ReglasTipo);
  }
}

TEST(Diccionario, IdiomaDelDocumento) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> palabras;
    const char* idioma;
  } casos[] = {
      {"inglés",
       {"Invoice", "number:", "INV-1", "Date:", "Due", "date", "Amount", "due", "Total"},
       "en"},
      {"español",
       {"Factura", "nº", "Fecha", "de", "vencimiento", "Base", "imponible", "IVA"},
       "es"},
      {"pocas palabras", {"Total", "Invoice", "Date"}, ""},
      {"mezcla sin mayoría clara",
       {"Factura", "Fecha", "Importe", "Invoice", "Date", "Amount"},
       ""},
  };
  // The short case is empty because fewer than three words count for one language. In the mixed
  // one, against a count of three the other side would need nine.
  for (const auto& c : casos) EXPECT_EQ(IdiomaDeTexto(c.palabras), c.idioma) << c.nombre;
  // The document's language comes first; the batch's follows.
  auto d = DiccionarioDocumento("spa", casos[0].palabras);
  EXPECT_EQ(d.Numero.front(), "invoice no");
  EXPECT_NE(std::find(d.Numero.begin(), d.Numero.end(), "numero de factura"), d.Numero.end());
  EXPECT_EQ(DiccionarioDocumento("spa", casos[1].palabras).Numero, DiccionarioPara("spa").Numero);
}

TEST(Norm, Casos) {
  struct Caso {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"Nº Factura:", "nº factura"},
      {"I.V.A. (21%)", "i v a 21"},
      {"  FECHA   de   EMISIÓN ", "fecha de emision"},
      {"Àéïôü ÑÇ", "aeiou nc"},
      {"1ª vez", "1ª vez"},
      {"...;:-/", ""},
      {"", ""},
      {"Øre", "øre"},  // only the 22 listed accents are folded
      {"Total€121,00", "total 121 00"},
      {"naïve\tcafé\n", "naive cafe"},
  };
  // The signs º and ª count as letters and stay. The euro sign and the decimal comma become
  // blanks, so "121,00" comes out as two words.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(norm(c.entrada), c.salida);
  }
}

TEST(ContieneFrase, PalabrasEnteras) {
  struct Caso {
    const char* texto;  // already normalised
    Listas frases;
    bool esperado;
  } casos[] = {
      {"importe total 121 00", {"Total"}, true},
      {"importe total 121 00", {"tot"}, false},
      {"base imponible", {"base"}, true},
      {"bases imponibles", {"base"}, false},
      {"total a pagar", {"TOTAL A PAGAR:"}, true},
      {"total a pagar", {"a total"}, false},
      {"fecha de emision", {"Fecha de emisión"}, true},
      {"total", {"", "..."}, false},  // an empty normalised phrase never matches
      {"", {"total"}, false},
      {"iva 21", {"cuota iva", "iva"}, true},
  };
  // The text goes in as it stands, while the phrases are normalised inside: "TOTAL A PAGAR:"
  // matches "total a pagar". "a total" fails because the words must be adjacent and in order.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(contieneFrase(c.texto, c.frases), c.esperado);
  }
}

TEST(Levenshtein, Casos) {
  struct Caso {
    const char* a;
    const char* b;
    int d;
  } casos[] = {
      {"", "", 0},       {"", "iva", 3},         {"iva", "", 3},
      {"iva", "iv", 1},  {"total", "total:", 1}, {"kitten", "sitting", 3},
      {"año", "ano", 1},  // code points, not bytes
      {"ñ", "", 1},      {"flaw", "lawn", 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(levenshtein(c.a, c.b), c.d);
    // All three edits cost one, so swapping the arguments must not change the distance; it also
    // swaps which string sets the row length.
    EXPECT_EQ(levenshtein(c.b, c.a), c.d);
  }
}

TEST(Resultado, JSONConSusClaves) {
  Resultado r{"121,00", 87.5, true};
  nlohmann::json j = r;
  // Equality of nlohmann::json objects ignores key order, so the order is checked through the
  // ordered_json dump below.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"Valor":"121,00","Confianza":87.5,"Dudoso":true})"));
  EXPECT_EQ(j.get<Resultado>(), r);
  nlohmann::ordered_json o = r;
  EXPECT_EQ(o.dump(), R"({"Valor":"121,00","Confianza":87.5,"Dudoso":true})");
  EXPECT_EQ(nlohmann::json::parse(R"({"Valor":"x"})").get<Resultado>(), (Resultado{"x", 0, false}));
}

// Where a value was read travels with it (a resumed batch outlines it on the
// same words), and equality is the value's alone.
TEST(Resultado, JSONConDondeSeLeyo) {
  Resultado r = leido("21,00", 95, false, {{10, 20, 30, 40}, {50, 20, 10, 40}});
  // A page of 0 would be left out of the JSON, so "Pagina" needs another number to appear.
  r.Pagina = 1;
  nlohmann::ordered_json o = r;
  EXPECT_EQ(o.dump(), R"({"Valor":"21,00","Confianza":95.0,"Dudoso":false,"Cajas":[)"
                      R"({"left":10,"top":20,"width":30,"height":40},)"
                      R"({"left":50,"top":20,"width":10,"height":40}],"Pagina":1})");
  auto vuelta = o.get<Resultado>();
  // The result's operator== leaves out boxes and page, so the round trip must compare them on
  // their own.
  EXPECT_EQ(vuelta.Cajas, r.Cajas);
  EXPECT_EQ(vuelta.Pagina, 1);
  EXPECT_EQ(r, (Resultado{"21,00", 95, false}));
}

}  // namespace
}  // namespace lecturnia::extract
