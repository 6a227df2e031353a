// Searchable PDF writer: each page shows its image and carries the words read
// on it as invisible Helvetica text stretched over the same boxes, so the text
// can be searched, selected and copied. Writes the whole file itself, no PDF
// library. Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "pipeline/motor.h"

namespace lecturnia::pdfbuscable {

struct Pagina {
  std::string Imagen;  // JPEG, PNG, TIFF or WebP
  std::vector<motor::Word> Palabras;  // reading order, boxes in pixels of Imagen
  int DPI = 0;  // 0 or less: unknown
};

struct Opciones {
  int LadoMax = 0;  // longest image side in pixels; 0 or less: no limit
  int Calidad = 0;  // JPEG quality; 0 keeps JPEG files as they are where possible
};

// Writes `ruta` through a temporary file in its folder; on failure the folder
// is left as it was (an existing file stays untouched).
Estado Escribir(const std::string& ruta, const std::vector<Pagina>& paginas,
                const Opciones& opciones);

// Internals exposed for tests.
std::string winAnsi(std::string_view texto);
std::string escaparPDF(std::string_view bytes);
void escribirTexto(std::string& flujo, const std::vector<motor::Word>& palabras, double sx,
                   double sy, double alto);

}  // namespace lecturnia::pdfbuscable
