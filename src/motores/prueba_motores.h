// Test helpers for the engines: scripts that stand in for outside programs, and
// ImageMagick without the program's policy to draw fixtures (the folders, files
// and variables are in base/prueba.h). Test-only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/proceso.h"
#include "base/prueba.h"

namespace lecturnia::prueba {

// A shell script that stands in for an outside program.
inline void Guion(const std::string& ruta, const std::string& cuerpo) {
  Escribir(ruta, "#!/bin/sh\n" + cuerpo, 0755);
}

// Runs ImageMagick 6 as it is installed (no policy of ours), to draw fixtures.
inline bool Convert(const std::vector<std::string>& args) {
  proceso::Orden o;
  o.programa = "/usr/bin/convert";
  o.argumentos = args;
  return !proceso::Ejecutar(Contexto(), o).error;
}

}  // namespace lecturnia::prueba
