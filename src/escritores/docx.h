// The minimal Word (.docx) writer: headings, warning, field lines and page
// texts as plain paragraphs in a three-part package, built in memory.
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lecturnia::exportacion {

struct DocTexto {
  std::string Nombre;                // heading
  std::vector<std::string> Paginas;  // text of each page
  std::string Aviso;                 // bold line under the heading; empty for none
  std::vector<std::string> Lineas;   // lines before the pages (field values)
};

// The bytes of a .docx holding every document, each from a new page.
Resultado<std::string> Docx(const std::vector<DocTexto>& docs);

// Internals exposed for tests.
std::string parrafo(std::string_view texto, bool negrita, bool grande, bool salto_antes);
std::string xmlEscapado(std::string_view texto);

}  // namespace lecturnia::exportacion
