#include "extraccion/filas.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using motor::Word;
using prueba::Pagina;
using prueba::Palabras;
using prueba::Renglon;

Word palabra(std::string texto, int left, int top, int alto = 20, double conf = 90) {
  Word w;
  w.Text = std::move(texto);
  w.Left = left;
  w.Top = top;
  w.Width = 12 * static_cast<int>(w.Text.size());
  w.Height = alto;
  w.Conf = conf;
  return w;
}

std::vector<std::string> textos(const std::vector<fila>& fs) {
  std::vector<std::string> r;
  for (const auto& f : fs) r.push_back(f.texto);
  return r;
}

TEST(AgruparFilas, FilasTorcidasSiguenLaPendienteDelTexto) {
  // Three lines of five words across a page scanned 3 degrees askew: the
  // right end of a line is lower than the left end of the next one.
  for (double pendiente : {0.05, -0.05}) {
    SCOPED_TRACE(pendiente);
    std::vector<Word> ws;
    for (int linea = 0; linea < 3; ++linea) {
      for (int k = 0; k < 5; ++k) {
        int x = 100 + 500 * k;
        Word w = palabra("l" + std::to_string(linea) + "p" + std::to_string(k), x,
                         300 + 50 * linea + static_cast<int>(pendiente * x), 30);
        w.Line = linea + 1;
        w.Num = k + 1;
        ws.push_back(w);
      }
    }
    EXPECT_EQ(textos(agruparFilas(ws)),
              (std::vector<std::string>{"l0p0 l0p1 l0p2 l0p3 l0p4", "l1p0 l1p1 l1p2 l1p3 l1p4",
                                        "l2p0 l2p1 l2p2 l2p3 l2p4"}));
  }
}

TEST(CorregirRotulos, LabelWordsThroughOCRNoise) {
  struct Caso {
    const char *leido, *norm;
  } casos[] = {
      {"T0TAL FACTURA: 121,00", "total factura 121 00"},
      {"Fecba de vencimlento", "fecha de vencimiento"},
      {"lVA 21%", "iva 21"},
      {"Base lmponible", "base imponible"},
      {"Fechas de lectura", "fechas de lectura"},       // a real word stays
      {"B12345674 2024", "b12345674 2024"},             // codes and numbers stay
      {"Fecha de vencimient", "fecha de vencimiento"},  // a letter lost
      {"Destinatarrio", "destinatario"},                // a letter added
      {"Vto", "vto"},                                   // short words need an exact match
  };
  for (const auto& c : casos) {
    auto fs = agruparFilas(Palabras({c.leido}, 1));
    corregirRotulos(fs, prueba::Espanol());
    EXPECT_EQ(fs.front().norm, c.norm);
    EXPECT_EQ(fs.front().texto, c.leido);
  }
}

TEST(AgruparFilas, UmbralDeMitadDeAltura) {
  // Height 20: centres 10 pixels apart share a row, 11 apart do not.
  for (int dy : {10, 11, -10, -11}) {
    SCOPED_TRACE(dy);
    std::vector<Word> ws{palabra("uno", 100, 100), palabra("dos", 200, 100 + dy)};
    auto fs = agruparFilas(ws);
    EXPECT_EQ(fs.size(), std::abs(dy) <= 10 ? 1u : 2u);
  }
}

TEST(AgruparFilas, OrdenaFilasYPalabrasYCalculaMedias) {
  std::vector<Word> ws{
      palabra("Total", 100, 300, 20, 80),
      palabra("121,00", 400, 302, 24, 40),
      palabra("   ", 50, 100),
      palabra("Factura", 100, 100),
      palabra("FA-1", 250, 101),
      palabra("Base", 100, 200),
      palabra("100,00", 400, 200),
  };
  Word girada = palabra("Inscrita", 10, 300);
  girada.Rot = 90;
  ws.push_back(girada);
  auto fs = agruparFilas(ws);
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(textos(fs), (std::vector<std::string>{"Factura FA-1", "Base 100,00", "Total 121,00"}));
  EXPECT_EQ(fs[2].norm, "total 121 00");
  // Centres 110 and 111 -> y (111 + 110) / 2 = 110; heights 20 and 24 -> 22 in the last row.
  EXPECT_EQ(fs[0].y, 110);
  EXPECT_EQ(fs[0].h, 20);
  EXPECT_EQ(fs[2].y, (314 + 310) / 2);
  EXPECT_EQ(fs[2].h, 22);
  EXPECT_DOUBLE_EQ(fs[2].confMedia(), 60);
  EXPECT_EQ(fila{}.confMedia(), 0);
}

TEST(AgruparFilas, RenglonesDelAyudante) {
  auto ws =
      Pagina({{"Fecha de vencimiento 01/02/2025", 100, 100}, {"Total a pagar   121,00", 100, 160}});
  auto fs = agruparFilas(ws);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[1].texto, "Total a pagar 121,00");
  EXPECT_EQ(fs[1].palabras.size(), 4u);
}

TEST(FilasGiradas, FilasSinteticasPorGiroYLinea) {
  auto ws = Pagina({{"Inscrita en el Registro", 10, 400}, {"Mercantil de Madrid", 10, 300}});
  for (auto& w : ws) w.Rot = 90;
  // A word of another block sharing line 1 joins the first group; line 1 at
  // 270 degrees is a group of its own. Within a group the order is Num.
  Word otra = palabra("Tomo", 0, 0);
  otra.Rot = 90, otra.Block = 2, otra.Line = 1, otra.Num = 9;
  Word antes = palabra("Hoja", 0, 0);
  antes.Rot = 90, antes.Block = 2, antes.Line = 1, antes.Num = 0;
  Word abajo = palabra("CIF", 0, 0);
  abajo.Rot = 270, abajo.Line = 1, abajo.Num = 1;
  ws.insert(ws.begin() + 2, otra);
  ws.push_back(antes);
  ws.push_back(abajo);

  EXPECT_TRUE(agruparFilas(ws).empty());
  auto fs = filasGiradas(ws);
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(textos(fs), (std::vector<std::string>{"Hoja Inscrita en el Registro Tomo",
                                                  "Mercantil de Madrid", "CIF"}));
  for (size_t k = 0; k < fs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fs[k].y, kYGirada + 100 * static_cast<int>(k));
    EXPECT_EQ(fs[k].h, 20);
    for (size_t i = 0; i < fs[k].palabras.size(); ++i) {
      const Word& w = fs[k].palabras[i];
      EXPECT_EQ(w.Left, 70 * static_cast<int>(i));
      EXPECT_EQ(w.Top, fs[k].y);
      EXPECT_EQ(w.Width, 60);
      EXPECT_EQ(w.Height, 20);
    }
  }
  EXPECT_EQ(fs[0].norm, "hoja inscrita en el registro tomo");
  EXPECT_TRUE(filasGiradas(Pagina({{"sin girar", 10, 10}})).empty());
}

TEST(UnirFragmentos, FechasPartidas) {
  struct Caso {
    const char* a;
    const char* b;
    int hueco;
    const char* esperado;
  } casos[] = {
      {"12/03/20", "24", 5, "12/03/2024"},
      {"12/03/20", "24", 12, "12/03/2024"},  // 0.6 x 20
      {"12/03/20", "24", 13, "12/03/20 24"},
      {"1", "2/03/2024", 3, "12/03/2024"},
      {"1", "2-3-24", 3, "12-3-24"},
      {"12/03/2", "024", 3, "12/03/2024"},
      {"12/03/202", "4", 3, "12/03/2024"},
      {"12/03/20", "245", 3, "12/03/20 245"},  // would make a 5-digit year
      {"12/03/2024", "5", 3, "12/03/2024 5"},
      {"Fecha:", "12/03/2024", 3, "Fecha: 12/03/2024"},
      {"12", "2/03/2024", 3, "12 2/03/2024"},
      {"1", "21/03/2024", 3, "1 21/03/2024"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    Word a = palabra(c.a, 100, 100);
    Word b = palabra(c.b, a.Left + a.Width + c.hueco, 100);
    std::vector<Word> ws{a, b};
    EXPECT_EQ(unirFragmentos(ws), c.esperado);
    EXPECT_EQ(juntarTexto(ws), std::string(c.a) + " " + c.b);
  }
  EXPECT_EQ(unirFragmentos({}), "");
  EXPECT_EQ(textoDe(Palabras({"Fecha: 1 2/03/2024"}, 1)), "Fecha: 1 2/03/2024");
  // Helper words sit one character (12 px) apart: within 0.6 x 24.
  EXPECT_EQ(unirFragmentos(Palabras({"Fecha: 1 2/03/2024"}, 1)), "Fecha: 12/03/2024");
}

TEST(FinDeFrase, TokensDeVariasPalabras) {
  auto ws = Palabras({"N.º factura: FA-7"}, 1);
  struct Caso {
    std::vector<std::string> tokens;
    int esperado;
  } casos[] = {
      {{"n", "º"}, 0},  // two tokens from one word
      {{"º", "factura"}, 1},  {{"factura", "fa"}, 2}, {{"fa", "7"}, 2},
      {{"factura", "7"}, -1}, {{"nº"}, -1},           {{}, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.tokens));
    EXPECT_EQ(finDeFrase(ws, c.tokens), c.esperado);
  }
  EXPECT_EQ(tokensFrase("Fecha de Emisión:"), (std::vector<std::string>{"fecha", "de", "emision"}));
  EXPECT_TRUE(tokensFrase(" .. ").empty());
}

TEST(PosFrase, InicioMasTemprano) {
  auto fs = agruparFilas(Pagina({{"Fecha de vencimiento 01/02/2025"}}));
  auto iva = agruparFilas(Pagina({{"Cuota IVA(21%): 21,00"}}));
  struct Caso {
    const fila& f;
    std::vector<std::string> frases;
    int esperado;
  } casos[] = {
      {fs[0], {"fecha de vencimiento"}, 0},
      {fs[0], {"vencimiento"}, 2},
      {fs[0], {"vencimiento", "Fecha"}, 0},
      {fs[0], {"pago", ""}, -1},
      {fs[0], {}, -1},
      {iva[0], {"iva 21"}, 1},  // both tokens in word 1
      {iva[0], {"cuota iva 21"}, 0},
      {iva[0], {"21 00"}, 2},  // not the "21" of word 1
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.frases));
    EXPECT_EQ(posFrase(c.f, c.frases), c.esperado);
  }
  // A label misread by OCR is found once the row's labels are read back.
  auto ruido = agruparFilas(Pagina({{"Sus datos Cl1ente: Talleres Ruiz"}}));
  EXPECT_EQ(posFrase(ruido[0], {"cliente"}), -1);
  corregirRotulos(ruido, prueba::Espanol());
  EXPECT_EQ(posFrase(ruido[0], {"cliente"}), 2);
}

TEST(JuntarEspaciadas, LetterSpacedRunsBecomeWords) {
  // Characters 12 px wide and 24 px high: a blank between letters is 12 px,
  // half the height; separate pieces stand 60 px or more apart.
  struct Caso {
    const char* nombre;
    std::vector<prueba::Renglon> piezas;  // on one line
    std::vector<std::string> esperado;
  } casos[] = {
      {"rótulo e importe espaciados",
       {{"T O T A L", 100}, {"1 2 1 , 0 0", 300}},
       {"TOTAL", "121,00"}},
      {"identificador con guion",
       {{"N I F :", 100}, {"B -1 2 3 4 5 6 7 4", 250}},
       {"NIF:", "B-12345674"}},
      {"dos palabras cortas no son una racha", {{"IVA 21 %", 100}}, {"IVA", "21", "%"}},
      {"una fecha en palabras no es una racha",
       {{"Valencia, a 2 de julio", 100}},
       {"Valencia,", "a", "2", "de", "julio"}},
      {"palabras sueltas separadas",
       {{"2", 100}, {"x", 160}, {"3", 220}, {"4,50", 280}},
       {"2", "x", "3", "4,50"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<motor::Word> ws;
    for (const auto& r : c.piezas) {
      auto p = prueba::Palabras(r, 1);
      ws.insert(ws.end(), p.begin(), p.end());
    }
    std::vector<std::string> textos;
    for (const auto& w : juntarEspaciadas(ws)) textos.push_back(w.Text);
    EXPECT_EQ(textos, c.esperado);
  }
}

// A text layer's letter spacing: each glyph's box narrower than its advance,
// so letters stand 2 px apart and words only 12 px, both under the gap that
// ends a run. The wider gaps still part the words.
TEST(JuntarEspaciadas, WordGapsInsideARunPartWords) {
  struct Caso {
    const char* texto;
    std::vector<std::string> esperado;
  } casos[] = {
      {"Base imponible 3.322,40", {"Base", "imponible", "3.322,40"}},
      {"Factura nº: 2025.8867", {"Factura", "nº:", "2025.8867"}},
      {"TOTAL", {"TOTAL"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    std::vector<motor::Word> ws;
    int x = 100;
    for (char32_t ch : texto::Decodificar(c.texto)) {
      if (ch == U' ') {
        x += 10;
        continue;
      }
      ws.push_back({.Text = texto::Codificar(std::u32string(1, ch)),
                    .Left = x,
                    .Top = 100,
                    .Width = 10,
                    .Height = 24,
                    .Conf = 100});
      x += 12;
    }
    std::vector<std::string> textos;
    for (const auto& w : juntarEspaciadas(ws)) textos.push_back(w.Text);
    EXPECT_EQ(textos, c.esperado);
  }
}

}  // namespace
}  // namespace lecturnia::extract
