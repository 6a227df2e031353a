// The closed rectangles drawn on a page image (the frame around an address
// block, or the two halves of a frame split once), found by line morphology;
// the cells of a grid (a table) are left out. Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "vocabulario/caja.h"

namespace lecturnia::recuadros {

// The rectangles of the image at `ruta`, top to bottom, the frame's lines
// included. A page without any gives an empty list; an unreadable image an error.
Resultado<std::vector<caja::Caja>> Buscar(const std::string& ruta);

}  // namespace lecturnia::recuadros
