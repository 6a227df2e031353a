// Keyword fields: finds a field's keyword among the OCR words, takes what
// follows it on its line (else the next line) and cleans it by the field's
// type. Type patterns are compiled once; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "extraccion/diccionario.h"
#include "vocabulario/motor.h"

namespace lecturnia::extract {

// The value of `c` in the words of one page.
Resultado ExtraerCampo(std::span<const motor::Word> ws, const Campo& c);
// The value of `c` in a document: the keyword is searched over all pages in
// page order; its value is taken only from the keyword's own page, since
// block and line numbers restart on every page.
Resultado ExtraerCampoDocumento(std::span<const std::vector<motor::Word>> paginas, const Campo& c);

// The keyword forms of `PalabraClave`: split at commas, trimmed, no empties.
std::vector<std::string> sinonimos(const Campo& c);

// Indices of the first and last word of a found keyword form.
struct Hallazgo {
  int primera = 0;
  int ultima = 0;
  bool operator==(const Hallazgo&) const = default;
};
// The closest match of a keyword form by edit distance, if close enough.
std::optional<Hallazgo> localizarFrase(std::span<const motor::Word> ws, std::string_view forma);
// The first word closest to a one-word keyword, within distance 2; -1 if none.
int localizarPalabraClave(std::span<const motor::Word> ws, std::string_view palabra);

// The words after `ancla` on its line, up to the first wide gap.
std::vector<motor::Word> restoDeLaLinea(std::span<const motor::Word> ws, const motor::Word& ancla);
// The whole line below `ancla` in its paragraph.
std::vector<motor::Word> lineaSiguiente(std::span<const motor::Word> ws, const motor::Word& ancla);

// The pattern of a field type; nothing for "texto" and unknown codes.
const RE2* patronDe(std::string_view tipo);
// The first match holding a digit, else the first match, trimmed; empty
// without a match.
std::string aplicarRegex(const RE2& patron, std::string_view texto);
// Thousands separated by "." and cents by ",": "1,234.56" -> "1.234,56".
std::string normalizarMonto(std::string_view monto);

}  // namespace lecturnia::extract
