/*
 * Both writers build on one helper that joins a document's pages with blank lines, then add their
 * own framing.
 */
#include "escritores/texto.h"

#include <fmt/format.h>

namespace lecturnia::exportacion {

namespace {

std::string paginas(const DocTexto& d) {
  std::string r;
  // No separator before the first page.
  for (size_t i = 0; i < d.Paginas.size(); ++i) r += (i ? "\n\n" : "") + d.Paginas[i];
  return r;
}

}  // namespace

std::string Texto(const DocTexto& d) { return paginas(d) + "\n"; }

std::string TextoUnido(const std::vector<DocTexto>& docs) {
  std::string r;
  for (const auto& d : docs) r += fmt::format("=== {} ===\n{}\n\n", d.Nombre, paginas(d));
  return r;
}

}  // namespace lecturnia::exportacion
