// A run split over machines: which share of the input documents part K of N
// handles, by a stable hash of each document's path relative to the input,
// and the part given on the command line or by a cluster's job array.
// Pure functions; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lecturnia::parte {

struct Parte {
  int K = 1;  // 1-based
  int N = 1;

  bool operator==(const Parte&) const = default;
};

// "K/N" with 1 <= K <= N.
Resultado<Parte> Leer(const std::string& texto);

// Reads an environment variable; none when it is not set.
using Entorno = std::function<std::optional<std::string>(const std::string&)>;
Entorno EntornoDelProceso();

// The part of a Slurm job array (SLURM_ARRAY_TASK_ID, _COUNT, _MIN, _STEP) or
// of a Kubernetes Indexed Job (JOB_COMPLETION_INDEX, 0-based, with `partes`
// given by the user, who alone knows the job's completions).
Resultado<Parte> DelEntorno(std::optional<int> partes, const Entorno& entorno);

// Whether the document at `relativa` (its path relative to the input folder,
// '/' separated, UTF-8) belongs to part `p`: FNV-1a 64 of the path, mod N.
bool Toca(const Parte& p, const std::string& relativa);

// `ruta` relative to the input `base` ('/' separated); the file name when the
// input is one file.
std::string Relativa(const std::string& ruta, const std::string& base);

// "parte-K-de-N": the part's own files carry it in their names.
std::string Nombre(const Parte& p);
// The part named in `nombre` = prefijo + "parte-K-de-N" + sufijo; none otherwise.
std::optional<Parte> DeNombre(std::string_view nombre, std::string_view prefijo,
                              std::string_view sufijo);

// The parts found make one whole run: all of the same N, each K once, none
// missing. `que` names what was split ("la conversión", "la extracción").
Estado Completas(std::vector<Parte> halladas, std::string_view que);

}  // namespace lecturnia::parte
