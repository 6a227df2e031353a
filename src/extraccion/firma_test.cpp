/*
 * Checks signature verdicts on fixture invoices at two levels. The first two tests call Comprobar
 * directly: one runs a table of intact, altered and refused XML, the other repeats a good and an
 * altered file from several threads. The last test goes through exactos, giving it the same page
 * values with the invoice once as the input and once embedded in a PDF, and compares the fields
 * and warnings that come out. The expected messages are shared constants compared as whole texts,
 * so a change of wording in the checker must be made here too.
 */
#include "extraccion/firma.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/prueba.h"
#include "extraccion/exactos.h"
#include "motores/prueba_facturx.h"

namespace lecturnia::firma {
namespace {

std::string fixture(const std::string& nombre) {
  return std::string(LECTURNIA_FIXTURES) + "/efactura/" + nombre;
}

// Defined before the two messages built from it, because constants in one source file are
// initialised in the order they are written.
const std::string kNoCorresponde =
    "la firma de la factura electrónica no corresponde a su contenido";
// Expected when some reference's digest no longer fits its content. kValorRoto needs every
// reference to hold and only the signature value to fail, so the two tell apart which half of the
// check failed.
const std::string kCambiada = kNoCorresponde + ": se cambió después de firmarse";
const std::string kValorRoto =
    kNoCorresponde + ": el valor de la firma no se verifica con la clave de su certificado";
// Expected when verification stops with an error instead of reaching a mismatch, as with a
// reference or transform that is not enabled.
const std::string kDanada = "la firma de la factura electrónica está incompleta o dañada";

TEST(Firma, SignedContentMustMatchItsSignature) {
  const std::string firmada = prueba::Leer(fixture("facturae.xsig"));
  // Replaces the first occurrence only and works on a copy, so `firmada` stays intact for the
  // other cases.
  auto cambiar = [&](const std::string& de, const std::string& a) {
    std::string s = firmada;
    const size_t donde = s.find(de);
    // EXPECT rather than ASSERT, since a lambda that returns a value cannot use ASSERT. The table
    // is built before the loop sets its trace, so the missing text itself is printed to identify
    // the case.
    EXPECT_NE(donde, std::string::npos) << de;
    return donde == std::string::npos ? s : s.replace(donde, de.size(), a);
  };
  struct Caso {
    const char* nombre;
    std::string xml;
    std::string mensaje;  // empty: the signature matches
  } casos[] = {
      {"firmada", firmada, ""},
      {"sin firma", prueba::Leer(fixture("facturae.xml")), ""},
      // No URI: the reference is the enclosing document.
      {"referencia sin URI", prueba::Leer(fixture("facturae-sin-uri.xsig")), ""},
      {"total cambiado tras firmar", prueba::Leer(fixture("facturae-alterada.xsig")), kCambiada},
      {"propiedades firmadas cambiadas",
       cambiar("<xades:ClaimedRole>emisor<", "<xades:ClaimedRole>receptor<"), kCambiada},
      {"valor de firma cambiado", prueba::Leer(fixture("facturae-firma-rota.xsig")), kValorRoto},
      {"firma solo de sus propiedades", prueba::Leer(fixture("facturae-firma-parcial.xsig")),
       "la firma de la factura electrónica no abarca el documento entero"},
      {"referencia a la red",
       cambiar("URI=\"#Firma-1-Propiedades\"", "URI=\"http://127.0.0.1:9/p.xml\""), kDanada},
      {"referencia a un archivo",
       cambiar("URI=\"#Firma-1-Propiedades\"", "URI=\"file:///etc/hostname\""), kDanada},
      {"transformación XSLT",
       cambiar("http://www.w3.org/2001/10/xml-exc-c14n#",
               "http://www.w3.org/TR/1999/REC-xslt-19991116"),
       kDanada},
      {"certificado dañado", cambiar("<ds:X509Certificate>MII", "<ds:X509Certificate>AAA"),
       kDanada},
      {"valor de firma que no es Base64", cambiar("<ds:SignatureValue>", "<ds:SignatureValue>#"),
       kDanada},
      {"DOCTYPE",
       cambiar("<fe:Facturae ",
               "<!DOCTYPE f [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><fe:Facturae "),
       "el XML declara un DOCTYPE; por seguridad no se leen XML con entidades"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = Comprobar(c.xml);
    if (c.mensaje.empty()) {
      EXPECT_TRUE(r) << r.error().Texto();
    } else {
      // ASSERT, because the next line reads `r.error()`, which exists only when the check failed.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Texto(), c.mensaje);
    }
  }
}

// Documents are read four at a time: checks running together must not mix.
TEST(Firma, ChecksRunningTogetherKeepTheirOwnVerdicts) {
  const std::string buena = prueba::Leer(fixture("facturae.xsig"));
  const std::string alterada = prueba::Leer(fixture("facturae-alterada.xsig"));
  std::atomic<int> errores = 0;
  {
    // Declared in an inner block: each jthread joins when the vector is destroyed, so all checks
    // have ended before `errores` is read.
    std::vector<std::jthread> hilos;
    for (int h = 0; h < 4; ++h) {
      hilos.emplace_back([&, h] {
        for (int i = 0; i < 8; ++i) {
          // Neighbouring threads start on different files: threads 0 and 2 with the good one, 1
          // and 3 with the altered one. Each then alternates, four checks of each file.
          const bool debeCuadrar = (h + i) % 2 == 0;
          auto r = Comprobar(debeCuadrar ? buena : alterada);
          // Counts a wrong verdict and also a right refusal with the wrong message.
          if (r.has_value() != debeCuadrar || (!r && r.error().Texto() != kCambiada)) ++errores;
        }
      });
    }
  }
  EXPECT_EQ(errores, 0);
}

// What the page gave: the total misread.
perfil::Valores leidos() {
  return {{"Total", {"1.600,00", 80, false}}, {"Comprobación", {"No cuadra: revisar", 0, true}}};
}

// A signed file that fails its check gives no exact data: the document keeps
// what its page gives, all doubtful, and says why, whether the file is the
// input itself (its drawn page is still shown) or embedded in a PDF.
TEST(Firma, OnlyAMatchingSignatureGivesExactFields) {
  prueba::Carpeta dir;
  struct Caso {
    const char* archivo;
    std::string mensaje;  // empty: exact fields
  } casos[] = {
      {"facturae.xsig", ""},
      {"facturae-sin-uri.xsig", ""},
      {"facturae-alterada.xsig", kCambiada},
      {"facturae-firma-rota.xsig", kValorRoto},
  };
  perfil::Valores dudosos = leidos();
  // "Total" goes from certain to doubtful; "Comprobación" already was. Texts and confidences stay
  // as read.
  for (auto& [nombre, v] : dudosos) v.Dudoso = true;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const std::string pdf = dir / (std::string(c.archivo) + ".pdf");
    ASSERT_TRUE(prueba::FacturX(pdf, prueba::Leer(fixture(c.archivo)), "factur-x.xml"));
    auto suelto = exactos::Aplicar(fixture(c.archivo), {}, leidos());
    auto incrustado = exactos::Aplicar(pdf, {}, leidos());
    prueba::Carpeta vista;
    // Runs before the cases branch, so the view must also succeed for files whose signature fails.
    auto v = exactos::VistaXML(fixture(c.archivo), vista.ruta());
    ASSERT_TRUE(v) << v.error().Texto();
    if (c.mensaje.empty()) {
      EXPECT_EQ(suelto.Campos["Total"], (extract::Resultado{"1060,00", 100, false, "XML"}));
      EXPECT_EQ(suelto.Campos["NIF emisor"], (extract::Resultado{"12345678Z", 100, false, "XML"}));
      // The PDF's page gave another total: the file's stands, doubtful.
      EXPECT_EQ(incrustado.Campos["Total"], (extract::Resultado{"1060,00", 100, true, "XML"}));
      continue;
    }
    EXPECT_EQ(suelto.Campos, dudosos);
    // Comparing the whole list also demands that there be exactly one warning.
    EXPECT_EQ(suelto.Avisos,
              std::vector<std::string>{"factura electrónica no válida: " + c.mensaje});
    EXPECT_EQ(incrustado.Campos, dudosos);
    EXPECT_EQ(
        incrustado.Avisos,
        std::vector<std::string>{"factura incrustada \"factur-x.xml\" no válida: " + c.mensaje});
  }
}

}  // namespace
}  // namespace lecturnia::firma
