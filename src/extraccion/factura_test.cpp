#include "extraccion/factura.h"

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
  motor::Word girada = ws[0];
  girada.Text = "Inscrita";
  girada.Rot = 90;
  ws.push_back(girada);
  Factura f = ExtraerFactura(ws, DiccionarioPara("spa"));
  EXPECT_EQ(f.Numero.Valor, "2024-0456");
  EXPECT_EQ(f.Fecha, (Resultado{"15/02/2024", 95, false}));
  EXPECT_EQ(f.Vencimiento, (Resultado{}));
  EXPECT_EQ(f.Base.Valor, "100,00");
  EXPECT_EQ(f.IVA.Valor, "10,00");
  EXPECT_EQ(f.Total, (Resultado{"110,00", 95, false}));
  EXPECT_TRUE(f.Comprobado);
  EXPECT_TRUE(f.Cuadra);
  EXPECT_FALSE(f.TipoInvalido);
  ASSERT_EQ(f.Tramos.size(), 1u);
  EXPECT_EQ(f.Tramos[0].Tipo, 10);
  EXPECT_EQ(f.EmisorNIF.Valor, "A58818501");
  EXPECT_EQ(f.EmisorNombre.Valor, "Distribuciones Norte S.A.");
}

TEST(ExtraerFactura, SinFilasDeTextoRecto) {
  auto ws = Pagina({{"B12345674 CIF: B12345674 Total 121,00", 10, 10}});
  for (auto& w : ws) w.Rot = 270;
  Factura f = ExtraerFactura(ws, DiccionarioPara("spa"));
  EXPECT_EQ(f.Total, Resultado{});
  EXPECT_EQ(f.EmisorNIF, Resultado{});
  EXPECT_FALSE(f.Comprobado);
  EXPECT_TRUE(ExtraerFactura({}, DiccionarioPara("spa")).Tramos.empty());
}

}  // namespace
}  // namespace lecturnia::extract
