// The resolution a PDF page is drawn at, chosen by the pixels it would take
// rather than by its paper: the one asked for when it fits the image limits,
// else the page's own picture's or the highest that fits. Pure computation.
#pragma once

#include <string>

namespace lecturnia::pdf {

struct Escala {
  int DPI = 0;  // 0: the page cannot be read within the limits
  // Why the page is refused, or a note when it is read coarser than it needs.
  std::string Aviso;
};

// `ancho` and `alto` in points; `dpiImagen` is the resolution of the picture
// that makes up the page (0 for a drawing); `pagina` counts from 1 and
// `nombre` (the document's, quoted) only goes into a refusal.
Escala EscalaPagina(double ancho, double alto, int pedida, double dpiImagen, int pagina,
                    const std::string& nombre);

}  // namespace lecturnia::pdf
