// Input files: which ones the program accepts (by extension) and listing them
// in a folder, one level deep or the whole tree, noting what could not be read.
// Thread-safe: no shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::scanner {

// ".jpg", ".jpeg", ".png", ".tif", ".tiff" or ".pdf", in any letter case.
bool EsSoportado(const std::string& ruta);

struct Listado {
  std::vector<std::string> Archivos;     // supported files, in name order
  std::vector<std::string> Subcarpetas;  // in name order
};

// One level. A link counts as a file, even when it points to a folder.
Resultado<Listado> Scan(const std::string& carpeta);

struct Recorrido {
  std::vector<std::string> Archivos;  // depth first, each folder in name order
  std::vector<std::string> Omitidas;  // entries that could not be examined or listed
  std::optional<Error> Err;           // only when the root itself cannot be read
};

// The whole tree, without following links to folders below the root.
Recorrido ScanRecursivoOmitidas(const std::string& raiz);

}  // namespace lecturnia::scanner
