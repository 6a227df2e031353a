// Input files: which ones the program accepts (by extension) and listing them
// in a folder, one level deep or the whole tree, noting what could not be read.
// Thread-safe: no shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::scanner {

// Conversion reads pages; extraction also reads electronic invoices.
enum class Modo { kConversion, kExtraccion };

// ".jpg", ".jpeg", ".png", ".tif", ".tiff" or ".pdf", in any letter case; in
// extraction also ".xml" and ".xsig" files whose root element is a Facturae,
// UBL or CII invoice (only the file's first bytes are read).
bool EsSoportado(const std::string& ruta, Modo modo = Modo::kConversion);

struct Listado {
  std::vector<std::string> Archivos;     // supported files, in name order
  std::vector<std::string> Subcarpetas;  // in name order
};

// One level. A link counts as a file, even when it points to a folder.
Resultado<Listado> Scan(const std::string& carpeta, Modo modo = Modo::kConversion);

struct Recorrido {
  std::vector<std::string> Archivos;  // depth first, each folder in name order
  std::vector<std::string> Omitidas;  // entries that could not be examined or listed
  std::optional<Error> Err;           // only when the root itself cannot be read
};

// The whole tree, without following links to folders below the root.
Recorrido ScanRecursivoOmitidas(const std::string& raiz, Modo modo = Modo::kConversion);

}  // namespace lecturnia::scanner
