#include "extraccion/emisor.h"

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/fiscal.h"

namespace lecturnia::extract {

namespace {

// An identifier candidate.
struct cand {
  std::string nif;
  size_t fila = 0;
  size_t palabra = 0;
  int puntos = 0;
  bool dudoso = false;  // repaired
  double conf = 0;
};

// Candidates at or below this score sit in the customer's block.
constexpr int kDescarte = -50;

bool esAlnumASCII(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view recortar(std::string_view s, std::string_view cars) {
  size_t a = s.find_first_not_of(cars);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(cars) - a + 1);
}

std::vector<std::string> palabrasDe(std::string_view s) {
  std::vector<std::string> r;
  std::string actual;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t ini = pos;
    char32_t c = texto::Siguiente(s, pos);
    if (!texto::EsEspacio(c)) {
      actual.append(s.substr(ini, pos - ini));
    } else if (!actual.empty()) {
      r.push_back(std::move(actual));
      actual.clear();
    }
  }
  if (!actual.empty()) r.push_back(std::move(actual));
  return r;
}

// Whether row i or one of the two close rows above it opens the customer's block.
bool enBloqueCliente(const std::vector<fila>& filas, size_t i, const Diccionario& d) {
  if (contieneFrase(filas[i].norm, d.Receptor)) return true;
  int h = std::max(filas[i].h, 1);
  for (size_t k = 1; k <= 2 && k <= i; ++k) {
    if (filas[i].y - filas[i - k].y > 4 * static_cast<int>(k) * h) break;
    if (contieneFrase(filas[i - k].norm, d.Receptor)) return true;
  }
  return false;
}

// The identifier a word holds, and whether it had to be repaired.
std::optional<std::pair<std::string, bool>> leerNIF(std::string_view texto) {
  std::string_view t = recortar(texto, ":;,.()");
  auto v = fiscal::ValidarNIF(t);
  if (v.Valido) return std::pair{v.Limpio, false};
  if (!parecidoNIF(t)) return std::nullopt;
  if (auto r = fiscal::ReparaNIF(t)) return std::pair{*r, true};
  return std::nullopt;
}

void candidatosFila(const std::vector<fila>& filas, size_t i, double extension, const Diccionario& d,
                    std::vector<cand>& cs) {
  const fila& f = filas[i];
  std::span<const motor::Word> ws = f.palabras;
  int puntosFila = enBloqueCliente(filas, i, d) ? -100
                   : contieneFrase(f.norm, d.Emisor) ? 20
                                                     : 0;
  // Identifiers near the top or bottom margin are more often the issuer's.
  double rel = f.y / extension;
  if (f.y < kYGirada && (rel < 0.2 || rel > 0.85)) puntosFila += 5;
  for (size_t j = 0; j < ws.size(); ++j) {
    if (!contieneFrase(norm(textoDe(ws.first(j))), d.EtiquetaNIF)) continue;
    auto nif = leerNIF(ws[j].Text);
    if (!nif) continue;
    int puntos = puntosFila - (nif->second ? 3 : 0);
    cs.push_back({nif->first, i, j, puntos, nif->second, ws[j].Conf});
  }
}

}  // namespace

Emisor ExtraerEmisor(std::span<const motor::Word> ws, const Diccionario& d) {
  auto filas = agruparFilas(ws);
  double extension = filas.empty() || filas.back().y <= 0 ? 1 : filas.back().y;
  auto giradas = filasGiradas(ws);
  filas.insert(filas.end(), giradas.begin(), giradas.end());
  std::vector<cand> cs;
  for (size_t i = 0; i < filas.size(); ++i) candidatosFila(filas, i, extension, d, cs);
  const cand* mejor = nullptr;
  for (const auto& c : cs) {
    if (c.puntos > kDescarte && (!mejor || c.puntos > mejor->puntos)) mejor = &c;
  }
  if (!mejor) return {};
  Emisor e;
  e.NIF = {mejor->nif, mejor->conf, mejor->dudoso || mejor->conf < kConfianzaMinima};
  e.Nombre = nombreEmisor(filas, static_cast<int>(mejor->fila), static_cast<int>(mejor->palabra), d);
  return e;
}

bool parecidoNIF(std::string_view s) {
  return s.size() == 9 && std::all_of(s.begin(), s.end(), esAlnumASCII) &&
         std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) >= 6;
}

Resultado nombreEmisor(const std::vector<fila>& filas, int f, int palabra, const Diccionario& d) {
  if (f < 0 || static_cast<size_t>(f) >= filas.size()) return {};
  const fila& r = filas[static_cast<size_t>(f)];
  size_t j = std::min(static_cast<size_t>(std::max(palabra, 0)), r.palabras.size());
  std::string nombre = recortaNombre(textoDe(std::span(r.palabras).first(j)), d);
  if (!nombre.empty()) return {nombre, r.confMedia(), r.confMedia() < kConfianzaMinima};
  // A name on a row above is a guess: always reviewed.
  for (int k = f - 1; k >= 0 && k >= f - 3; --k) {
    const fila& arriba = filas[static_cast<size_t>(k)];
    nombre = recortaNombre(arriba.texto, d);
    if (!nombre.empty()) return {nombre, arriba.confMedia(), true};
  }
  return {};
}

std::string recortaNombre(std::string_view s, const Diccionario& d) {
  static const RE2 kSufijo(
      R"((?i)\b(?:s\.?\s?l\.?\s?u\.?|s\.?\s?a\.?\s?u\.?|s\.?\s?l\.?\s?l\.?|s\.?\s?l\.?|s\.?\s?a\.?|)"
      R"(s\.?\s?coop\.?|s\.?\s?c\.?\s?p\.?|c\.?\s?b\.?|s\.?\s?r\.?\s?l\.?|ltd\.?|llc|inc\.?|gmbh))"
      R"((?:\s|$|[,.;:]))");
  re2::StringPiece m;
  if (!kSufijo.Match(s, 0, s.size(), RE2::UNANCHORED, &m, 1)) return {};
  size_t fin = static_cast<size_t>(m.data() - s.data()) + m.size();
  std::string_view t = texto::Recortar(s.substr(0, fin));
  t = t.substr(0, t.find_last_not_of(" ,;:") + 1);
  // A label such as "Razón social:" in front of the name.
  if (size_t p = t.rfind(':'); p != std::string_view::npos && p + 3 < t.size()) {
    t = texto::Recortar(t.substr(p + 1));
  }
  std::string nombre = quitarTitulo(t, d.Titulos);
  return nombre.size() > 3 ? nombre : std::string();
}

std::string quitarTitulo(std::string_view s, const std::vector<std::string>& titulos) {
  auto ps = palabrasDe(s);
  size_t i = 0;
  for (; ps.size() - i > 1; ++i) {
    std::string n = norm(ps[i]);
    bool sinLetra = std::none_of(n.begin(), n.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!n.empty() && !(n.size() < 3 && sinLetra) && !contieneFrase(n, titulos)) break;
  }
  std::string r;
  for (; i < ps.size(); ++i) {
    if (!r.empty()) r += ' ';
    r += ps[i];
  }
  return r;
}

}  // namespace lecturnia::extract
