#include "registro/registro.h"

#include <filesystem>

#include "soporte/instalacion.h"

namespace lecturnia::registro {

std::string NumeroComparable(const std::string& numero) {
  std::string r;
  for (char c : numero) {
    if (c == ' ' || c == '-' || c == '/' || c == '.' || c == '\t') continue;
    r += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return r;
}

bool EsDuplicada(const Factura& a, const Factura& b) {
  if (a.Ruta == b.Ruta && a.Hash == b.Hash) return false;  // the same file read again
  if (!a.Hash.empty() && a.Hash == b.Hash) return true;
  if (a.NIF.empty() || a.NIF != b.NIF) return false;
  const std::string na = NumeroComparable(a.Numero);
  if (!na.empty() && na == NumeroComparable(b.Numero)) return true;
  return !a.Fecha.empty() && a.Fecha == b.Fecha && a.Total && a.Total == b.Total;
}

std::vector<std::optional<size_t>> DuplicadasEnLote(const std::vector<Factura>& lote) {
  std::vector<std::optional<size_t>> r(lote.size());
  for (size_t j = 0; j < lote.size(); ++j) {
    if (lote[j].NoDuplicada) continue;
    for (size_t i = 0; i < j; ++i) {
      // An original is never a copy's copy: the first of a group is the one kept.
      if (!r[i] && EsDuplicada(lote[i], lote[j])) {
        r[j] = i;
        break;
      }
    }
  }
  return r;
}

std::string RutaPorDefecto() {
  std::string datos = instalacion::CarpetaDatos();
  return datos.empty() ? "" : (std::filesystem::path(datos) / "registro.sqlite").string();
}

}  // namespace lecturnia::registro
