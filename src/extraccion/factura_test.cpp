/*
 * Lays out synthetic pages as lines of text with a position and checks what ExtraerFactura makes
 * of them: the values and the arithmetic check, the word boxes each value came from, and the empty
 * result when no upright text is left.
 */
#include "extraccion/factura.h"

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using prueba::Pagina;

TEST(ExtraerFactura, UnaPaginaCompleta) {
  auto ws = Pagina({
      {"Distribuciones Norte S.A. NIF: A58818501", 100, 100},
      {"Factura nº: 2024-0456", 100, 180},
      {"Fecha de factura: 15/02/2024", 100, 220},
      {"Base imponible 100,00", 100, 600},
      {"IVA 10% 10,00", 100, 640},
      {"Total a pagar 110,00", 100, 680},
  });
  // A rotated word at the same place as the first one: it must not get into the row or the
  // issuer's name.
  motor::Word girada = ws[0];
  girada.Text = "Inscrita";
  girada.Rot = 90;
  ws.push_back(girada);
  Factura f = ExtraerFactura(ws, DiccionarioPara("spa"));
  EXPECT_EQ(f.Numero.Valor, "2024-0456");
  // A labelled issue date starts from 100 points, well over the 50 below which it would be
  // doubtful; the 95 is the mean confidence of its row.
  EXPECT_EQ(f.Fecha, (Resultado{"15/02/2024", 95, false}));
  EXPECT_EQ(f.Vencimiento, (Resultado{}));
  EXPECT_EQ(f.Base.Valor, "100,00");
  EXPECT_EQ(f.IVA.Valor, "10,00");
  EXPECT_EQ(f.Total, (Resultado{"110,00", 95, false}));
  EXPECT_TRUE(f.Comprobado);
  EXPECT_TRUE(f.Cuadra);
  EXPECT_FALSE(f.TipoInvalido);
  ASSERT_EQ(f.Tramos.size(), 1u);
  // 10% of 100,00 is 10,00, and 100,00 + 10,00 gives the total of 110,00.
  EXPECT_EQ(f.Tramos[0].Tipo, 10);
  EXPECT_EQ(f.EmisorNIF.Valor, "A58818501");
  EXPECT_EQ(f.EmisorNombre.Valor, "Distribuciones Norte S.A.");
}

// Each value keeps the words it was read from, not others that read the same
// ("21,00" and "121,00" printed again elsewhere on the page).
TEST(ExtraerFactura, CadaValorGuardaSusPalabras) {
  // The rows at 300 and 900 are decoys: 21,00 and 121,00 each stand three times on the page, the
  // date and the number twice. Only the row tells the right one.
  auto ws = Pagina({
      {"Distribuciones Norte S.A. NIF: A58818501", 100, 100},
      {"Factura nº: 2024-0456", 100, 180},
      {"Fecha de factura: 15/02/2024", 100, 220},
      {"Portes 21,00 Anticipo 121,00", 100, 300},
      {"Base imponible 100,00", 100, 600},
      {"IVA 21% 21,00", 100, 640},
      {"Total a pagar 121,00", 100, 680},
      {"Recibido 21,00 121,00 15/02/2024 2024-0456", 100, 900},
  });
  Factura f = ExtraerFactura(ws, DiccionarioPara("spa"));
  // Each box back to the text and row of its word.
  auto leidas = [&](const Resultado& r) {
    std::vector<std::pair<std::string, int>> t;
    for (const auto& c : r.Cajas) {
      // Matched by box and not by text, since the texts repeat; "?" marks a box that is no whole
      // word of the page.
      auto w = std::find_if(ws.begin(), ws.end(),
                            [&](const motor::Word& x) { return caja::De(x) == c; });
      t.emplace_back(w == ws.end() ? "?" : w->Text, c.Top);
    }
    return t;
  };
  using Leidas = std::vector<std::pair<std::string, int>>;
  // The labels stay out of the boxes: the NIF has its own word without "NIF:", and the issuer's
  // name one box for each of its three words.
  const std::vector<std::tuple<const char*, const Resultado*, Leidas>> casos = {
      {"número", &f.Numero, {{"2024-0456", 180}}},
      {"fecha", &f.Fecha, {{"15/02/2024", 220}}},
      {"base", &f.Base, {{"100,00", 600}}},
      {"IVA", &f.IVA, {{"21,00", 640}}},
      {"total", &f.Total, {{"121,00", 680}}},
      {"NIF", &f.EmisorNIF, {{"A58818501", 100}}},
      {"emisor", &f.EmisorNombre, {{"Distribuciones", 100}, {"Norte", 100}, {"S.A.", 100}}},
  };
  for (const auto& [nombre, r, esperadas] : casos) {
    SCOPED_TRACE(nombre);
    EXPECT_FALSE(r->Valor.empty());
    EXPECT_EQ(leidas(*r), esperadas);
  }
  EXPECT_TRUE(f.Cuadra);
}

TEST(ExtraerFactura, SinFilasDeTextoRecto) {
  auto ws = Pagina({{"B12345674 CIF: B12345674 Total 121,00", 10, 10}});
  // The line holds labels, a tax identifier and an amount, so only the rotation can explain that
  // nothing is read.
  for (auto& w : ws) w.Rot = 270;
  Factura f = ExtraerFactura(ws, DiccionarioPara("spa"));
  EXPECT_EQ(f.Total, Resultado{});
  EXPECT_EQ(f.EmisorNIF, Resultado{});
  EXPECT_FALSE(f.Comprobado);
  // A page with no words at all ends in the same empty invoice.
  EXPECT_TRUE(ExtraerFactura({}, DiccionarioPara("spa")).Tramos.empty());
}

}  // namespace
}  // namespace lecturnia::extract
