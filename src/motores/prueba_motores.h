// Test helpers for the engines: scripts that stand in for outside programs, and
// ImageMagick without the program's policy to draw fixtures (the folders, files
// and variables are in base/prueba.h). Test-only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/proceso.h"
#include "base/prueba.h"
#include "motores/codec.h"

namespace lecturnia::prueba {

// Mean absolute difference per channel value; 255 when the shapes differ.
inline double Diferencia(const codec::Imagen& a, const codec::Imagen& b) {
  if (a.Ancho != b.Ancho || a.Alto != b.Alto || a.Canales != b.Canales) return 255;
  double suma = 0;
  for (size_t i = 0; i < a.Pixeles.size(); ++i) suma += std::abs(a.Pixeles[i] - b.Pixeles[i]);
  return suma / static_cast<double>(a.Pixeles.size());
}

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
