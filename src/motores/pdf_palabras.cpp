#include "motores/pdf_palabras.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "base/texto.h"

namespace lecturnia::pdf {
namespace {

struct car {
  std::string txt;
  bool esp = false;
  bool nl = false;
  caja r;  // page image frame
  caja v;  // reading frame of its rotation class: text runs left to right
  double em = 0;
};

// 0, 90 or 270; -1 for upside-down and oblique text, which is ignored.
int rotacion(double angulo) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kTol = 0.15;
  const double m = std::fmod(std::abs(angulo), 2 * kPi);
  if (m < kTol || m > 2 * kPi - kTol) return 0;
  if (std::abs(m - 3 * kPi / 2) < kTol) return 270;
  if (std::abs(m - kPi / 2) < kTol) return 90;
  return -1;
}

car carDe(const carPDF& c, int clase) {
  const double L = std::min(c.px.l, c.px.r), R = std::max(c.px.l, c.px.r);
  const double T = std::min(c.px.t, c.px.b), B = std::max(c.px.t, c.px.b);
  car k;
  k.r = {L, T, R, B};
  if (clase == 90) {
    k.v = {T, -R, B, -L};
  } else if (clase == 270) {
    k.v = {-B, L, -T, R};
  } else {
    k.v = k.r;
  }
  const char32_t cp = c.c > 0 && c.c <= 0x10FFFF ? static_cast<char32_t>(c.c) : 0;
  if (cp != 0) texto::Codificar(cp, k.txt);
  k.nl = cp == 10 || cp == 13;
  k.esp = !k.nl && (cp == 0 || cp == 0xFFFE || texto::EsEspacio(cp));
  k.em = c.tam >= 3 ? c.tam : (k.v.b - k.v.t) / 0.7;
  return k;
}

void emitir(const std::string& txt, const caja& b, int clase, int linea, int& num,
            std::vector<motor::Word>& out) {
  if (texto::Recortar(txt).empty()) return;
  ++num;
  out.push_back({.Text = txt,
                 .Left = static_cast<int>(b.l),
                 .Top = static_cast<int>(b.t),
                 .Width = static_cast<int>(b.r - b.l) + 1,
                 .Height = static_cast<int>(b.b - b.t) + 1,
                 .Conf = 100,
                 .Block = 1,
                 .Par = 1,
                 .Line = linea,
                 .Num = num,
                 .Rot = clase});
}

// Words of one rotation class. A line ends at a line-break character or where
// the baseline moves by more than half the reference size.
void agruparCars(const std::vector<car>& grupo, int clase, int& linea, int& num,
                 std::vector<motor::Word>& out) {
  std::string txt;
  caja box, prev;
  bool pendiente = false, espacio = false;
  double w = 0;
  auto cerrar = [&] {
    if (pendiente) emitir(txt, box, clase, linea, num, out);
    pendiente = false;
  };
  for (const car& k : grupo) {
    if (k.nl) {
      cerrar();
      ++linea;
      continue;
    }
    if (k.esp) {
      espacio = true;
      continue;
    }
    w = std::max(w, k.em);
    bool nueva = !pendiente;
    if (pendiente) {
      const double hueco = k.v.l - prev.r;
      if (std::abs(k.v.b - prev.b) > 0.5 * w) {
        cerrar();
        ++linea;
        nueva = true;
      } else if (hueco > 0.2 * w || (espacio && hueco > 0.025 * w) || prev.l - k.v.l > 2 * w) {
        cerrar();
        nueva = true;
      } else {
        box = {std::min(box.l, k.r.l), std::min(box.t, k.r.t), std::max(box.r, k.r.r),
               std::max(box.b, k.r.b)};
      }
    }
    if (nueva) {
      txt.clear();
      box = k.r;
      pendiente = true;
    }
    txt += k.txt;
    prev = k.v;
    espacio = false;
  }
  cerrar();
  if (!grupo.empty()) ++linea;
}

}  // namespace

std::vector<motor::Word> palabrasDe(const std::vector<carPDF>& cars) {
  constexpr std::array<int, 3> kOrden = {0, 270, 90};
  std::array<std::vector<car>, 3> grupos;
  for (const carPDF& c : cars) {
    const int clase = rotacion(c.angulo);
    if (clase < 0) continue;
    const auto i = std::find(kOrden.begin(), kOrden.end(), clase) - kOrden.begin();
    grupos[i].push_back(carDe(c, clase));
  }
  std::vector<motor::Word> out;
  int linea = 1, num = 0;
  for (size_t i = 0; i < kOrden.size(); ++i) agruparCars(grupos[i], kOrden[i], linea, num, out);
  return out;
}

}  // namespace lecturnia::pdf
