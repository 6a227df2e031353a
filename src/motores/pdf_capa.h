// Searchable copies of PDF files: each read page keeps its own content (image
// streams, vectors, fonts as they came), straightened with a turn in its drawing
// instructions where it was read turned, with the words as invisible text on
// top. The copy is written anew by MuPDF, so a file it had to repair comes out
// rebuilt. Thread-safe: each call has its own MuPDF context.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "vocabulario/motor.h"

namespace lecturnia::pdf {

// One page of the copy. Words are in the pixels of the page's review image
// (Ancho × Alto): the page as shown, turned Angulo degrees clockwise about
// its centre on an expanded canvas, at any resolution.
struct PaginaCapa {
  bool Leida = false;  // false: the page stays as it is
  std::vector<motor::Word> Palabras;
  int Ancho = 0, Alto = 0;
  double Angulo = 0;
};

// What is known of `origen` before it is rewritten.
enum class Origen {
  kSinComprobar,  // the copy is read back and refused unless it reads cleanly
  kLimpio,        // LeeLimpio said so: MuPDF's copy of a clean file is not read again
};

// Writes `destino` through a temporary file beside it; on failure nothing is
// left there. `paginas` has one entry per page of `origen`.
Estado EscribirConCapa(const std::string& origen, const std::vector<PaginaCapa>& paginas,
                       const std::string& destino, Origen origenLeido = Origen::kSinComprobar);

// Whether `ruta` reads cleanly: MuPDF did not have to repair it, every page is
// a page and every stream decodes without complaint. A file that does not
// must not be copied byte for byte: the copy would hand the damage on.
Resultado<bool> LeeLimpio(const std::string& ruta);

}  // namespace lecturnia::pdf
