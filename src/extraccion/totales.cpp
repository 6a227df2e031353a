#include "extraccion/totales.h"

#include <algorithm>
#include <cstdlib>

#include <re2/re2.h>

#include "extraccion/fechas.h"
#include "extraccion/fiscal.h"
#include "extraccion/rotulos.h"
#include "extraccion/tablas.h"

namespace lecturnia::extract {

using fiscal::Centimos;

namespace {

// One amount taking part in the zone's arithmetic search, in cents.
struct elem {
  int64_t v = 0;
  bool esIVA = false;  // a VAT or surcharge amount
  bool esRet = false;  // a withholding
  bool esRot = false;  // its row carries a base, VAT, surcharge or withholding label
  bool esRec = false;  // a surcharge amount
  std::vector<caja::Caja> cajas{};
  std::string texto{};  // as printed
};

// Collecting stops before a row once this many amounts are held.
constexpr size_t kMaxElementos = 16;
constexpr size_t kMaxSubconjunto = 6;

// The first row of the zone above total row `t`: rows follow each other with
// gaps of at most three of the lower row's heights.
size_t inicioZona(const std::vector<fila>& filas, size_t t) {
  size_t ini = t;
  while (ini > 0 && filas[ini].y - filas[ini - 1].y <= 3 * std::max(filas[ini].h, 1)) --ini;
  return ini;
}

// Each amount of the zone with its own label (the nearest one before it, or
// its column's header), so that a row holding a VAT table beside the totals
// block gives every amount the right part. The total printed again (a "Total"
// column, a repeated total) is not a part of itself.
std::vector<elem> elementosZona(const std::vector<fila>& filas, size_t t, int64_t total,
                                const Diccionario& d) {
  std::vector<std::vector<elem>> porFila;
  size_t ini = inicioZona(filas, t);
  size_t cuantos = 0;
  // The rows nearest the total first: a long table of lines above the totals
  // block must not crowd the block out.
  for (size_t i = t + 1; i-- > ini && cuantos < kMaxElementos;) {
    auto& es = porFila.emplace_back();
    const std::string& n = filas[i].norm;
    if (i == t && !contieneFrase(n, d.TotalFuerte) && !contieneFrase(n, d.Total)) continue;
    for (const auto& a : importesRotulados(filas, i, ini, d)) {
      int64_t v = Centimos(a.imp.valor);
      if (v == total && (i == t || a.rotulo == Rotulo::Total)) continue;
      es.push_back({.v = v,
                    .esIVA = a.rotulo == Rotulo::IVA || a.rotulo == Rotulo::Recargo,
                    .esRet = a.rotulo == Rotulo::Retencion,
                    .esRot = a.rotulo != Rotulo::Ninguno && a.rotulo != Rotulo::Total,
                    .esRec = a.rotulo == Rotulo::Recargo,
                    .cajas = a.imp.cajas,
                    .texto = a.imp.texto});
    }
    cuantos += es.size();
  }
  std::vector<elem> es;  // top to bottom
  for (auto it = porFila.rbegin(); it != porFila.rend(); ++it)
    es.insert(es.end(), it->begin(), it->end());
  return es;
}

// Depth-first search for a smallest subset of at most six candidates whose
// sum, less one of the withholdings, agrees with the total; among the
// smallest, the first in increasing index order. Exact: within one cent per
// pair of amounts (each bracket rounds once); else within the loose
// tolerance that finds the structure of a total that does not add up.
class Busqueda {
 public:
  Busqueda(const std::vector<elem>& cands, const std::vector<int64_t>& retenciones, int64_t total)
      : cands_(cands), retenciones_(retenciones), total_(total) {}

  // The withholding the last match took off.
  int64_t Retencion() const { return retencionMejor_; }

  std::optional<std::vector<size_t>> Buscar(const std::vector<size_t>& indices, bool exacto) {
    indices_ = &indices;
    exacto_ = exacto;
    hallado_ = false;
    actual_.clear();
    entrar(0, 0);
    if (!hallado_) return std::nullopt;
    return mejor_;
  }

 private:
  void entrar(size_t desde, int64_t suma) {
    if (hallado_ && actual_.size() >= mejor_.size()) return;
    if (auto w = actual_.empty() ? std::nullopt : retencionQueCuadra(suma)) {
      mejor_ = actual_;
      retencionMejor_ = *w;
      hallado_ = true;
      return;
    }
    if (actual_.size() == kMaxSubconjunto) return;
    for (size_t k = desde; k < indices_->size(); ++k) {
      size_t i = (*indices_)[k];
      actual_.push_back(i);
      entrar(k + 1, suma + cands_[i].v);
      actual_.pop_back();
    }
  }

  // A withholding printed in the zone is part of what adds up to the total:
  // leaving it out is a match of the structure, never an exact one.
  std::optional<int64_t> retencionQueCuadra(int64_t suma) const {
    bool conRetencion =
        std::any_of(retenciones_.begin(), retenciones_.end(), [](int64_t w) { return w != 0; });
    for (int64_t w : retenciones_) {
      bool vale = exacto_
                      ? (w != 0 || !conRetencion) &&
                            cuadraExacto(suma - w, total_, std::max<size_t>(actual_.size() / 2, 1))
                      : cuadraCentimos(suma - w, total_);
      if (vale) return w;
    }
    return std::nullopt;
  }

  const std::vector<elem>& cands_;
  const std::vector<int64_t>& retenciones_;
  int64_t total_;
  const std::vector<size_t>* indices_ = nullptr;
  bool exacto_ = true;
  std::vector<size_t> actual_, mejor_;
  int64_t retencionMejor_ = 0;
  bool hallado_ = false;
};

// The boxes of the amounts of `sub` that `toma` (amount, index) picks.
template <typename F>
std::vector<caja::Caja> cajasDe(const std::vector<elem>& sub, F toma) {
  std::vector<caja::Caja> r;
  for (size_t i = 0; i < sub.size(); ++i) {
    if (toma(sub[i], i)) r.insert(r.end(), sub[i].cajas.begin(), sub[i].cajas.end());
  }
  return r;
}

// Splits a matching subset into bases, VAT and surcharge amounts.
Zona repartir(const std::vector<elem>& subconjunto, bool etiquetado, bool exacto) {
  std::vector<int64_t> bases, ivas, recargos;
  // Amounts all labelled as VAT ("IVA 21 % s/ 34,76  7,30 €") hold their base
  // too: the largest one is the base, as when none is labelled.
  auto esIVA = [](const elem& e) { return e.esIVA; };
  bool conIVA = std::any_of(subconjunto.begin(), subconjunto.end(), esIVA) &&
                !std::all_of(subconjunto.begin(), subconjunto.end(), esIVA);
  int64_t sumaBase = 0, sumaImpuesto = 0;
  int64_t sumaIVA = 0;  // the surcharge stays out of the VAT
  std::vector<caja::Caja> cajasBase, cajasIVA;
  if (conIVA) {
    for (const auto& e : subconjunto) {
      auto& destino = !e.esIVA ? bases : (e.esRec ? recargos : ivas);
      destino.push_back(e.v);
    }
    sumaBase = sumaCentimos(bases);
    sumaImpuesto = sumaCentimos(ivas) + sumaCentimos(recargos);
    sumaIVA = sumaCentimos(ivas);
    cajasBase = cajasDe(subconjunto, [](const elem& e, size_t) { return !e.esIVA; });
    cajasIVA = cajasDe(subconjunto, [](const elem& e, size_t) { return e.esIVA && !e.esRec; });
  } else {
    size_t mayor = 0;
    for (size_t i = 0; i < subconjunto.size(); ++i) {
      bases.push_back(subconjunto[i].v);
      if (std::llabs(subconjunto[i].v) > std::llabs(subconjunto[mayor].v)) mayor = i;
    }
    sumaBase = subconjunto[mayor].v;
    sumaImpuesto = sumaCentimos(bases) - sumaBase;
    sumaIVA = sumaImpuesto;
    cajasBase = cajasDe(subconjunto, [&](const elem&, size_t i) { return i == mayor; });
    cajasIVA = cajasDe(subconjunto, [&](const elem&, size_t i) { return i != mayor; });
  }
  Zona z;
  z.base = {coma(sumaBase / 100.0), sumaBase / 100.0, std::move(cajasBase)};
  z.iva = {coma(sumaIVA / 100.0), sumaIVA / 100.0, std::move(cajasIVA)};
  z.etiquetado = etiquetado;
  z.exacto = exacto;
  z.tramos = armarTramos(bases, ivas, recargos, sumaBase, sumaImpuesto, !conIVA);
  return z;
}

}  // namespace

std::optional<Zona> validarZona(const std::vector<fila>& filas, int t, double total,
                                const Diccionario& d) {
  if (t < 0 || static_cast<size_t>(t) >= filas.size()) return std::nullopt;
  int64_t x = Centimos(total);
  auto es = elementosZona(filas, static_cast<size_t>(t), x, d);
  std::vector<int64_t> retenciones{0};
  std::vector<size_t> rotulados, todos;
  for (size_t i = 0; i < es.size(); ++i) {
    if (es[i].esRet) {
      // A withholding always lowers the total's magnitude, whichever sign it
      // was printed with ("-247,50" on an invoice, "19,00" on a credit note).
      retenciones.push_back(x < 0 ? -std::llabs(es[i].v) : std::llabs(es[i].v));
      continue;
    }
    todos.push_back(i);
    if (es[i].esRot) rotulados.push_back(i);
  }
  // Labelled amounts before any others; within each, an exact sum before a
  // loose one.
  Busqueda b(es, retenciones, x);
  for (const auto* indices : {&rotulados, &todos}) {
    for (bool exacto : {true, false}) {
      if (auto hallado = b.Buscar(*indices, exacto)) {
        std::vector<elem> subconjunto;
        for (size_t i : *hallado) subconjunto.push_back(es[i]);
        Zona z = repartir(subconjunto, indices == &rotulados, exacto);
        z.retencion = b.Retencion();
        // Unlabelled amounts that happen to add up (two items of a ticket)
        // are believed only when they split at a known VAT rate.
        if (!z.etiquetado && d.ReglasTipo && !tipoCoherente(z.tramos)) return std::nullopt;
        return z;
      }
    }
  }
  return std::nullopt;
}

namespace {

// Drops from `v` the one amount that is the sum of all the others (a printed
// sum of the bases or cuotas per rate); `v` needs three amounts or more.
void sinSuma(std::vector<elem>& v) {
  if (v.size() < 3) return;
  int64_t suma = 0;
  for (const auto& e : v) suma += e.v;
  auto it = std::find_if(v.begin(), v.end(), [&](const elem& e) { return 2 * e.v == suma; });
  if (it != v.end()) v.erase(it);
}

std::vector<int64_t> valores(const std::vector<elem>& v) {
  std::vector<int64_t> r;
  for (const auto& e : v) r.push_back(e.v);
  return r;
}

// The sum of `v` as an amount: as printed when it is one amount.
importe sumaDe(const std::vector<elem>& v) {
  int64_t suma = 0;
  for (const auto& e : v) suma += e.v;
  std::string texto = v.size() == 1 ? v.front().texto : coma(suma / 100.0);
  return {texto, suma / 100.0, cajasDe(v, [](const elem&, size_t) { return true; })};
}

}  // namespace

std::optional<Zona> partesRotuladas(const std::vector<fila>& filas, int t, double total,
                                    const Diccionario& d) {
  if (t < 0 || static_cast<size_t>(t) >= filas.size()) return std::nullopt;
  std::vector<elem> bases, ivas, recargos;
  for (auto& e : elementosZona(filas, static_cast<size_t>(t), Centimos(total), d)) {
    if (!e.esRot || e.esRet) continue;
    (e.esIVA ? (e.esRec ? recargos : ivas) : bases).push_back(std::move(e));
  }
  sinSuma(bases);
  sinSuma(ivas);
  if (bases.empty() || bases.size() != ivas.size()) return std::nullopt;
  auto vb = valores(bases), vi = valores(ivas), vr = valores(recargos);
  int64_t sb = sumaCentimos(vb), si = sumaCentimos(vi);
  Zona z;
  z.tramos = armarTramos(vb, vi, vr, sb, si + sumaCentimos(vr), false);
  if (!std::all_of(z.tramos.begin(), z.tramos.end(), [](const Tramo& x) { return x.TipoValido; }))
    return std::nullopt;
  z.base = sumaDe(bases);
  z.iva = sumaDe(ivas);
  z.etiquetado = true;
  return z;
}

EnFila valorEnFilaCon(const std::vector<fila>& filas, const std::vector<std::string>& etiquetas,
                      const std::vector<std::string>& excluir) {
  for (size_t i = filas.size(); i-- > 0;) {
    const fila& f = filas[i];
    if (!contieneFrase(f.norm, etiquetas)) continue;
    if (!excluir.empty() && contieneFrase(f.norm, excluir)) continue;
    auto imps = importesEn(f.texto);
    if (!imps.empty()) return {imps.back().texto, static_cast<int>(i), imps.back().valor};
  }
  return {};
}

Totales fallbackTotal(const std::vector<fila>& filas) {
  std::optional<importe> mayor;
  double conf = 0;
  for (size_t i = filas.size() / 2; i < filas.size(); ++i) {
    for (const auto& a : importesFila(filas[i])) {
      if (mayor && a.valor <= mayor->valor) continue;
      mayor = a;
      conf = filas[i].confMedia();
    }
  }
  Totales r;
  if (mayor) r.Total = leido(mayor->texto, 0.5 * conf, true, mayor->cajas);
  return r;
}

namespace {

// One candidate total row.
struct candTotal {
  double puntos = 0;
  importe total, base, iva;
  size_t fila = 0;
  bool validado = false;
  bool exacto = false;  // the amounts add up to the cent, not just loosely
  std::vector<Tramo> tramos;
  bool tipoOK = true;
  bool fuerte = false;     // labelled as the total to pay, not just "Total"
  int64_t retencion = 0;   // cents taken off the sum, with the total's sign
  bool sinRotulo = false;  // the amounts that add up carry no base or VAT label
  // Read under the "Total" header of a VAT table: that table's last row.
  std::optional<size_t> finTabla;
  bool antesDelIVA = false;  // a sum before the VAT printed below it
};

// Base, VAT and total side by side on the total row itself.
bool validarFila(candTotal& c, const std::vector<importe>& imps) {
  if (imps.size() < 3) return false;
  const importe& a = imps[imps.size() - 3];
  const importe& b = imps[imps.size() - 2];
  if (!cuadra(a.valor, b.valor, c.total.valor)) return false;
  c.base = a;
  c.iva = b;
  c.tramos = {tramoDe(Centimos(a.valor), Centimos(b.valor))};
  c.exacto = cuadraExacto(Centimos(a.valor) + Centimos(b.valor), Centimos(c.total.valor), 1);
  c.puntos += 25;
  return true;
}

// The withholding that may lie between a VAT table and the total: the lowest
// labelled one, lowering the total's magnitude; 0 when there is none.
struct Retencion {
  int64_t valor = 0;
  int fila = -1;
};
Retencion retencionPagina(const std::vector<fila>& filas, int64_t total, const Diccionario& d) {
  auto ret = valorEnFilaCon(filas, d.Retencion, {});
  if (ret.fila < 0) return {};
  int64_t v = std::llabs(Centimos(ret.valor));
  return {total < 0 ? -v : v, ret.fila};
}

// The sums of a VAT table's brackets, in cents.
struct Sumas {
  int64_t base = 0, iva = 0, recargo = 0;
};
Sumas sumas(const TablaIVA& t) {
  Sumas s;
  for (const auto& tr : t.tramos) {
    s.base += Centimos(tr.Base);
    s.iva += Centimos(tr.Cuota);
    s.recargo += Centimos(tr.Recargo);
  }
  return s;
}

void desdeTabla(candTotal& c, const TablaIVA& t) {
  Sumas s = sumas(t);
  c.base = {coma(s.base / 100.0), s.base / 100.0};
  c.iva = {coma(s.iva / 100.0), s.iva / 100.0};
  c.tramos = t.tramos;
}

// Whether a table's brackets sum to a candidate's base and VAT.
bool mismasSumas(const candTotal& c, const TablaIVA& t) {
  Sumas s = sumas(t);
  return s.base == Centimos(c.base.valor) && s.iva == Centimos(c.iva.valor);
}

// A VAT summary table whose brackets, less a withholding, make the total.
bool validarTabla(candTotal& c, const std::vector<TablaIVA>& tablas, const std::vector<fila>& filas,
                  const Diccionario& d) {
  int64_t x = Centimos(c.total.valor);
  Retencion ret = retencionPagina(filas, x, d);
  for (const auto& t : tablas) {
    auto [base, iva, recargo] = sumas(t);
    // A withholding printed between the table and the total must be taken off.
    bool obligada = ret.valor != 0 && ret.fila > static_cast<int>(t.ultima) &&
                    ret.fila < static_cast<int>(c.fila);
    for (int64_t w : {int64_t{0}, ret.valor}) {
      int64_t suma = base + iva + recargo - w;
      if (!cuadraCentimos(suma, x)) continue;
      desdeTabla(c, t);
      c.retencion = w;
      c.exacto = (w != 0 || !obligada) && cuadraExacto(suma, x, t.tramos.size());
      c.puntos += 45;
      return true;
    }
  }
  return false;
}

// Whether header row `j` heads a VAT table of several rates whose "Total"
// column holds each rate's total (every body row as long as the first), not
// the invoice's total printed once beside the first row.
bool totalPorTipo(const std::vector<fila>& filas, size_t j, const std::vector<TablaIVA>& tablas) {
  return std::any_of(tablas.begin(), tablas.end(), [&](const TablaIVA& t) {
    if (t.cabecera != j || t.ultima <= j + 1) return false;
    size_t n = importesFila(filas[j + 1]).size();
    for (size_t i = j + 2; i <= t.ultima; ++i) {
      if (importesFila(filas[i]).size() != n) return false;
    }
    return true;
  });
}

// A total label alone on its row gives the amounts below it: those of the
// first close row below that do not end left of the label ("TOTAL A PAGAR"
// in a box beside a VAT table, its amount lower and to the right, past the
// table's rows).
std::vector<importe> importesDebajo(const std::vector<fila>& filas, size_t j,
                                    const Diccionario& d) {
  const fila& f = filas[j];
  int p = posFrase(f, d.TotalFuerte);
  if (p < 0) p = posFrase(f, d.Total);
  int izq = p < 0 ? 0 : f.palabras[static_cast<size_t>(p)].Left;
  for (size_t k = j + 1; k < filas.size(); ++k) {
    if (filas[k].y - f.y > 3 * std::max({f.h, filas[k].h, 1})) break;
    std::vector<importe> r;
    for (const auto& c : celdas(filas[k])) {
      if (c.der < izq) continue;
      auto imps = importesCelda(filas[k], c);
      r.insert(r.end(), imps.begin(), imps.end());
    }
    if (!r.empty()) return r;
  }
  return {};
}

// The VAT rows above total row `t` that print their rate and one amount
// ("IVA 21 % 652,40", "IVA 10 % 236,43"): rate and quota in cents.
std::vector<std::pair<double, int64_t>> cuotasConTipo(const std::vector<fila>& filas, size_t t,
                                                      const Diccionario& d) {
  static const RE2 kTipo(R"((\d{1,2}(?:[.,]\d{1,2})?)\s*%)");
  std::vector<std::pair<double, int64_t>> r;
  for (size_t i = inicioZona(filas, t); i < t; ++i) {
    std::string tipo;
    auto imps = importesFila(filas[i]);
    if (rotuloDe(filas[i].norm, d) != Rotulo::IVA || imps.size() != 1 ||
        !RE2::PartialMatch(filas[i].texto, kTipo, &tipo)) {
      continue;
    }
    std::replace(tipo.begin(), tipo.end(), ',', '.');
    r.emplace_back(std::stod(tipo), Centimos(imps.front().valor));
  }
  return r;
}

// Whether VAT rows that print their rate above total row `t` fit a base that
// mixes those rates: each amount is its rate of a part of the base, and the
// parts make the base (within the cent each amount was rounded to). True when
// there are no such rows, or they are not the VAT that was chosen. Cents.
bool basesImplicitas(const std::vector<fila>& filas, size_t t, int64_t base, int64_t iva,
                     const Diccionario& d) {
  auto cuotas = cuotasConTipo(filas, t, d);
  int64_t suma = 0;
  double implicita = 0, tolerancia = 0;
  for (const auto& [r, c] : cuotas) {
    if (r <= 0) return true;
    suma += c;
    implicita += static_cast<double>(c) * 100 / r;
    tolerancia += 50 / r + 1;
  }
  if (cuotas.size() < 2 || suma != iva) return true;
  return std::abs(implicita - static_cast<double>(base)) <= tolerancia;
}

// One base for several printed rates split by the invoice's lines: each
// rate's lines make the base its printed quota fits, and together the base.
// Nothing when they do not.
std::optional<std::vector<Tramo>> tramosDeLineas(const std::vector<fila>& filas, size_t t,
                                                 int64_t base, const Diccionario& d) {
  auto cuotas = cuotasConTipo(filas, t, d);
  if (cuotas.size() < 2) return std::nullopt;
  auto lineas = basesDeLineas(filas, d);
  std::vector<Tramo> r;
  int64_t suma = 0;
  for (const auto& [tipo, cuota] : cuotas) {
    auto it = std::find_if(lineas.begin(), lineas.end(),
                           [&](const auto& l) { return std::abs(l.first - tipo) < 0.05; });
    const auto& validos = fiscal::TiposValidos();
    bool conocido = std::any_of(validos.begin(), validos.end(),
                                [&](double v) { return std::abs(v - tipo) < 0.05; });
    if (it == lineas.end() || !conocido ||
        !fiscal::CuotaEncaja(it->second / 100.0, cuota / 100.0, tipo))
      return std::nullopt;
    suma += it->second;
    r.push_back(
        {.Base = it->second / 100.0, .Cuota = cuota / 100.0, .Tipo = tipo, .TipoValido = true});
  }
  if (suma != base || lineas.size() != cuotas.size()) return std::nullopt;
  return r;
}

// Checks the candidate's total against the table, its own row or the zone
// above it; on success takes the parts that make it.
bool validar(candTotal& c, const std::vector<fila>& filas, const std::vector<importe>& imps,
             const std::vector<TablaIVA>& tablas, const Diccionario& d) {
  size_t j = c.fila;
  if (validarTabla(c, tablas, filas, d) || validarFila(c, imps)) return true;
  auto z = validarZona(filas, static_cast<int>(j), c.total.valor, d);
  if (!z) return false;
  c.base = z->base;
  c.iva = z->iva;
  c.tramos = std::move(z->tramos);
  c.retencion = z->retencion;
  c.exacto = z->exacto;
  c.sinRotulo = !z->etiquetado;
  // One base for several printed rates: the rates must fit it.
  if (c.exacto && c.tramos.size() == 1 && c.tramos.front().Mezcla &&
      !basesImplicitas(filas, j, Centimos(c.base.valor), Centimos(c.iva.valor), d)) {
    c.exacto = false;
  }
  if (c.tramos.size() == 1 && c.tramos.front().Mezcla) {
    if (auto ts = tramosDeLineas(filas, j, Centimos(c.base.valor), d)) c.tramos = std::move(*ts);
  }
  c.puntos += 25 + (z->etiquetado ? 20 : 0);
  // Amounts that only roughly make the total are a guess at its parts, and
  // a table's sums give no rate; a VAT table above states them as printed.
  auto tabla =
      std::find_if(tablas.rbegin(), tablas.rend(), [&](const TablaIVA& t) { return t.ultima < j; });
  if (tabla != tablas.rend() && (!c.exacto || (!tipoCoherente(c.tramos) && mismasSumas(c, *tabla))))
    desdeTabla(c, *tabla);
  return true;
}

// Whether one of `frases` opens a cell of the row, or follows a number in it.
// A label word inside a description ("DETERGENTE LÍQUIDO 3 L  8,12") names
// no total.
bool rotulaCelda(const fila& f, const std::vector<std::string>& frases) {
  for (const auto& c : celdas(f)) {
    std::string t = " " + c.norm + " ";
    for (const auto& frase : frases) {
      std::string n = " " + norm(frase) + " ";
      for (size_t p = t.find(n); p != std::string::npos; p = t.find(n, p + 1)) {
        size_t antes = p == 0 ? 0 : t.rfind(' ', p - 1) + 1;
        std::string_view previa(t.data() + antes, p - antes);
        if (std::all_of(previa.begin(), previa.end(), [](char x) { return x >= '0' && x <= '9'; }))
          return true;
      }
    }
  }
  return false;
}

std::optional<candTotal> candidato(const std::vector<fila>& filas, size_t j,
                                   const std::vector<TablaIVA>& tablas, const Diccionario& d) {
  const fila& f = filas[j];
  bool fuerte = rotulaCelda(f, d.TotalFuerte);
  if (!fuerte && (!rotulaCelda(f, d.Total) || contieneFrase(f.norm, d.NoTotal))) {
    return std::nullopt;
  }
  auto imps = importesFila(f);
  candTotal c;
  if (imps.empty() && !totalPorTipo(filas, j, tablas)) {
    imps = importesDebajo(filas, j, d);
    for (const auto& t : tablas) {
      if (t.cabecera == j) c.finTabla = t.ultima;
    }
  }
  if (imps.empty()) return std::nullopt;
  c.fila = j;
  c.fuerte = fuerte;
  c.total = imps.back();
  c.puntos =
      10 + 10.0 * static_cast<double>(j) / static_cast<double>(filas.size()) + (fuerte ? 10 : 0);
  c.validado = validar(c, filas, imps, tablas, d);
  // A credit note whose parts are negative while the total's minus sign was
  // printed apart from it (below, or glued to its label: "ABONO-5.368,87").
  if (!c.validado && c.total.valor > 0) {
    candTotal negativo = c;
    negativo.total = {"-" + c.total.texto, -c.total.valor};
    if (validar(negativo, filas, imps, tablas, d)) {
      c = std::move(negativo);
      c.validado = true;
    }
  }
  if (c.validado && d.ReglasTipo) {
    c.tipoOK = tipoCoherente(c.tramos);
    c.puntos += c.tipoOK ? 10 : -30;
  }
  if (c.exacto) c.puntos += 5;
  return c;
}

// The lowest amount of the page labelled as `rotulo`.
EnFila rotulado(const std::vector<fila>& filas, Rotulo rotulo, const Diccionario& d) {
  for (size_t i = filas.size(); i-- > 0;) {
    auto imps = importesRotulados(filas, i, 0, d);
    for (auto it = imps.rbegin(); it != imps.rend(); ++it) {
      if (it->rotulo == rotulo)
        return {it->imp.texto, static_cast<int>(i), it->imp.valor, it->imp.cajas};
    }
  }
  return {};
}

// The surcharge of the brackets and the withholding as their own values.
void aparte(Totales& r, const std::vector<Tramo>& ts, int64_t retencion, double conf) {
  int64_t recargo = 0;
  for (const auto& t : ts) recargo += Centimos(t.Recargo);
  if (recargo != 0) r.Recargo = {coma(recargo / 100.0), conf, false};
  if (retencion != 0) r.Retencion = {coma(retencion / 100.0), conf, false};
}

// Whether the page labels a base or a VAT amount other than the candidate's.
bool contradicen(const candTotal& c, const std::vector<fila>& filas, const Diccionario& d) {
  auto base = rotulado(filas, Rotulo::Base, d);
  auto iva = rotulado(filas, Rotulo::IVA, d);
  return (base.fila >= 0 && Centimos(base.valor) != Centimos(c.base.valor)) ||
         (iva.fila >= 0 && Centimos(iva.valor) != Centimos(c.iva.valor));
}

// The VAT rows of several printed rates ("IVA 21 % 437,04", "IVA 10 % 12,35")
// down to the lowest one, `iva`: their sum, when the rates fit `base` (cents),
// with the brackets the invoice's lines give, else one of mixed rates.
struct VariosTipos {
  EnFila iva;
  std::vector<Tramo> tramos;
};
std::optional<VariosTipos> ivaDeVariosTipos(const std::vector<fila>& filas, const EnFila& iva,
                                            int64_t base, const Diccionario& d) {
  auto t = static_cast<size_t>(iva.fila) + 1;
  if (t >= filas.size()) return std::nullopt;
  auto cuotas = cuotasConTipo(filas, t, d);
  int64_t suma = 0;
  for (const auto& c : cuotas) suma += c.second;
  if (cuotas.size() < 2 || !basesImplicitas(filas, t, base, suma, d)) return std::nullopt;
  auto ts = tramosDeLineas(filas, t, base, d);
  return VariosTipos{
      {coma(suma / 100.0), iva.fila, suma / 100.0, iva.cajas},
      ts ? std::move(*ts)
         : std::vector<Tramo>{{.Base = base / 100.0, .Cuota = suma / 100.0, .Mezcla = true}}};
}

// A winner that was not validated: base, VAT, surcharge and withholding
// looked for on their own; without a base label, the sum printed before the
// VAT (`antes`) is the base.
void comprobarPorEtiquetas(Totales& r, const std::vector<fila>& filas, double total,
                           const Diccionario& d, const EnFila& antes = {}) {
  auto base = rotulado(filas, Rotulo::Base, d);
  if (base.fila < 0) base = antes;
  auto iva = rotulado(filas, Rotulo::IVA, d);
  if (base.fila < 0 || iva.fila < 0) return;
  auto varios = ivaDeVariosTipos(filas, iva, Centimos(base.valor), d);
  if (varios) iva = varios->iva;
  auto recargo = rotulado(filas, Rotulo::Recargo, d);
  int64_t x = Centimos(total), rec = recargo.fila < 0 ? 0 : Centimos(recargo.valor);
  int64_t ret = retencionPagina(filas, x, d).valor;
  double conf = filas[static_cast<size_t>(base.fila)].confMedia();
  r.Base = leido(base.texto, conf, false, base.cajas);
  r.IVA = leido(iva.texto, filas[static_cast<size_t>(iva.fila)].confMedia(), false, iva.cajas);
  r.Comprobado = true;
  r.Cuadra = cuadraExacto(Centimos(base.valor) + Centimos(iva.valor) + rec - ret, x, 1);
  r.Tramos = varios ? varios->tramos
                    : std::vector<Tramo>{tramoDe(Centimos(base.valor), Centimos(iva.valor))};
  r.Tramos.front().Recargo = rec / 100.0;
  aparte(r, r.Tramos, ret, conf);
  if (r.Cuadra && d.ReglasTipo && !tipoCoherente(r.Tramos)) {
    r.Cuadra = false;
    r.TipoInvalido = true;
  }
  // Printed amounts that do not add up: one of them is wrong, maybe the total.
  r.Total.Dudoso = !r.Cuadra;
}

// No total label (a ticket's "IMPORTE 70.00 EUR"): the largest amount, which
// a labelled base and VAT that make it up confirm as the total.
Totales sinRotuloDeTotal(const std::vector<fila>& filas, const Diccionario& d) {
  Totales r = fallbackTotal(filas);
  auto total = r.Total.Valor.empty() ? std::nullopt : parseImporte(r.Total.Valor);
  if (!total) return r;
  Totales comprobado = r;
  comprobarPorEtiquetas(comprobado, filas, *total, d);
  return comprobado.Cuadra ? comprobado : r;
}

}  // namespace

namespace {

// A total printed twice that reads differently the second time: one of the
// readings is wrong. Totals before a withholding do not count, nor a "total"
// that is the winner's base ("Importe total energía" above its VAT).
bool otroTotal(const std::vector<candTotal>& cs) {
  const candTotal& g = cs.front();
  return std::any_of(cs.begin() + 1, cs.end(), [&](const candTotal& c) {
    int64_t v = Centimos(c.total.valor);
    return c.fuerte && c.puntos > 0 && v != Centimos(g.total.valor) &&
           !(g.validado && v == Centimos(g.base.valor));
  });
}

// "Total factura" followed by the withholding and "Líquido a percibir": the
// first is the total before withholding, the last one is what is paid.
void antesDeRetencion(std::vector<candTotal>& cs, const std::vector<fila>& filas,
                      const Diccionario& d) {
  for (auto& c : cs) {
    for (const auto& despues : cs) {
      if (despues.fila <= c.fila) continue;
      bool retencion = false;
      for (size_t i = c.fila + 1; i < despues.fila && !retencion; ++i) {
        retencion = contieneFrase(filas[i].norm, d.Retencion);
      }
      if (retencion) {
        c.puntos -= 100;
        break;
      }
    }
  }
}

// Whether a row between rows `desde` and `hasta` holds a VAT or surcharge
// amount.
bool ivaEntre(const std::vector<fila>& filas, size_t desde, size_t hasta, const Diccionario& d) {
  for (size_t i = desde + 1; i < hasta; ++i) {
    auto r = rotuloDe(filas[i].norm, d);
    if ((r == Rotulo::IVA || r == Rotulo::Recargo) && !importesFila(filas[i]).empty()) return true;
  }
  return false;
}

// "Importe total energía" followed by its VAT and a "TOTAL IMPORTE FACTURA"
// of another amount: the first is a sum before tax, the invoice's base, never
// its total (even when the second is misprinted and does not add up).
void antesDelIVA(std::vector<candTotal>& cs, const std::vector<fila>& filas, const Diccionario& d) {
  for (auto& c : cs) {
    c.antesDelIVA = std::any_of(cs.begin(), cs.end(), [&](const candTotal& despues) {
      return despues.fila > c.fila && Centimos(despues.total.valor) != Centimos(c.total.valor) &&
             ivaEntre(filas, c.fila, despues.fila, d);
    });
    if (c.antesDelIVA) c.puntos -= 100;
  }
}

// A VAT table's "Total" column adds its own rows up; a total printed below
// the table is the invoice's, and may differ (then the invoice does not add up).
void totalDeTabla(std::vector<candTotal>& cs) {
  for (auto& c : cs) {
    if (!c.finTabla) continue;
    if (std::any_of(cs.begin(), cs.end(),
                    [&](const candTotal& o) { return o.fila > *c.finTabla; })) {
      c.puntos -= 100;
    }
  }
}

// The lowest sum before the VAT above total row `t`, as a labelled amount.
EnFila sumaAntesDelIVA(const std::vector<candTotal>& cs, size_t t) {
  const candTotal* r = nullptr;
  for (const auto& c : cs) {
    if (c.antesDelIVA && c.fila < t && (!r || c.fila > r->fila)) r = &c;
  }
  if (!r) return {};
  return {r->total.texto, static_cast<int>(r->fila), r->total.valor, r->total.cajas};
}

// Parts as printed that do not make the total: all of them for review.
void comoImpresas(Totales& r, const importe& base, const importe& iva,
                  const std::vector<Tramo>& tramos, double conf) {
  r.Base = leido(base.texto, conf, true, base.cajas);
  r.IVA = leido(iva.texto, conf, true, iva.cajas);
  r.Comprobado = true;
  r.Tramos = tramos;
  r.Total.Dudoso = true;
  aparte(r, r.Tramos, 0, conf);
}

// Whether the total read (`texto`) is `suma` with its first digits lost, as
// OCR loses them where the amount is glued to its label ("TOTAL FACTUBB05,04"
// for 5.305,04): the digits of the sum end with the four or more read.
bool totalCortado(std::string_view texto, int64_t suma) {
  auto cifras = [](std::string_view t) {
    std::string r;
    for (char c : t) {
      if (c >= '0' && c <= '9') r += c;
    }
    return r;
  };
  std::string leidas = cifras(texto), completas = cifras(coma(suma / 100.0));
  return leidas.size() >= 4 && leidas.size() < completas.size() && completas.ends_with(leidas);
}

// The total the parts found make (base + VAT + surcharge - withholding), when
// the total read is that sum cut short: a reconstruction, for review.
void completarTotal(Totales& r, const importe& total, double conf) {
  auto valor = [](const Resultado& x) {
    auto v = x.Valor.empty() ? std::nullopt : parseImporte(x.Valor);
    return v ? Centimos(*v) : int64_t{0};
  };
  if (r.Base.Valor.empty() || r.IVA.Valor.empty()) return;
  int64_t suma = valor(r.Base) + valor(r.IVA) + valor(r.Recargo) - valor(r.Retencion);
  if (!totalCortado(total.texto, suma)) return;
  r.Total = leido(coma(suma / 100.0), conf, true, total.cajas);
  r.Comprobado = false;
}

// A winner whose parts were not found to make it: a VAT table above it, else
// labelled parts that agree among themselves, state them as printed; else
// base and VAT are looked for on their own.
void sinValidar(Totales& r, const std::vector<candTotal>& cs, const std::vector<fila>& filas,
                const std::vector<TablaIVA>& tablas, const Diccionario& d) {
  for (const auto& f : filas)
    fprintf(stderr, "DBG fila y=%d h=%d '%s'\n", f.y, f.h, f.texto.c_str());
  const candTotal& g = cs.front();
  double conf = filas[g.fila].confMedia();
  r.Total = leido(g.total.texto, conf, conf < kConfianzaMinima || otroTotal(cs), g.total.cajas);
  auto tabla = std::find_if(tablas.rbegin(), tablas.rend(),
                            [&](const TablaIVA& t) { return t.ultima < g.fila; });
  if (tabla != tablas.rend()) {
    candTotal c;
    desdeTabla(c, *tabla);
    comoImpresas(r, c.base, c.iva, c.tramos, conf);
  } else if (auto z = partesRotuladas(filas, static_cast<int>(g.fila), g.total.valor, d)) {
    comoImpresas(r, z->base, z->iva, z->tramos, conf);
  } else {
    comprobarPorEtiquetas(r, filas, g.total.valor, d, sumaAntesDelIVA(cs, g.fila));
  }
  completarTotal(r, g.total, conf);
}

}  // namespace

Totales extraerTotal(const std::vector<fila>& filas, const Diccionario& d) {
  auto tablas = tablasIVA(filas, d);
  std::vector<candTotal> cs;
  for (size_t j = 0; j < filas.size(); ++j) {
    if (auto c = candidato(filas, j, tablas, d)) cs.push_back(std::move(*c));
  }
  if (cs.empty()) return sinRotuloDeTotal(filas, d);
  antesDeRetencion(cs, filas, d);
  antesDelIVA(cs, filas, d);
  totalDeTabla(cs);
  std::stable_sort(cs.begin(), cs.end(),
                   [](const candTotal& a, const candTotal& b) { return a.puntos > b.puntos; });
  candTotal g = cs.front();
  double conf = filas[g.fila].confMedia();
  // Amounts that only roughly make the total without labels are a guess; the
  // labelled parts, when they agree among themselves, are what was printed.
  if (g.validado && g.sinRotulo && !g.exacto) {
    if (auto z = partesRotuladas(filas, static_cast<int>(g.fila), g.total.valor, d)) {
      g.base = z->base;
      g.iva = z->iva;
      g.tramos = z->tramos;
      g.sinRotulo = false;
    }
  }
  Totales r;
  r.Rotulado = true;
  if (!g.validado) {
    sinValidar(r, cs, filas, tablas, d);
    return r;
  }
  // A total to pay printed again with another amount: the invoice does not
  // add up, whichever of the two its parts make. Nor does it when amounts
  // that add up without labels differ from the base or VAT labelled as such.
  bool otro = otroTotal(cs) || (g.sinRotulo && contradicen(g, filas, d));
  r.Total = leido(g.total.texto, conf, !g.tipoOK || !g.exacto || otro, g.total.cajas);
  // Parts found by arithmetic alone are a guess.
  r.Base = leido(g.base.texto, conf, g.sinRotulo, g.base.cajas);
  r.IVA = leido(g.iva.texto, conf, g.sinRotulo, g.iva.cajas);
  r.Comprobado = true;
  r.Cuadra = g.tipoOK && g.exacto && !otro;
  r.Tramos = g.tramos;
  r.TipoInvalido = !g.tipoOK;
  aparte(r, g.tramos, g.retencion, conf);
  return r;
}

}  // namespace lecturnia::extract
