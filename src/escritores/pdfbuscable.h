// Searchable PDF writer: each page shows its image and carries the words read
// on it as invisible Helvetica text stretched over the same boxes, so the text
// can be searched, selected and copied. Writes the whole file itself, no PDF
// library. Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "vocabulario/motor.h"

namespace lecturnia::pdfbuscable {

struct Pagina {
  std::string Imagen;                 // JPEG, PNG, TIFF or WebP
  std::vector<motor::Word> Palabras;  // reading order, boxes in pixels of Imagen
  int DPI = 0;                        // of Imagen; 0 or less: unknown
  // The picture Imagen was made from, drawn instead of it so that its bytes
  // stay as they came: Imagen is Original (page PaginaOriginal of a TIFF)
  // turned Angulo degrees clockwise on an expanded canvas, at any scale.
  std::string Original{};
  int PaginaOriginal = 0;
  double Angulo = 0;
  // Imagen is the page before its turn: the words' frame is Imagen turned
  // Angulo degrees as the image tool turns pages, and Imagen is drawn so
  // turned where Original cannot be.
  bool SinGirar = false;
};

struct Opciones {
  int LadoMax = 0;  // longest image side in pixels; 0 or less: no limit
  int Calidad = 0;  // JPEG quality; 0 keeps JPEG files as they are where possible
};

// Images are no bigger than needed: JPEG data kept, bilevel kept bilevel.
// Writes `ruta` through a temporary file in its folder; on failure the folder
// is left as it was (an existing file stays untouched).
Estado Escribir(const std::string& ruta, const std::vector<Pagina>& paginas,
                const Opciones& opciones);

}  // namespace lecturnia::pdfbuscable
