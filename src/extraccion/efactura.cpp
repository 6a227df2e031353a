/*
 * Turns the XML text of an electronic invoice into a Factura. LeerArchivo checks the size on disk
 * and hands the bytes to Leer, which refuses oversized text or a DOCTYPE, parses the rest and lets
 * leerRaiz pick the CII, UBL or Facturae reader by the root element's local name. The readers walk
 * the tree with small helpers that turn a missing element into an empty node, an empty string or
 * no number, so optional parts need no checks of their own. Leer then tests the signature against
 * the original text, fills in a missing base or VAT, and fails if there is no total. No state is
 * kept between calls.
 */
#include "extraccion/efactura.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "base/mensajes.h"
#include "base/texto.h"
#include "extraccion/firma.h"
#include "extraccion/fiscal.h"

namespace lecturnia::efactura {

namespace {

using pugi::xml_node;

// Element names are compared without their namespace prefix: each format has
// several versions and prefixes are the writer's choice.
std::string_view local(const char* nombre) {
  // "cbc:ID" gives "ID". The view points into the node's own name, so it must not outlive the
  // document.
  std::string_view n(nombre);
  auto dos = n.find(':');
  return dos == std::string_view::npos ? n : n.substr(dos + 1);
}

// `nombres` may hold alternatives separated by "|" (the names of two versions).
bool llamado(xml_node n, std::string_view nombres) {
  const std::string_view l = local(n.name());
  while (true) {
    auto barra = nombres.find('|');
    // Without a bar left, `barra` is npos and substr takes the whole rest, so the last alternative
    // is compared before the loop gives up.
    if (nombres.substr(0, barra) == l) return true;
    if (barra == std::string_view::npos) return false;
    nombres.remove_prefix(barra + 1);
  }
}

// Looks at direct children only and takes the first match. When there is none it gives a null
// node, which pugixml treats as one without name, text or children, so calls can be chained
// without testing each step.
xml_node hijo(xml_node n, std::string_view nombres) {
  for (xml_node h : n.children()) {
    if (h.type() == pugi::node_element && llamado(h, nombres)) return h;
  }
  return {};
}

// Matches come in document order; a null node gives an empty list.
std::vector<xml_node> hijos(xml_node n, std::string_view nombres) {
  std::vector<xml_node> r;
  for (xml_node h : n.children()) {
    if (h.type() == pugi::node_element && llamado(h, nombres)) r.push_back(h);
  }
  return r;
}

// Follows the first match at each step and never goes back: if the first element of a step lacks
// the next one, a later sibling of the same name is not tried.
xml_node ruta(xml_node n, std::initializer_list<std::string_view> pasos) {
  for (auto p : pasos) n = hijo(n, p);
  return n;
}

// child_value is the text directly inside the node, not that of nested elements, and "" for a null
// node.
std::string texto(xml_node n) { return std::string(texto::Recortar(n.child_value())); }

// The whole text must be a number: "12.50" gives 12.5, while "12,50", "12 EUR" and an empty text
// give nothing. Callers can thus tell an absent amount from a stated 0.
std::optional<double> numero(xml_node n) {
  std::string t = texto(n);
  // from_chars does not accept a leading plus sign, so one is dropped first.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  double v = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// "2025-03-14" (with or without a time zone) and "20250314" (CII's format
// 102) give "14/03/2025"; anything else, nothing.
std::string fecha(xml_node n) {
  std::string t = texto(n);
  std::string a, m, d;
  // The length is tested first so that the indexes stay in range. What follows the tenth
  // character, a time or a zone, is ignored.
  if (t.size() >= 10 && t[4] == '-' && t[7] == '-') {
    a = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  } else if (t.size() == 8) {
    a = t.substr(0, 4), m = t.substr(4, 2), d = t.substr(6, 2);
  } else {
    return "";
  }
  // Must come before std::stoi, which throws on text that does not start with a number.
  for (const auto& s : {a, m, d}) {
    for (char c : s) {
      if (c < '0' || c > '9') return "";
    }
  }
  const int mes = std::stoi(m), dia = std::stoi(d);
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return "";
  // Reuses the text and not the parsed numbers, so leading zeros stay: "2025-03-05" gives
  // "05/03/2025".
  return d + "/" + m + "/" + a;
}

std::string nif(std::string_view s) { return fiscal::Limpiar(s); }

// Missing amounts count as 0. A rate stated in the file wins; only without one is fiscal::TipoDe
// asked to find it from the two amounts, and if it gives none TipoValido keeps its default.
extract::Tramo tramo(std::optional<double> base, std::optional<double> cuota,
                     std::optional<double> tipo, double recargo) {
  extract::Tramo t;
  t.Base = base.value_or(0);
  t.Cuota = cuota.value_or(0);
  t.Recargo = recargo;
  if (tipo) {
    t.Tipo = *tipo;
    t.TipoValido = true;
  } else if (auto r = fiscal::TipoDe(t.Base, t.Cuota)) {
    t.Tipo = *r;
    t.TipoValido = true;
  }
  return t;
}

// Base and VAT from the tax lines when the totals do not state them.
void completarDesdeTramos(Factura& f) {
  // Without lines the sums would be 0 and pass for stated amounts, so both fields are left as they
  // are.
  if (f.Tramos.empty()) return;
  double base = 0, iva = 0;
  for (const auto& t : f.Tramos) base += t.Base, iva += t.Cuota;
  // Only an absent value is filled; a stated 0 stays. Lines of 1000 with 210 and 234.50 with 9.38
  // give a base of 1234.50 and a VAT of 219.38.
  if (!f.Base) f.Base = base;
  if (!f.IVA) f.IVA = iva;
}

// ---- UN/CEFACT CII: Factur-X and ZUGFeRD 2 (CrossIndustryInvoice), ZUGFeRD 1
// (CrossIndustryDocument). Each step names the element of both versions.

Parte parteCII(xml_node p) {
  Parte r{texto(hijo(p, "Name")), ""};
  std::string otro;
  // The "VA" registration wins wherever it stands in the list. The first non-empty one of another
  // scheme is kept aside and used only if no "VA" number turns up.
  for (xml_node reg : hijos(p, "SpecifiedTaxRegistration")) {
    xml_node id = hijo(reg, "ID");
    std::string_view esquema = id.attribute("schemeID").value();
    if (esquema == "VA" && r.NIF.empty()) r.NIF = nif(texto(id));
    if (esquema != "VA" && otro.empty()) otro = nif(texto(id));
  }
  if (r.NIF.empty()) r.NIF = otro;
  return r;
}

// The totals may be stated twice, in the invoice's and in the tax currency.
std::optional<double> importeEn(xml_node padre, std::string_view nombre,
                                const std::string& moneda) {
  // Takes the first amount that names no currency or names the invoice's. With "EUR", amounts
  // marked USD and then EUR give the second; with an empty `moneda` the first is taken.
  auto ns = hijos(padre, nombre);
  for (xml_node n : ns) {
    std::string_view c = n.attribute("currencyID").value();
    if (c.empty() || moneda.empty() || c == moneda) return numero(n);
  }
  // No amount is in the invoice's currency: the first one stands in.
  return ns.empty() ? std::nullopt : numero(ns.front());
}

Factura leerCII(xml_node raiz) {
  Factura f;
  f.Formato = "CII";
  xml_node doc = hijo(raiz, "ExchangedDocument|HeaderExchangedDocument");
  f.Numero = texto(hijo(doc, "ID"));
  f.Fecha = fecha(ruta(doc, {"IssueDateTime", "DateTimeString"}));
  xml_node tx = hijo(raiz, "SupplyChainTradeTransaction|SpecifiedSupplyChainTradeTransaction");
  xml_node acuerdo = hijo(tx, "ApplicableHeaderTradeAgreement|ApplicableSupplyChainTradeAgreement");
  f.Emisor = parteCII(hijo(acuerdo, "SellerTradeParty"));
  f.Receptor = parteCII(hijo(acuerdo, "BuyerTradeParty"));
  xml_node liq = hijo(tx, "ApplicableHeaderTradeSettlement|ApplicableSupplyChainTradeSettlement");
  // Read before the totals, since importeEn needs the currency to choose among them.
  f.Moneda = texto(hijo(liq, "InvoiceCurrencyCode"));
  for (xml_node t : hijos(liq, "ApplicableTradeTax")) {
    std::string tipo = texto(hijo(t, "TypeCode"));
    // A tax line without a type code is taken as VAT; one of another type is left out of the lines
    // and so of sums made from them.
    if (!tipo.empty() && tipo != "VAT") continue;
    f.Tramos.push_back(tramo(numero(hijo(t, "BasisAmount")), numero(hijo(t, "CalculatedAmount")),
                             numero(hijo(t, "RateApplicablePercent|ApplicablePercent")), 0));
  }
  f.Vencimiento =
      fecha(ruta(liq, {"SpecifiedTradePaymentTerms", "DueDateDateTime", "DateTimeString"}));
  xml_node suma = hijo(
      liq,
      "SpecifiedTradeSettlementHeaderMonetarySummation|SpecifiedTradeSettlementMonetarySummation");
  f.Base = importeEn(suma, "TaxBasisTotalAmount", f.Moneda);
  f.IVA = importeEn(suma, "TaxTotalAmount", f.Moneda);
  f.Total = importeEn(suma, "GrandTotalAmount", f.Moneda);
  for (xml_node l : hijos(tx, "IncludedSupplyChainTradeLineItem")) {
    Linea li;
    li.Descripcion = texto(ruta(l, {"SpecifiedTradeProduct", "Name"}));
    // A missing quantity or amount becomes 0 and the line is still kept, so Lineas has one entry
    // per line item.
    li.Cantidad = numero(ruta(l, {"SpecifiedLineTradeDelivery|SpecifiedSupplyChainTradeDelivery",
                                  "BilledQuantity"}))
                      .value_or(0);
    li.Importe = numero(ruta(l, {"SpecifiedLineTradeSettlement|SpecifiedSupplyChainTradeSettlement",
                                 "SpecifiedTradeSettlementLineMonetarySummation|"
                                 "SpecifiedTradeSettlementMonetarySummation",
                                 "LineTotalAmount"}))
                     .value_or(0);
    f.Lineas.push_back(std::move(li));
  }
  return f;
}

// ---- Facturae 3.2, 3.2.1 and 3.2.2 ----

Parte parteFacturae(xml_node p) {
  Parte r;
  r.NIF = nif(texto(ruta(p, {"TaxIdentification", "TaxIdentificationNumber"})));
  r.Nombre = texto(ruta(p, {"LegalEntity", "CorporateName"}));
  // No company name: the issuer or customer is a person, whose name is joined from its parts. The
  // space goes in only between parts, so a missing second surname leaves none at the end.
  if (r.Nombre.empty()) {
    xml_node ind = hijo(p, "Individual");
    for (auto parte : {"Name", "FirstSurname", "SecondSurname"}) {
      std::string s = texto(hijo(ind, parte));
      if (!s.empty()) r.Nombre += (r.Nombre.empty() ? "" : " ") + s;
    }
  }
  return r;
}

// The parties hang from the root and are shared by the file's invoices; the other fields come from
// `inv`.
Factura leerFacturae(xml_node raiz, xml_node inv) {
  Factura f;
  f.Formato = "Facturae";
  xml_node partes = hijo(raiz, "Parties");
  f.Emisor = parteFacturae(hijo(partes, "SellerParty"));
  f.Receptor = parteFacturae(hijo(partes, "BuyerParty"));
  xml_node cab = hijo(inv, "InvoiceHeader");
  // Series and number are joined with nothing between them: "A" and "12" give "A12".
  f.Numero = texto(hijo(cab, "InvoiceSeriesCode")) + texto(hijo(cab, "InvoiceNumber"));
  xml_node emision = hijo(inv, "InvoiceIssueData");
  f.Fecha = fecha(hijo(emision, "IssueDate"));
  f.Moneda = texto(hijo(emision, "InvoiceCurrencyCode"));
  for (xml_node t : hijos(hijo(inv, "TaxesOutputs"), "Tax")) {
    // The surcharge is kept twice, in its own tax line and added up in f.Recargo, but never in the
    // VAT.
    double recargo = numero(ruta(t, {"EquivalenceSurchargeAmount", "TotalAmount"})).value_or(0);
    f.Recargo += recargo;
    f.Tramos.push_back(tramo(numero(ruta(t, {"TaxableBase", "TotalAmount"})),
                             numero(ruta(t, {"TaxAmount", "TotalAmount"})),
                             numero(hijo(t, "TaxRate")), recargo));
  }
  for (xml_node t : hijos(hijo(inv, "TaxesWithheld"), "Tax")) {
    // Withheld tax is added up as a positive amount, though it lowers the total: 1000 plus 210 VAT
    // less 150 withheld comes to 1060.
    f.Retencion += numero(ruta(t, {"TaxAmount", "TotalAmount"})).value_or(0);
  }
  xml_node tot = hijo(inv, "InvoiceTotals");
  f.Base = numero(hijo(tot, "TotalGrossAmountBeforeTaxes"));
  f.Total = numero(hijo(tot, "InvoiceTotal"));
  // TotalTaxOutputs holds the surcharge too; the VAT is the tax lines' own.
  if (!f.Tramos.empty()) {
    // With a base of 1000, 210 of VAT and 52 of surcharge, TotalTaxOutputs would say 262, while
    // this sum gives 210.
    double iva = 0;
    for (const auto& t : f.Tramos) iva += t.Cuota;
    f.IVA = iva;
  } else {
    f.IVA = numero(hijo(tot, "TotalTaxOutputs"));
  }
  f.Vencimiento = fecha(ruta(inv, {"PaymentDetails", "Installment", "InstallmentDueDate"}));
  for (xml_node l : hijos(hijo(inv, "Items"), "InvoiceLine")) {
    Linea li;
    li.Descripcion = texto(hijo(l, "ItemDescription"));
    li.Cantidad = numero(hijo(l, "Quantity")).value_or(0);
    // The gross amount, else the total cost, else 0.
    li.Importe = numero(hijo(l, "GrossAmount")).value_or(numero(hijo(l, "TotalCost")).value_or(0));
    f.Lineas.push_back(std::move(li));
  }
  return f;
}

// ---- UBL 2.1 Invoice and CreditNote ----

Parte parteUBL(xml_node p) {
  Parte r;
  r.Nombre = texto(ruta(p, {"PartyLegalEntity", "RegistrationName"}));
  if (r.Nombre.empty()) r.Nombre = texto(ruta(p, {"PartyName", "Name"}));
  // The places a tax number may stand, in order of preference: the first that gives a non-empty
  // one is kept.
  for (auto camino : {std::initializer_list<std::string_view>{"PartyTaxScheme", "CompanyID"},
                      std::initializer_list<std::string_view>{"PartyLegalEntity", "CompanyID"},
                      std::initializer_list<std::string_view>{"PartyIdentification", "ID"}}) {
    if (r.NIF.empty()) r.NIF = nif(texto(ruta(p, camino)));
  }
  return r;
}

Factura leerUBL(xml_node raiz) {
  Factura f;
  f.Formato = "UBL";
  f.Numero = texto(hijo(raiz, "ID"));
  f.Fecha = fecha(hijo(raiz, "IssueDate"));
  f.Vencimiento = fecha(hijo(raiz, "DueDate"));
  if (f.Vencimiento.empty()) f.Vencimiento = fecha(ruta(raiz, {"PaymentMeans", "PaymentDueDate"}));
  f.Moneda = texto(hijo(raiz, "DocumentCurrencyCode"));
  f.Emisor = parteUBL(ruta(raiz, {"AccountingSupplierParty", "Party"}));
  f.Receptor = parteUBL(ruta(raiz, {"AccountingCustomerParty", "Party"}));
  // A second TaxTotal may restate the tax in the accounting currency, without lines.
  for (xml_node tt : hijos(raiz, "TaxTotal")) {
    auto subs = hijos(tt, "TaxSubtotal");
    // A total without lines counts only while no VAT is known. If a bare 28.00 comes before a
    // total of 26.50 with lines, the second replaces it; in the other order the loop has already
    // ended.
    if (subs.empty() && f.IVA) continue;
    f.IVA = numero(hijo(tt, "TaxAmount"));
    for (xml_node s : subs) {
      f.Tramos.push_back(tramo(numero(hijo(s, "TaxableAmount")), numero(hijo(s, "TaxAmount")),
                               numero(ruta(s, {"TaxCategory", "Percent"})), 0));
    }
    // The first total with lines settles the matter; reading on could add the same tax lines
    // again.
    if (!subs.empty()) break;
  }
  xml_node tot = hijo(raiz, "LegalMonetaryTotal");
  f.Base = numero(hijo(tot, "TaxExclusiveAmount"));
  f.Total = numero(hijo(tot, "TaxInclusiveAmount"));
  // Only a fallback: in UBL the payable amount may already have prepayments taken off, so it can
  // be lower than the invoice's total.
  if (!f.Total) f.Total = numero(hijo(tot, "PayableAmount"));
  for (xml_node l : hijos(raiz, "InvoiceLine|CreditNoteLine")) {
    Linea li;
    li.Descripcion = texto(ruta(l, {"Item", "Name"}));
    if (li.Descripcion.empty()) li.Descripcion = texto(ruta(l, {"Item", "Description"}));
    li.Cantidad = numero(hijo(l, "InvoicedQuantity|CreditedQuantity")).value_or(0);
    li.Importe = numero(hijo(l, "LineExtensionAmount")).value_or(0);
    f.Lineas.push_back(std::move(li));
  }
  return f;
}

// pugixml never fetches or expands external entities, but a declared DTD is
// refused outright so that no entity trick reaches any later reader.
bool declaraDTD(std::string_view xml) {
  auto raiz = xml.find('<');
  // The length test keeps a text that ends in "<" from being read past its end.
  while (raiz != std::string_view::npos && raiz + 1 < xml.size() &&
         (xml[raiz + 1] == '?' || xml[raiz + 1] == '!')) {
    if (xml.substr(raiz, 9) == "<!DOCTYPE") return true;
    raiz = xml.find('<', raiz + 1);
  }
  return false;
}

// An XMLDSig signature among the root's children. UBL has a signature
// element of its own (cac:Signature), so the namespace decides.
bool firmado(xml_node raiz) {
  for (xml_node h : hijos(raiz, "Signature")) {
    const std::string_view nombre = h.name();
    const auto dos = nombre.find(':');
    // pugixml does not resolve namespaces, so the declaration is looked up by hand: "ds:Signature"
    // needs "xmlns:ds", a bare "Signature" needs "xmlns".
    const std::string atributo =
        dos == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(nombre.substr(0, dos));
    for (xml_node n = h; n; n = n.parent()) {
      if (pugi::xml_attribute a = n.attribute(atributo.c_str())) {
        if (std::string_view(a.value()) == "http://www.w3.org/2000/09/xmldsig#") return true;
        // The nearest declaration decides, as XML scoping demands, so an outer one of the same
        // prefix must not be consulted.
        break;
      }
    }
  }
  return false;
}

Resultado<Factura> leerRaiz(xml_node raiz) {
  if (llamado(raiz, "CrossIndustryInvoice|CrossIndustryDocument")) return leerCII(raiz);
  // At the root "Invoice" means UBL; Facturae has elements of that name too, but deeper, under its
  // own root.
  if (llamado(raiz, "Invoice|CreditNote")) return leerUBL(raiz);
  if (llamado(raiz, "Facturae")) {
    auto facturas = hijos(hijo(raiz, "Invoices"), "Invoice");
    if (facturas.empty()) return Falla("el archivo Facturae no contiene ninguna factura");
    // A file with several invoices gives the first.
    return leerFacturae(raiz, facturas.front());
  }
  return Falla(
      fmt::format("el XML no es una factura electrónica (CII, Facturae o UBL): su "
                  "elemento principal es {}",
                  texto::Q(local(raiz.name()), 80)));
}

}  // namespace

Resultado<Factura> Leer(std::string_view xml) {
  if (xml.size() > kTamanoMaximo) {
    // The shift drops the remainder, so a text one byte over the limit is reported as 16 MB.
    return Falla(fmt::format("el archivo XML es demasiado grande ({} MB; se leen hasta {} MB)",
                             xml.size() >> 20, kTamanoMaximo >> 20));
  }
  if (declaraDTD(xml)) {
    return Falla("el XML declara un DOCTYPE; por seguridad no se leen XML con entidades");
  }
  pugi::xml_document doc;
  // load_buffer parses a copy, which leaves `xml` untouched for the signature check below.
  auto r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!r) {
    return Falla(
        fmt::format("el XML está dañado o incompleto: {} (byte {})", r.description(), r.offset));
  }
  auto f = leerRaiz(doc.document_element());
  if (!f) return f;
  // A signed file (.xsig) counts as exact only when its signature matches its content.
  if (firmado(doc.document_element())) {
    // Gets the original text and not the tree, because parsing drops comments and blank text that
    // a digest may cover. A failure does not refuse the invoice; its reason travels with the
    // values.
    if (auto e = firma::Comprobar(xml); !e) f->FirmaNoValida = e.error().Texto();
  }
  completarDesdeTramos(*f);
  // The total is never worked out from other fields: absent or unreadable, the invoice is refused,
  // while a stated 0 passes.
  if (!f->Total) return Falla("la factura electrónica no indica su importe total");
  return f;
}

Resultado<Factura> LeerArchivo(const std::string& ruta) {
  std::error_code ec;
  // Asked before opening, so that a huge file is not loaded into memory only to be refused.
  const auto tam = std::filesystem::file_size(ruta, ec);
  if (ec) return Falla("no se pudo leer el archivo XML: " + mensajes::Motivo(ec));
  if (tam > kTamanoMaximo) {
    return Falla(fmt::format("el archivo XML es demasiado grande ({} MB; se leen hasta {} MB)",
                             tam >> 20, kTamanoMaximo >> 20));
  }
  // Binary mode keeps line ends as they are on platforms that would translate them; the signature
  // check needs the exact bytes.
  std::ifstream in(ruta, std::ios::binary);
  std::string datos((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened sets the fail bit without the end-of-file bit.
  if (!in && !in.eof()) return Falla("no se pudo leer el archivo XML");
  // Leer measures the text again, so a file that grew after file_size is still held to the limit.
  return Leer(datos);
}

}  // namespace lecturnia::efactura
