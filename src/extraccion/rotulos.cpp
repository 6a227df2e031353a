#include "extraccion/rotulos.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "extraccion/cajas.h"
#include "extraccion/tablas.h"

namespace lecturnia::extract {

namespace {

// How many rows above an amount its column header may be.
constexpr size_t kMaxFilasCabecera = 6;

// Where one amount sits among the row's words: its first and last word.
struct Posicion {
  importe imp;
  size_t ini = 0, fin = 0;
};

// The amounts of cell `c` of the row, each with the boxes of its words.
std::vector<Posicion> posicionesCelda(const fila& f, const Celda& c) {
  std::vector<Posicion> ps;
  std::vector<size_t> inicio;  // offset of each of the cell's words in c.texto
  size_t off = 0;
  for (size_t k = c.desde; k < c.hasta; ++k) {
    inicio.push_back(off);
    off += f.palabras[k].Text.size() + 1;
  }
  auto palabraEn = [&](size_t p) {
    return c.desde +
           static_cast<size_t>(std::upper_bound(inicio.begin(), inicio.end(), p) - inicio.begin()) -
           1;
  };
  size_t cursor = 0;
  for (auto& a : importesEn(c.texto)) {
    std::string_view cifras = a.texto;
    if (cifras.starts_with('-')) cifras.remove_prefix(1);
    size_t p = c.texto.find(cifras, cursor);
    if (p == std::string::npos) continue;
    cursor = p + cifras.size();
    const size_t ini = palabraEn(p), fin = palabraEn(cursor - 1);
    a.cajas = cajas::De(std::span(f.palabras).subspan(ini, fin - ini + 1));
    ps.push_back({std::move(a), ini, fin});
  }
  return ps;
}

// The amounts of each cell of the row: a blank between two words far apart
// is a column gap, never a thousands separator.
std::vector<Posicion> posiciones(const fila& f) {
  std::vector<Posicion> ps;
  for (const auto& c : celdas(f)) {
    auto deCelda = posicionesCelda(f, c);
    std::move(deCelda.begin(), deCelda.end(), std::back_inserter(ps));
  }
  return ps;
}

// The nearest labelled cell among words [desde, hasta) of the row, walking
// left from the amount.
Rotulo rotuloAntes(const fila& f, size_t desde, size_t hasta, const Diccionario& d) {
  std::span<const motor::Word> ws(f.palabras);
  size_t fin = hasta;
  for (size_t k = hasta; k-- > desde;) {
    bool corte = k == desde;
    if (!corte) {
      const motor::Word& a = ws[k - 1];
      corte = ws[k].Left - (a.Left + a.Width) > 1.5 * std::max({ws[k].Height, a.Height, 1});
    }
    if (!corte) continue;
    Rotulo r = rotuloDe(norm(juntarTexto(ws.subspan(k, fin - k))), d);
    if (r != Rotulo::Ninguno) return r;
    fin = k;
  }
  return Rotulo::Ninguno;
}

// The header of the amount's column: the first cell above it, on a close
// row, that holds no amount; other amounts of the column are passed over.
Rotulo rotuloEncima(const std::vector<fila>& filas, size_t i, size_t desde, int izq, int der,
                    const Diccionario& d) {
  int h = std::max(filas[i].h, 1);
  for (size_t k = i; k-- > desde && i - k <= kMaxFilasCabecera;) {
    if (filas[k + 1].y - filas[k].y > 3 * h) break;
    for (const auto& c : celdas(filas[k])) {
      if (std::min(c.der, der) - std::max(c.izq, izq) <= 0) continue;
      if (!importesEn(c.texto).empty()) break;
      return rotuloDe(c.norm, d);
    }
  }
  return Rotulo::Ninguno;
}

// Where the first of `frases` starts in normalised text `n`, whole words only;
// npos when none does.
size_t dondeFrase(const std::string& n, const std::vector<std::string>& frases) {
  const std::string t = " " + n + " ";
  size_t primero = std::string::npos;
  for (const auto& f : frases) {
    std::string p = norm(f);
    if (!p.empty()) primero = std::min(primero, t.find(" " + p + " "));
  }
  return primero;
}

}  // namespace

std::vector<importe> importesFila(const fila& f) {
  std::vector<importe> r;
  for (auto& p : posiciones(f)) r.push_back(std::move(p.imp));
  return r;
}

std::vector<importe> importesCelda(const fila& f, const Celda& c) {
  std::vector<importe> r;
  for (auto& p : posicionesCelda(f, c)) r.push_back(std::move(p.imp));
  return r;
}

Rotulo rotuloDe(const std::string& n, const Diccionario& d) {
  if (contieneFrase(n, d.Retencion)) return Rotulo::Retencion;
  if (contieneFrase(n, d.TotalFuerte)) return Rotulo::Total;
  // A label names what it starts with: "Recargo equivalencia s/IVA" is a
  // surcharge, "IVA y recargo" VAT.
  size_t iva = dondeFrase(n, d.IVA);
  if (dondeFrase(n, d.Recargo) < iva) return Rotulo::Recargo;
  if (contieneFrase(n, d.Base)) return Rotulo::Base;
  if (iva != std::string::npos) return Rotulo::IVA;
  // "Subtotal", "Total unidades": a total row's words that name no total.
  if (contieneFrase(n, d.Total) && !contieneFrase(n, d.NoTotal)) return Rotulo::Total;
  return Rotulo::Ninguno;
}

std::vector<ImporteRotulado> importesRotulados(const std::vector<fila>& filas, size_t i,
                                               size_t desde, const Diccionario& d) {
  const fila& f = filas[i];
  std::vector<ImporteRotulado> r;
  size_t previo = 0;
  for (auto& p : posiciones(f)) {
    Rotulo rot = rotuloAntes(f, previo, p.ini, d);
    if (rot == Rotulo::Ninguno) {
      int izq = f.palabras[p.ini].Left;
      int der = f.palabras[p.fin].Left + f.palabras[p.fin].Width;
      rot = rotuloEncima(filas, i, desde, izq, der, d);
    }
    // "Base imponible 60,00 100,00": the row's label covers the amounts after it.
    if (rot == Rotulo::Ninguno && !r.empty()) rot = r.back().rotulo;
    previo = p.fin + 1;
    r.push_back({std::move(p.imp), rot});
  }
  return r;
}

}  // namespace lecturnia::extract
