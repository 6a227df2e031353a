// Rotation of decoded page images by any angle, in-process: the canvas grows to
// hold the whole page, sized as ImageMagick's -rotate sizes it, so the pixel
// frame of the words stays the one the rest of the program expects. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "motores/codec.h"

namespace lecturnia::rotacion {

struct Color {
  uint8_t R = 255, G = 255, B = 255, A = 255;
};

// "" and "white" are white, "black" is black; nothing for any other name.
std::optional<Color> ColorDe(std::string_view nombre);

struct Lienzo {
  int Ancho = 0;
  int Alto = 0;
};

// The canvas for an image of ancho x alto turned by `grados`: exact quarter
// turns keep or swap the sides; any other angle takes the rotated corners'
// bounding box, widened by half a pixel and rounded out to whole pixels.
Lienzo LienzoRotado(int ancho, int alto, double grados);

// Clockwise for positive angles, around the image's centre; where no source
// pixel lands the canvas is `fondo`. Exact quarter turns only move pixels; any
// other angle is the nearest quarter turn and then the rest, by bilinear
// interpolation (edges blend into the background). Fails on an invalid image,
// a canvas beyond the pixel limits, or lack of memory.
Resultado<codec::Imagen> Rotar(const codec::Imagen& img, double grados, Color fondo = {});

// The same turn made a band of rows at a time, for a caller that writes the
// turned page as it goes and so never holds it whole. Keeps a reference to
// `img`, which must outlive it.
class PorBandas {
 public:
  // Fails as Rotar fails.
  static Resultado<PorBandas> Crear(const codec::Imagen& img, double grados, Color fondo = {});
  Lienzo Tam() const { return tam_; }
  int Canales() const { return src_->Canales; }
  // Rows [desde, desde + n) of the canvas into `destino`, row after row.
  void Filas(int desde, int n, uint8_t* destino) const;

 private:
  PorBandas() = default;
  const codec::Imagen* src_ = nullptr;
  std::optional<codec::Imagen> girada_;  // after the quarter turns, when there are any
  double resto_ = 0, x0_ = 0, y0_ = 0;
  Lienzo tam_;
  std::array<uint8_t, 4> fondo_{};
};

}  // namespace lecturnia::rotacion
