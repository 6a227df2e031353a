#include "base/activos.h"

#include <algorithm>
#include <cstddef>

namespace lecturnia::activos {

struct Entrada {
  const char* ruta;
  const unsigned char* datos;
  size_t tam;
};

// Generated at build time, sorted by path.
extern const Entrada kEntradas[];
extern const size_t kNumEntradas;

namespace {

std::string_view Ruta(const Entrada& e) { return e.ruta; }

}  // namespace

std::optional<std::string_view> Buscar(std::string_view ruta) {
  const Entrada* fin = kEntradas + kNumEntradas;
  auto it = std::lower_bound(kEntradas, fin, ruta,
                             [](const Entrada& e, std::string_view r) { return Ruta(e) < r; });
  if (it == fin || Ruta(*it) != ruta) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(it->datos), it->tam);
}

std::vector<std::string_view> Listar(std::string_view prefijo) {
  std::vector<std::string_view> r;
  for (size_t i = 0; i < kNumEntradas; ++i) {
    if (Ruta(kEntradas[i]).starts_with(prefijo)) r.push_back(kEntradas[i].ruta);
  }
  return r;
}

}  // namespace lecturnia::activos
