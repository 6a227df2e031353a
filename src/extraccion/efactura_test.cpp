/*
 * Checks the invoice reader from outside, through Leer and LeerArchivo only. Sample files from the
 * fixtures folder cover the three formats and are compared field by field; short texts written in
 * place, or samples altered in memory, drive the failures. The rest covers signatures, the size
 * limit on disk and damaged bytes. The tests share no state, so they can run in any order.
 */
#include "extraccion/efactura.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/prueba.h"

namespace lecturnia::efactura {
namespace {

// LECTURNIA_FIXTURES is a macro the build must define as the folder's path.
std::string fixture(const std::string& nombre) {
  return std::string(LECTURNIA_FIXTURES) + "/efactura/" + nombre;
}

using extract::Tramo;

// An expected tax line, its rate marked as valid. The initialisers must follow the order in which
// Tramo declares its fields.
Tramo tramo(double base, double cuota, double tipo, double recargo = 0) {
  return Tramo{.Base = base, .Cuota = cuota, .Recargo = recargo, .Tipo = tipo, .TipoValido = true};
}

TEST(Efactura, EveryFormatGivesItsFields) {
  // The amounts of each case agree with one another, which helps when adding one: 1234.50 + 219.38
  // = 1453.88 for factur-x.xml, and 1000 + 210 - 150 = 1060 for the Facturae pair. The signed file
  // expects the same values as the unsigned one.
  struct Caso {
    const char* archivo;
    const char* formato;
    const char* numero;
    const char* fecha;
    const char* vencimiento;
    Parte emisor, receptor;
    double base, iva, total, retencion;
    std::vector<Tramo> tramos;
    size_t lineas;
  } casos[] = {
      {"factur-x.xml",
       "CII",
       "FX-2025-0117",
       "14/03/2025",
       "13/04/2025",
       {"Ferretería Ejemplo S.L.", "B12345674"},
       {"Talleres Norte S.A.", "A58818501"},
       1234.50,
       219.38,
       1453.88,
       0,
       {tramo(1000, 210, 21), tramo(234.50, 9.38, 4)},
       2},
      {"zugferd1.xml",
       "CII",
       "RE-471102",
       "05/03/2024",
       "04/04/2024",
       {"Lieferant Beispiel GmbH", "DE123456789"},
       {"Kunde AG", ""},
       473.00,
       56.87,
       529.87,
       0,
       {tramo(198, 37.62, 19), tramo(275, 19.25, 7)},
       1},
      {"facturae.xml",
       "Facturae",
       "FE-2025/031",
       "28/02/2025",
       "30/03/2025",
       {"Lucía Arregui Pérez", "12345678Z"},
       {"Talleres Norte S.A.", "A58818501"},
       1000,
       210,
       1060,
       150,
       {tramo(1000, 210, 21)},
       1},
      {"facturae.xsig",
       "Facturae",
       "FE-2025/031",
       "28/02/2025",
       "30/03/2025",
       {"Lucía Arregui Pérez", "12345678Z"},
       {"Talleres Norte S.A.", "A58818501"},
       1000,
       210,
       1060,
       150,
       {tramo(1000, 210, 21)},
       1},
      {"ubl.xml",
       "UBL",
       "UBL-77/2025",
       "09/01/2025",
       "08/02/2025",
       {"Distribuciones Sur S.L.", "B12345674"},
       {"Talleres Norte S.A.", "A58818501"},
       155,
       26.50,
       181.50,
       0,
       {tramo(100, 21, 21), tramo(55, 5.50, 10)},
       2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    auto f = LeerArchivo(fixture(c.archivo));
    // Ends the whole test, not just this case: a failed result has no fields to compare.
    ASSERT_TRUE(f) << f.error().Texto();
    EXPECT_EQ(f->Formato, c.formato);
    EXPECT_EQ(f->Numero, c.numero);
    EXPECT_EQ(f->Fecha, c.fecha);
    EXPECT_EQ(f->Vencimiento, c.vencimiento);
    EXPECT_EQ(f->Moneda, "EUR");
    EXPECT_EQ(f->Emisor.Nombre, c.emisor.Nombre);
    EXPECT_EQ(f->Emisor.NIF, c.emisor.NIF);
    EXPECT_EQ(f->Receptor.Nombre, c.receptor.Nombre);
    EXPECT_EQ(f->Receptor.NIF, c.receptor.NIF);
    // An absent optional never equals a number, so this also checks that the amount was found.
    // Exact comparison works because the parsed text and the literal round to the same double.
    EXPECT_EQ(f->Base, c.base);
    EXPECT_EQ(f->IVA, c.iva);
    EXPECT_EQ(f->Total, c.total);
    EXPECT_EQ(f->Retencion, c.retencion);
    EXPECT_EQ(f->Tramos, c.tramos);
    EXPECT_EQ(f->Lineas.size(), c.lineas);
  }
}

TEST(Efactura, BadInputGivesItsMessage) {
  const std::string facturae = prueba::Leer(fixture("facturae.xsig"));
  // The cases stop at different stages: size, DOCTYPE, parsing, root element, empty Facturae and,
  // last, the missing total. The oversized text is one byte past the limit, which whole megabytes
  // show as 16 of 16.
  struct Caso {
    const char* nombre;
    std::string xml;
    const char* mensaje;
  } casos[] = {
      {"doctype",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
       "<Invoice><ID>&e;</ID></Invoice>",
       "el XML declara un DOCTYPE; por seguridad no se leen XML con entidades"},
      {"truncado", facturae.substr(0, facturae.size() / 2), "el XML está dañado o incompleto: "},
      {"otro XML", "<?xml version=\"1.0\"?><pedido><linea/></pedido>",
       "el XML no es una factura electrónica (CII, Facturae o UBL): su elemento principal es "
       "\"pedido\""},
      {"sin facturas", "<fe:Facturae xmlns:fe=\"x\"><Invoices/></fe:Facturae>",
       "el archivo Facturae no contiene ninguna factura"},
      {"sin total", "<Invoice><ID>1</ID></Invoice>",
       "la factura electrónica no indica su importe total"},
      {"enorme", std::string(kTamanoMaximo + 1, ' '),
       "el archivo XML es demasiado grande (16 MB; se leen hasta 16 MB)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto f = Leer(c.xml);
    ASSERT_FALSE(f);
    // Only the start is compared, since the parser's own description and a byte offset follow the
    // message for the truncated file.
    EXPECT_EQ(f.error().Texto().substr(0, std::string(c.mensaje).size()), c.mensaje);
  }
}

// A signature that does not hold leaves the values readable, marked as such.
TEST(Efactura, SignatureThatFailsIsReportedWithTheValues) {
  std::string sinValor = prueba::Leer(fixture("facturae.xsig"));
  // Both tags are renamed, 19 and 20 characters long, so the XML stays well formed and the failure
  // comes from the signature check and not from the parser.
  sinValor.replace(sinValor.find("<ds:SignatureValue>"), 19, "<ds:Otro>");
  sinValor.replace(sinValor.find("</ds:SignatureValue>"), 20, "</ds:Otro>");
  auto f = Leer(sinValor);
  ASSERT_TRUE(f) << f.error().Texto();
  EXPECT_EQ(f->Total, 1060.00);
  EXPECT_EQ(f->FirmaNoValida, "la firma de la factura electrónica está incompleta o dañada");
  // The untouched file is the control: its empty reason shows that the edit above caused the
  // failure.
  auto buena = Leer(prueba::Leer(fixture("facturae.xsig")));
  ASSERT_TRUE(buena);
  EXPECT_EQ(buena->FirmaNoValida, "");
}

// UBL's own cac:Signature only names a signer; it is no XML signature to
// check, and a stray Latin-1 byte in it must not turn into a signature fault.
TEST(Efactura, UBLSignatureElementIsNotAnXMLSignature) {
  std::string ubl = prueba::Leer(fixture("ubl.xml"));
  // The literal is split after \xed because a hex escape takes in the hex digits that follow, and
  // the "a" of the name is one.
  ubl.insert(ubl.find("  <cac:AccountingSupplierParty>"),
             "  <cac:Signature><cbc:ID>S1</cbc:ID><cbc:Note>Mar\xed"
             "a</cbc:Note></cac:Signature>\n");
  auto f = Leer(ubl);
  ASSERT_TRUE(f) << f.error().Texto();
  EXPECT_EQ(f->Total, 181.50);
}

TEST(Efactura, HugeFileIsRefusedBeforeReading) {
  prueba::Carpeta dir;
  const std::string ruta = dir / "enorme.xml";
  prueba::Escribir(ruta, "");
  // Grows the empty file to 200 MB. The 200 in the expected message comes from the size on disk,
  // so LeerArchivo has refused it before reading its contents.
  ASSERT_EQ(::truncate(ruta.c_str(), 200LL << 20), 0);  // sparse: costs no disk
  auto f = LeerArchivo(ruta);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Texto(), "el archivo XML es demasiado grande (200 MB; se leen hasta 16 MB)");
}

TEST(Efactura, CutAndFlippedBytesNeverCrash) {
  for (const char* nombre : {"factur-x.xml", "zugferd1.xml", "facturae.xsig", "ubl.xml"}) {
    SCOPED_TRACE(nombre);
    const std::string xml = prueba::Leer(fixture(nombre));
    // Steps of 97 bytes sample the file at a bearable cost, as each step parses it twice. The
    // first cut, at 0, is the empty text.
    for (size_t corte = 0; corte < xml.size(); corte += 97) {
      auto f = Leer(xml.substr(0, corte));
      // A cut file lacks its closing root tag, so it must fail and not give a partial invoice.
      EXPECT_FALSE(f) << corte;
      std::string volteado = xml;
      // Inverts all eight bits, so "<" (0x3C) becomes 0xC3: markup breaks and bytes outside ASCII
      // appear.
      volteado[corte] = static_cast<char>(~volteado[corte]);
      (void)Leer(volteado);  // either outcome is fine; it must just come back
    }
  }
}

}  // namespace
}  // namespace lecturnia::efactura
