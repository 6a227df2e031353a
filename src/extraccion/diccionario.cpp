/*
 * Loads keyword dictionaries from built-in JSON, merges them in the order an OCR language string
 * asks for, and works out a document's language from its words. A language string is reduced to
 * dictionary codes, then the lists of those dictionaries are joined, so earlier codes supply
 * earlier phrases. Detection counts words that belong to one dictionary alone; those sets are
 * built once on first use and then shared. Vocabulary, document words and phrases go through the
 * same normalisation, so changing it affects both language choice and phrase matching.
 */
#include "extraccion/diccionario.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/activos.h"
#include "base/texto.h"

namespace lecturnia::extract {

namespace {

using Lista = std::vector<std::string> Diccionario::*;

// The phrase lists and their JSON keys; "meses" is read apart.
constexpr std::array<std::pair<const char*, Lista>, 17> kListas{{
    {"total", &Diccionario::Total},
    {"total_fuerte", &Diccionario::TotalFuerte},
    {"no_total", &Diccionario::NoTotal},
    {"fecha", &Diccionario::Fecha},
    {"vencimiento", &Diccionario::Vencimiento},
    {"numero", &Diccionario::Numero},
    {"iva", &Diccionario::IVA},
    {"base", &Diccionario::Base},
    {"retencion", &Diccionario::Retencion},
    {"recargo", &Diccionario::Recargo},
    {"receptor", &Diccionario::Receptor},
    {"emisor", &Diccionario::Emisor},
    {"etiqueta_nif", &Diccionario::EtiquetaNIF},
    {"titulos", &Diccionario::Titulos},
    {"no_numero", &Diccionario::NoNumero},
    {"no_numero_antes", &Diccionario::NoNumeroAntes},
    {"unidades", &Diccionario::Unidades},
}};

// Throws nlohmann's exceptions on a member of the wrong type. Missing and
// unknown keys are ignored.
std::optional<Diccionario> decodificar(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Diccionario d;
  for (const auto& [clave, lista] : kListas) {
    if (auto it = j.find(clave); it != j.end()) it->get_to(d.*lista);
  }
  if (auto it = j.find("meses"); it != j.end()) it->get_to(d.Meses);
  return d;
}

// OCR language code -> dictionary code; empty for a language without one.
std::string_view codigoDe(std::string_view pieza) {
  if (pieza == "spa" || pieza == "glg" || pieza == "cat" || pieza == "eus") return "es";
  if (pieza == "eng") return "en";
  return {};
}

// Splits at each '+' and keeps the first appearance of a code: "glg+eus+spa" gives just "es". The
// returned views point at string literals, so they stay valid after idioma is gone.
std::vector<std::string_view> codigosPara(std::string_view idioma) {
  std::vector<std::string_view> codigos;
  size_t inicio = 0;
  while (true) {
    size_t fin = idioma.find('+', inicio);
    auto c = codigoDe(idioma.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio));
    if (!c.empty() && std::find(codigos.begin(), codigos.end(), c) == codigos.end()) {
      codigos.push_back(c);
    }
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  if (codigos.empty()) codigos = {"es", "en"};
  return codigos;
}

// Lists lower-case forms only, so the caller must lower the character first.
char32_t plegarAcento(char32_t c) {
  switch (c) {
    case U'á':
    case U'à':
    case U'ä':
    case U'â':
      return U'a';
    case U'é':
    case U'è':
    case U'ë':
    case U'ê':
      return U'e';
    case U'í':
    case U'ì':
    case U'ï':
    case U'î':
      return U'i';
    case U'ó':
    case U'ò':
    case U'ö':
    case U'ô':
      return U'o';
    case U'ú':
    case U'ù':
    case U'ü':
    case U'û':
      return U'u';
    case U'ñ':
      return U'n';
    case U'ç':
      return U'c';
    default:
      return c;
  }
}

}  // namespace

Diccionario Diccionario::ParaRegimen(const Regimen& r) const {
  Diccionario d = *this;
  // Assigned outright, so a copy with the rules off can be turned on again. The comparison is
  // exact: "ES" turns them off.
  d.ReglasTipo = r.empty() || r == "es";
  return d;
}

std::optional<Diccionario> cargarIdioma(std::string_view codigo) {
  auto datos = activos::Buscar("idiomas/" + std::string(codigo) + ".json");
  if (!datos) return std::nullopt;
  // Covers both malformed JSON and a member of the wrong type, so one bad list discards the whole
  // dictionary.
  try {
    return decodificar(nlohmann::json::parse(*datos));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace {

Diccionario combinar(const std::vector<std::string_view>& codigos) {
  Diccionario r;
  for (auto codigo : codigos) {
    auto d = cargarIdioma(codigo);
    if (!d) continue;
    for (const auto& [clave, lista] : kListas) {
      const auto& desde = (*d).*lista;
      (r.*lista).insert((r.*lista).end(), desde.begin(), desde.end());
    }
    // Phrases may repeat after a merge, but a month name has one number: the later code overwrites
    // the earlier.
    for (const auto& [mes, n] : d->Meses) r.Meses[mes] = n;
  }
  return r;
}

// Every word of a dictionary's phrases and month names, normalised.
std::set<std::string> vocabulario(const Diccionario& d) {
  std::set<std::string> v;
  auto anadir = [&](const std::string& frase) {
    std::string n = norm(frase);
    size_t ini = 0;
    while (ini < n.size()) {
      // Without the min, the npos found at the last word would make ini wrap to zero and the loop
      // never end.
      size_t fin = std::min(n.find(' ', ini), n.size());
      // The length is in bytes: "de" is dropped, while "nº" takes three bytes in UTF-8 and stays.
      if (fin - ini >= 3) v.insert(n.substr(ini, fin - ini));
      ini = fin + 1;
    }
  };
  // Title words travel between languages ("INVOICE" on a Spanish page).
  for (const auto& [clave, lista] : kListas) {
    if (lista == &Diccionario::Titulos) continue;
    for (const auto& f : d.*lista) anadir(f);
  }
  for (const auto& [mes, n] : d.Meses) anadir(mes);
  return v;
}

// The dictionary codes with their words that no other dictionary has.
const std::vector<std::pair<std::string_view, std::set<std::string>>>& propios() {
  static const auto r = [] {
    std::vector<std::pair<std::string_view, std::set<std::string>>> vs;
    for (std::string_view c : {"es", "en"}) {
      if (auto d = cargarIdioma(c)) vs.emplace_back(c, vocabulario(*d));
    }
    std::vector<std::pair<std::string_view, std::set<std::string>>> solos;
    for (const auto& [c, v] : vs) {
      std::set<std::string> s;
      for (const auto& w : v) {
        // Skips the word's own dictionary, where it would always be found, leaving each set empty.
        bool comun = std::any_of(vs.begin(), vs.end(), [&](const auto& o) {
          return o.first != c && o.second.contains(w);
        });
        if (!comun) s.insert(w);
      }
      solos.emplace_back(c, std::move(s));
    }
    return solos;
  }();
  return r;
}

}  // namespace

Diccionario DiccionarioPara(std::string_view idioma) { return combinar(codigosPara(idioma)); }

std::string_view IdiomaDeTexto(std::span<const std::string> palabras) {
  std::vector<int> cuenta(propios().size(), 0);
  for (const auto& p : palabras) {
    // Looked up as a whole: "INV-1" becomes "inv 1", which has a blank and cannot equal a stored
    // single word.
    std::string n = norm(p);
    for (size_t i = 0; i < propios().size(); ++i) cuenta[i] += propios()[i].second.contains(n);
  }
  size_t mejor = 0;
  for (size_t i = 1; i < cuenta.size(); ++i) {
    if (cuenta[i] > cuenta[mejor]) mejor = i;
  }
  // A few shared loan words ("total", "email") must not swing the choice.
  for (size_t i = 0; i < cuenta.size(); ++i) {
    // The winner needs twice the other count plus three: 5 against 1 passes, 4 against 1 does not,
    // and a tie fails.
    if (i != mejor && cuenta[mejor] < 2 * cuenta[i] + 3) return {};
  }
  // Matters when fewer than two dictionaries loaded, since the loop above then compares nothing.
  // The empty test comes first because cuenta[0] would not exist.
  if (cuenta.empty() || cuenta[mejor] < 3) return {};
  return propios()[mejor].first;
}

Diccionario DiccionarioDocumento(std::string_view idioma, std::span<const std::string> palabras) {
  auto codigos = codigosPara(idioma);
  std::string_view propio = IdiomaDeTexto(palabras);
  // A language already requested keeps its place: English words with "spa+eng" still give Spanish
  // phrases first.
  if (propio.empty() || std::find(codigos.begin(), codigos.end(), propio) != codigos.end()) {
    return combinar(codigos);
  }
  codigos.insert(codigos.begin(), propio);
  return combinar(codigos);
}

std::string norm(std::string_view s) {
  std::string r;
  bool blanco = false;  // a blank is pending before the next kept character
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = plegarAcento(texto::Minuscula(texto::Siguiente(s, pos)));
    if (!texto::EsLetra(c) && !texto::EsDigito(c)) {
      blanco = true;
      continue;
    }
    // A blank is written just ahead of a kept character and never at the start, so runs collapse
    // and neither end has one: "I.V.A. (21%)" gives "i v a 21".
    if (blanco && !r.empty()) r += ' ';
    blanco = false;
    texto::Codificar(c, r);
  }
  return r;
}

bool contieneFrase(std::string_view texto, const std::vector<std::string>& frases) {
  // The padding lets a phrase match at either end and forces whole words: " base " is not in "
  // bases imponibles ".
  std::string t = " " + std::string(texto) + " ";
  for (const auto& f : frases) {
    std::string n = norm(f);
    // An empty phrase would search for two blanks, which the padding of an empty texto supplies.
    if (!n.empty() && t.find(" " + n + " ") != std::string::npos) return true;
  }
  return false;
}

int levenshtein(std::string_view a, std::string_view b) {
  std::u32string x = texto::Decodificar(a), y = texto::Decodificar(b);
  std::vector<int> prev(y.size() + 1), cur(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      int sust = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sust});
    }
    // The finished row is now in prev, which also holds the answer when a is empty and the loop
    // never runs.
    std::swap(prev, cur);
  }
  return prev[y.size()];
}

}  // namespace lecturnia::extract
