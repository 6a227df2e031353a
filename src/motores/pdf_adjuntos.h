// The electronic invoice a PDF carries inside (Factur-X, ZUGFeRD 1 and 2,
// XRechnung): the embedded file found through the document's associated
// files (/AF) and its EmbeddedFiles name tree. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace lecturnia::adjuntos {

struct Adjunto {
  std::string Nombre;  // as the PDF names it
  std::string Datos;
};

// The first embedded file named factur-x.xml, zugferd-invoice.xml or
// xrechnung.xml (any letter case). Nothing when the PDF has none; an error
// when the PDF or that file cannot be read, or the file exceeds `limite` bytes.
Resultado<std::optional<Adjunto>> FacturaIncrustada(const std::string& pdf, std::size_t limite);

}  // namespace lecturnia::adjuntos
