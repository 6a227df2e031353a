// One A4 page of plain text written as a PDF with the standard Helvetica
// fonts, to show documents that have no page of their own (an XML invoice).
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::dibujo {

inline constexpr double kAnchoA4 = 595, kAltoA4 = 842;  // points

struct Texto {
  double x = 0, y = 0;  // points from the top-left corner to the text's baseline
  double puntos = 10;
  bool negrita = false;
  std::string texto;  // UTF-8; characters outside Windows-1252 print as "?"
};

// Writes the page to `ruta` through a temporary file in the same folder.
Estado PaginaPDF(const std::string& ruta, const std::vector<Texto>& textos);

}  // namespace lecturnia::dibujo
