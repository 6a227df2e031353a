#include "extraccion/vista_factura.h"

#include <gtest/gtest.h>

#include "base/prueba.h"
#include "motores/pdf.h"

namespace lecturnia::vista {
namespace {

// The drawn page is read back through the PDF engine's text layer, as the
// document processing will read it.
TEST(Vista, DrawnPageReadsBackWithItsData) {
  prueba::Carpeta dir;
  auto f = efactura::LeerArchivo(std::string(LECTURNIA_FIXTURES) + "/efactura/factur-x.xml");
  ASSERT_TRUE(f);
  ASSERT_TRUE(Dibujar(*f, dir / "vista.pdf"));
  auto paginas = pdf::Compartido()->PaginasConTexto(Contexto(), dir / "vista.pdf", dir / "r", 0);
  ASSERT_TRUE(paginas) << paginas.error().Texto();
  ASSERT_EQ(paginas->size(), 1u);
  std::string texto;
  for (const auto& w : (*paginas)[0].Palabras) texto += w.Text + " ";
  for (const char* esperado :
       {"FX-2025-0117", "14/03/2025", "13/04/2025", "Ferretería", "B12345674", "Talleres",
        "Tornillos", "1000,00", "210,00", "9,38", "1453,88", "EUR"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << " en: " << texto;
  }
}

TEST(Vista, LongInvoicesStayOnOnePage) {
  efactura::Factura f;
  f.Total = 1;
  for (int i = 0; i < 500; ++i) f.Lineas.push_back({std::string(200, 'x'), 1, 1});
  auto t = Composicion(f);
  for (const auto& x : t) EXPECT_LT(x.y, dibujo::kAltoA4 - 20);
  EXPECT_EQ(t.back().texto, "1,00");
}

}  // namespace
}  // namespace lecturnia::vista
