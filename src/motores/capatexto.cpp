/*
 * Turns recognised words into PDF text operators whose glyphs cover the words' boxes, and works
 * out the geometry of turned pages. For each word, escribirTexto converts the text to WinAnsi,
 * measures it with the Helvetica widths, derives a horizontal scale from the box and appends one
 * escaped line to the stream. The measuring has to happen on the converted bytes before escaping,
 * because escapes add bytes that are not drawn. CosSen feeds PixelesPorUnidad, which matches a
 * turned page against a canvas.
 */
#include "motores/capatexto.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/texto.h"

namespace lecturnia::capatexto {

namespace {

// Helvetica advance widths (1/1000 of the font size) for the bytes the metrics
// name; every other byte counts 556.
int AnchoHelvetica(unsigned char b) {
  static const short kEspacioABarra[] = {278, 278, 355, 556, 556, 889, 667, 191,
                                         333, 333, 389, 584, 278, 333, 278, 278};
  static const short kDosPuntosACorchete[] = {
      278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667,
      556, 833, 722, 778, 667, 778, 722,  667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278};
  static const short kMinusculas[] = {556, 556, 500, 556, 556, 278, 556, 556, 222,
                                      222, 500, 222, 833, 556, 556, 556, 556, 333,
                                      500, 278, 556, 500, 722, 500, 500, 500};
  // Each table is indexed from its first character: 32, 58 and 'a'. Digits lie between the first
  // two tables and fall through to 556.
  if (b >= 32 && b <= 47) return kEspacioABarra[b - 32];
  if (b >= 58 && b <= 93) return kDosPuntosACorchete[b - 58];
  if (b == '_') return 556;
  if (b >= 'a' && b <= 'z') return kMinusculas[b - 'a'];
  return 556;
}

std::string F2(double v) { return texto::Fijo(v, 2); }

}  // namespace

std::string winAnsi(std::string_view t) {
  std::string r;
  for (size_t i = 0; i < t.size();) {
    size_t ini = i;
    char32_t c = texto::Siguiente(t, i);
    // A real U+FFFD takes three bytes, so the length tells it from a bad byte; it matches no
    // branch below and is dropped too.
    if (c == texto::kReemplazo && i - ini == 1) continue;  // invalid byte
    // In these ranges the code point equals its WinAnsi byte. 0x80 to 0x9F must stay out, because
    // WinAnsi puts other characters there.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
      r += static_cast<char>(c);
    } else if (c == 0x2013 || c == 0x2014) {
      r += '-';
    } else if (c == 0x2018 || c == 0x2019) {
      r += '\'';
    } else if (c == 0x201C || c == 0x201D) {
      r += '"';
    } else if (c == 0x2022) {
      r += '*';
    } else if (c == 0x2026) {
      r += "...";
    } else if (c == 0x20AC) {
      r += static_cast<char>(128);
    }
  }
  return r;
}

std::string escaparPDF(std::string_view b) {
  std::string r;
  for (unsigned char c : b) {
    if (c == '\n' || c == '\r') {
      r += ' ';
    } else if (c == '(' || c == ')' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 128) {
      // Three digits, so a digit that follows in the text cannot be read as part of the escape:
      // 0xE9 becomes \351.
      r += fmt::format("\\{:03o}", c);
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

void escribirTexto(std::string& flujo, const std::vector<motor::Word>& palabras, double sx,
                   double sy, double alto) {
  for (size_t i = 0; i < palabras.size(); ++i) {
    const auto& w = palabras[i];
    std::string t = winAnsi(w.Text);
    if (t.empty() || w.Width <= 0 || w.Height <= 0) continue;
    bool blanco = false;
    // The last word of a line gets no blank; the others do, so that copied text keeps its words
    // apart.
    if (i + 1 < palabras.size()) {
      const auto& s = palabras[i + 1];
      blanco = s.Block == w.Block && s.Par == w.Par && s.Line == w.Line;
    }
    if (blanco) t += ' ';
    double tam = std::max(1.0, w.Height * sy);
    int unidades = 0;
    for (unsigned char c : t) unidades += AnchoHelvetica(c);
    double ancho = unidades / 1000.0 * tam;
    if (ancho <= 0) continue;
    // The box covers the word alone, so the blank's 0.278 em is left out of the fit and falls in
    // the gap after it.
    double natural = blanco ? ancho - 0.278 * tam : ancho;
    double escala = std::clamp(w.Width * sx * 100 / natural, 5.0, 1000.0);
    double x = w.Left * sx;
    // The baseline is put at 80 % of the box height and y is flipped: top 0, height 50 and alto
    // 1000 give 960.
    double y = alto - (w.Top + 0.8 * w.Height) * sy;
    // Tm sets an absolute position, so a skipped word does not shift the next. The caller supplies
    // the enclosing text object and the rendering mode.
    flujo += "/F1 " + F2(tam) + " Tf " + texto::Fijo(escala, 1) + " Tz 1 0 0 1 " + F2(x) + " " +
             F2(y) + " Tm (" + escaparPDF(t) + ") Tj\n";
  }
}

std::pair<double, double> CosSen(double grados) {
  const double r = grados * std::numbers::pi / 180;
  // In floating point cos(90°) comes out near 6e-17, so tiny values are set to zero.
  double c = std::cos(r), s = std::sin(r);
  if (std::abs(c) < 1e-12) c = 0;
  if (std::abs(s) < 1e-12) s = 0;
  return {c, s};
}

std::optional<double> PixelesPorUnidad(double w, double h, int ancho, int alto, double grados) {
  // Written as a negation so that NaN sides are refused too.
  if (!(w > 0 && h > 0) || ancho <= 0 || alto <= 0) return std::nullopt;
  const auto [c, s] = CosSen(grados);
  // Sides of the upright rectangle that encloses the turned page.
  const double bw = w * std::abs(c) + h * std::abs(s), bh = w * std::abs(s) + h * std::abs(c);
  // A 600 × 800 page turned 90° on a 1600 × 1200 canvas gives 2800 / 1400 = 2 pixels per unit.
  const double k = (ancho + alto) / (bw + bh);
  // The canvas is rounded to whole pixels: a pixel or two, or 1 %, of slack.
  if (std::abs(bw * k - ancho) > 2 + 0.01 * ancho || std::abs(bh * k - alto) > 2 + 0.01 * alto) {
    return std::nullopt;
  }
  return k;
}

}  // namespace lecturnia::capatexto
