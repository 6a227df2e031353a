#include "extraccion/perfil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "extraccion/campos.h"
#include "extraccion/emisor.h"
#include "extraccion/factura.h"
#include "extraccion/filas.h"
#include "extraccion/fechas.h"
#include "extraccion/totales.h"

namespace lecturnia::perfil {

namespace {

using extract::Campo;
using extract::Factura;
using extract::Resultado;

constexpr const char* kRecargo = "Recargo de equivalencia";
constexpr const char* kRetencion = "Retención IRPF";

// The page that supplies the amounts: the last one whose total adds up, else
// the last one with a labelled total, else the last one with any total;
// nothing when no page has a total.
const Factura* paginaPrincipal(const std::vector<Factura>& fs) {
  for (auto it = fs.rbegin(); it != fs.rend(); ++it) {
    if (!it->Total.Valor.empty() && it->Comprobado && it->Cuadra) return &*it;
  }
  for (auto it = fs.rbegin(); it != fs.rend(); ++it) {
    if (!it->Total.Valor.empty() && it->Rotulado) return &*it;
  }
  for (auto it = fs.rbegin(); it != fs.rend(); ++it) {
    if (!it->Total.Valor.empty()) return &*it;
  }
  return nullptr;
}

// The value most pages agree on (the first page's on a tie). A value printed
// alike on several pages is sure unless read with low confidence.
Resultado porMayoria(const std::vector<Factura>& fs, Resultado Factura::*campo) {
  Resultado mejor;
  int votosMejor = 0;
  for (const auto& f : fs) {
    const Resultado& r = f.*campo;
    if (r.Valor.empty()) continue;
    int votos = static_cast<int>(std::count_if(
        fs.begin(), fs.end(), [&](const Factura& o) { return (o.*campo).Valor == r.Valor; }));
    if (votos > votosMejor) {
      mejor = r;
      votosMejor = votos;
    }
  }
  if (votosMejor > 1 && mejor.Confianza >= extract::kConfianzaMinima) mejor.Dudoso = false;
  return mejor;
}

// Every word text of a document, for telling its language.
std::vector<std::string> textos(const Paginas& paginas) {
  std::vector<std::string> r;
  for (const auto& p : paginas) {
    for (const auto& w : p) r.push_back(w.Text);
  }
  return r;
}

// The first non-empty value of a member over the pages; empty if none.
Resultado primero(const std::vector<Factura>& fs, Resultado Factura::*campo) {
  for (const auto& f : fs) {
    if (!(f.*campo).Valor.empty()) return f.*campo;
  }
  return {};
}

// Every value of a page's invoice as read on page `i`.
void enPagina(Factura& f, int i) {
  for (Resultado* r : {&f.Numero, &f.Fecha, &f.Vencimiento, &f.Base, &f.IVA, &f.Total, &f.Recargo,
                       &f.Retencion, &f.EmisorNIF, &f.EmisorNombre}) {
    r->Pagina = i;
  }
}

Resultado veredicto(const Factura* p) {
  if (!p) return {"Sin total", 0, true};
  if (!p->Comprobado) return {"Sin comprobar", 0, true};
  if (p->TipoInvalido) return {"Tipo de IVA no válido: revisar", 0, true};
  if (p->Cuadra) return {"Cuadra", 100, false};
  return {"No cuadra: revisar", 0, true};
}

void importes(const Factura* p, Valores& v) {
  Factura vacia;
  const Factura& f = p ? *p : vacia;
  v["Base imponible"] = f.Base;
  v["IVA"] = f.IVA;
  v["Total"] = f.Total;
  // Amounts that were not seen to add up are for review, whatever their confidence.
  // Surcharge and withholding only when the invoice has them.
  if (!f.Recargo.Valor.empty()) v[kRecargo] = f.Recargo;
  if (!f.Retencion.Valor.empty()) v[kRetencion] = f.Retencion;
  bool revisar = f.TipoInvalido || !f.Cuadra;
  if (revisar) {
    for (const char* campo : {"Base imponible", "IVA", kRecargo, kRetencion}) {
      if (auto it = v.find(campo); it != v.end() && !it->second.Valor.empty())
        it->second.Dudoso = true;
    }
  }
  std::string desglose = extract::DesgloseTexto(f.Tramos);
  if (!desglose.empty()) v["Desglose IVA"] = {desglose, f.Total.Confianza, revisar};
}

// An amount as a person types it: a currency sign and blanks are ignored, and
// a number without decimals ("100", "1.000") is whole euros.
std::optional<double> importeEscrito(std::string texto) {
  std::erase(texto, ' ');
  for (std::string signo : {"€", "EUR"}) {
    if (auto p = texto.find(signo); p != std::string::npos) texto.erase(p, signo.size());
  }
  if (texto.empty()) return std::nullopt;
  auto sep = texto.find_last_of(".,");
  if (sep == std::string::npos || texto.size() - sep - 1 == 3) {
    std::erase(texto, '.');
    std::erase(texto, ',');
    texto += ",00";
  }
  return extract::parseImporte(texto);
}

int64_t centimos(double x) { return std::llround(x * 100); }

// Brackets in a breakdown as shown: "; " between them.
size_t tramosDe(std::string_view desglose) {
  size_t n = 1;
  for (size_t p = 0; (p = desglose.find("; ", p)) != std::string_view::npos; p += 2) ++n;
  return n;
}

// The breakdown as shown ("10%: 50,00 → 5,00; 21%: 100,00 → 21,00 (+ recargo 5,20)")
// read back into its brackets; nothing when any part is not in that form.
std::optional<std::vector<extract::Tramo>> tramosEscritos(std::string_view desglose) {
  constexpr std::string_view kDos = "%: ", kFlecha = " \u2192 ", kRecargo = " (+ recargo ";
  std::vector<extract::Tramo> ts;
  while (!desglose.empty()) {
    const std::string_view tramo = desglose.substr(0, desglose.find("; "));
    desglose.remove_prefix(std::min(desglose.size(), tramo.size() + 2));
    const size_t dos = tramo.find(kDos), flecha = tramo.find(kFlecha);
    if (dos == std::string_view::npos || flecha == std::string_view::npos || flecha < dos) {
      return std::nullopt;
    }
    std::string_view cuota = tramo.substr(flecha + kFlecha.size()), recargo;
    if (auto p = cuota.find(kRecargo); p != std::string_view::npos && cuota.ends_with(')')) {
      recargo = cuota.substr(p + kRecargo.size(), cuota.size() - p - kRecargo.size() - 1);
      cuota = cuota.substr(0, p);
    }
    auto b = extract::parseImporte(tramo.substr(dos + kDos.size(), flecha - dos - kDos.size()));
    auto c = extract::parseImporte(cuota);
    auto r = recargo.empty() ? std::optional<double>(0) : extract::parseImporte(recargo);
    if (!b || !c || !r) return std::nullopt;
    extract::Tramo t = extract::tramoDe(centimos(*b), centimos(*c));
    t.Recargo = *r;
    t.Mezcla = !t.TipoValido && tramo.starts_with("varios");
    ts.push_back(t);
  }
  if (ts.empty()) return std::nullopt;
  return ts;
}

// Whether brackets still sum to the base and VAT as they now read.
bool sumanA(const std::vector<extract::Tramo>& ts, int64_t base, int64_t iva) {
  int64_t b = 0, c = 0;
  for (const auto& t : ts) {
    b += centimos(t.Base);
    c += centimos(t.Cuota);
  }
  return b == base && c == iva;
}

// Every invoice prints its issue date and its issuer's name: a due date read
// without an issue date, or an issuer's identifier without a name, comes from
// a block the reader did not understand.
void dudasCruzadas(Valores& v) {
  if (v["Fecha"].Valor.empty() && !v["Vencimiento"].Valor.empty()) v["Vencimiento"].Dudoso = true;
  if (v["Emisor"].Valor.empty() && !v["NIF emisor"].Valor.empty()) v["NIF emisor"].Dudoso = true;
}

}  // namespace

void Recomprobar(Valores& v) {
  Factura f;
  f.Base = v["Base imponible"];
  f.IVA = v["IVA"];
  f.Total = v["Total"];
  if (auto it = v.find(kRecargo); it != v.end()) f.Recargo = it->second;
  if (auto it = v.find(kRetencion); it != v.end()) f.Retencion = it->second;
  auto base = importeEscrito(f.Base.Valor);
  auto iva = importeEscrito(f.IVA.Valor);
  auto total = importeEscrito(f.Total.Valor);
  auto recargo =
      f.Recargo.Valor.empty() ? std::optional<double>(0) : importeEscrito(f.Recargo.Valor);
  auto retencion =
      f.Retencion.Valor.empty() ? std::optional<double>(0) : importeEscrito(f.Retencion.Valor);
  f.Comprobado = base && iva && total && recargo && retencion;
  const std::string& desglose = v["Desglose IVA"].Valor;
  if (f.Comprobado) {
    auto leidos = tramosEscritos(desglose);
    const bool vigentes = leidos && sumanA(*leidos, centimos(*base), centimos(*iva));
    if (vigentes) {
      f.Tramos = std::move(*leidos);
    } else {
      extract::Tramo t = extract::tramoDe(centimos(*base), centimos(*iva));
      t.Mezcla = !t.TipoValido;  // the sums of several brackets have no single rate
      f.Tramos = {t};
    }
    // Within one cent per bracket of the breakdown as read, like the page's own
    // check; a surcharge field, when there is one, is the surcharge as it now reads.
    // A withholding lowers the total's magnitude, whichever sign it is written with.
    const int64_t w = std::llabs(centimos(*retencion));
    int64_t suma = centimos(*base) + centimos(*iva) - (*total < 0 ? -w : w);
    if (f.Recargo.Valor.empty()) {
      for (const auto& t : f.Tramos) suma += centimos(t.Recargo);
    } else {
      suma += centimos(*recargo);
    }
    const size_t tramos = std::max(tramosDe(desglose), f.Tramos.size());
    if (extract::cuadraExacto(suma, centimos(*total), tramos)) {
      f.TipoInvalido = !extract::tipoCoherente(f.Tramos);
      f.Cuadra = !f.TipoInvalido;
    } else if (!vigentes) {
      f.Tramos.clear();  // a bracket made up from sums that do not add up says nothing
    }
  }
  for (const char* campo : {"Desglose IVA", kRecargo, kRetencion}) v.erase(campo);
  importes(&f, v);
  v["Comprobación"] = veredicto(f.Total.Valor.empty() ? nullptr : &f);
}

std::vector<Campo> Generico::Campos(const std::vector<Campo>& usuario) const { return usuario; }

Valores Generico::Extraer(const Paginas& paginas, const std::vector<Campo>& campos,
                          const std::string& idioma) const {
  auto d = extract::DiccionarioDocumento(idioma, textos(paginas));
  auto rs = extract::ExtraerCampos(paginas, campos, d);
  Valores v;
  for (size_t i = 0; i < campos.size(); ++i) v[campos[i].Nombre] = rs[i];
  return v;
}

std::vector<Campo> Facturas::Campos(const std::vector<Campo>&) const {
  return {
      {"Nº factura", "", extract::TipoNumeroFactura},
      {"Fecha", "", extract::TipoFecha},
      {"Vencimiento", "", extract::TipoFecha},
      {"Base imponible", "", extract::TipoMonto},
      {"IVA", "", extract::TipoMonto},
      {"Total", "", extract::TipoMonto},
      {"Emisor", "", extract::TipoTexto},
      {"NIF emisor", "", extract::TipoTexto},
      {"Desglose IVA", "", extract::TipoTexto},
      {"Comprobación", "", extract::TipoTexto},
  };
}

Valores Facturas::Extraer(const Paginas& paginas, const std::vector<Campo>& campos,
                          const std::string& idioma) const {
  return ExtraerConMarcos(paginas, {}, campos, idioma);
}

Valores Facturas::ExtraerConMarcos(const Paginas& paginas, const Recuadros& marcos,
                                   const std::vector<Campo>&, const std::string& idioma) const {
  auto d = extract::DiccionarioDocumento(idioma, textos(paginas)).ParaRegimen(Regimen);
  std::vector<Factura> fs;
  for (size_t i = 0; i < paginas.size(); ++i) {
    std::span<const caja::Caja> m;
    if (i < marcos.size()) m = marcos[i];
    fs.push_back(extract::ExtraerFactura(paginas[i], d, m, ClientesDelLote));
    enPagina(fs.back(), static_cast<int>(i));
  }
  Resultado fecha = primero(fs, &Factura::Fecha);
  if (d.ReglasTipo) {
    for (auto& f : fs) extract::JuzgarFecha(f, extract::diaDe(fecha.Valor, d));
  }
  const Factura* principal = paginaPrincipal(fs);

  Valores v;
  v["Nº factura"] = porMayoria(fs, &Factura::Numero);
  v["Fecha"] = fecha;
  v["Vencimiento"] = primero(fs, &Factura::Vencimiento);
  importes(principal, v);
  v["Emisor"] = primero(fs, &Factura::EmisorNombre);
  v["NIF emisor"] = primero(fs, &Factura::EmisorNIF);
  for (const char* emisor : {"Emisor", "NIF emisor"}) {
    if (v[emisor].Valor.empty()) v[emisor].Dudoso = true;
  }
  dudasCruzadas(v);
  v["Comprobación"] = veredicto(principal);
  // An issuer's identifier that does not validate: the invoice is for review
  // whatever its amounts say.
  if (const std::string& motivo = v["NIF emisor"].Motivo; !motivo.empty()) {
    v["Comprobación"].Dudoso = true;
    v["Comprobación"].Motivo = "NIF emisor: " + motivo;
  }
  return v;
}

namespace {

// The identifiers read in the customer's block on any page of a document. Only
// the issuer's reading tells them: the rest of the invoice is not read again.
std::set<std::string> clientesDe(const Paginas& paginas, const std::string& idioma) {
  auto d = extract::DiccionarioDocumento(idioma, textos(paginas));
  std::set<std::string> r;
  for (const auto& p : paginas) {
    auto e = extract::ExtraerEmisor(extract::juntarEspaciadas(p), d);
    r.insert(e.Clientes.begin(), e.Clientes.end());
  }
  return r;
}

}  // namespace

void EmisoresDelLote(std::span<DocumentoLote> documentos, const std::string& idioma) {
  std::map<std::string, size_t> veces;
  for (const auto& doc : documentos) {
    for (const auto& nif : clientesDe(doc.paginas, idioma)) ++veces[nif];
  }
  Facturas f;
  for (const auto& [nif, n] : veces) {
    if (n >= 3 && 2 * n > documentos.size()) f.ClientesDelLote.insert(nif);
  }
  if (f.ClientesDelLote.empty()) return;
  for (auto& doc : documentos) {
    Valores& v = *doc.valores;
    // An issuer without an identifier may have been named from the customer's block too.
    const std::string& nif = v["NIF emisor"].Valor;
    if (!nif.empty() && !f.ClientesDelLote.contains(nif)) continue;
    Valores otra = f.Extraer(doc.paginas, {}, idioma);
    for (const char* campo : {"Emisor", "NIF emisor"}) v[campo] = otra[campo];
  }
}

std::vector<Info> Lista() {
  return {{IDGenerico, Generico().Nombre()}, {IDFacturas, Facturas().Nombre()}};
}

std::shared_ptr<const Perfil> PorID(std::string_view id) {
  if (id == IDFacturas) return std::make_shared<const Facturas>();
  return std::make_shared<const Generico>();
}

}  // namespace lecturnia::perfil
