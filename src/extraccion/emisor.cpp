#include "extraccion/emisor.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/cajas.h"
#include "extraccion/fiscal.h"
#include "extraccion/formas.h"
#include "extraccion/tablas.h"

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
  bool invalido = false;  // kept as printed, its control character wrong
};

// Candidates at or below this score sit in the customer's block.
constexpr int kDescarte = -50;
// The lead over any other identifier that makes the issuer's sure: an
// issuer label's weight, more than the margins' bonus.
constexpr int kVentaja = 10;
// How many rows above its identifier an issuer's block may reach.
constexpr size_t kMaxFilasBloque = 10;
// The widest blank band under a letterhead's name, in line heights.
constexpr int kBandaMembrete = 8;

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

// The customer's block opened by a customer label on row `fila`: the
// label's cell and the one after it on that row, then the cells of the rows
// close below that start near the label's left edge.
struct BloqueCliente {
  size_t fila = 0, ultima = 0;
  size_t celdaRotulo = 0;  // the label's cell on its row
  int izq = 0;             // the label's left edge
  int margen = 0;          // how far a block's line may start from it
};

std::vector<BloqueCliente> bloquesCliente(const std::vector<fila>& filas, const Diccionario& d) {
  std::vector<BloqueCliente> bs;
  for (size_t i = 0; i < filas.size() && filas[i].y < kYGirada; ++i) {
    int p = posFrase(filas[i], d.Receptor);
    if (p < 0) continue;
    int h = std::max(filas[i].h, 1);
    BloqueCliente b{i, i, 0, filas[i].palabras[static_cast<size_t>(p)].Left, 8 * h};
    auto cs = celdas(filas[i]);
    for (size_t k = 0; k < cs.size(); ++k) {
      if (static_cast<size_t>(p) >= cs[k].desde && static_cast<size_t>(p) < cs[k].hasta)
        b.celdaRotulo = k;
    }
    for (size_t j = i + 1; j < filas.size() && j <= i + kMaxFilasBloque; ++j) {
      if (filas[j].y - filas[j - 1].y > 3 * h) break;
      b.ultima = j;
    }
    bs.push_back(b);
  }
  return bs;
}

// Whether word `j` of row `i` lies in one of the customer's blocks.
bool enBloqueCliente(const std::vector<fila>& filas, const std::vector<BloqueCliente>& bs, size_t i,
                     size_t j) {
  auto cs = celdas(filas[i]);
  size_t k = 0;
  while (k + 1 < cs.size() && j >= cs[k].hasta) ++k;
  for (const auto& b : bs) {
    if (i == b.fila) {
      if (k == b.celdaRotulo || k == b.celdaRotulo + 1) return true;
    } else if (i > b.fila && i <= b.ultima && std::abs(cs[k].izq - b.izq) <= b.margen) {
      return true;
    }
  }
  return false;
}

// A word by its row and its place in the row.
using Sitio = std::pair<size_t, size_t>;

bool dentroDe(const caja::Caja& m, const motor::Word& w) {
  int x = w.Left + w.Width / 2, y = w.Top + w.Height / 2;
  return x >= m.Left && x < m.Left + m.Width && y >= m.Top && y < m.Top + m.Height;
}

// The words of the frames round an address block (two to eight rows of text
// with neither an issuer label nor a total): a customer's block placed for a
// window envelope, which often carries no label.
std::set<Sitio> enMarcosDireccion(const std::vector<fila>& filas,
                                  std::span<const caja::Caja> marcos, const Diccionario& d) {
  std::set<Sitio> r;
  for (const auto& m : marcos) {
    std::vector<Sitio> dentro;
    std::set<size_t> filasDentro;
    std::string texto;
    for (size_t i = 0; i < filas.size() && filas[i].y < kYGirada; ++i) {
      for (size_t j = 0; j < filas[i].palabras.size(); ++j) {
        if (!dentroDe(m, filas[i].palabras[j])) continue;
        dentro.push_back({i, j});
        filasDentro.insert(i);
        texto += " " + filas[i].palabras[j].Text;
      }
    }
    std::string n = norm(texto);
    if (filasDentro.size() < 2 || filasDentro.size() > 8 || contieneFrase(n, d.Emisor) ||
        contieneFrase(n, d.Total)) {
      continue;
    }
    r.insert(dentro.begin(), dentro.end());
  }
  return r;
}

// The identifier a word holds: valid as read, repaired, or of an identifier's
// shape with a wrong control character (kept as printed).
struct NIFLeido {
  std::string nif;
  bool reparado = false, invalido = false;
};
std::optional<NIFLeido> leerNIF(std::string_view texto) {
  std::string_view t = recortar(texto, ":;,.()");
  auto v = fiscal::ValidarNIF(t);
  if (v.Valido) return NIFLeido{v.Limpio};
  if (parecidoNIF(t)) {
    if (auto r = fiscal::ReparaNIF(t)) return NIFLeido{*r, true};
  }
  if (!v.Tipo.empty()) return NIFLeido{v.Limpio, false, true};
  return std::nullopt;
}

// An identifier printed letter-spaced or cut in pieces ("B -1 2 3 4 5 6 7 4"):
// the short words from `j` on joined until they clean to nine characters.
std::optional<NIFLeido> leerNIFEspaciado(std::span<const motor::Word> ws, size_t j) {
  std::string junto;
  for (size_t k = j; k < ws.size() && k < j + 12; ++k) {
    std::string pieza = fiscal::Limpiar(ws[k].Text);
    if (pieza.empty() || pieza.size() > 5 || !std::all_of(pieza.begin(), pieza.end(), esAlnumASCII))
      return std::nullopt;
    junto += pieza;
    if (junto.size() >= 9) return junto.size() == 9 && k > j ? leerNIF(junto) : std::nullopt;
  }
  return std::nullopt;
}

// An identifier whose control character is wrong scores below a valid one
// of the same place.
constexpr int kPenaInvalido = 8;

// Letters and digits only, with the OCR's readings of "I" ("l", "1", "!",
// "|") and of "O" ("0") folded: "C.LF.:", "C.!.F." and "C.I.F." give the same text.
std::string compacto(std::string_view s) {
  std::string conI(s);
  std::replace_if(
      conI.begin(), conI.end(), [](char c) { return c == '!' || c == '|'; }, 'I');
  std::string r;
  for (char c : norm(conI)) {
    if (c == ' ') continue;
    r += (c == 'l' || c == '1') ? 'i' : c == '0' ? 'o' : c;
  }
  return r;
}

// How surely the words before word `j` end in an identifier label.
enum class Rotulo { Ninguno, Debil, Claro };

// "NIF", "C.I.F.", also as a noisy OCR reading spells it ("C.LF."); a weak
// label lost or gained one letter more ("CF:", "NJF").
Rotulo rotuloNIFAntes(std::span<const motor::Word> ws, size_t j, const Diccionario& d) {
  if (contieneFrase(norm(textoDe(ws.first(j))), d.EtiquetaNIF)) return Rotulo::Claro;
  Rotulo r = Rotulo::Ninguno;
  for (size_t k = 1; k <= 2 && k <= j; ++k) {
    std::string c = compacto(textoDe(ws.subspan(j - k, k)));
    if (c.size() < 2) continue;
    for (const auto& frase : d.EtiquetaNIF) {
      std::string e = compacto(frase);
      if (e == c && c.size() >= 3) return Rotulo::Claro;
      if (e.size() >= 3 && levenshtein(e, c) == 1) r = Rotulo::Debil;
    }
  }
  return r;
}

void candidatosFila(const std::vector<fila>& filas, size_t i, double extension,
                    const std::vector<BloqueCliente>& bs, const Diccionario& d,
                    std::vector<cand>& cs) {
  const fila& f = filas[i];
  std::span<const motor::Word> ws = f.palabras;
  int puntosFila = contieneFrase(f.norm, d.Emisor) ? 20 : 0;
  // Identifiers near the top or bottom margin are more often the issuer's.
  double rel = f.y / extension;
  if (f.y < kYGirada && (rel < 0.2 || rel > 0.85)) puntosFila += 5;
  for (size_t j = 0; j < ws.size(); ++j) {
    Rotulo rotulo = rotuloNIFAntes(ws, j, d);
    if (rotulo == Rotulo::Ninguno) continue;
    auto nif = leerNIF(ws[j].Text);
    if (!nif) nif = leerNIFEspaciado(ws, j);
    // Behind a weak label only an identifier whose check digit holds as read.
    if (!nif || (rotulo == Rotulo::Debil && (nif->reparado || nif->invalido))) continue;
    bool dudoso = nif->reparado || nif->invalido || rotulo == Rotulo::Debil;
    int puntos = enBloqueCliente(filas, bs, i, j)
                     ? -100
                     : puntosFila - (dudoso ? 3 : 0) - (nif->invalido ? kPenaInvalido : 0);
    cs.push_back({nif->nif, i, j, puntos, dudoso, ws[j].Conf, nif->invalido});
  }
}

// Words that may make up a person's name: capitalised letters, with the
// particles of Spanish surnames between them.
bool pareceNombrePersona(std::string_view s, const Diccionario& d) {
  static const RE2 kPalabra(R"((?:\p{Lu}[\p{L}'’.-]*)|de|del|la|las|los|y|i|van|von|da|do|dos)");
  auto ps = palabrasDe(s);
  if (ps.size() < 2 || ps.size() > 6) return false;
  int mayusculas = 0;
  for (const auto& p : ps) {
    if (!RE2::FullMatch(p, kPalabra)) return false;
    std::string n = norm(p);
    if (contieneFrase(n, d.Titulos) || contieneFrase(n, d.Receptor) || contieneFrase(n, d.Emisor) ||
        contieneFrase(n, d.EtiquetaNIF) || contieneFrase(n, d.Total) || contieneFrase(n, d.Fecha)) {
      return false;
    }
    char32_t c = texto::Decodificar(p).front();
    mayusculas += texto::EsLetra(c) && texto::Minuscula(c) != c;
  }
  return mayusculas >= 2;
}

// The name of a person issuer (a DNI or NIE): printed before the identifier
// on its row ("Laura Méndez - NIF 50873214C"), else the first line of the
// block of close rows above it that starts where the identifier's line does.
// The pieces of a row's first `n` words, cut at separators ("-", "|", "·"),
// at words ending in ",;:" and at wide gaps.
std::vector<std::string> trozosAntes(const fila& r, size_t n) {
  std::vector<std::string> trozos;
  std::string actual;
  auto cerrar = [&] {
    if (!actual.empty()) trozos.push_back(std::move(actual));
    actual.clear();
  };
  for (size_t k = 0; k < n && k < r.palabras.size(); ++k) {
    const motor::Word& w = r.palabras[k];
    if (k > 0) {
      const motor::Word& p = r.palabras[k - 1];
      if (w.Left - (p.Left + p.Width) > 1.5 * std::max({w.Height, p.Height, 1})) cerrar();
    }
    std::string_view t = recortar(w.Text, ",;:");
    if (norm(t).empty()) {
      cerrar();
      continue;
    }
    actual += (actual.empty() ? "" : " ") + std::string(t);
    if (t.size() != w.Text.size()) cerrar();
  }
  cerrar();
  return trozos;
}

// The words of cell `c` of row `f`.
std::span<const motor::Word> palabrasCelda(const fila& f, const Celda& c) {
  return std::span(f.palabras).subspan(c.desde, c.hasta - c.desde);
}

// The identifier's words: those from word `j` on that spell it, else word
// `j` alone (a repaired identifier is not spelled as printed).
std::vector<caja::Caja> cajasNIF(const fila& f, size_t j, std::string_view nif) {
  auto ws = std::span(f.palabras).subspan(j);
  auto r = cajas::DeValor(nif, ws);
  return r.empty() ? cajas::De(ws.first(1)) : r;
}

// A person's name printed before the identifier on its row ("Laura Méndez ·
// NIF 50873214C").
Resultado personaEnFila(const fila& r, size_t palabra, const Diccionario& d) {
  auto trozos = trozosAntes(r, palabra);
  for (auto it = trozos.rbegin(); it != trozos.rend(); ++it) {
    if (pareceNombrePersona(*it, d)) {
      return leido(*it, r.confMedia(), r.confMedia() < kConfianzaMinima,
                   cajas::DeValor(*it, std::span(r.palabras).first(palabra)));
    }
    if (!contieneFrase(norm(*it), d.EtiquetaNIF)) break;
  }
  return {};
}

// Cells left out of the issuer's block (the customer's), by row and first word.
using Omitir = std::function<bool(size_t fila, size_t palabra)>;

// The issuer's name in its block above the identifier: the cells of the rows
// above that overlap the identifier's cell, walking up while that column goes
// on without a gap (rows of a block beside it may interleave). The nearest
// company name (legal form), else, for a person, the block's top line that
// reads as a name. A guess: always reviewed.
Resultado nombreEnColumna(const std::vector<fila>& filas, size_t f, size_t palabra, bool persona,
                          const Omitir& omitir, const Diccionario& d) {
  const fila& r = filas[f];
  if (r.palabras.empty() || r.y >= kYGirada) return {};
  auto propias = celdas(r);
  auto propia = std::find_if(propias.begin(), propias.end(),
                             [&](const Celda& c) { return palabra < c.hasta; });
  if (propia == propias.end()) return {};
  int h = std::max(r.h, 1);
  int ultimaY = r.y;
  Resultado nombrePersona;
  bool saltado = false;  // past the blank band under a letterhead
  for (size_t k = f; k-- > 0 && f - k <= kMaxFilasBloque;) {
    const fila& arriba = filas[k];
    // A name in large type sits further above the small lines below it, and
    // a letterhead (the page's first row, or larger type) may leave a blank
    // band under it: one such band is crossed, and past it only a company
    // name is taken.
    if (int linea = std::max(h, arriba.h); ultimaY - arriba.y > 3 * linea) {
      bool membrete = k == 0 || 4 * arriba.h >= 5 * h;
      if (saltado || !membrete || ultimaY - arriba.y > kBandaMembrete * linea) break;
      saltado = true;
    }
    bool enColumna = false;
    for (const auto& c : celdas(arriba)) {
      if (std::min(c.der, propia->der) - std::max(c.izq, propia->izq) <= 0 || omitir(k, c.desde))
        continue;
      enColumna = true;
      const auto propias = palabrasCelda(arriba, c);
      if (auto n = recortaNombre(c.texto, d); !n.empty())
        return leido(n, arriba.confMedia(), true, cajas::DeValor(n, propias));
      if (persona && !saltado && pareceNombrePersona(c.texto, d))
        nombrePersona = leido(c.texto, arriba.confMedia(), true, cajas::De(propias));
    }
    if (enColumna) ultimaY = arriba.y;
  }
  return nombrePersona;
}

// The company name in one of the row's cells among its first `n` words,
// nearest first: words of neighbouring cells never join the name.
std::string nombreEnCeldas(const fila& r, size_t n, const Diccionario& d) {
  auto cs = celdas(r);
  std::span<const motor::Word> ws(r.palabras);
  for (auto it = cs.rbegin(); it != cs.rend(); ++it) {
    if (it->desde >= n) continue;
    size_t hasta = std::min(it->hasta, n);
    std::string nombre = recortaNombre(textoDe(ws.subspan(it->desde, hasta - it->desde)), d);
    if (!nombre.empty()) return nombre;
  }
  return {};
}

Resultado nombreEnFila(const fila& r, size_t palabra, const Diccionario& d) {
  const size_t antes = std::min(palabra, r.palabras.size());
  std::string nombre = nombreEnCeldas(r, antes, d);
  if (nombre.empty()) return {};
  auto cajas = cajas::DeValor(nombre, std::span(r.palabras).first(antes));
  return leido(std::move(nombre), r.confMedia(), r.confMedia() < kConfianzaMinima,
               std::move(cajas));
}

// Sideways text (a margin's register data) has no columns: the name is on
// one of the three rows before the identifier's. A guess: always reviewed.
Resultado nombreGirado(const std::vector<fila>& filas, size_t f, const Diccionario& d) {
  if (filas[f].y < kYGirada) return {};
  for (size_t k = f; k-- > 0 && f - k <= 3 && filas[k].y >= kYGirada;) {
    std::string nombre = nombreEnCeldas(filas[k], filas[k].palabras.size(), d);
    if (!nombre.empty()) return {nombre, filas[k].confMedia(), true};
  }
  return {};
}

// A company name in the page's margins, where letterheads and register
// footers are: the top rows first, then the bottom ones, then sideways text.
// A guess: always reviewed.
Resultado nombreEnMargen(const std::vector<fila>& filas, double extension, const Omitir& omitir,
                         const Diccionario& d) {
  auto zona = [&](const fila& f) {
    if (f.y >= kYGirada) return 2;
    double rel = f.y / extension;
    return rel < 0.2 ? 0 : rel > 0.85 ? 1 : -1;
  };
  for (int z = 0; z <= 2; ++z) {
    for (size_t i = 0; i < filas.size(); ++i) {
      if (zona(filas[i]) != z) continue;
      for (const auto& c : celdas(filas[i])) {
        if (omitir(i, c.desde) || contieneFrase(c.norm, d.Receptor)) continue;
        if (auto n = recortaNombre(c.texto, d); !n.empty())
          return leido(n, filas[i].confMedia(), true,
                       cajas::DeValor(n, palabrasCelda(filas[i], c)));
      }
    }
  }
  return {};
}

// Framed address blocks are the customer's when an identifier outside them
// may be the issuer's: a letterhead in a frame of its own keeps its identity.
// Their words, or none when they stay in play.
std::set<Sitio> marcosCliente(const std::vector<fila>& filas, std::span<const caja::Caja> marcos,
                              const Diccionario& d, std::vector<cand>& cs) {
  auto enMarco = enMarcosDireccion(filas, marcos, d);
  auto dentro = [&](const cand& c) { return enMarco.count({c.fila, c.palabra}) > 0; };
  bool otraFuera = std::any_of(cs.begin(), cs.end(),
                               [&](const cand& c) { return c.puntos > kDescarte && !dentro(c); });
  if (!otraFuera) return {};
  for (auto& c : cs) {
    if (dentro(c)) c.puntos = -100;
  }
  return enMarco;
}

}  // namespace

namespace {

// The names the reader would give the identifiers known to be the customer's,
// scoring those as the customer's.
std::set<std::string> nombresDeClientes(const std::vector<fila>& filas, std::vector<cand>& cs,
                                        const std::set<std::string>& clientes,
                                        const Diccionario& d) {
  std::set<std::string> r;
  for (auto& c : cs) {
    if (!clientes.contains(c.nif)) continue;
    c.puntos = -100;
    for (const auto& n :
         {nombreEnFila(filas[c.fila], c.palabra, d),
          nombreEnColumna(
              filas, c.fila, c.palabra, true, [](size_t, size_t) { return false; }, d)}) {
      if (!n.Valor.empty()) r.insert(n.Valor);
    }
  }
  return r;
}

}  // namespace

Emisor ExtraerEmisor(std::span<const motor::Word> ws, const Diccionario& d,
                     std::span<const caja::Caja> marcos, const std::set<std::string>& clientes) {
  auto filas = agruparFilas(ws);
  double extension = filas.empty() || filas.back().y <= 0 ? 1 : filas.back().y;
  auto giradas = filasGiradas(ws);
  filas.insert(filas.end(), giradas.begin(), giradas.end());
  corregirRotulos(filas, d);
  auto bloques = bloquesCliente(filas, d);
  std::vector<cand> cs;
  for (size_t i = 0; i < filas.size(); ++i) candidatosFila(filas, i, extension, bloques, d, cs);
  auto enMarco = marcosCliente(filas, marcos, d, cs);
  auto ajenos = nombresDeClientes(filas, cs, clientes, d);
  Emisor e;
  const cand* mejor = nullptr;
  for (const auto& c : cs) {
    if (c.puntos <= kDescarte) e.Clientes.insert(c.nif);
    if (c.puntos > kDescarte && (!mejor || c.puntos > mejor->puntos)) mejor = &c;
  }
  Omitir cliente = [&](size_t i, size_t j) {
    return enBloqueCliente(filas, bloques, i, j) || enMarco.count({i, j}) > 0;
  };
  // A name found is the issuer's unless it is the customer's.
  auto propio = [&](const Resultado& r) { return ajenos.contains(r.Valor) ? Resultado{} : r; };
  // Without an identifier the letterhead may still name the issuer.
  if (!mejor) {
    e.Nombre = propio(nombreEnMargen(filas, extension, cliente, d));
    return e;
  }
  // Another identifier about as likely (the customer's, its block unseen)
  // leaves the choice to the reader.
  bool disputado = std::any_of(cs.begin(), cs.end(), [&](const cand& c) {
    return c.nif != mejor->nif && c.puntos > kDescarte && mejor->puntos - c.puntos < kVentaja;
  });
  e.NIF =
      leido(mejor->nif, mejor->conf, disputado || mejor->dudoso || mejor->conf < kConfianzaMinima,
            cajasNIF(filas[mejor->fila], mejor->palabra, mejor->nif));
  if (mejor->invalido) e.NIF.Motivo = "la letra de control no corresponde";
  // A self-employed issuer has no legal form; a DNI or NIE names a person.
  std::string tipo = fiscal::ValidarNIF(mejor->nif).Tipo;
  bool persona = tipo == "NIF" || tipo == "NIE";
  if (persona) e.Nombre = propio(personaEnFila(filas[mejor->fila], mejor->palabra, d));
  if (e.Nombre.Valor.empty())
    e.Nombre = propio(nombreEnFila(filas[mejor->fila], mejor->palabra, d));
  if (e.Nombre.Valor.empty())
    e.Nombre = propio(nombreEnColumna(filas, mejor->fila, mejor->palabra, persona, cliente, d));
  if (e.Nombre.Valor.empty()) e.Nombre = propio(nombreGirado(filas, mejor->fila, d));
  if (e.Nombre.Valor.empty()) e.Nombre = propio(nombreEnMargen(filas, extension, cliente, d));
  if (disputado && !e.Nombre.Valor.empty()) e.Nombre.Dudoso = true;
  return e;
}

bool parecidoNIF(std::string_view s) {
  return s.size() == 9 && std::all_of(s.begin(), s.end(), esAlnumASCII) &&
         std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) >= 6;
}

Resultado nombreEmisor(const std::vector<fila>& filas, int f, int palabra, const Diccionario& d) {
  if (f < 0 || static_cast<size_t>(f) >= filas.size()) return {};
  size_t i = static_cast<size_t>(f);
  size_t j = static_cast<size_t>(std::max(palabra, 0));
  Resultado r = nombreEnFila(filas[i], j, d);
  if (r.Valor.empty())
    r = nombreEnColumna(
        filas, i, j, false, [](size_t, size_t) { return false; }, d);
  if (r.Valor.empty()) r = nombreGirado(filas, i, d);
  return r;
}

std::string recortaNombre(std::string_view s, const Diccionario& d) {
  auto hasta = hastaFormaJuridica(s);
  if (!hasta) return {};
  std::string_view t = texto::Recortar(*hasta);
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
    // A series or document code ("A-24", "FV2024") is not part of a name.
    bool codigo = std::any_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                  (n.size() >= 3 || ps[i].find_first_of("-/_") != std::string::npos);
    if (!n.empty() && !(n.size() < 3 && sinLetra) && !codigo && !contieneFrase(n, titulos)) break;
  }
  std::string r;
  for (; i < ps.size(); ++i) {
    if (!r.empty()) r += ' ';
    r += ps[i];
  }
  return r;
}

}  // namespace lecturnia::extract
