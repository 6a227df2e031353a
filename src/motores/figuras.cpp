#include "motores/figuras.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lecturnia::figuras {

namespace {

// The smallest picture that holds a short line of text, in points.
constexpr double kAnchoMinimo = 60, kAltoMinimo = 12;
// A picture over this share of the page is the page itself (a scan).
constexpr double kPaginaEntera = 0.5;
// Native words over this share of a picture: the layer already has its text.
constexpr double kCubierta = 0.15;
// What one page may cost: this many crops, this share of the page in all.
constexpr size_t kMaxFiguras = 4;
constexpr double kAreaMaxima = 0.4;
// Below this confidence an OCR word on a picture is mostly texture or noise.
constexpr double kConfMinima = 30;
// Pictures this close (pixels) are one: a logo drawn in strips.
constexpr double kJunto = 2;

double area(const Caja& c) { return std::max(0.0, c.r - c.l) * std::max(0.0, c.b - c.t); }

Caja interseccion(const Caja& a, const Caja& b) {
  return {std::max(a.l, b.l), std::max(a.t, b.t), std::min(a.r, b.r), std::min(a.b, b.b)};
}

Caja caja(const motor::Word& w) {
  return {double(w.Left), double(w.Top), double(w.Left + w.Width), double(w.Top + w.Height)};
}

bool tocan(const Caja& a, const Caja& b) {
  return a.l <= b.r + kJunto && b.l <= a.r + kJunto && a.t <= b.b + kJunto && b.t <= a.b + kJunto;
}

// Unites pictures that touch until none do.
std::vector<Caja> unir(std::vector<Caja> cs) {
  for (bool cambio = true; cambio;) {
    cambio = false;
    for (size_t i = 0; i < cs.size() && !cambio; ++i) {
      for (size_t j = i + 1; j < cs.size() && !cambio; ++j) {
        if (!tocan(cs[i], cs[j])) continue;
        cs[i] = {std::min(cs[i].l, cs[j].l), std::min(cs[i].t, cs[j].t), std::max(cs[i].r, cs[j].r),
                 std::max(cs[i].b, cs[j].b)};
        cs.erase(cs.begin() + static_cast<long>(j));
        cambio = true;
      }
    }
  }
  return cs;
}

double cubierta(const Caja& c, const std::vector<motor::Word>& nativas) {
  double suma = 0;
  for (const auto& w : nativas) suma += area(interseccion(c, caja(w)));
  return suma / std::max(1.0, area(c));
}

bool conLetraOCifra(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || (static_cast<unsigned char>(ch) & 0x80);
  });
}

// Whether the layer has a word where `c` lies: a third of the smaller box shared.
bool repetida(const Caja& c, const std::vector<motor::Word>& nativas) {
  return std::any_of(nativas.begin(), nativas.end(), [&](const motor::Word& w) {
    const Caja n = caja(w);
    return area(interseccion(c, n)) >= 0.3 * std::min(area(c), area(n));
  });
}

}  // namespace

std::vector<Caja> Elegir(std::vector<Caja> imagenes, const std::vector<motor::Word>& nativas,
                         double ancho, double alto, double pxPorPunto) {
  const Caja pagina{0, 0, ancho, alto};
  for (auto& c : imagenes) c = interseccion(c, pagina);
  std::vector<Caja> candidatas;
  for (const auto& c : unir(std::move(imagenes))) {
    if (c.r - c.l < kAnchoMinimo * pxPorPunto || c.b - c.t < kAltoMinimo * pxPorPunto) continue;
    if (area(c) > kPaginaEntera * area(pagina) || cubierta(c, nativas) >= kCubierta) continue;
    candidatas.push_back(c);
  }
  std::stable_sort(candidatas.begin(), candidatas.end(),
                   [](const Caja& a, const Caja& b) { return a.t < b.t; });
  std::vector<Caja> elegidas;
  double total = 0;
  for (const auto& c : candidatas) {
    if (elegidas.size() == kMaxFiguras) break;
    if (total + area(c) > kAreaMaxima * area(pagina)) continue;
    total += area(c);
    elegidas.push_back(c);
  }
  return elegidas;
}

std::vector<motor::Word> EnLaPagina(const motor::FiguraPDF& f,
                                    const std::vector<motor::Word>& leidas,
                                    const std::vector<motor::Word>& nativas, int bloque) {
  std::vector<motor::Word> r;
  const auto px = [&](int v) { return static_cast<int>(std::lround(v * f.Escala)); };
  for (auto w : leidas) {
    if (w.Conf < kConfMinima || !conLetraOCifra(w.Text)) continue;
    w.Left = f.Left + px(w.Left);
    w.Top = f.Top + px(w.Top);
    w.Width = std::max(1, px(w.Width));
    w.Height = std::max(1, px(w.Height));
    if (repetida(caja(w), nativas)) continue;
    w.Block = bloque;
    r.push_back(std::move(w));
  }
  return r;
}

std::vector<motor::Word> Juntar(std::vector<motor::Word> nativas,
                                const std::vector<motor::Word>& deFiguras) {
  for (size_t i = 0; i < deFiguras.size();) {
    size_t fin = i;
    int arriba = deFiguras[i].Top;
    while (fin < deFiguras.size() && deFiguras[fin].Block == deFiguras[i].Block) {
      arriba = std::min(arriba, deFiguras[fin].Top);
      ++fin;
    }
    auto donde = std::find_if(nativas.begin(), nativas.end(),
                              [&](const motor::Word& w) { return w.Top > arriba; });
    nativas.insert(donde, deFiguras.begin() + static_cast<long>(i),
                   deFiguras.begin() + static_cast<long>(fin));
    i = fin;
  }
  return nativas;
}

}  // namespace lecturnia::figuras
