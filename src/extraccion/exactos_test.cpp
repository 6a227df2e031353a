/*
 * Runs Aplicar and VistaXML against small sources built in a temporary folder or taken from the
 * efactura fixtures. Aplicar starts each time from the same page readings, those of leidos(), so a
 * test shows what the exact data changes, what it marks doubtful and which messages come out. The
 * sources are an invoice embedded in a PDF, a QR code on a page image, sources that cannot be
 * used, and an XML invoice file.
 */
#include "extraccion/exactos.h"

#include <gtest/gtest.h>

#include "base/prueba.h"
#include "motores/prueba_facturx.h"
#include "motores/prueba_qr.h"

namespace lecturnia::exactos {
namespace {

using extract::Resultado;

std::string fixture(const std::string& nombre) {
  return std::string(LECTURNIA_FIXTURES) + "/efactura/" + nombre;
}

// What the page reading gave: a misread total and number.
perfil::Valores leidos() {
  // Each value carries its confidence and its doubtful flag. The total is 5,00 too high: 1.234,50
  // + 219,38 = 1.453,88, so the check starts out as failed.
  return {{"Nº factura", {"FX-2025-0111", 70, false}},
          {"Total", {"1.458,88", 80, false}},
          {"Base imponible", {"1.234,50", 80, false}},
          {"IVA", {"219,38", 80, false}},
          {"Comprobación", {"No cuadra: revisar", 0, true}}};
}

TEST(Exactos, EmbeddedInvoiceStandsOverThePageAndDisagreementsAreListed) {
  prueba::Carpeta dir;
  ASSERT_TRUE(
      prueba::FacturX(dir / "fx.pdf", prueba::Leer(fixture("factur-x.xml")), "factur-x.xml"));
  // Without page images the QR path has nothing to read, so the data can only come from the
  // embedded file.
  auto a = Aplicar(dir / "fx.pdf", {}, leidos());
  // Where the page says otherwise the file's value stands, doubtful: the
  // document is reviewed.
  EXPECT_EQ(a.Campos["Total"], (Resultado{"1453,88", 100, true, "XML"}));
  EXPECT_EQ(a.Campos["Nº factura"], (Resultado{"FX-2025-0117", 100, true, "XML"}));
  // The page gave no issuer NIF, so nothing contradicts the file and the field is added without
  // doubt.
  EXPECT_EQ(a.Campos["NIF emisor"], (Resultado{"B12345674", 100, false, "XML"}));
  EXPECT_EQ(a.Campos["Vencimiento"].Valor, "13/04/2025");
  // The brackets add up to the page's own amounts: 1000,00 + 234,50 = 1234,50 and 210,00 + 9,38 =
  // 219,38.
  EXPECT_EQ(a.Campos["Desglose IVA"].Valor, "21%: 1000,00 → 210,00; 4%: 234,50 → 9,38");
  EXPECT_EQ(a.Campos["Comprobación"], (Resultado{"Cuadra", 100, false, "XML"}));
  // Base and IVA differ from the file at most in how they are written, and the new check result is
  // not a disagreement, so only two messages are expected.
  EXPECT_EQ(a.Avisos, (std::vector<std::string>{
                          "Nº factura: la página dice \"FX-2025-0111\" y el XML \"FX-2025-0117\"",
                          "Total: la página dice \"1.458,88\" y el XML \"1453,88\""}));
}

TEST(Exactos, QRCodeOnAPageGivesItsFields) {
  prueba::Carpeta dir;
  const std::string url =
      "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=FX-2025-0117"
      "&fecha=14-03-2025&importe=1453.88";
  // Low resolution and strong JPEG compression, so the code has to be read from a poor image.
  const std::string pagina = prueba::PaginaConQR(dir.ruta(), url, {.dpi = 150, .calidadJPEG = 30});
  // A ".jpg" goes straight to the QR codes. The first image gives no data, which must not stop the
  // search before the second.
  auto a = Aplicar(dir / "escaneo.jpg", {dir / "blanca.png", pagina}, leidos());
  EXPECT_EQ(a.Campos["Total"], (Resultado{"1453,88", 100, true, "QR"}));  // the page differs
  EXPECT_EQ(a.Campos["Fecha"], (Resultado{"14/03/2025", 100, false, "QR"}));
  EXPECT_EQ(a.Campos["Comprobación"], (Resultado{"Cuadra", 100, false, "QR"}));  // 1234,50 + 219,38
  // One for the number (0111 against 0117) and one for the total.
  EXPECT_EQ(a.Avisos.size(), 2u);
}

TEST(Exactos, BadSourcesAreReportedAndThePageReadingStays) {
  prueba::Carpeta dir;
  const std::string xml = prueba::Leer(fixture("factur-x.xml"));
  ASSERT_TRUE(prueba::FacturX(dir / "cortada.pdf", xml.substr(0, 900), "factur-x.xml"));
  // Only the date's form is wrong: year first, where the code in the test above has 14-03-2025.
  const std::string malQR = prueba::PaginaConQR(
      dir.ruta(),
      "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674"
      "&numserie=1&fecha=2025-03-14&importe=1.00",
      {});
  // Well-formed XML that is no invoice, so its message differs from that of the damaged one.
  prueba::Escribir(dir / "pedido.xml", "<?xml version=\"1.0\"?><pedido/>");
  struct Caso {
    std::string ruta;
    std::vector<std::string> imagenes;
    std::string aviso;
  } casos[] = {
      {dir / "cortada.pdf",
       {},
       "factura incrustada \"factur-x.xml\" no válida: el XML está dañado o incompleto: "},
      {dir / "foto.png",
       {malQR},
       "página 1: código QR VERI*FACTU con una fecha no válida: \"2025-03-14\""},
      {dir / "pedido.xml",
       {},
       "factura electrónica no válida: el XML no es una factura electrónica"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto a = Aplicar(c.ruta, c.imagenes, leidos());
    // The doubtful flags stay as they were too: only a failed signature makes every field
    // doubtful.
    EXPECT_EQ(a.Campos, leidos());
    ASSERT_EQ(a.Avisos.size(), 1u);
    // Only the start is compared, as the cut XML's message goes on with the parser's detail after
    // the colon.
    EXPECT_EQ(a.Avisos[0].substr(0, c.aviso.size()), c.aviso);
  }
}

TEST(Exactos, XMLFileIsDrawnAndGivesItsFieldsWithoutComparingToTheDrawing) {
  prueba::Carpeta dir;
  auto pdf = VistaXML(fixture("ubl.xml"), dir.ruta());
  ASSERT_TRUE(pdf) << pdf.error().Texto();
  EXPECT_TRUE(std::filesystem::exists(*pdf));
  // The readings belong to another invoice on purpose: the total 1.458,88 against 181,50 would be
  // reported for a PDF, but here raises neither doubt nor message.
  auto a = Aplicar(fixture("ubl.xml"), {}, leidos());
  EXPECT_EQ(a.Campos["Total"], (Resultado{"181,50", 100, false, "XML"}));
  EXPECT_EQ(a.Campos["Emisor"], (Resultado{"Distribuciones Sur S.L.", 100, false, "XML"}));
  EXPECT_TRUE(a.Avisos.empty());

  prueba::Escribir(dir / "pedido.xml", "<pedido/>");
  auto mal = VistaXML(dir / "pedido.xml", dir.ruta());
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().Texto().rfind("el XML no es una factura electrónica", 0), 0u);
}

}  // namespace
}  // namespace lecturnia::exactos
