// Planning of a conversion run: format validation, input listing, the output
// folder check and the mirrored output names. Internal to the conversion run;
// pure functions over the file system, thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::convertir {

// One planned document.
struct entrada {
  std::string origen;                         // full path of the input file
  std::string rel;                            // output name without extension, with subfolders
  std::map<std::string, std::string> salida;  // format -> full output path
};

struct listado {
  std::vector<std::string> archivos;
  std::string base;                   // folder the relative names start from
  std::vector<std::string> omitidas;  // unreadable paths of a recursive listing
};

Resultado<std::vector<std::string>> formatosValidos(const std::vector<std::string>& formatos);
Resultado<listado> listar(const std::string& entrada, bool recursivo);
Estado comprobarSalida(const std::string& entrada, const std::string& salida);
std::vector<entrada> planificar(const std::vector<std::string>& archivos, const std::string& base,
                                const std::string& salida,
                                const std::vector<std::string>& formatos);
bool yaConvertido(const entrada& e);
// Whether `ruta` lies inside the folder `carpeta` (both made absolute).
bool dentroDe(const std::string& ruta, const std::string& carpeta);
std::string extension(const std::string& formato);

}  // namespace lecturnia::convertir
