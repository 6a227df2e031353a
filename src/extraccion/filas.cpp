#include "extraccion/filas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/diccionario.h"

namespace lecturnia::extract {

namespace {

using motor::Word;

bool enBlanco(const Word& w) { return texto::Recortar(w.Text).empty(); }

int centro(const Word& w) { return w.Top + w.Height / 2; }

// Below this slope (about a fifth of a degree) a page counts as straight.
constexpr double kPendienteMinima = 0.003;

// The slope (dy/dx) of the page's text: the median over the OCR lines long
// enough to show one; 0 when fewer than three do or it is negligible.
double pendienteTexto(const std::vector<Word>& ws) {
  std::map<std::tuple<int, int, int>, std::pair<const Word*, const Word*>> lineas;
  for (const auto& w : ws) {
    auto [it, nueva] = lineas.try_emplace({w.Block, w.Par, w.Line}, &w, &w);
    if (nueva) continue;
    if (w.Left < it->second.first->Left) it->second.first = &w;
    if (w.Left > it->second.second->Left) it->second.second = &w;
  }
  std::vector<double> ps;
  for (const auto& [clave, extremos] : lineas) {
    const Word& a = *extremos.first;
    const Word& b = *extremos.second;
    double dx = (b.Left + b.Width / 2.0) - (a.Left + a.Width / 2.0);
    double dy = (b.Top + b.Height / 2.0) - (a.Top + a.Height / 2.0);
    // Short lines say little; a steep one is two lines that share a number.
    if (dx < 8.0 * std::max({a.Height, b.Height, 1}) || std::abs(dy) > 0.1 * dx) continue;
    ps.push_back(dy / dx);
  }
  if (ps.size() < 3) return 0;
  std::nth_element(ps.begin(), ps.begin() + static_cast<long>(ps.size() / 2), ps.end());
  double p = ps[ps.size() / 2];
  return std::abs(p) < kPendienteMinima ? 0 : p;
}

void completar(fila& f) {
  f.texto = juntarTexto(f.palabras);
  f.norm = extract::norm(f.texto);
}

// A year split by OCR: the date's third piece and the next word make 4 digits.
bool anioCompleto(const std::string& fecha, const std::string& siguiente) {
  size_t corte = fecha.find_last_of("/-.");
  return fecha.size() - (corte + 1) + siguiente.size() == 4;
}

// Whether `a` and the following `b` are two halves of one date.
bool mitadesDeFecha(const Word& a, const Word& b) {
  static const RE2 kDigito(R"(\d)");
  static const RE2 kRestoFecha(R"(\d[/\-.]\d{1,2}[/\-.]\d{2,4})");
  static const RE2 kFechaCorta(R"(\d{1,2}[/\-.]\d{1,2}[/\-.]\d{1,3})");
  static const RE2 kCifras(R"(\d{1,3})");
  int hueco = b.Left - (a.Left + a.Width);
  if (hueco > 0.6 * std::max(a.Height, 1)) return false;
  if (RE2::FullMatch(a.Text, kDigito) && RE2::FullMatch(b.Text, kRestoFecha)) return true;
  return RE2::FullMatch(a.Text, kFechaCorta) && RE2::FullMatch(b.Text, kCifras) &&
         anioCompleto(a.Text, b.Text);
}

}  // namespace

double confMedia(std::span<const Word> ws) {
  if (ws.empty()) return 0;
  double suma = 0;
  for (const auto& w : ws) suma += w.Conf;
  return suma / static_cast<double>(ws.size());
}

double fila::confMedia() const { return extract::confMedia(palabras); }

std::vector<fila> agruparFilas(std::span<const Word> ws) {
  std::vector<Word> orden;
  for (const auto& w : ws) {
    if (w.Rot == 0 && !enBlanco(w)) orden.push_back(w);
  }
  // On a page scanned a few degrees askew, a row's words climb or fall
  // across the page: their centres are taken back along the text's slope to
  // the left edge, so that one row keeps one height.
  double pendiente = pendienteTexto(orden);
  auto alto = [pendiente](const Word& w) {
    return centro(w) - static_cast<int>(std::lround(pendiente * (w.Left + w.Width / 2.0)));
  };
  std::stable_sort(orden.begin(), orden.end(),
                   [&](const Word& a, const Word& b) { return alto(a) < alto(b); });
  std::vector<fila> filas;
  for (const auto& w : orden) {
    int c = alto(w);
    if (!filas.empty()) {
      fila& f = filas.back();
      if (0.5 * std::max(f.h, w.Height) >= std::abs(c - f.y)) {
        int n = static_cast<int>(f.palabras.size());
        f.y = (c + n * f.y) / (n + 1);
        f.h = (n * f.h + w.Height) / (n + 1);
        f.palabras.push_back(w);
        continue;
      }
    }
    filas.push_back(fila{.palabras = {w}, .y = c, .h = w.Height});
  }
  for (auto& f : filas) {
    std::stable_sort(f.palabras.begin(), f.palabras.end(),
                     [](const Word& a, const Word& b) { return a.Left < b.Left; });
    completar(f);
  }
  return filas;
}

std::vector<fila> filasGiradas(std::span<const Word> ws) {
  std::vector<std::pair<int, int>> claves;  // (Rot, Line) in order of first sight
  std::vector<std::vector<Word>> grupos;
  for (const auto& w : ws) {
    if (w.Rot == 0 || enBlanco(w)) continue;
    std::pair<int, int> k{w.Rot, w.Line};
    auto it = std::find(claves.begin(), claves.end(), k);
    if (it == claves.end()) {
      claves.push_back(k);
      grupos.emplace_back();
      it = claves.end() - 1;
    }
    grupos[it - claves.begin()].push_back(w);
  }
  std::vector<fila> filas;
  for (size_t k = 0; k < grupos.size(); ++k) {
    auto& g = grupos[k];
    std::stable_sort(g.begin(), g.end(),
                     [](const Word& a, const Word& b) { return a.Num < b.Num; });
    fila f{.y = kYGirada + 100 * static_cast<int>(k), .h = 20};
    for (size_t i = 0; i < g.size(); ++i) {
      Word w = g[i];
      w.Left = 70 * static_cast<int>(i);
      w.Top = f.y;
      w.Width = 60;
      w.Height = 20;
      f.palabras.push_back(std::move(w));
    }
    completar(f);
    filas.push_back(std::move(f));
  }
  return filas;
}

namespace {

// Every word of the label lists, normalised.
std::set<std::string> palabrasRotulo(const Diccionario& d) {
  std::set<std::string> v;
  for (const auto* lista :
       {&d.Total, &d.TotalFuerte, &d.NoTotal, &d.Fecha, &d.Vencimiento, &d.Numero, &d.IVA, &d.Base,
        &d.Retencion, &d.Recargo, &d.Receptor, &d.Emisor}) {
    for (const auto& frase : *lista) {
      for (auto& t : tokensFrase(frase)) v.insert(std::move(t));
    }
  }
  return v;
}

// Whether `a` and `b` differ in exactly one character: one replaced, or, in
// words of seven letters or more, one lost or added ("vencimient").
bool unaLetra(const std::string& a, const std::string& b) {
  if (a.size() == b.size()) {
    int distintas = 0;
    for (size_t i = 0; i < a.size() && distintas < 2; ++i) distintas += a[i] != b[i];
    return distintas == 1;
  }
  const std::string& corta = a.size() < b.size() ? a : b;
  const std::string& larga = a.size() < b.size() ? b : a;
  if (larga.size() != corta.size() + 1 || corta.size() < 6) return false;
  size_t i = 0;
  while (i < corta.size() && corta[i] == larga[i]) ++i;
  return corta.compare(i, std::string::npos, larga, i + 1, std::string::npos) == 0;
}

// The label word an OCR token stands for; the token itself when none.
std::string rotuloLeido(const std::string& t, const std::set<std::string>& v) {
  bool letra = std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!letra || v.contains(t)) return t;
  std::string letras = t;
  for (char& c : letras) {
    if (c == '0') c = 'o';
    if (c == '1') c = 'l';
    if (c == '5') c = 's';
    if (c == '8') c = 'b';
  }
  if (v.contains(letras)) return letras;
  std::string conI = letras;
  std::replace(conI.begin(), conI.end(), 'l', 'i');
  if (v.contains(conI)) return conI;
  if (letras.size() < 5) return t;
  std::vector<std::string> hallados;
  for (const auto& w : v) {
    if (unaLetra(letras, w)) hallados.push_back(w);
  }
  if (hallados.size() == 1) return hallados.front();
  // Between two, a word cut at its end ("vencimient") is the likelier reading.
  std::vector<std::string> cortados;
  for (const auto& w : hallados) {
    if (w.size() == letras.size() + 1 && w.starts_with(letras)) cortados.push_back(w);
  }
  return cortados.size() == 1 ? cortados.front() : t;
}

}  // namespace

namespace {

bool corta(const Word& w) { return !w.Text.empty() && texto::Decodificar(w.Text).size() <= 2; }

// Whether `b` follows `a` closely on the same line.
bool pegada(const Word& a, const Word& b) {
  int h = std::max({a.Height, b.Height, 1});
  int hueco = b.Left - (a.Left + a.Width);
  return a.Rot == b.Rot && std::abs((a.Top + a.Height / 2) - (b.Top + b.Height / 2)) <= h / 2 &&
         hueco >= 0 && hueco <= 0.6 * h;
}

// One word made of `ws`: texts joined, box joined, mean confidence.
Word unida(std::span<const Word> ws) {
  Word w = ws.front();
  w.Text.clear();
  int der = 0, abajo = 0;
  for (const auto& x : ws) {
    w.Text += x.Text;
    w.Top = std::min(w.Top, x.Top);
    der = std::max(der, x.Left + x.Width);
    abajo = std::max(abajo, x.Top + x.Height);
  }
  w.Width = der - w.Left;
  w.Height = abajo - w.Top;
  w.Conf = confMedia(ws);
  return w;
}

}  // namespace

namespace {

// Where a letter-spaced run breaks between words: a gap wider than the run's
// usual gap between letters by a quarter of the letters' height ("D i s t r i b
// u c i o n e s   M o n t e y r a" is two words, though every gap is narrow).
std::vector<size_t> cortesDePalabra(std::span<const Word> run) {
  std::vector<int> huecos;
  int h = 1;
  for (size_t k = 0; k < run.size(); ++k) {
    h = std::max(h, run[k].Height);
    if (k > 0) huecos.push_back(run[k].Left - (run[k - 1].Left + run[k - 1].Width));
  }
  std::vector<int> orden = huecos;
  std::nth_element(orden.begin(), orden.begin() + static_cast<std::ptrdiff_t>(orden.size() / 2),
                   orden.end());
  double umbral = orden[orden.size() / 2] + h / 4.0;
  std::vector<size_t> cortes;
  for (size_t k = 0; k < huecos.size(); ++k) {
    if (huecos[k] > umbral) cortes.push_back(k + 1);
  }
  cortes.push_back(run.size());
  return cortes;
}

}  // namespace

std::vector<Word> juntarEspaciadas(std::span<const Word> ws) {
  std::vector<Word> r;
  for (size_t i = 0; i < ws.size();) {
    size_t fin = i + 1, sueltas = texto::Decodificar(ws[i].Text).size() == 1;
    while (corta(ws[i]) && fin < ws.size() && corta(ws[fin]) && pegada(ws[fin - 1], ws[fin])) {
      sueltas += texto::Decodificar(ws[fin].Text).size() == 1;
      ++fin;
    }
    // Three single characters at least: "a 2 de julio" is words, not a run.
    if (fin - i >= 3 && sueltas >= 3 && 2 * sueltas >= fin - i) {
      auto run = ws.subspan(i, fin - i);
      size_t desde = 0;
      for (size_t corte : cortesDePalabra(run)) {
        r.push_back(unida(run.subspan(desde, corte - desde)));
        desde = corte;
      }
    } else {
      r.insert(r.end(), ws.begin() + static_cast<std::ptrdiff_t>(i),
               ws.begin() + static_cast<std::ptrdiff_t>(fin));
    }
    i = fin;
  }
  return r;
}

void corregirRotulos(std::vector<fila>& filas, const Diccionario& d) {
  auto v = palabrasRotulo(d);
  for (auto& f : filas) {
    std::string n;
    for (const auto& t : tokensFrase(f.norm)) n += (n.empty() ? "" : " ") + rotuloLeido(t, v);
    f.norm = std::move(n);
  }
}

std::string juntarTexto(std::span<const Word> ws) {
  std::string r;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i > 0) r += ' ';
    r += ws[i].Text;
  }
  return r;
}

std::string unirFragmentos(std::span<const Word> ws) {
  std::string r;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i > 0 && !mitadesDeFecha(ws[i - 1], ws[i])) r += ' ';
    r += ws[i].Text;
  }
  return r;
}

std::vector<std::string> tokensFrase(std::string_view frase) {
  std::vector<std::string> tokens;
  std::string n = norm(frase);
  size_t inicio = 0;
  while (inicio < n.size()) {
    size_t fin = std::min(n.find(' ', inicio), n.size());
    tokens.push_back(n.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return tokens;
}

int finDeFrase(std::span<const Word> ws, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return -1;
  std::vector<std::pair<std::string, int>> fila;  // token and its word's index
  for (size_t i = 0; i < ws.size(); ++i) {
    for (auto& t : tokensFrase(ws[i].Text)) fila.emplace_back(std::move(t), static_cast<int>(i));
  }
  for (size_t p = 0; p + tokens.size() <= fila.size(); ++p) {
    size_t k = 0;
    while (k < tokens.size() && fila[p + k].first == tokens[k]) ++k;
    if (k == tokens.size()) return fila[p + k - 1].second;
  }
  return -1;
}

std::vector<std::pair<std::string, size_t>> tokensLeidos(const fila& f) {
  std::vector<std::pair<std::string, size_t>> ts;
  for (size_t i = 0; i < f.palabras.size(); ++i) {
    for (auto& t : tokensFrase(f.palabras[i].Text)) ts.emplace_back(std::move(t), i);
  }
  if (auto leidos = tokensFrase(f.norm); leidos.size() == ts.size()) {
    for (size_t k = 0; k < ts.size(); ++k) ts[k].first = std::move(leidos[k]);
  }
  return ts;
}

int posFrase(const fila& f, const std::vector<std::string>& frases) {
  auto ts = tokensLeidos(f);
  int mejor = -1;
  for (const auto& frase : frases) {
    auto tokens = tokensFrase(frase);
    for (size_t p = 0; !tokens.empty() && p + tokens.size() <= ts.size(); ++p) {
      size_t k = 0;
      while (k < tokens.size() && ts[p + k].first == tokens[k]) ++k;
      if (k < tokens.size()) continue;
      int inicio = static_cast<int>(ts[p].second);
      if (mejor < 0 || inicio < mejor) mejor = inicio;
      break;
    }
  }
  return mejor;
}

}  // namespace lecturnia::extract
