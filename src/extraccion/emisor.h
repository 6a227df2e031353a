// The issuer of an invoice page: its Spanish tax identifier (read after an
// identifier label, outside the customer's block, labelled or framed, repaired
// when one OCR confusion explains it) and its company name. Pure functions; thread-safe.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "vocabulario/caja.h"
#include "vocabulario/motor.h"

namespace lecturnia::extract {

struct Emisor {
  Resultado NIF;                   // doubtful when repaired or read with low confidence
  Resultado Nombre;                // doubtful when read from a row above the identifier
  std::set<std::string> Clientes;  // identifiers read in the customer's block
};
// All words of one page, rotated ones included, and the frames drawn on it
// (in the words' pixel frame). `clientes` are identifiers known to be the
// customer's (from the rest of a batch): neither they nor the names printed
// beside them are the issuer.
Emisor ExtraerEmisor(std::span<const motor::Word> ws, const Diccionario& d,
                     std::span<const caja::Caja> marcos = {},
                     const std::set<std::string>& clientes = {});

// Nine ASCII letters or digits, at least six of them digits.
bool parecidoNIF(std::string_view s);
// The company name in a cell of row `f` before word `palabra`, or in a cell
// of one of the three rows above.
Resultado nombreEmisor(const std::vector<fila>& filas, int f, int palabra, const Diccionario& d);
// The text up to its legal-form suffix (S.L., S.A., Ltd., ...) without labels
// and title words in front; empty when there is no such name.
std::string recortaNombre(std::string_view s, const Diccionario& d);
// Drops leading title words ("FACTURA", ...), series codes ("A-24"), short
// non-letter tokens and punctuation; the last word always stays.
std::string quitarTitulo(std::string_view s, const std::vector<std::string>& titulos);

}  // namespace lecturnia::extract
