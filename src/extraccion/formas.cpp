#include "extraccion/formas.h"

#include <algorithm>
#include <vector>

#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/diccionario.h"

namespace lecturnia::extract {

namespace {

// Each form as compared (letters only, lower case, accents folded) and as
// written in full.
struct Forma {
  std::string_view clave, escrita;
};
constexpr Forma kFormas[] = {
    {"slu", "S.L.U."},
    {"sau", "S.A.U."},
    {"sll", "S.L.L."},
    {"scoop", "S.Coop."},
    {"scp", "S.C.P."},
    {"srl", "S.R.L."},
    {"sociedadlimitada", "Sociedad Limitada"},
    {"sociedadanonima", "Sociedad Anónima"},
    {"sociedadcooperativa", "Sociedad Cooperativa"},
    {"comunidaddebienes", "Comunidad de Bienes"},
};

// Where the last `n` words of `s` begin; 0 when they are all its words.
size_t inicioUltimas(std::string_view s, size_t n) {
  std::vector<size_t> inicios;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ' ' && (i == 0 || s[i - 1] == ' ')) inicios.push_back(i);
  }
  return n >= inicios.size() ? 0 : inicios[inicios.size() - n];
}

// A form cut short at the end of `s`: its last one to three words, letters
// only, begin one or more forms without being one. A cut abbreviation must
// show a dot ("S.C"), so that a word such as "SC" or "SOC" is not taken for
// one; a spelled-out form is cut after its first word at the earliest.
std::optional<std::string> cortada(std::string_view s) {
  for (size_t n = 1; n <= 3; ++n) {
    size_t ini = inicioUltimas(s, n);
    if (ini == 0) break;
    std::string_view cola = s.substr(ini);
    std::string clave = norm(cola);
    std::erase(clave, ' ');
    constexpr size_t kPalabra = 8;  // "sociedad", "comunidad"
    if (clave.size() < 2 || (clave.size() < kPalabra && cola.find('.') == std::string_view::npos))
      continue;
    std::vector<const Forma*> empiezan;
    for (const auto& f : kFormas) {
      if (f.clave.size() > clave.size() && f.clave.starts_with(clave)) empiezan.push_back(&f);
    }
    if (empiezan.empty()) continue;
    std::string r(texto::Recortar(s.substr(0, ini)));
    if (r.empty()) return std::nullopt;
    if (empiezan.size() > 1) return std::string(texto::Recortar(s));
    std::string forma(empiezan.front()->escrita);
    bool mayusculas = texto::Mayusculas(cola) == cola;
    return r + " " + (mayusculas ? texto::Mayusculas(forma) : forma);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> hastaFormaJuridica(std::string_view s) {
  static const RE2 kSufijo(
      R"((?i)\b(?:s\.?\s?l\.?\s?u\.?|s\.?\s?a\.?\s?u\.?|s\.?\s?l\.?\s?l\.?|s\.?\s?l\.?|s\.?\s?a\.?|)"
      R"(s\.?\s?coop\.?|s\.?\s?c\.?\s?p\.?|c\.?\s?b\.?|s\.?\s?r\.?\s?l\.?|ltd\.?|llc|inc\.?|gmbh|)"
      R"(sociedad\s+(?:limitada|an[oó]nima|cooperativa)(?:\s+unipersonal)?|comunidad\s+de\s+bienes))"
      R"((?:\s|$|[,.;:]))");
  re2::StringPiece m;
  if (kSufijo.Match(s, 0, s.size(), RE2::UNANCHORED, &m, 1)) {
    return std::string(s.substr(0, static_cast<size_t>(m.data() - s.data()) + m.size()));
  }
  return cortada(texto::Recortar(s));
}

}  // namespace lecturnia::extract
