// The closed rectangles drawn on a page image (the frame around an address
// block, or the two halves of a frame split once), found by line morphology;
// the cells of a grid (a table) are left out. Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::recuadros {

// In pixels of the page image, y down; the frame's lines included.
struct Recuadro {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;

  bool operator==(const Recuadro&) const = default;
};

// The rectangles of the image at `ruta`, top to bottom. A page without any
// gives an empty list; an unreadable image an error.
Resultado<std::vector<Recuadro>> Buscar(const std::string& ruta);

}  // namespace lecturnia::recuadros
