#include "extraccion/totales.h"

#include <algorithm>
#include <cstdlib>

#include "extraccion/fiscal.h"
#include "extraccion/rotulos.h"
#include "extraccion/partes_impresas.h"
#include "extraccion/tablas.h"
#include "extraccion/varios_tipos.h"
#include "extraccion/zona.h"

namespace lecturnia::extract {

using fiscal::Centimos;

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

// Whether the page labels a base or a VAT amount other than the candidate's.
bool contradicen(const candTotal& c, const std::vector<fila>& filas, const Diccionario& d) {
  auto base = rotulado(filas, Rotulo::Base, d);
  auto iva = rotulado(filas, Rotulo::IVA, d);
  return (base.fila >= 0 && Centimos(base.valor) != Centimos(c.base.valor)) ||
         (iva.fila >= 0 && Centimos(iva.valor) != Centimos(c.iva.valor));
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

// A winner whose parts were not found to make it: a VAT table above it, else
// labelled parts that agree among themselves, state them as printed; else
// base and VAT are looked for on their own.
void sinValidar(Totales& r, const std::vector<candTotal>& cs, const std::vector<fila>& filas,
                const std::vector<TablaIVA>& tablas, const Diccionario& d) {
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

// Amounts that only roughly make the total without labels are a guess; the
// labelled parts, when they agree among themselves, are what was printed.
void preferirRotuladas(candTotal& g, const std::vector<fila>& filas, const Diccionario& d) {
  if (!g.validado || !g.sinRotulo || g.exacto) return;
  if (auto z = partesRotuladas(filas, static_cast<int>(g.fila), g.total.valor, d)) {
    g.base = z->base;
    g.iva = z->iva;
    g.tramos = z->tramos;
    g.sinRotulo = false;
  }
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
  preferirRotuladas(g, filas, d);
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
