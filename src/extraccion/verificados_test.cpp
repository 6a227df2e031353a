/*
 * Checks the path from a QR code's text or an electronic invoice to the merged invoice fields. The
 * first two tests feed URLs to DesdeQR and tell apart its three outcomes: exact values, nothing,
 * and an error with its message. The other two pass exact values and a simulated page reading to
 * Fusionar, then compare the resulting fields, the verdict and the list of discrepancies. The
 * reading comes from leidos(), and the exact side from qr() or from an invoice file on disk.
 */
#include "extraccion/verificados.h"

#include <gtest/gtest.h>

namespace lecturnia::verificados {
namespace {

using extract::Resultado;

// The URLs vary what the parser must even out: upper-case scheme and host, parameters in another
// order, a trailing "/" in the path, "+" for a blank. TicketBAI numbers are series plus number
// ("A" and "0042" give "A0042"), and the date comes from the identifier (251019 gives 25/10/2019).
// The two codes with "ab+cd/ef" share the identifier check 027 but need different "cr" digits, 234
// and 088, because "cr" is computed over the URL as written, before decoding.
TEST(Verificados, TaxCodesGiveTheirFourFields) {
  struct Caso {
    std::string url;
    const char* nif;
    const char* numero;
    const char* fecha;
    double total;
  } casos[] = {
      {"https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie="
       "A-2025%2F0042&fecha=14-03-2025&importe=121.00",
       "B12345674", "A-2025/0042", "14/03/2025", 121.00},
      {"https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=89890001K&numserie=12345678%26G33"
       "&fecha=01-09-2024&importe=241.4",
       "89890001K", "12345678&G33", "01/09/2024", 241.40},
      {"HTTPS://WWW2.AGENCIATRIBUTARIA.GOB.ES/wlpl/TIKE-CONT/ValidarQRNoVerifactu?fecha=31-12-2024"
       "&nif=12345678Z&importe=-50.10&numserie=R+7",
       "12345678Z", "R 7", "31/12/2024", -50.10},
      {"https://batuz.eus/QRTBAI/?id=TBAI-B12345674-140325-btFpwP8dcLGAF-194&s=A&nf=0042"
       "&i=121.00&cr=185",
       "B12345674", "A0042", "14/03/2025", 121.00},
      {"https://batuz.eus/QRTBAI/?id=TBAI-00000006Y-251019-btFpwP8dcLGAF-237&s=T&nf=27174&i=4.70"
       "&cr=007",
       "00000006Y", "T27174", "25/10/2019", 4.70},
      {"https://batuz.eus/QRTBAI/?id=TBAI-B12345674-140325-ab%2Bcd%2FefGHIJK-027&s=A&nf=9&i=5.00"
       "&cr=234",
       "B12345674", "A9", "14/03/2025", 5.00},
      {"https://batuz.eus/QRTBAI/?id=TBAI-B12345674-140325-ab+cd/"
       "efGHIJK-027&s=A&nf=9&i=5.00&cr=088",
       "B12345674", "A9", "14/03/2025", 5.00},
      {"https://ticketbai.araba.eus/tbai/qrtbai/?id=TBAI-12345678Z-010125-0123456789ABC-083"
       "&nf=7&i=10.5&cr=253",
       "12345678Z", "7", "01/01/2025", 10.50},
      {"https://pruebas-ticketbai.araba.eus/tbai/qrtbai?id=TBAI-12345678Z-010125-0123456789ABC-083"
       "&nf=7&i=10.5&cr=074",
       "12345678Z", "7", "01/01/2025", 10.50},
      {"https://tbai.egoitza.gipuzkoa.eus/qr/?id=TBAI-A58818501-291224-XyZ0123456789-103&s=F1"
       "&nf=100&i=1234.56&cr=099",
       "A58818501", "F1100", "29/12/2024", 1234.56},
      {"https://tbai.prep.gipuzkoa.eus/qr/?id=TBAI-A58818501-291224-XyZ0123456789-103&nf=1"
       "&i=1&cr=060",
       "A58818501", "1", "29/12/2024", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto r = DesdeQR(c.url);
    // Two layers are opened in turn: the optional says whether it is an invoice code, the result
    // inside whether its data could be read. Each ASSERT ends the test before an empty layer is
    // dereferenced.
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(*r) << r->error().Texto();
    const Verificados& v = **r;
    EXPECT_EQ(v.Origen, "QR");
    EXPECT_EQ(v.EmisorNIF, c.nif);
    EXPECT_EQ(v.Numero, c.numero);
    EXPECT_EQ(v.Fecha, c.fecha);
    // Total is an optional, so an absent amount would also fail here.
    EXPECT_EQ(v.Total, c.total);
  }
}

// An unrecognised text must give an empty optional, while a recognised code with bad data must
// give an error. The line between them matters for TicketBAI: wrong check digits mean nothing is
// returned, but a malformed identifier or a missing field is reported.
TEST(Verificados, OtherCodesAreIgnoredAndBrokenOnesExplained) {
  // TicketBAI codes whose check digits fail are not invoice codes either.
  const std::string tb = "https://batuz.eus/QRTBAI/?";
  // The altered number and amount keep the old cr=185, which covers everything before "&cr=", so
  // changing one digit of either is enough to have the code dropped.
  const std::vector<std::string> ajenos = {
      "WIFI:S:oficina;T:WPA;P:clave;;", "https://example.com/ValidarQR?nif=1",
      "https://www2.agenciatributaria.gob.es/otra/cosa?nif=B12345674", "BCD\n002\n1\nSCT\n", "",
      tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF-238&s=A&nf=0042&i=121.00&cr=164",  // id's check
      tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF-194&s=A&nf=0042&i=121.00&cr=186",  // URL's check
      tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF-194&s=A&nf=0043&i=121.00&cr=185",  // number
                                                                                      // changed
      tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF-194&s=A&nf=0042&i=129.00&cr=185",  // amount
                                                                                      // changed
  };
  for (const auto& ajeno : ajenos) {
    SCOPED_TRACE(ajeno);
    EXPECT_FALSE(DesdeQR(ajeno).has_value());
  }
  // Reading stops at the first fault, so each case must be valid in whatever is checked before the
  // field it breaks. The amount "uno" needs correct check digits (cr=066), or the code would be
  // dropped before its amount is looked at. The identifier without its last three digits fails on
  // its shape, so its cr=123 is never compared. "12,50" is refused because only a decimal point is
  // accepted.
  const std::string vf = "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?";
  struct Caso {
    std::string url;
    const char* mensaje;
  } casos[] = {
      {vf + "nif=B12345674&numserie=A1&fecha=14-03-2025",
       "código QR VERI*FACTU incompleto: falta importe"},
      {vf + "nif=B12345674&numserie=A1&fecha=2025-03-14&importe=1.00",
       "código QR VERI*FACTU con una fecha no válida: \"2025-03-14\""},
      {vf + "nif=B12345674&numserie=A1&fecha=14-13-2025&importe=1.00",
       "código QR VERI*FACTU con una fecha no válida: \"14-13-2025\""},
      {vf + "nif=B12345674&numserie=A1&fecha=14-03-2025&importe=12,50",
       "código QR VERI*FACTU con un importe no válido: \"12,50\""},
      {tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF&nf=1&i=1.00&cr=123",
       "código QR TicketBAI con un identificador no válido: "
       "\"TBAI-B12345674-140325-btFpwP8dcLGAF\""},
      {tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF-237&nf=1&i=1.00",
       "código QR TicketBAI incompleto: falta cr"},
      {tb + "id=TBAI-B12345674-140325-btFpwP8dcLGAF-194&nf=1&i=uno&cr=066",
       "código QR TicketBAI con un importe no válido: \"uno\""},
      // Values that no invoicing software writes are no exact values.
      {vf + "nif=B12345674&numserie=A1%0A2&fecha=14-03-2025&importe=1.00",
       "código QR VERI*FACTU con un número de factura no válido: \"A1\\n2\""},
      {vf + "nif=B12345674&numserie=A%00B&fecha=14-03-2025&importe=1.00",
       "código QR VERI*FACTU con un número de factura no válido: \"A\\x00B\""},
      {vf + "nif=B12345674&numserie=%3Cscript%3E&fecha=14-03-2025&importe=1.00",
       "código QR VERI*FACTU con un número de factura no válido: \"<script>\""},
      {vf + "nif=B1234%095674&numserie=A1&fecha=14-03-2025&importe=1.00",
       "código QR VERI*FACTU con un NIF no válido: \"B1234\\t5674\""},
      {vf + "nif=B12345674&numserie=A1&fecha=14-03-2025&importe=1.00&importe=9.00",
       "código QR VERI*FACTU con el dato importe repetido"},
      {vf + "nif=B12345674&numserie=A1&numserie=A2&fecha=14-03-2025&importe=1.00",
       "código QR VERI*FACTU con el dato numserie repetido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto r = DesdeQR(c.url);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(*r);
    // The whole message is compared, including how control characters in the quoted value are
    // escaped.
    EXPECT_EQ(r->error().Texto(), c.mensaje);
  }
}

// A page reading as Fusionar receives it: value, confidence and doubtful flag per field. The date
// "14-03-25" and the NIF "B-12345674" are written differently from those in qr() but mean the
// same, so they must not count as discrepancies. The empty issuer shows that a field the code
// lacks stays as read.
perfil::Valores leidos(const char* total, const char* base, const char* iva,
                       const char* veredicto) {
  return {{"Nº factura", {"A-2025/0042", 90, false}}, {"Fecha", {"14-03-25", 88, false}},
          {"NIF emisor", {"B-12345674", 91, false}},  {"Total", {total, 80, false}},
          {"Base imponible", {base, 80, false}},      {"IVA", {iva, 80, false}},
          {"Comprobación", {veredicto, 100, false}},  {"Emisor", {"", 0, true}}};
}

// Base and VAT are left absent, as in a real code, so the verdict has to rely on the amounts read
// from the page.
Verificados qr(double total) {
  return Verificados{.Origen = "QR",
                     .Numero = "A-2025/0042",
                     .Fecha = "14/03/2025",
                     .EmisorNIF = "B12345674",
                     .Total = total};
}

// Each case takes another way through the verdict. A reading that already agreed on the same total
// keeps its own verdict, so no "QR" origin is expected. With 124,00 misread, 100 + 21 still makes
// the exact 121. 100 + 23 does not make 131. "Cuadra" reached with 1.210,00 cannot hold for 121
// when there is no base or VAT to add up. With no amounts at all nothing can be checked, and an
// empty total is not a discrepancy.
TEST(Verificados, CodeValuesStandAndTheVerdictUsesTheExactTotal) {
  struct Caso {
    const char* nombre;
    perfil::Valores ocr;
    double total;
    Resultado veredicto;
    std::vector<std::string> discrepantes;
  } casos[] = {
      {"igual", leidos("121,00", "100,00", "21,00", "Cuadra"), 121, {"Cuadra", 100, false}, {}},
      {"total mal leido",
       leidos("124,00", "100,00", "21,00", "Sin comprobar"),
       121,
       {"Cuadra", 100, false, "QR"},
       {"Total"}},
      {"lo impreso no suma",
       leidos("121,00", "100,00", "23,00", "No cuadra: revisar"),
       131,
       {"No cuadra: revisar", 0, true, "QR"},
       {"Total"}},
      {"cuadraba con otro total",
       leidos("1.210,00", "", "", "Cuadra"),
       121,
       {"No cuadra: revisar", 0, true, "QR"},
       {"Total"}},
      {"sin importes", leidos("", "", "", "Sin total"), 121, {"Sin comprobar", 0, true, "QR"}, {}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto f = Fusionar(c.ocr, qr(c.total));
    EXPECT_EQ(f.Campos["Comprobación"], c.veredicto);
    // A total the page gives otherwise stands, doubtful: the document is reviewed.
    const bool discrepa = !c.discrepantes.empty();
    EXPECT_EQ(f.Campos["Total"], (Resultado{extract::coma(c.total), 100, discrepa, "QR"}));
    EXPECT_EQ(f.Campos["Nº factura"], (Resultado{"A-2025/0042", 100, false, "QR"}));
    EXPECT_EQ(f.Campos["Fecha"].Valor, "14/03/2025");
    EXPECT_EQ(f.Campos["NIF emisor"].Origen, "QR");
    EXPECT_EQ(f.Campos["Emisor"], (Resultado{"", 0, true}));  // not in the code: as read
    std::vector<std::string> discrepantes;
    for (const auto& d : f.Discrepancias) discrepantes.push_back(d.Campo);
    // Only the total may appear: number, date and NIF agree in every case despite their different
    // form.
    EXPECT_EQ(discrepantes, c.discrepantes);
  }
}

// With its own base and VAT the file is checked against itself, and the page's "No cuadra:
// revisar" is ignored: 1000 + 210 only makes 1060 once the withholding is taken off.
TEST(Verificados, InvoiceFileGivesEveryFieldAndItsOwnCheck) {
  auto fx = efactura::LeerArchivo(std::string(LECTURNIA_FIXTURES) + "/efactura/facturae.xsig");
  ASSERT_TRUE(fx);
  auto f =
      Fusionar(leidos("1.060,00", "1.000,00", "210,00", "No cuadra: revisar"), DesdeFactura(*fx));
  // What the page gave otherwise stands as the file says, doubtful.
  const perfil::Valores esperado = {
      {"Nº factura", {"FE-2025/031", 100, true, "XML"}},
      {"Fecha", {"28/02/2025", 100, true, "XML"}},
      {"Vencimiento", {"30/03/2025", 100, false, "XML"}},
      {"Emisor", {"Lucía Arregui Pérez", 100, false, "XML"}},
      {"NIF emisor", {"12345678Z", 100, true, "XML"}},
      {"Base imponible", {"1000,00", 100, false, "XML"}},
      {"IVA", {"210,00", 100, false, "XML"}},
      {"Total", {"1060,00", 100, false, "XML"}},
      {"Desglose IVA", {"21%: 1000,00 → 210,00", 100, false, "XML"}},
      {"Comprobación", {"Cuadra", 100, false, "XML"}},  // with the withholding
  };
  // Comparing the whole map also catches a field too many. The due date and issuer are not
  // doubtful, since the page gave no value that could contradict them.
  EXPECT_EQ(f.Campos, esperado);
  std::vector<std::string> discrepantes;  // the amounts were read right, the rest not
  for (const auto& d : f.Discrepancias) discrepantes.push_back(d.Campo);
  // The order is that in which Fusionar goes through the exact values, not alphabetical.
  EXPECT_EQ(discrepantes, (std::vector<std::string>{"Nº factura", "Fecha", "NIF emisor"}));

  // No reading is passed, so the verdict rests on the file alone. 1210 is base plus VAT with
  // nothing withheld, far beyond the cent of rounding allowed.
  auto mal = DesdeFactura(*fx);
  mal.Total = 1210;  // forgot the withholding
  EXPECT_EQ(Fusionar({}, mal).Campos["Comprobación"],
            (Resultado{"No cuadra: revisar", 0, true, "XML"}));
}

}  // namespace
}  // namespace lecturnia::verificados
