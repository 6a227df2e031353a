/*
 * Turns text, cluster variables or file names into a part K of N, decides which documents that
 * part handles, and checks that the parts found make a whole run. Leer and DelEntorno both end in
 * comprobada, so the ranges are checked in one place, and DeNombre reuses Leer for the same
 * reason. Failures travel back as Falla values with a message for the user, in Spanish. The parts
 * share no state: splitting works because each machine computes the same hash for the same
 * relative path.
 */
#include "pipeline/parte.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lecturnia::parte {
namespace fs = std::filesystem;

namespace {

// A whole decimal number, the whole text; none otherwise.
std::optional<long long> numero(const std::string& t) {
  long long n = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars takes no leading space or plus sign and stops at the first other character, so the
  // end check rejects "4/1"; ec catches overflow. A minus sign passes here and is left to the
  // range check.
  if (t.empty() || ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return n;
}

std::optional<long long> variable(const Entorno& entorno, const std::string& nombre) {
  auto v = entorno(nombre);
  return v ? numero(*v) : std::nullopt;
}

// N is checked first because the message for K quotes it as the upper limit. The bounds also make
// both casts to int lossless.
Resultado<Parte> comprobada(long long k, long long n) {
  if (n < 1 || n > 100000)
    return Falla(fmt::format("el número de partes debe estar entre 1 y 100000 (es {})", n));
  if (k < 1 || k > n) return Falla(fmt::format("la parte debe estar entre 1 y {} (es {})", n, k));
  return Parte{static_cast<int>(k), static_cast<int>(n)};
}

// Task ids step through MIN, MIN+STEP, …; COUNT tasks in all.
Resultado<Parte> deSlurm(const Entorno& entorno) {
  auto id = variable(entorno, "SLURM_ARRAY_TASK_ID");
  auto cuenta = variable(entorno, "SLURM_ARRAY_TASK_COUNT");
  auto minimo = variable(entorno, "SLURM_ARRAY_TASK_MIN").value_or(0);
  auto paso = variable(entorno, "SLURM_ARRAY_TASK_STEP").value_or(1);
  // A step below 1 must be refused before the remainder and division below, where zero would be
  // undefined.
  if (!id || !cuenta || paso < 1) {
    return Falla(
        "las variables del array de Slurm no son válidas (SLURM_ARRAY_TASK_ID, "
        "SLURM_ARRAY_TASK_COUNT)");
  }
  // With MIN 10 and STEP 2, id 13 leaves remainder 1 and is refused. An id below MIN can pass, but
  // then gives K below 1, which comprobada refuses.
  if ((*id - minimo) % paso != 0) {
    return Falla(fmt::format("la tarea {} de Slurm no está en el array", *id));
  }
  return comprobada((*id - minimo) / paso + 1, *cuenta);
}

}  // namespace

Resultado<Parte> Leer(const std::string& texto) {
  const size_t barra = texto.find('/');
  auto k = numero(texto.substr(0, barra));
  // Without the npos test, barra + 1 would wrap to 0 and "2" would be read as 2/2.
  auto n = barra == std::string::npos ? std::nullopt : numero(texto.substr(barra + 1));
  if (!k || !n) {
    return Falla(
        fmt::format("parte no válida: \"{}\" (escribe K/N, por ejemplo 2/4, o auto)", texto));
  }
  return comprobada(*k, *n);
}

Entorno EntornoDelProceso() {
  return [](const std::string& nombre) -> std::optional<std::string> {
    const char* v = std::getenv(nombre.c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;  // set empty: not set
    // Copied at once, since the buffer behind getenv may change with the environment.
    return std::string(v);
  };
}

// Slurm goes first: once its task id is set, bad Slurm values are an error and Kubernetes is not
// tried. `partes` counts only for Kubernetes.
Resultado<Parte> DelEntorno(std::optional<int> partes, const Entorno& entorno) {
  if (entorno("SLURM_ARRAY_TASK_ID")) return deSlurm(entorno);
  if (auto indice = entorno("JOB_COMPLETION_INDEX")) {
    auto i = numero(*indice);
    if (!i) return Falla("JOB_COMPLETION_INDEX no es un número: " + *indice);
    if (!partes) {
      return Falla(
          "en un Job indexado de Kubernetes, indica el número de partes con --partes N (el de "
          "completions)");
    }
    return comprobada(*i + 1, *partes);
  }
  return Falla(
      "--parte auto necesita un array de Slurm (SLURM_ARRAY_TASK_ID) o un Job indexado de "
      "Kubernetes (JOB_COMPLETION_INDEX); fuera de ellos, indica la parte como K/N");
}

bool Toca(const Parte& p, const std::string& relativa) {
  uint64_t h = 14695981039346656037ull;
  // Bytes must be unsigned: a negative char would be sign-extended and alter the high bits of h
  // for non-ASCII paths.
  for (unsigned char c : relativa) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // The remainder runs from 0 to N-1 and K from 1, so exactly one K matches each path. N must not
  // be 0.
  return static_cast<int>(h % static_cast<uint64_t>(p.N)) == p.K - 1;
}

std::string Relativa(const std::string& ruta, const std::string& base) {
  fs::path r = fs::path(ruta).lexically_relative(base);
  // The relative path is "." when `ruta` is the input itself, and starts with ".." when it lies
  // outside `base`; both fall back to the file name.
  if (r.empty() || r == "." || r.native().starts_with(".."))
    return fs::path(ruta).filename().generic_string();
  return r.generic_string();
}

std::string Nombre(const Parte& p) { return fmt::format("parte-{}-de-{}", p.K, p.N); }

std::optional<Parte> DeNombre(std::string_view nombre, std::string_view prefijo,
                              std::string_view sufijo) {
  if (!nombre.starts_with(prefijo) || !nombre.ends_with(sufijo)) return std::nullopt;
  nombre.remove_prefix(prefijo.size());
  nombre.remove_suffix(sufijo.size());
  if (!nombre.starts_with("parte-")) return std::nullopt;
  std::string resto(nombre.substr(6));
  const size_t de = resto.find("-de-");
  if (de == std::string::npos) return std::nullopt;
  // Rebuilt as "K/N" so that Leer applies its number and range checks; 6 and 4 are the lengths of
  // "parte-" and "-de-".
  auto p = Leer(resto.substr(0, de) + "/" + resto.substr(de + 4));
  if (!p || Nombre(*p) != nombre) return std::nullopt;  // no "parte-02-de-4"
  return *p;
}

Estado Completas(std::vector<Parte> halladas, std::string_view que) {
  if (halladas.empty()) return Falla(fmt::format("no hay partes de {} que unir", que));
  std::sort(halladas.begin(), halladas.end(), [](const Parte& a, const Parte& b) {
    return std::pair{a.N, a.K} < std::pair{b.N, b.K};
  });
  // Sorted by N first, the front holds the smallest N and the back the largest, so if these agree,
  // all do.
  const int n = halladas.back().N;
  if (halladas.front().N != n) {
    return Falla(fmt::format(
        "hay partes de {} de dos ejecuciones distintas (en {} y en {} partes): deja solo las de "
        "una",
        que, halladas.front().N, n));
  }
  std::vector<int> faltan;
  size_t i = 0;
  // i advances only past entries equal to k. With parts 1, 2 and 4 of 4, k = 3 finds none and is
  // noted as missing, and i stays on part 4 for the next turn.
  for (int k = 1; k <= n; ++k) {
    int veces = 0;
    for (; i < halladas.size() && halladas[i].K == k; ++i) ++veces;
    if (veces == 0) faltan.push_back(k);
    if (veces > 1) return Falla(fmt::format("la parte {} de {} de {} está repetida", k, n, que));
  }
  if (faltan.empty()) return {};
  if (faltan.size() == 1) {
    return Falla(fmt::format(
        "falta la parte {} de {} de {}: ejecútala (de nuevo) con la misma orden y --parte {}/{}",
        faltan[0], n, que, faltan[0], n));
  }
  return Falla(fmt::format(
      "faltan las partes {} de {} de {}: ejecútalas (de nuevo) con la misma orden y --parte K/{}",
      fmt::join(faltan, ", "), n, que, n));
}

}  // namespace lecturnia::parte
