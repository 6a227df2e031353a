/*
 * Turns VAT brackets into one line of text and back, and builds the SQL condition that preselects
 * possible duplicates.
 */
#include "registro/columnas.h"

#include <algorithm>

#include <fmt/format.h>

namespace lecturnia::registro {

// Empty hashes, tax ids, numbers and dates are excluded, so two invoices that both lack one do not
// match on it.
std::string Candidatas(char marca, const char* orden) {
  return fmt::format(
      "lote <> {0}1 AND {1} < {0}2 AND ((hash <> '' AND hash = {0}3) OR (nif <> '' AND nif = "
      "{0}4 AND ((numero_cmp <> '' AND numero_cmp = {0}5) OR (fecha <> '' AND fecha = {0}6 AND "
      "total = {0}7))))",
      marca, orden);
}

std::string TramosTexto(const std::vector<Tramo>& ts) {
  std::string r;
  for (const Tramo& t : ts) {
    if (!r.empty()) r += ';';
    r += fmt::format("{}:{}:{}:{}", t.Tipo, t.Base, t.Cuota, t.Recargo);
  }
  return r;
}

std::vector<Tramo> TramosDe(std::string_view s) {
  std::vector<Tramo> r;
  while (!s.empty()) {
    std::string_view item = s.substr(0, s.find(';'));
    // The extra 1 skips the semicolon; the last item has none, hence the min.
    s.remove_prefix(std::min(s.size(), item.size() + 1));
    std::string_view p[4];
    for (int i = 0; i < 4; ++i) {
      p[i] = item.substr(0, item.find(':'));
      item.remove_prefix(std::min(item.size(), p[i].size() + 1));
    }
    Tramo t;
    // An item with a missing or non-numeric field is dropped whole.
    if (Numero(p[0], t.Tipo) && Numero(p[1], t.Base) && Numero(p[2], t.Cuota) &&
        Numero(p[3], t.Recargo)) {
      r.push_back(t);
    }
  }
  return r;
}

}  // namespace lecturnia::registro
