#include "extraccion/campos.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "base/texto.h"
#include "extraccion/filas.h"

namespace lecturnia::extract {

namespace {

using motor::Word;
using Paginas = std::span<const std::vector<Word>>;

std::vector<std::string> partirEnBlancos(std::string_view s) {
  std::vector<std::string> r;
  std::string actual;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t antes = pos;
    if (texto::EsEspacio(texto::Siguiente(s, pos))) {
      if (!actual.empty()) r.push_back(std::move(actual));
      actual.clear();
    } else {
      actual.append(s.substr(antes, pos - antes));
    }
  }
  if (!actual.empty()) r.push_back(std::move(actual));
  return r;
}

// A match and its edit distance; `primera` < 0 when nothing was compared.
struct Candidato {
  int primera = -1;
  int distancia = std::numeric_limits<int>::max();
};

Candidato mejorPalabra(std::span<const Word> ws, const std::string& palabra) {
  Candidato c;
  for (size_t i = 0; i < ws.size(); ++i) {
    int d = levenshtein(palabra, texto::Minusculas(ws[i].Text));
    if (d < c.distancia) c = {static_cast<int>(i), d};
  }
  return c;
}

// Whether the `n` words from `c` are consecutive words of one line.
bool mismaLinea(std::span<const Word> ws, size_t c, size_t n) {
  for (size_t k = 1; k < n; ++k) {
    const Word &w = ws[c + k], &a = ws[c];
    if (w.Block != a.Block || w.Par != a.Par || w.Line != a.Line) return false;
    if (w.Num != ws[c + k - 1].Num + 1) return false;
  }
  return true;
}

Candidato mejorVentana(std::span<const Word> ws, const std::string& objetivo, size_t n) {
  Candidato c;
  for (size_t i = 0; i + n <= ws.size(); ++i) {
    if (!mismaLinea(ws, i, n)) continue;
    int d = levenshtein(objetivo, texto::Minusculas(juntarTexto(ws.subspan(i, n))));
    if (d < c.distancia) c = {static_cast<int>(i), d};
  }
  return c;
}

// Where a keyword form is found over the pages, in page order.
struct Ubicacion {
  size_t pagina;
  Hallazgo h;
};

std::optional<Ubicacion> buscarForma(Paginas paginas, std::string_view forma) {
  auto tokens = partirEnBlancos(forma);
  if (tokens.empty()) return std::nullopt;
  std::string objetivo;
  for (const auto& t : tokens) objetivo += (objetivo.empty() ? "" : " ") + texto::Minusculas(t);
  size_t n = tokens.size();
  // Several tokens tolerate one edit per six bytes, at least two.
  int permitida = n == 1 ? 2 : std::max<int>(2, static_cast<int>(objetivo.size()) / 6);
  std::optional<Ubicacion> mejor;
  int distancia = std::numeric_limits<int>::max();
  for (size_t p = 0; p < paginas.size(); ++p) {
    Candidato c =
        n == 1 ? mejorPalabra(paginas[p], objetivo) : mejorVentana(paginas[p], objetivo, n);
    if (c.primera < 0 || c.distancia >= distancia) continue;
    distancia = c.distancia;
    mejor = Ubicacion{p, {c.primera, c.primera + static_cast<int>(n) - 1}};
  }
  if (distancia > permitida) return std::nullopt;
  return mejor;
}

Resultado vacio() { return {.Valor = "", .Confianza = 0, .Dudoso = true}; }

Resultado valorDe(const std::vector<Word>& palabras, const Campo& c) {
  std::string crudo = juntarTexto(palabras);
  std::string valor(texto::Recortar(crudo));
  if (const RE2* p = patronDe(c.Tipo)) {
    std::string m = aplicarRegex(*p, crudo);
    if (!m.empty()) valor = m;
  }
  if (c.Tipo == TipoMonto) valor = normalizarMonto(valor);
  double conf = confMedia(palabras);
  return {.Valor = valor, .Confianza = conf, .Dudoso = conf < kConfianzaMinima};
}

bool esDigitoASCII(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Resultado ExtraerCampoDocumento(Paginas paginas, const Campo& c) {
  for (const auto& forma : sinonimos(c)) {
    auto u = buscarForma(paginas, forma);
    if (!u) continue;
    std::span<const Word> ws = paginas[u->pagina];
    const Word& ancla = ws[u->h.ultima];
    auto palabras = restoDeLaLinea(ws, ancla);
    if (palabras.empty()) palabras = lineaSiguiente(ws, ancla);
    if (palabras.empty()) return vacio();
    return valorDe(palabras, c);
  }
  return vacio();
}

Resultado ExtraerCampo(std::span<const Word> ws, const Campo& c) {
  std::vector<Word> pagina(ws.begin(), ws.end());
  return ExtraerCampoDocumento(std::span(&pagina, 1), c);
}

std::vector<std::string> sinonimos(const Campo& c) {
  std::vector<std::string> r;
  std::string_view s = c.PalabraClave;
  while (true) {
    size_t coma = s.find(',');
    auto pieza = texto::Recortar(s.substr(0, coma));
    if (!pieza.empty()) r.emplace_back(pieza);
    if (coma == std::string_view::npos) break;
    s.remove_prefix(coma + 1);
  }
  return r;
}

std::optional<Hallazgo> localizarFrase(std::span<const Word> ws, std::string_view forma) {
  std::vector<Word> pagina(ws.begin(), ws.end());
  auto u = buscarForma(std::span(&pagina, 1), forma);
  if (!u) return std::nullopt;
  return u->h;
}

int localizarPalabraClave(std::span<const Word> ws, std::string_view palabra) {
  Candidato c = mejorPalabra(ws, texto::Minusculas(palabra));
  return c.primera >= 0 && c.distancia <= 2 ? c.primera : -1;
}

std::vector<Word> restoDeLaLinea(std::span<const Word> ws, const Word& ancla) {
  std::vector<Word> linea;
  for (const auto& w : ws) {
    if (w.Block == ancla.Block && w.Par == ancla.Par && w.Line == ancla.Line && w.Num > ancla.Num) {
      linea.push_back(w);
    }
  }
  std::stable_sort(linea.begin(), linea.end(),
                   [](const Word& a, const Word& b) { return a.Num < b.Num; });
  auto alto = [](const Word& w) { return w.Height > 0 ? w.Height : 1; };
  for (size_t i = 1; i < linea.size(); ++i) {
    const Word &w = linea[i], &a = linea[i - 1];
    // A wide gap starts another column: its words are not this value.
    if (w.Left - (a.Left + a.Width) > 3 * std::max(alto(w), alto(a))) {
      linea.resize(i);
      break;
    }
  }
  return linea;
}

std::vector<Word> lineaSiguiente(std::span<const Word> ws, const Word& ancla) {
  std::vector<Word> linea;
  for (const auto& w : ws) {
    if (w.Block == ancla.Block && w.Par == ancla.Par && w.Line == ancla.Line + 1) {
      linea.push_back(w);
    }
  }
  std::stable_sort(linea.begin(), linea.end(),
                   [](const Word& a, const Word& b) { return a.Num < b.Num; });
  return linea;
}

const RE2* patronDe(std::string_view tipo) {
  static const auto* const kPatrones = [] {
    auto* m = new std::map<std::string, std::unique_ptr<RE2>, std::less<>>;
    const std::pair<const char*, const char*> fuentes[] = {
        {TipoFecha, R"(\d{1,2}[/\-.]\d{1,2}[/\-.]\d{2,4})"},
        {TipoMonto, R"([$€]?\s?\d{1,3}(?:[.,/ ]\d{3})*(?:[.,]\d{2})?)"},
        {TipoEmail, R"([\w.+-]+@[\w-]+\.[\w.-]+)"},
        {TipoTelefono, R"([\d+()\- ]{7,})"},
        {TipoISBN, R"(\b(?:97[89][-\s]?)?\d{1,5}[-\s]?\d{1,7}[-\s]?\d{1,7}[-\s]?[\dXx]\b)"},
        {TipoDNI, R"(\b(?:[0-9]{8}|[XYZxyz][0-9]{7})[A-Za-z]\b)"},
        {TipoNumeroFactura, R"([A-Za-z0-9]+(?:[-/][A-Za-z0-9]+)*)"},
        {TipoEdad, R"(\b\d{1,3}\b)"},
    };
    for (const auto& [tipo, fuente] : fuentes) m->emplace(tipo, std::make_unique<RE2>(fuente));
    return m;
  }();
  auto it = kPatrones->find(tipo);
  return it == kPatrones->end() ? nullptr : it->second.get();
}

std::string aplicarRegex(const RE2& patron, std::string_view texto) {
  std::optional<std::string_view> primera, conDigito;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= texto.size() && patron.Match(texto, pos, texto.size(), RE2::UNANCHORED, &m, 1)) {
    std::string_view v(m.data(), m.size());
    if (!primera) primera = v;
    if (std::any_of(v.begin(), v.end(), esDigitoASCII)) {
      conDigito = v;
      break;
    }
    size_t fin = static_cast<size_t>(m.data() - texto.data()) + m.size();
    pos = m.empty() ? fin + 1 : fin;  // an empty match must not stall the walk
  }
  auto elegida = conDigito ? conDigito : primera;
  return elegida ? std::string(texto::Recortar(*elegida)) : std::string();
}

std::string normalizarMonto(std::string_view monto) {
  std::string prefijo;
  std::string_view resto = monto;
  for (std::string_view signo : {"$", "€"}) {
    if (resto.starts_with(signo)) {
      prefijo = signo;
      resto = texto::Recortar(resto.substr(signo.size()));
      break;
    }
  }
  std::vector<std::string_view> piezas;
  size_t inicio = 0;
  while (inicio <= resto.size()) {
    size_t fin = std::min(resto.find_first_of("., /", inicio), resto.size());
    if (fin > inicio) piezas.push_back(resto.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  if (piezas.size() < 2) return std::string(monto);
  bool centimos = piezas.back().size() == 2;
  std::string r = prefijo;
  for (size_t i = 0; i < piezas.size(); ++i) {
    if (i > 0) r += (centimos && i + 1 == piezas.size()) ? "," : ".";
    r += piezas[i];
  }
  return r;
}

}  // namespace lecturnia::extract
