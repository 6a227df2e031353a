// Page images as PDF image streams, no bigger than needed: JPEG bytes kept as
// they are, CCITT G4 strips of TIFF files kept, bilevel pictures written with
// one bit per pixel, the rest reduced and encoded as JPEG. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::pdfbuscable {

struct ImagenPDF {
  std::vector<uint8_t> datos;  // the stream's bytes, as its filter wants them
  std::string dicc;            // /ColorSpace … /Filter … entries of the image dictionary
  int ancho = 0, alto = 0;     // pixels of the stream
  double escala = 1;           // stream pixels per pixel of the source
};

// `pagina` is the TIFF page (directory) for TIFF files, else 0. lado_max ≤ 0:
// no reduction; calidad ≤ 0: JPEG files kept, 85 when re-encoding.
Resultado<ImagenPDF> prepararImagen(const std::string& ruta, int pagina, int lado_max, int calidad);

// A JPEG file whose data end early or do not decode cleanly: what is drawn of
// it is only what could be read. False for anything else.
bool JPEGDanado(const std::string& ruta);

}  // namespace lecturnia::pdfbuscable
