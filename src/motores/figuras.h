// Pictures of text on pages that have a text layer (a letterhead or a logo
// drawn as an image): which picture regions are worth reading by OCR, and how
// the words read there join the layer's own. Pure functions; thread-safe.
#pragma once

#include <vector>

#include "vocabulario/motor.h"

namespace lecturnia::figuras {

// A region in the pixels of the page image, y down.
struct Caja {
  double l = 0, t = 0, r = 0, b = 0;
};

// Of the pictures drawn on a page of ancho x alto pixels (`pxPorPunto` pixels
// per point), those that may hold text its layer lacks, top first: pictures
// that touch are one; too small for a line of text, most of the page (a scan
// under its own text layer), or already covered by native words, none. A
// page full of photos gives a few only, so its reading stays cheap.
std::vector<Caja> Elegir(std::vector<Caja> imagenes, const std::vector<motor::Word>& nativas,
                         double ancho, double alto, double pxPorPunto);

// The words read on the crop of `f`, in the page image's frame, as block
// `bloque`; without noise and without the words the text layer already has.
std::vector<motor::Word> EnLaPagina(const motor::FiguraPDF& f,
                                    const std::vector<motor::Word>& leidas,
                                    const std::vector<motor::Word>& nativas, int bloque);

// The native words with each block of picture words placed before the first
// word below its top, so that text read in order keeps the page's order.
std::vector<motor::Word> Juntar(std::vector<motor::Word> nativas,
                                const std::vector<motor::Word>& deFiguras);

}  // namespace lecturnia::figuras
