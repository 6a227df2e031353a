#include "extraccion/zona.h"

#include <algorithm>
#include <cstdlib>

#include "extraccion/fiscal.h"
#include "extraccion/rotulos.h"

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

}  // namespace

// The first row of the zone above total row `t`: rows follow each other with
// gaps of at most three of the lower row's heights.
size_t inicioZona(const std::vector<fila>& filas, size_t t) {
  size_t ini = t;
  while (ini > 0 && filas[ini].y - filas[ini - 1].y <= 3 * std::max(filas[ini].h, 1)) --ini;
  return ini;
}

namespace {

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

// A matching subset split into bases, VAT and surcharge amounts, in cents.
struct Reparto {
  std::vector<int64_t> bases, ivas, recargos;
  int64_t sumaBase = 0, sumaImpuesto = 0;
  int64_t sumaIVA = 0;  // the surcharge stays out of the VAT
  std::vector<caja::Caja> cajasBase, cajasIVA;
};

// By the amounts' own labels.
Reparto porRotulos(const std::vector<elem>& subconjunto) {
  Reparto r;
  for (const auto& e : subconjunto) {
    auto& destino = !e.esIVA ? r.bases : (e.esRec ? r.recargos : r.ivas);
    destino.push_back(e.v);
  }
  r.sumaBase = sumaCentimos(r.bases);
  r.sumaImpuesto = sumaCentimos(r.ivas) + sumaCentimos(r.recargos);
  r.sumaIVA = sumaCentimos(r.ivas);
  r.cajasBase = cajasDe(subconjunto, [](const elem& e, size_t) { return !e.esIVA; });
  r.cajasIVA = cajasDe(subconjunto, [](const elem& e, size_t) { return e.esIVA && !e.esRec; });
  return r;
}

// Without VAT labels: the largest amount is the base, the others its VAT.
Reparto porMayor(const std::vector<elem>& subconjunto) {
  Reparto r;
  size_t mayor = 0;
  for (size_t i = 0; i < subconjunto.size(); ++i) {
    r.bases.push_back(subconjunto[i].v);
    if (std::llabs(subconjunto[i].v) > std::llabs(subconjunto[mayor].v)) mayor = i;
  }
  r.sumaBase = subconjunto[mayor].v;
  r.sumaImpuesto = sumaCentimos(r.bases) - r.sumaBase;
  r.sumaIVA = r.sumaImpuesto;
  r.cajasBase = cajasDe(subconjunto, [&](const elem&, size_t i) { return i == mayor; });
  r.cajasIVA = cajasDe(subconjunto, [&](const elem&, size_t i) { return i != mayor; });
  return r;
}

// Splits a matching subset into bases, VAT and surcharge amounts.
Zona repartir(const std::vector<elem>& subconjunto, bool etiquetado, bool exacto) {
  // Amounts all labelled as VAT ("IVA 21 % s/ 34,76  7,30 €") hold their base
  // too: the largest one is the base, as when none is labelled.
  auto esIVA = [](const elem& e) { return e.esIVA; };
  bool conIVA = std::any_of(subconjunto.begin(), subconjunto.end(), esIVA) &&
                !std::all_of(subconjunto.begin(), subconjunto.end(), esIVA);
  Reparto p = conIVA ? porRotulos(subconjunto) : porMayor(subconjunto);
  Zona z;
  z.base = {coma(p.sumaBase / 100.0), p.sumaBase / 100.0, std::move(p.cajasBase)};
  z.iva = {coma(p.sumaIVA / 100.0), p.sumaIVA / 100.0, std::move(p.cajasIVA)};
  z.etiquetado = etiquetado;
  z.exacto = exacto;
  z.tramos = armarTramos(p.bases, p.ivas, p.recargos, p.sumaBase, p.sumaImpuesto, !conIVA);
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

}  // namespace lecturnia::extract
