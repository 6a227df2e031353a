// Merging PDF files: the pages of several PDFs, in order, into one new PDF,
// with MuPDF. Thread-safe: each call has its own MuPDF context.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::unirpdf {

// Writes the pages of `entradas`, in order, to `salida` (replaced if present).
Estado Unir(const std::vector<std::string>& entradas, const std::string& salida);

}  // namespace lecturnia::unirpdf
