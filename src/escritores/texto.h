// Plain-text writer: the text read from documents as UTF-8 with LF line ends, one
// document or several joined. Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "escritores/docx.h"

namespace lecturnia::exportacion {

// One document: its pages separated by a blank line, ending with a line end.
std::string Texto(const DocTexto& d);

// Several documents, each under a "=== name ===" line and followed by a blank line.
std::string TextoUnido(const std::vector<DocTexto>& docs);

}  // namespace lecturnia::exportacion
