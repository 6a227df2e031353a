// Rotation of decoded page images by any angle, in-process: the canvas grows to
// hold the whole page, sized as ImageMagick's -rotate sizes it, so the pixel
// frame of the words stays the one the rest of the program expects. Thread-safe.
#pragma once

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

}  // namespace lecturnia::rotacion
