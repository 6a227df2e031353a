// The PDF engine's text layer as words: a page's characters, grouped by
// rotation class into words and lines in the pixel frame of the page image.
// Internal to the engine. Pure functions; thread-safe.
#pragma once

#include <vector>

#include "vocabulario/motor.h"

namespace lecturnia::pdf {

struct caja {
  double l = 0, t = 0, r = 0, b = 0;
};

// One character as MuPDF gives it, in the pixel frame of the page image (y down).
struct carPDF {
  int c = 0;          // code point; 0 when unknown
  double angulo = 0;  // of its line, radians, clockwise on the image, in [0, 2π)
  caja px;            // whole pixels
  double tam = 0;     // font size in pixels, 0 when unknown
};

// Upright words first, then those read bottom to top (Rot 270), then top to
// bottom (Rot 90); upside-down and oblique text is dropped. Line breaks come
// from line-break characters and from changes of baseline.
std::vector<motor::Word> palabrasDe(const std::vector<carPDF>& cars);

}  // namespace lecturnia::pdf
