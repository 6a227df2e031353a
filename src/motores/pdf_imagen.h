// A scanned PDF page that is one upright image over the whole page, taken as
// it came: its JPEG bytes unchanged, other images decoded at their own size,
// instead of the page drawn again and re-encoded. Used by the PDF engine, on
// the MuPDF instance that holds the page; one thread per instance.
#pragma once

#include <mupdf/fitz.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace lecturnia::pdf {

struct ImagenPropia {
  std::string Ruta;  // `base` + ".jpg" or ".png"
  int DPI = 0;       // the image's resolution on the page
};

// Nothing when the page is something else (text, vectors, several images, a
// mask, a turn or a mirror) or its image lies far from `dpi` (below half or
// above four thirds of it): such a page is drawn.
Resultado<std::optional<ImagenPropia>> ExtraerImagen(fz_context* c, fz_page* pagina,
                                                     const std::string& base, int dpi);

// The resolution, in pixels per inch of the page, of the largest picture on
// the page when it covers at least half of it (a scanned page); 0 otherwise.
// Nothing is decoded.
double ResolucionImagen(fz_context* c, fz_page* pagina, fz_rect limites);

}  // namespace lecturnia::pdf
