// Page preparation in memory: a page image decoded upright and flattened onto
// white, and its cleaned grey version for OCR (uneven lighting divided out,
// contrast stretched), as the image tool's cleaning command makes them but
// without a child process or intermediate files. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "motores/codec.h"

struct Pix;  // Leptonica's image

namespace lecturnia::preparar {

// The EXIF orientation (1 to 8) of a JPEG's bytes; 1 when it has none.
int OrientacionExif(std::span<const uint8_t> jpeg);

// The file decoded, turned upright by its EXIF orientation and flattened onto
// white: 1 (grey) or 3 (RGB) channels.
Resultado<codec::Imagen> Cargar(const std::string& ruta);
// The same from the file's bytes.
Resultado<codec::Imagen> Decodificar(std::vector<uint8_t> datos);

// One channel when every pixel of an RGB page is neutral (R = G = B): the
// same page, a third of the work for every step after.
codec::Imagen SinColor(codec::Imagen img);

// Grey by Rec. 709 luma on the stored values, as the cleaning command computes
// it. A grey page given up by the caller is returned without a copy.
codec::Imagen Gris(codec::Imagen img);

// The grey page divided by a blurred copy of itself made at a quarter of its
// size (lighting and shadows go, ink stays), then stretched to full contrast.
// Same size as the input; the blur grows with the page's longer side. A
// bilevel page is returned as it is: it has no lighting to divide out.
codec::Imagen Limpiar(codec::Imagen gris);

// Every pixel pure black or pure white, and opaque (a fax, a bilevel scan).
bool Bitonal(const codec::Imagen& img);

// A grey page turned by any angle is thresholded back to black and white
// when `bitonal`: a bilevel page stays bilevel.
codec::Imagen Umbral(codec::Imagen gris, bool bitonal);

// A Leptonica image, destroyed with its owner.
struct BorrarPix {
  void operator()(::Pix* p) const;
};
using PixPropio = std::unique_ptr<::Pix, BorrarPix>;

// Leptonica's one bit per pixel of `ancho` x `alto` grey samples (row after
// row): 1, ink, where darker than `umbral`. Null without memory.
PixPropio UnBit(const uint8_t* gris, int ancho, int alto, int umbral);

// ---- Internals, exposed for tests ----

// Pixels turned as EXIF orientation `o` says (2 to 8; anything else: as is).
codec::Imagen Orientar(const codec::Imagen& img, int o);

}  // namespace lecturnia::preparar
