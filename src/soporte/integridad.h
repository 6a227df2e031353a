// Checks the files laid out under the resources folder against the SHA-256
// manifest compiled into the program, and gives the SHA-256 fingerprint of a
// file or of the running program. Thread-safe (no shared state).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "soporte/logx.h"

namespace lecturnia::integridad {

// The manifest built with the program: a comment line, then one line per
// laid-out file, "<sha-256 hex>  <path relative to recursos/>".
std::string_view Manifiesto();

// The manifest's entries as (lower-case digest, relative path), in order;
// comments, blank and malformed lines left out.
std::vector<std::pair<std::string, std::string>> Entradas(std::string_view manifiesto);

struct Comprobacion {
  int comprobados = 0;
  std::vector<std::string> modificados;  // paths as the manifest writes them
  std::vector<std::string> faltan;       // missing, or not readable
};

// Checks every entry of `manifiesto` against the files under `dir`.
Comprobacion VerificarContra(const std::string& dir, std::string_view manifiesto);

// SHA-256 of a file's whole contents, 64 lower-case hexadecimal digits.
Resultado<std::string> Huella(const std::string& ruta);
// The fingerprint of the running program file.
Resultado<std::string> HuellaPrograma();

using Anotar = std::function<void(logx::Nivel, std::string_view)>;

// The start-up check of the resources folder `dir` against the compiled
// manifest: the problems ("modificado: <path>", then "falta: <path>"), logged
// through `anotar` (a summary line when something was checked).
std::vector<std::string> VerificarIntegridad(const std::string& dir,
                                             const Anotar& anotar = logx::Escribir);

// The same with another manifest (tests, other layouts).
std::vector<std::string> VerificarIntegridad(const std::string& dir, std::string_view manifiesto,
                                             const Anotar& anotar);

}  // namespace lecturnia::integridad
