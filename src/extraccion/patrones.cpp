/*
 * Collects the successive matches of a pattern by searching again from the end of the last one,
 * with the whole text kept as context.
 */
#include "extraccion/patrones.h"

#include <re2/re2.h>

namespace lecturnia::extract {

std::vector<std::vector<std::string_view>> coincidencias(const re2::RE2& re, std::string_view s) {
  int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<size_t>(n));
  std::vector<std::vector<std::string_view>> r;
  size_t pos = 0;
  // `pos` may equal the size, so an empty match at the very end is still found.
  while (pos <= s.size() && re.Match(s, pos, s.size(), RE2::UNANCHORED, m.data(), n)) {
    std::vector<std::string_view> grupos;
    for (const auto& g : m) grupos.emplace_back(g.data(), g.size());
    size_t fin = static_cast<size_t>(m[0].data() - s.data()) + m[0].size();
    pos = m[0].empty() ? fin + 1 : fin;  // an empty match must not repeat
    r.push_back(std::move(grupos));
  }
  return r;
}

}  // namespace lecturnia::extract
