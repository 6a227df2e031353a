#include "motores/pdf_adjuntos.h"

#include <gtest/gtest.h>

#include "base/prueba.h"
#include "motores/prueba_facturx.h"

namespace lecturnia::adjuntos {
namespace {

const std::string kXML = "<?xml version=\"1.0\"?><rsm:CrossIndustryInvoice/>";

TEST(Adjuntos, InvoiceFileFoundByNameThroughEitherList) {
  prueba::Carpeta dir;
  struct Caso {
    const char* nombre;
    prueba::Lista lista;
    bool hallado;
  } casos[] = {
      {"factur-x.xml", prueba::Lista::kAF, true},
      {"factur-x.xml", prueba::Lista::kAmbas, true},
      {"ZUGFeRD-invoice.xml", prueba::Lista::kArbol, true},
      {"zugferd-invoice.xml", prueba::Lista::kArbol, true},
      {"xrechnung.xml", prueba::Lista::kAF, true},
      {"condiciones.xml", prueba::Lista::kAmbas, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string pdf = dir / (std::string(c.nombre) + ".pdf");
    ASSERT_TRUE(prueba::FacturX(pdf, kXML, c.nombre, c.lista));
    auto r = FacturaIncrustada(pdf, 1 << 20);
    ASSERT_TRUE(r) << r.error().Texto();
    ASSERT_EQ(r->has_value(), c.hallado);
    if (c.hallado) {
      EXPECT_EQ((*r)->Nombre, c.nombre);
      EXPECT_EQ((*r)->Datos, kXML);
    }
  }
}

TEST(Adjuntos, PlainPdfHasNoneAndBadOnesSayWhy) {
  prueba::Carpeta dir;
  ASSERT_TRUE(dibujo::PaginaPDF(dir / "simple.pdf", {{50, 80, 12, false, "Hola"}}));
  auto r = FacturaIncrustada(dir / "simple.pdf", 1 << 20);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());

  ASSERT_TRUE(prueba::FacturX(dir / "grande.pdf", std::string(5000, 'x'), "factur-x.xml"));
  r = FacturaIncrustada(dir / "grande.pdf", 4096);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "la factura incrustada \"factur-x.xml\" es demasiado grande (mas de 1 MB)");

  prueba::Escribir(dir / "roto.pdf", "%PDF-1.7\nbasura");
  r = FacturaIncrustada(dir / "roto.pdf", 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto().rfind("no se pudo leer el PDF: ", 0), 0u);
}

}  // namespace
}  // namespace lecturnia::adjuntos
