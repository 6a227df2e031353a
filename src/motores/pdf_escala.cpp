#include "motores/pdf_escala.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace lecturnia::pdf {

namespace {

constexpr int kLado = 30000;
constexpr long long kMaxPixeles = 120000000;
// Below this a drawing's letters are a few pixels high: nothing worth reading.
constexpr int kDPIUtil = 50;
// Under this a page of ordinary print reads worse; the reading says so.
constexpr int kDPIAviso = 150;

bool cabe(double ancho, double alto, int dpi) {
  const double w = std::ceil(ancho * dpi / 72), h = std::ceil(alto * dpi / 72);
  return w <= kLado && h <= kLado && w * h <= double(kMaxPixeles);
}

// The highest whole resolution at which the page fits the limits; 0 if none.
int dpiQueCabe(double ancho, double alto) {
  const double tope = std::min(kLado * 72.0 / std::max(ancho, alto),
                               72 * std::sqrt(double(kMaxPixeles) / (ancho * alto)));
  int dpi = static_cast<int>(std::min(tope, 1e6));
  while (dpi > 0 && !cabe(ancho, alto, dpi)) --dpi;
  return dpi;
}

std::string medidas(double ancho, double alto) {
  constexpr double kCm = 2.54 / 72;
  return fmt::format("{:.0f} x {:.0f} cm", ancho * kCm, alto * kCm);
}

}  // namespace

Escala EscalaPagina(double ancho, double alto, int pedida, double dpiImagen, int pagina,
                    const std::string& nombre) {
  if (!(ancho > 0 && alto > 0) || cabe(ancho, alto, pedida)) return {pedida, ""};
  const int tope = dpiQueCabe(ancho, alto);
  // A picture is read at its own resolution, so a page whose paper is huge but
  // whose picture is ordinary costs no more than that picture.
  const int propia = std::max(1, static_cast<int>(std::lround(dpiImagen)));
  const int minima = dpiImagen > 0 ? std::min(kDPIUtil, std::max(1, propia / 2)) : kDPIUtil;
  if (tope < minima) {
    return {
        0, fmt::format("la página {} de {} es demasiado grande ({}): ni a {} ppp cabe en {} "
                       "millones de píxeles con {} por lado; redúcela antes",
                       pagina, nombre, medidas(ancho, alto), minima, kMaxPixeles / 1000000, kLado)};
  }
  const int dpi = std::min({tope, pedida, dpiImagen > 0 ? propia : tope});
  const bool reducida = dpiImagen > 0 ? dpi < propia : true;
  if (!reducida || dpi >= kDPIAviso) return {dpi, ""};
  return {dpi, fmt::format("la página {} es muy grande ({}): se lee a {} ppp", pagina,
                           medidas(ancho, alto), dpi)};
}

}  // namespace lecturnia::pdf
