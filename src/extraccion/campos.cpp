#include "extraccion/campos.h"

#include <algorithm>
#include <cmath>

#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/cajas.h"
#include "extraccion/factura.h"
#include "extraccion/fechas.h"
#include "extraccion/filas.h"
#include "extraccion/fiscal.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

namespace {

using motor::Word;
using Filas = std::vector<fila>;

// Words further apart than this many row heights lie in different cells.
constexpr double kHuecoCelda = 1.5;
// A column or block under a keyword is searched this many rows down, at most
// this many row heights away.
constexpr size_t kFilasAbajo = 4;
constexpr double kAlcanceAbajo = 6;
// Lines are wide and columns narrow: a row height across counts this much.
constexpr double kPesoHorizontal = 0.25;
// Longest run of words read as one value ("12 de marzo de 2024").
constexpr size_t kPalabrasValor = 6;
// A value at the far end of its label's cell starts at most this many row
// heights right of the label.
constexpr double kAnchoCelda = 30;

// ---- Values of each type ----

struct Lectura {
  std::string valor;
  bool debil = false;     // a value only when it fills its cell (a bare number)
  bool reparada = false;  // mended from a likely misreading: doubtful
};

int digitos(std::string_view s) {
  return static_cast<int>(
      std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

bool tieneLetra(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

std::optional<Lectura> leerMonto(std::string_view t) {
  static const RE2 kMonto(
      R"((?i)(-?)\s?([$€£]\s?)?((?:\d{1,3}(?:[., ]\d{3})+|\d+)([.,]\d{2})?)\s?(€|eur|euros|usd|\$|£)?)");
  std::string signo, antes, numero, centimos, despues;
  if (!RE2::FullMatch(t, kMonto, &signo, &antes, &numero, &centimos, &despues)) return std::nullopt;
  bool agrupado = numero.find_first_of("., ") != std::string::npos;
  if (!agrupado && centimos.empty() && digitos(numero) > 7) return std::nullopt;  // a reference
  bool fuerte = !centimos.empty() || !antes.empty() || !despues.empty() || agrupado;
  return Lectura{signo + numero, !fuerte};
}

bool isbnValido(std::string_view t) {
  static const RE2 kForma(R"((?:97[89][- ]?)?[\d][\d -]{7,15}[\dXx])");
  if (!RE2::FullMatch(t, kForma)) return false;
  std::string s;
  for (char c : t) {
    if (c != '-' && c != ' ') s += c;
  }
  int suma = 0;
  if (s.size() == 10) {
    // The check digit alone may be X, worth ten.
    for (size_t i = 0; i < 10; ++i) {
      bool x = s[i] == 'X' || s[i] == 'x';
      if (x && i != 9) return false;
      suma += (x ? 10 : s[i] - '0') * static_cast<int>(10 - i);
    }
    return suma % 11 == 0;
  }
  if (s.size() != 13 || !(s.starts_with("978") || s.starts_with("979")) || digitos(s) != 13) {
    return false;
  }
  for (size_t i = 0; i < 13; ++i) suma += (s[i] - '0') * (i % 2 ? 3 : 1);
  return suma % 10 == 0;
}

bool numeroFacturaValido(std::string_view t) {
  static const RE2 kForma(R"([A-Za-z0-9]+(?:[-/._][A-Za-z0-9]+)*)");
  return t.size() <= 30 && digitos(t) > 0 && RE2::FullMatch(t, kForma) &&
         fechasNumericas(t).empty() && importesEn(t).empty() && !fiscal::ValidarNIF(t).Valido;
}

bool telefonoValido(std::string_view t) {
  static const RE2 kForma(R"([\d()+ \-]{7,})");
  int n = digitos(t);
  return n >= 7 && n <= 15 && std::count(t.begin(), t.end(), '+') <= 1 &&
         RE2::FullMatch(t, kForma) && fechasNumericas(t).empty();
}

// An address whose "@" OCR misread ("ana.12Gcorreo.es", "ana.120mail.com"):
// the misread glyph is taken out where what follows is a domain of letters.
// Uppercase letters and symbols are the likeliest misreading (a digit or "f"
// may follow them); failing those, the first "f", "0" or "8" that leaves a
// domain. Nothing when no such split makes a well-formed address.
std::optional<std::string> repararArroba(std::string_view t) {
  static const RE2 kLocal(R"([A-Za-z0-9][\w.+-]*[A-Za-z0-9])");
  static const RE2 kDominio(R"([a-z][a-z-]*(?:\.[a-z][a-z-]*)*\.[a-z]{2,})");
  static const RE2 kFuerte(R"([A-Z©®&()][A-Z©®&()f08]{0,2})");
  constexpr std::string_view kDebiles = "f08";
  if (t.find('@') != std::string_view::npos) return std::nullopt;
  auto forma = [&](size_t p, size_t n) -> std::optional<std::string> {
    auto local = t.substr(0, p), dominio = t.substr(p + n);
    if (!RE2::FullMatch(local, kLocal) || !RE2::FullMatch(dominio, kDominio)) return std::nullopt;
    return std::string(local) + "@" + std::string(dominio);
  };
  for (size_t p = 1; p < t.size(); ++p) {
    for (size_t n = 3; n >= 1; --n) {
      if (p + n >= t.size() || !RE2::FullMatch(t.substr(p, n), kFuerte)) continue;
      if (auto r = forma(p, n)) return r;
    }
  }
  for (size_t p = 1; p < t.size(); ++p) {
    if (kDebiles.find(t[p]) == std::string_view::npos) continue;
    if (auto r = forma(p, 1)) return r;
  }
  return std::nullopt;
}

bool fechaValida(std::string_view t, const Diccionario& d) {
  auto fs = fechasEn(t, d);
  return std::find(fs.begin(), fs.end(), t) != fs.end();
}

std::optional<Lectura> leerTipo(std::string_view tipo, std::string_view t, const Diccionario& d) {
  static const RE2 kEmail(R"([\w.+-]+@[\w-]+(?:\.[\w-]+)+)");
  static const RE2 kEdad(R"(\d{1,3})");
  if (t.empty()) return std::nullopt;
  const std::string v(t);
  bool bien = true;
  if (tipo == TipoMonto) return leerMonto(t);
  if (tipo == TipoFecha) bien = fechaValida(t, d);
  if (tipo == TipoEmail) bien = RE2::FullMatch(t, kEmail);
  if (tipo == TipoTelefono) bien = telefonoValido(t);
  if (tipo == TipoISBN) bien = isbnValido(t);
  if (tipo == TipoDNI) bien = digitos(t) > 0 && fiscal::ValidarNIF(t).Valido;
  if (tipo == TipoNumeroFactura) bien = numeroFacturaValido(t);
  if (tipo == TipoEdad) bien = RE2::FullMatch(t, kEdad) && std::stoi(v) <= 130;
  if (!bien) return std::nullopt;
  return Lectura{v, false};
}

// Whether every blank of `t` sits beside a "." "@" "_" or "-": an address OCR
// broke at its punctuation ("lily. 83@mail.com").
bool rotaEnPuntuacion(std::string_view t) {
  constexpr std::string_view kPuntos = ".@_-";
  for (size_t i = t.find(' '); i != std::string_view::npos; i = t.find(' ', i + 1)) {
    if (i == 0 || i + 1 == t.size() ||
        (kPuntos.find(t[i - 1]) == std::string_view::npos &&
         kPuntos.find(t[i + 1]) == std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// A value of the type as a field's cell holds it; an address broken at its
// punctuation is joined back. With `reparar`, an address may also come mended
// from its misread "@" (OCR also splits it there: "ana.12 GO correo.es"), a tax
// identifier from one misread character. Joined or mended values are doubtful.
std::optional<Lectura> leerCelda(std::string_view tipo, std::string_view t, const Diccionario& d,
                                 bool reparar) {
  if (auto l = leerTipo(tipo, t, d)) return l;
  std::optional<std::string> r;
  if (tipo == TipoEmail && std::count(t.begin(), t.end(), ' ') <= 2) {
    std::string junto(t);
    std::erase(junto, ' ');
    if (leerTipo(tipo, junto, d) && (reparar || rotaEnPuntuacion(t))) {
      r = junto;
    } else if (reparar) {
      r = repararArroba(junto);
    }
  } else if (reparar && tipo == TipoDNI && digitos(t) > 0) {
    r = fiscal::ReparaNIF(t);
  }
  if (!r) return std::nullopt;
  return Lectura{.valor = *r, .reparada = true};
}

// A value's text without the punctuation that sets it off: ": 12,00." -> "12,00".
std::string_view recortarValor(std::string_view s) {
  constexpr std::string_view kAntes = ":;,([{", kDespues = ":;,)]}.";
  s = texto::Recortar(s);
  while (!s.empty() && kAntes.find(s.front()) != std::string_view::npos) {
    s = texto::Recortar(s.substr(1));
  }
  while (!s.empty() && kDespues.find(s.back()) != std::string_view::npos) {
    s = texto::Recortar(s.substr(0, s.size() - 1));
  }
  return s;
}

// ---- The document as rows, with the labels a value never is ----

struct Documento {
  std::vector<Filas> paginas;
  const Diccionario& d;
  std::vector<std::vector<std::string>> claves;  // every field's forms, as tokens
  std::vector<std::string> rotulos;              // normalised labels of the dictionary
};

// A keyword form found in a row: its words [desde, hasta].
struct Ancla {
  size_t pagina = 0, fila = 0, desde = 0, hasta = 0;
  int tokens = 0;  // more words match more strongly; 0 for a demoted match
  int distancia = 0;
};

// One value found for a field.
struct Candidato {
  std::string valor;
  double conf = 0;
  double lejania = 0;  // from its keyword, in row heights
  int tokens = 0, distancia = 0;
  std::vector<caja::Caja> cajas{};  // of the words it was read from
  size_t pagina = 0;
  bool reparado = false;
};

std::string unir(const std::vector<std::string>& ts, size_t desde = 0, size_t n = std::string::npos,
                 std::string_view sep = " ") {
  std::string r;
  for (size_t i = desde; i < ts.size() && i - desde < n; ++i) {
    if (i > desde) r += sep;
    r += ts[i];
  }
  return r;
}

// One edit is allowed per three letters of a one-word keyword, at most two:
// a short keyword such as "DATE" must not take "DUE" or "DATA".
int distanciaPermitida(const std::string& objetivo, size_t tokens) {
  if (tokens > 1) return std::max<int>(2, static_cast<int>(objetivo.size()) / 6);
  const size_t letras = texto::ContarRunas(objetivo);
  return letras <= 3 ? 0 : letras <= 5 ? 1 : 2;
}

// Whether the tokens of `fila` from `p` hold `frase` exactly.
bool fraseEn(const std::vector<std::pair<std::string, size_t>>& ts, size_t p,
             const std::vector<std::string>& frase) {
  if (frase.empty() || p + frase.size() > ts.size()) return false;
  for (size_t k = 0; k < frase.size(); ++k) {
    if (ts[p + k].first != frase[k]) return false;
  }
  return true;
}

// Whether the token after `fin` continues its word with digits and no colon
// between: "REF" of "REF-2023/97" is part of a value, "Total" of "Total:12,00"
// a label.
bool pegadaACifras(const fila& f, const std::vector<std::pair<std::string, size_t>>& ts,
                   size_t fin) {
  if (fin + 1 >= ts.size() || ts[fin + 1].second != ts[fin].second) return false;
  return digitos(ts[fin + 1].first) > 0 &&
         f.palabras[ts[fin].second].Text.find(':') == std::string::npos;
}

// Whether a longer keyword of any field covers tokens [i, i + n): that text
// is the other keyword's ("Fecha" inside "Fecha de vencimiento").
bool tapada(const Documento& doc, const std::vector<std::pair<std::string, size_t>>& ts, size_t i,
            size_t n) {
  for (const auto& otra : doc.claves) {
    if (otra.size() <= n) continue;
    for (size_t s = i + n >= otra.size() ? i + n - otra.size() : 0; s <= i; ++s) {
      if (fraseEn(ts, s, otra)) return true;
    }
  }
  return false;
}

bool esTotal(const Campo& c, const Diccionario& d) {
  if (c.Tipo != TipoMonto) return false;
  for (const auto& f : sinonimos(c)) {
    if (contieneFrase(norm(f), d.Total) || contieneFrase(norm(f), d.TotalFuerte)) return true;
  }
  return false;
}

// Whether tokens i and i + 1 may be one word OCR split: both of two letters or
// more, the first not a match by itself ("TOTAL" of "TOTAL EUR" is one).
bool partida(const std::vector<std::string>& ts, size_t i, const std::string& objetivo, int tope) {
  return texto::ContarRunas(ts[i]) >= 2 && texto::ContarRunas(ts[i + 1]) >= 2 &&
         levenshtein(ts[i], objetivo) > tope;
}

void anclasDeForma(const Documento& doc, const std::string& forma, bool total,
                   std::vector<Ancla>& r) {
  auto tokens = tokensFrase(forma);
  if (tokens.empty()) return;
  const int n = static_cast<int>(tokens.size());
  // A phrase may also come as one word, its blanks lost ("Nºpedido:"), and a
  // word as two.
  const std::string objetivo = unir(tokens), junto = unir(tokens, 0, n, "");
  const int tope = distanciaPermitida(objetivo, tokens.size());
  const bool formaNoTotal = contieneFrase(objetivo, doc.d.NoTotal);
  for (size_t p = 0; p < doc.paginas.size(); ++p) {
    for (size_t f = 0; f < doc.paginas[p].size(); ++f) {
      const fila& fl = doc.paginas[p][f];
      auto ts = tokensLeidos(fl);
      std::vector<std::string> solo;
      for (const auto& t : ts) solo.push_back(t.first);
      for (size_t i = 0; i < ts.size(); ++i) {
        for (bool pegada : {false, true}) {
          // A one-word keyword may also come split in two ("RE LETeNCE").
          const size_t w = pegada ? (n == 1 ? 2 : 1) : tokens.size();
          if (i + w > ts.size() || (pegada && n == 1 && !partida(solo, i, objetivo, tope)))
            continue;
          int dist = levenshtein(unir(solo, i, w, pegada ? "" : " "), pegada ? junto : objetivo);
          if (dist > tope || tapada(doc, ts, i, w) || pegadaACifras(fl, ts, i + w - 1)) continue;
          Ancla a{.pagina = p,
                  .fila = f,
                  .desde = ts[i].second,
                  .hasta = ts[i + w - 1].second,
                  .tokens = n,
                  .distancia = dist};
          // "Total IVA" is not the total a total field asks for.
          if (total && !formaNoTotal && contieneFrase(fl.norm, doc.d.NoTotal)) a.tokens = 0;
          r.push_back(a);
        }
      }
    }
  }
}

// ---- Where values are ----

int derecha(const Word& w) { return w.Left + w.Width; }
int alto(const fila& f) { return std::max(f.h, 1); }

// A word that ends a label: letters and a colon ("factura:").
bool rotuloConDosPuntos(const std::string& t) {
  return t.size() > 1 && t.back() == ':' && tieneLetra(t);
}

// Whether word `i` of a row starts a label: it ends in ":" after letters, or
// a keyword of the batch's fields starts there.
bool empiezaRotulo(const Documento& doc, const fila& f, size_t i) {
  if (rotuloConDosPuntos(f.palabras[i].Text)) return true;
  auto ts = tokensLeidos(f);
  for (size_t p = 0; p < ts.size(); ++p) {
    if (ts[p].second != i) continue;
    for (const auto& clave : doc.claves) {
      if (fraseEn(ts, p, clave) && !pegadaACifras(f, ts, p + clave.size() - 1)) return true;
    }
    break;
  }
  return false;
}

// "texto" and unknown codes take any text that is not a label.
bool libre(std::string_view tipo) {
  return tipo == TipoTexto ||
         std::find(TiposCampo().begin(), TiposCampo().end(), tipo) == TiposCampo().end();
}

// Whether a cell's words are a label as a whole.
bool esRotulo(const Documento& doc, std::span<const Word> ws) {
  std::string n = norm(juntarTexto(ws));
  if (n.empty() || (!ws.empty() && ws.back().Text.ends_with(':'))) return true;
  for (const auto& c : doc.claves) {
    if (unir(c) == n) return true;
  }
  return std::find(doc.rotulos.begin(), doc.rotulos.end(), n) != doc.rotulos.end();
}

// The first value of the type among a cell's words, leftmost and longest.
std::optional<Candidato> valorEnCelda(std::span<const Word> ws, const Campo& c,
                                      const Documento& doc) {
  if (libre(c.Tipo)) {
    size_t i = 0;
    while (i < ws.size() && norm(ws[i].Text).empty()) ++i;  // a ":" or "-" before the value
    auto resto = ws.subspan(i);
    if (resto.empty() || esRotulo(doc, resto)) return std::nullopt;
    return Candidato{
        .valor = juntarTexto(resto), .conf = confMedia(resto), .cajas = cajas::De(resto)};
  }
  // A value read as printed comes before one mended from a misreading.
  for (bool reparar : {false, true}) {
    for (size_t i = 0; i < ws.size(); ++i) {
      for (size_t n = std::min(kPalabrasValor, ws.size() - i); n >= 1; --n) {
        auto tramo = ws.subspan(i, n);
        // OCR splits dates ("15/03/20" "24"): the words are joined back for a date.
        std::string texto = c.Tipo == TipoFecha ? unirFragmentos(tramo) : juntarTexto(tramo);
        auto l = leerCelda(c.Tipo, recortarValor(texto), doc.d, reparar);
        if (!l || (l->debil && n != ws.size())) continue;
        return Candidato{.valor = l->valor,
                         .conf = confMedia(tramo),
                         .cajas = cajas::De(tramo),
                         .reparado = l->reparada};
      }
    }
  }
  return std::nullopt;
}

// The words after a keyword that sit on its own word ("Total:121,00").
std::optional<Word> pegado(const Word& w) {
  size_t dos = w.Text.find(':');
  if (dos == std::string::npos || dos + 1 >= w.Text.size()) return std::nullopt;
  Word r = w;
  r.Text = w.Text.substr(dos + 1);
  return r;
}

// The first word after the keyword's own label: a keyword is often part of a
// longer label ("Fecha" of "Fecha de factura:"), whose words are not values.
size_t finDeRotulo(const fila& f, size_t hasta, double h) {
  if (f.palabras[hasta].Text.ends_with(':')) return hasta + 1;
  for (size_t j = hasta + 1; j < f.palabras.size() && j <= hasta + 4; ++j) {
    const std::string& t = f.palabras[j].Text;
    if (digitos(t) > 0 || f.palabras[j].Left - derecha(f.palabras[j - 1]) > kHuecoCelda * h) break;
    if (rotuloConDosPuntos(t)) return j + 1;
  }
  return hasta + 1;
}

// The value right of the keyword on its row, cell by cell up to the next label.
std::optional<Candidato> aLaDerecha(const Documento& doc, const Ancla& a, const Campo& c) {
  const fila& f = doc.paginas[a.pagina][a.fila];
  const Word& fin = f.palabras[a.hasta];
  // The small words OCR makes of a dotted leader lower the row's height; the
  // label's own height keeps a value's words ("+44 20 7249 9416") one cell.
  const double h = std::max(alto(f), fin.Height);
  std::vector<Word> resto;
  if (auto p = pegado(fin)) resto.push_back(*p);
  for (size_t i = finDeRotulo(f, a.hasta, h); i < f.palabras.size() && !empiezaRotulo(doc, f, i);
       ++i) {
    resto.push_back(f.palabras[i]);
  }
  size_t inicio = 0;
  std::optional<Candidato> primero;
  for (size_t i = 1; i <= resto.size(); ++i) {
    // An address has no blanks: words OCR spread out are one cell.
    if (i < resto.size() &&
        (c.Tipo == TipoEmail || resto[i].Left - derecha(resto[i - 1]) <= kHuecoCelda * h)) {
      continue;
    }
    std::span<const Word> celda(resto.data() + inicio, i - inicio);
    auto v = valorEnCelda(celda, c, doc);
    if (v) {
      v->lejania = kPesoHorizontal * std::max(0, celda.front().Left - derecha(fin)) / h;
      if (!primero) primero = v;
    }
    // What OCR makes of a dotted leader is read unsurely ("2S i eis"): a value
    // read surely further along the row comes first.
    if (libre(c.Tipo) || (v && v->conf >= kConfianzaMinima)) return v ? v : primero;
    inicio = i;
  }
  return primero;
}

// The words [desde, hasta) of a row in the column [izq, der], widened to
// whole cells; desde == hasta when the column is blank there.
std::pair<size_t, size_t> celdaBajo(const fila& f, int izq, int der, double h) {
  size_t desde = 0, hasta = 0;
  for (size_t i = 0; i < f.palabras.size(); ++i) {
    const Word& w = f.palabras[i];
    bool solapa = w.Left <= der && derecha(w) >= izq;
    bool contigua = hasta > desde && w.Left - derecha(f.palabras[hasta - 1]) <= kHuecoCelda * h;
    if (solapa || contigua) {
      if (hasta == desde) desde = i;
      hasta = i + 1;
    } else if (hasta > desde) {
      break;
    }
  }
  return {desde, hasta};
}

// Whether a word of rows [desde, hasta) other than the label's own words (the
// first `rotulo` words of row `desde`) lies over the columns [izq, der].
bool ocupado(const Filas& filas, size_t desde, size_t hasta, size_t rotulo, int izq, int der) {
  for (size_t m = desde; m < hasta; ++m) {
    const auto& ps = filas[m].palabras;
    for (size_t p = m == desde ? rotulo : 0; p < ps.size(); ++p) {
      if (ps[p].Left <= der && derecha(ps[p]) >= izq) return true;
    }
  }
  return false;
}

// The words of row `k` that end the keyword's cell below and right of its
// label (an amount at the bottom right of the box whose top left holds its
// label): the first run of words right of the label, with nothing over them up
// to the label's row. Nothing under the label itself, which the caller checked.
std::pair<size_t, size_t> alFondoDeCelda(const Filas& filas, const Ancla& a, size_t k, int izq,
                                         double h) {
  const fila& f = filas[a.fila];
  const fila& v = filas[k];
  const size_t rotulo = finDeRotulo(f, a.hasta, h);
  const int fin = derecha(f.palabras[rotulo - 1]);
  size_t i = 0;
  while (i < v.palabras.size() && v.palabras[i].Left <= fin) ++i;
  if (i == v.palabras.size() || v.palabras[i].Left - fin > kAnchoCelda * h) return {0, 0};
  size_t j = i + 1;
  while (j < v.palabras.size() &&
         v.palabras[j].Left - derecha(v.palabras[j - 1]) <= kHuecoCelda * h) {
    ++j;
  }
  if (ocupado(filas, a.fila, k, rotulo, izq, derecha(v.palabras[j - 1]))) return {0, 0};
  return {i, j};
}

// Whether a cell under a keyword begins another label's block. A first word
// that is a value of the field's type is none, whatever words it holds
// ("net" of an address is a label's word in English).
bool rotuloAbajo(const Documento& doc, const fila& f, std::span<const Word> celda, size_t desde,
                 const Campo& c) {
  if (std::any_of(celda.begin(), celda.end(),
                  [](const Word& w) { return rotuloConDosPuntos(w.Text); })) {
    return true;
  }
  if (!libre(c.Tipo) && leerCelda(c.Tipo, recortarValor(celda.front().Text), doc.d, true)) {
    return false;
  }
  return empiezaRotulo(doc, f, desde) || contieneFrase(norm(celda.front().Text), doc.rotulos);
}

// The value under the keyword when it heads a column or a block.
std::optional<Candidato> debajo(const Documento& doc, const Ancla& a, const Campo& c) {
  const Filas& filas = doc.paginas[a.pagina];
  const fila& f = filas[a.fila];
  const double h = alto(f);
  const int izq = f.palabras[a.desde].Left - static_cast<int>(h / 2);
  const int der = derecha(f.palabras[a.hasta]) + static_cast<int>(h / 2);
  for (size_t k = a.fila + 1; k < filas.size() && k <= a.fila + kFilasAbajo; ++k) {
    if (filas[k].y >= kYGirada || filas[k].y - f.y > kAlcanceAbajo * h) break;
    auto [desde, hasta] = celdaBajo(filas[k], izq, der, h);
    if (desde == hasta) std::tie(desde, hasta) = alFondoDeCelda(filas, a, k, izq, h);
    if (desde == hasta) continue;
    std::span<const Word> celda(filas[k].palabras.data() + desde, hasta - desde);
    if (rotuloAbajo(doc, filas[k], celda, desde, c)) break;  // another label's block begins
    if (auto v = valorEnCelda(celda, c, doc)) {
      v->lejania = (filas[k].y - f.y) / h +
                   kPesoHorizontal * std::abs(celda.front().Left - f.palabras[a.desde].Left) / h;
      return v;
    }
    if (libre(c.Tipo)) break;
  }
  return std::nullopt;
}

// The invoice total that the page's arithmetic supports, in cents, per page.
std::vector<int64_t> totalesComprobados(std::span<const std::vector<Word>> paginas,
                                        const Diccionario& d) {
  std::vector<int64_t> r;
  for (const auto& ws : paginas) {
    Factura f = ExtraerFactura(ws, d);
    if (!f.Comprobado || !f.Cuadra) continue;
    if (auto v = parseImporte(f.Total.Valor)) r.push_back(fiscal::Centimos(*v));
  }
  return r;
}

// Amounts as printed ("1 234", "40") in cents, when they read as one.
std::optional<int64_t> centimosDe(const std::string& s) {
  if (auto v = parseImporte(s)) return fiscal::Centimos(*v);
  std::string entero;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') entero += ch;
  }
  if (entero.empty() || entero.size() > 12) return std::nullopt;
  return std::stoll(entero) * 100;
}

// Among several totals, the one the arithmetic supports, the largest if several.
std::optional<Candidato> totalComprobado(const std::vector<Candidato>& cs,
                                         const std::vector<int64_t>& comprobados) {
  std::optional<Candidato> mejor;
  int64_t mayor = 0;
  for (const auto& c : cs) {
    auto v = centimosDe(c.valor);
    if (!v || std::find(comprobados.begin(), comprobados.end(), *v) == comprobados.end()) continue;
    if (!mejor || *v > mayor) {
      mejor = c;
      mayor = *v;
    }
  }
  return mejor;
}

Resultado resultadoDe(const Candidato& c) {
  Resultado r = leido(c.valor, c.conf, c.conf < kConfianzaMinima || c.reparado, c.cajas);
  r.Pagina = static_cast<int>(c.pagina);
  return r;
}

// A value read surely before one read unsurely (OCR's reading of a dotted
// leader or of a label's misread word), then the nearer.
bool masCerca(const Candidato& x, const Candidato& y) {
  const bool xSeguro = x.conf >= kConfianzaMinima, ySeguro = y.conf >= kConfianzaMinima;
  if (xSeguro != ySeguro) return xSeguro;
  return x.lejania < y.lejania;
}

Resultado leerCampo(const Documento& doc, std::span<const std::vector<Word>> paginas,
                    const Campo& c) {
  const bool total = esTotal(c, doc.d);
  std::vector<Ancla> anclas;
  for (const auto& forma : sinonimos(c)) anclasDeForma(doc, forma, total, anclas);
  std::vector<Candidato> cs;
  for (const auto& a : anclas) {
    auto der = aLaDerecha(doc, a, c);
    auto abajo = debajo(doc, a, c);
    if (der && (!abajo || !masCerca(*abajo, *der))) abajo = der;
    if (!abajo) continue;
    abajo->tokens = a.tokens;
    abajo->distancia = a.distancia;
    abajo->pagina = a.pagina;
    cs.push_back(*abajo);
  }
  if (cs.empty()) return {.Valor = "", .Confianza = 0, .Dudoso = true};
  if (total && cs.size() > 1) {
    if (auto t = totalComprobado(cs, totalesComprobados(paginas, doc.d))) return resultadoDe(*t);
  }
  // The strongest keyword match first, then the nearest value; the first on a tie.
  auto mejor = std::min_element(cs.begin(), cs.end(), [](const Candidato& x, const Candidato& y) {
    if (x.tokens != y.tokens) return x.tokens > y.tokens;
    if (x.distancia != y.distancia) return x.distancia < y.distancia;
    return x.lejania < y.lejania;
  });
  return resultadoDe(*mejor);
}

std::vector<std::string> rotulosDe(const Diccionario& d) {
  std::vector<std::string> r;
  for (const auto* lista :
       {&d.Total, &d.TotalFuerte, &d.NoTotal, &d.Fecha, &d.Vencimiento, &d.Numero, &d.IVA, &d.Base,
        &d.Retencion, &d.Receptor, &d.Emisor, &d.EtiquetaNIF}) {
    // One- and two-letter labels ("n", "re") are too common to stop a search.
    for (const auto& frase : *lista) {
      if (std::string n = norm(frase); n.size() >= 3) r.push_back(std::move(n));
    }
  }
  return r;
}

}  // namespace

const std::vector<std::string>& TiposCampo() {
  static const std::vector<std::string> kTipos{TipoTexto, TipoFecha,         TipoMonto,
                                               TipoEmail, TipoTelefono,      TipoISBN,
                                               TipoDNI,   TipoNumeroFactura, TipoEdad};
  return kTipos;
}

std::string ListaTipos() {
  std::string r;
  for (const auto& t : TiposCampo()) r += (r.empty() ? "" : ", ") + t;
  return r;
}

std::optional<std::string> ErrorDeCampo(const Campo& c) {
  const std::string validos = " (tipos válidos: " + ListaTipos() + ")";
  if (texto::Recortar(c.Nombre).empty()) return "un campo no tiene nombre" + validos;
  if (!c.Tipo.empty() &&
      std::find(TiposCampo().begin(), TiposCampo().end(), c.Tipo) == TiposCampo().end()) {
    return "tipo de campo desconocido en " + texto::Q(c.Nombre) + ": " + texto::Q(c.Tipo) + validos;
  }
  if (sinonimos(c).empty())
    return "el campo " + texto::Q(c.Nombre) + " no tiene palabras clave" + validos;
  return std::nullopt;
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

std::optional<std::string> ValorDelTipo(std::string_view tipo, std::string_view t,
                                        const Diccionario& d) {
  // As the reader takes a value from the page: past the punctuation that sets it off.
  auto l = leerTipo(tipo, texto::Recortar(t), d);
  if (!l) l = leerTipo(tipo, recortarValor(t), d);
  if (!l) return std::nullopt;
  return l->valor;
}

std::vector<Resultado> ExtraerCampos(std::span<const std::vector<Word>> paginas,
                                     std::span<const Campo> campos, const Diccionario& d) {
  Documento doc{{}, d, {}, rotulosDe(d)};
  for (const auto& ws : paginas) {
    doc.paginas.push_back(agruparFilas(ws));
    corregirRotulos(doc.paginas.back(), d);
  }
  for (const auto& c : campos) {
    for (const auto& f : sinonimos(c)) {
      if (auto ts = tokensFrase(f); !ts.empty()) doc.claves.push_back(std::move(ts));
    }
  }
  std::vector<Resultado> r;
  for (const auto& c : campos) r.push_back(leerCampo(doc, paginas, c));
  return r;
}

}  // namespace lecturnia::extract
