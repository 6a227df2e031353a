#include "extraccion/fechas.h"

#include <algorithm>
#include <charconv>

#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/cajas.h"
#include "extraccion/fiscal.h"
#include "extraccion/patrones.h"
#include "extraccion/tablas.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

namespace {

const RE2& reFechaNum() {
  static const RE2 re(
      R"(\b(?:\d{1,2}[/\-.]\d{1,2}[/\-.]\d{2,4}|\d{4}[/\-.]\d{1,2}[/\-.]\d{1,2})\b)");
  return re;
}

std::optional<int> entero(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return v;
}

bool entre(std::optional<int> v, int a, int b) { return v && *v >= a && *v <= b; }

std::vector<std::string_view> trozos(std::string_view s, std::string_view separadores) {
  std::vector<std::string_view> r;
  size_t ini = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || separadores.find(s[i]) != std::string_view::npos) {
      r.push_back(s.substr(ini, i - ini));
      ini = i + 1;
    }
  }
  return r;
}

// Dates with a month name of the dictionary in group `grupoMes`.
void fechasConMes(const RE2& re, int grupoMes, std::string_view s, const Diccionario& d,
                  std::vector<std::string>& r) {
  for (const auto& m : coincidencias(re, s)) {
    if (d.Meses.contains(norm(m[static_cast<size_t>(grupoMes)]))) {
      r.emplace_back(texto::Recortar(m[0]));
    }
  }
}

}  // namespace

std::vector<std::string> fechasNumericas(std::string_view s) {
  std::vector<std::string> r;
  for (const auto& m : coincidencias(reFechaNum(), s)) r.emplace_back(m[0]);
  return r;
}

std::string sinFechas(std::string_view s) {
  std::string r(s);
  RE2::GlobalReplace(&r, reFechaNum(), " ");
  return r;
}

bool siguienteCerca(const std::vector<fila>& filas, size_t i) {
  // A row of small labels over larger values: the taller of the two rows sets the gap.
  return i + 1 < filas.size() &&
         filas[i + 1].y - filas[i].y <= 3 * std::max({filas[i].h, filas[i + 1].h, 1});
}

bool fechaNumPlausible(std::string_view s) {
  auto p = trozos(s, "/-.");
  if (p.size() != 3) return false;
  std::optional<int> a = entero(p[0]), b = entero(p[1]), c = entero(p[2]);
  if (!a || !b || !c) return false;
  if (p[0].size() == 4) return entre(a, 1990, 2100) && entre(b, 1, 12) && entre(c, 1, 31);
  if (p[2].size() != 2 && !(p[2].size() == 4 && entre(c, 1990, 2100))) return false;
  return (entre(a, 1, 31) && entre(b, 1, 12)) || (entre(a, 1, 12) && entre(b, 1, 31));
}

namespace {

// A month as a number or a name of the dictionary; 0 when neither.
int mesDe(std::string_view s, const Diccionario& d) {
  if (auto n = entero(s)) return entre(n, 1, 12) ? *n : 0;
  auto it = d.Meses.find(norm(s));
  return it == d.Meses.end() ? 0 : it->second;
}

}  // namespace

int diaDe(std::string_view fecha, const Diccionario& d) {
  std::vector<std::string_view> p;
  for (auto t : trozos(fecha, " /-.,")) {
    if (!t.empty() && norm(t) != "de" && norm(t) != "del") p.push_back(t);
  }
  if (p.size() != 3) return 0;
  if (p[0].size() == 4) std::swap(p[0], p[2]);  // year first
  if (!entero(p[0])) std::swap(p[0], p[1]);     // month name first
  std::optional<int> dia = entero(p[0]), anio = entero(p[2]);
  int mes = mesDe(p[1], d);
  if (anio && p[2].size() == 2) *anio += 2000;
  if (!entre(dia, 1, 31) || mes == 0 || !entre(anio, 1990, 2100)) return 0;
  return *anio * 10000 + mes * 100 + *dia;
}

std::vector<std::string> fechasEn(std::string_view s, const Diccionario& d) {
  // "12 de marzo de 2024", "12 d'abril de 2024", "12 de març de 2024".
  static const RE2 kDiaMesAnio(
      R"((?i)\b(\d{1,2})\s+(?:de\s+|d['’]\s*)?([a-záéíóúñçàèò]{3,10})\.?,?\s+(?:de\s+)?(\d{4})\b)");
  static const RE2 kMesDiaAnio(
      R"((?i)\b([a-záéíóúñçàèò]{3,10})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})\b)");
  // "07-ene-2026", "07.ene.26": a month name between dashes, slashes or dots.
  static const RE2 kDiaMesAnioGuiones(
      R"((?i)\b(\d{1,2})[-/.]([a-záéíóúñçàèò]{3,10})\.?[-/.](\d{4}|\d{2})\b)");
  std::vector<std::string> r;
  for (auto& f : fechasNumericas(s)) {
    if (fechaNumPlausible(f)) r.push_back(std::move(f));
  }
  fechasConMes(kDiaMesAnio, 2, s, d, r);
  fechasConMes(kMesDiaAnio, 1, s, d, r);
  fechasConMes(kDiaMesAnioGuiones, 2, s, d, r);
  return r;
}

namespace {

// A date candidate.
struct cand {
  std::string texto;
  double puntos = 0;
  size_t fila = 0;
  std::vector<caja::Caja> cajas{};  // of the words that spell it
};

struct Listas {
  std::vector<cand> emision, vencimiento;
  std::vector<size_t> usadas;  // value rows whose dates a label row above took
};

std::vector<std::string> fechasDe(std::span<const motor::Word> ws, const Diccionario& d) {
  return fechasEn(unirFragmentos(ws), d);
}

// Each date read from `ws` as a candidate of row `i` with `puntos`.
void anadirFechas(std::vector<cand>& l, std::span<const motor::Word> ws, double puntos, size_t i,
                  const Diccionario& d) {
  for (auto& x : fechasDe(ws, d)) {
    auto cajas = cajas::DeValor(x, ws);
    l.push_back({std::move(x), puntos, i, std::move(cajas)});
  }
}

// A row with both labels, each starting at its own word: the dates before the
// later label belong to the earlier one. False when the row cannot be split.
bool partirFila(const fila& f, size_t i, const Diccionario& d, Listas& l) {
  int t = posFrase(f, d.Fecha);
  int e = posFrase(f, d.Vencimiento);
  if (t < 0 || e < 0 || t == e || t == e + 1) return false;
  std::span<const motor::Word> ws = f.palabras;
  size_t m = static_cast<size_t>(std::max(t, e));
  auto& primero = t < e ? l.emision : l.vencimiento;
  auto& segundo = t < e ? l.vencimiento : l.emision;
  anadirFechas(primero, ws.first(m), 100, i, d);
  anadirFechas(segundo, ws.subspan(m), 100, i, d);
  return true;
}

// How a date label speaks of the invoice: "Fecha factura" and "Fecha de
// emisión" more than "Fecha"; "Fecha de pedido" or "de entrega" of another
// document or event, enough to lose to any invoice date label and stay doubtful.
double pesoFecha(const fila& f, const Diccionario& d) {
  static const std::vector<std::string> kFactura{"factura", "fra",   "emision", "expedicion",
                                                 "invoice", "issue", "emissio"};
  // Only a label that names the invoice itself ("fecha de factura"), not a
  // row that mentions another invoice ("rectifica la factura ... de fecha").
  std::vector<std::string> deFactura;
  for (const auto& frase : d.Fecha) {
    if (tokensFrase(frase).size() > 1 && contieneFrase(norm(frase), kFactura))
      deFactura.push_back(frase);
  }
  double peso = 0;
  for (const auto& c : celdas(f)) {
    if (!contieneFrase(c.norm, d.Fecha)) continue;
    if (contieneFrase(c.norm, deFactura)) return 5;
    if (contieneFrase(c.norm, d.NoNumero)) peso = -55;
  }
  return peso;
}

// How many tokens of the longest label of `d` that starts at token `p` of
// `ts`; 0 when none does.
size_t rotuloEn(const std::vector<std::pair<std::string, size_t>>& ts, size_t p,
                const Diccionario& d) {
  size_t largo = 0;
  for (const auto* lista : {&d.Numero, &d.Fecha, &d.Vencimiento, &d.NoNumero, &d.Receptor}) {
    for (const auto& frase : *lista) {
      auto tokens = tokensFrase(frase);
      if (tokens.size() <= largo || p + tokens.size() > ts.size()) continue;
      size_t k = 0;
      while (k < tokens.size() && ts[p + k].first == tokens[k]) ++k;
      if (k == tokens.size()) largo = k;
    }
  }
  return largo;
}

}  // namespace

std::vector<Celda> celdasRotulos(const fila& f, const Diccionario& d) {
  auto ts = tokensLeidos(f);
  // The words where a label starts, the longest label winning ("F. factura"
  // is one label, not "F." and "factura").
  std::vector<bool> inicio(f.palabras.size(), false);
  for (size_t p = 0; p < ts.size();) {
    bool primero = p == 0 || ts[p - 1].second != ts[p].second;
    size_t n = primero ? rotuloEn(ts, p, d) : 0;
    if (n > 0) inicio[ts[p].second] = true;
    p += std::max<size_t>(n, 1);
  }
  std::vector<Celda> r;
  std::span<const motor::Word> ws(f.palabras);
  auto cerrar = [&](size_t desde, size_t hasta) {
    Celda t{.desde = desde,
            .hasta = hasta,
            .izq = ws[desde].Left,
            .der = ws[hasta - 1].Left + ws[hasta - 1].Width};
    t.texto = textoDe(ws.subspan(desde, hasta - desde));
    for (const auto& [token, palabra] : ts) {
      if (palabra >= desde && palabra < hasta) t.norm += (t.norm.empty() ? "" : " ") + token;
    }
    r.push_back(std::move(t));
  };
  for (const auto& c : celdas(f)) {
    // Only a cell of two labels or more is cut: one label with other words
    // after it keeps its cell as the gaps draw it.
    auto primera = inicio.begin() + static_cast<long>(c.desde);
    bool cortar = std::count(primera, primera + static_cast<long>(c.hasta - c.desde), true) >= 2;
    size_t desde = c.desde;
    for (size_t k = c.desde + 1; k < c.hasta; ++k) {
      if (cortar && inicio[k]) {
        cerrar(desde, k);
        desde = k;
      }
    }
    cerrar(desde, c.hasta);
  }
  return r;
}

namespace {

// A row of labels over a row of values ("Nº factura | Fecha | Vencimiento"):
// each date below goes to the date label above it. False when none did.
bool fechasBajoRotulos(const std::vector<fila>& filas, size_t i, const Diccionario& d, Listas& l) {
  auto cabecera = celdasRotulos(filas[i], d);
  const fila& abajo = filas[i + 1];
  std::span<const motor::Word> ws(abajo.palabras);
  double g = static_cast<double>(i) / static_cast<double>(filas.size());
  bool alguna = false;
  for (const auto& grupo : porColumna(abajo, cabecera)) {
    if (grupo.celda < 0) continue;
    const std::string& rotulo = cabecera[static_cast<size_t>(grupo.celda)].norm;
    bool vence = contieneFrase(rotulo, d.Vencimiento);
    if (!vence && !contieneFrase(rotulo, d.Fecha)) continue;
    auto& lista = vence ? l.vencimiento : l.emision;
    const size_t antes = lista.size();
    anadirFechas(lista, ws.subspan(grupo.desde, grupo.hasta - grupo.desde), vence ? 100 : 100 - g,
                 i, d);
    alguna = alguna || lista.size() > antes;
  }
  if (alguna) l.usadas.push_back(i + 1);
  return alguna;
}

void fechasDeFila(const std::vector<fila>& filas, size_t i, int extension, const Diccionario& d,
                  Listas& l) {
  const fila& f = filas[i];
  std::span<const motor::Word> origen = f.palabras;  // the words the dates are read from
  auto fechas = fechasDe(origen, d);
  bool esFecha = contieneFrase(f.norm, d.Fecha);
  bool esVence = contieneFrase(f.norm, d.Vencimiento);
  if (fechas.empty() && (esFecha || esVence) && siguienteCerca(filas, i) &&
      fechasBajoRotulos(filas, i, d, l)) {
    return;
  }
  const bool propias = !fechas.empty();
  if (!propias && esFecha && siguienteCerca(filas, i)) {
    origen = filas[i + 1].palabras;
    fechas = fechasDe(origen, d);
  }
  if (esFecha && esVence && partirFila(f, i, d, l)) return;
  // A due-date label after other cells of its row ("Periodo: 14/08/2023 a
  // 15/09/2023  Fecha de cargo: 22/10/2023"): only the dates from it on are due.
  if (int e = posFrase(f, d.Vencimiento); esVence && e > 0 && propias) {
    std::span<const motor::Word> ws = f.palabras;
    auto e0 = static_cast<size_t>(e);
    for (auto& x : fechasDe(ws.subspan(e0), d)) {
      auto cajas = cajas::DeValor(x, ws.subspan(e0));
      l.vencimiento.push_back({std::move(x), 100, i, std::move(cajas)});
    }
    fechas = fechasDe(ws.first(e0), d);
    esVence = false;
    esFecha = contieneFrase(norm(textoDe(ws.first(e0))), d.Fecha);
  }
  // Dates already given to the labels above them are not read again unlabelled.
  if (!esFecha && !esVence && std::find(l.usadas.begin(), l.usadas.end(), i) != l.usadas.end())
    return;
  double g = static_cast<double>(i) / static_cast<double>(filas.size());
  for (auto& x : fechas) {
    auto cajas = cajas::DeValor(x, origen);
    if (esVence) {
      l.vencimiento.push_back({std::move(x), 100, i, std::move(cajas)});
    } else if (esFecha) {
      l.emision.push_back({std::move(x), 100 - g + pesoFecha(f, d), i, std::move(cajas)});
    } else {
      bool arriba = extension > 0 && f.y < extension / 4;
      l.emision.push_back({std::move(x), (arriba ? 30 : 20) - g, i, std::move(cajas)});
    }
  }
}

Resultado mejorFecha(std::vector<cand>& cs, const std::vector<fila>& filas, bool porPuntos) {
  if (cs.empty()) return {};
  std::stable_sort(cs.begin(), cs.end(),
                   [](const cand& a, const cand& b) { return a.puntos > b.puntos; });
  double conf = filas[cs.front().fila].confMedia();
  bool dudoso = conf < kConfianzaMinima || (porPuntos && cs.front().puntos < 50);
  return leido(cs.front().texto, conf, dudoso, cs.front().cajas);
}

}  // namespace

Fechas extraerFechas(const std::vector<fila>& filas, int extension, const Diccionario& d) {
  Listas l;
  for (size_t i = 0; i < filas.size(); ++i) fechasDeFila(filas, i, extension, d, l);
  // An unlabelled issue date is always doubtful; a due date only by confidence.
  return {mejorFecha(l.emision, filas, true), mejorFecha(l.vencimiento, filas, false)};
}

namespace {

// Blanks too: OCR may hand a word over with one in front (" AB-2026/1715").
// "|" is a table rule OCR read against the number ("A25-03576|").
constexpr std::string_view kRecorteNumero = ":#.,;()| \t";

std::string_view recortarNumero(std::string_view s) {
  // Dashes OCR read from a rule or a speck in front (": —2-2025/1616").
  bool cambia = true;
  while (cambia) {
    size_t n = s.size();
    s.remove_prefix(std::min(s.find_first_not_of(kRecorteNumero), s.size()));
    for (std::string_view raya : {"—", "–"}) {
      if (s.starts_with(raya)) s.remove_prefix(raya.size());
    }
    cambia = s.size() < n;
  }
  size_t a = s.find_first_not_of(kRecorteNumero);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(kRecorteNumero);
  return s.substr(a, b - a + 1);
}

// Weight of a number label: long phrases are specific, "factura" fairly so.
double pesoEtiqueta(const std::vector<std::string>& tokens) {
  if (tokens.size() > 1) return 15;
  const std::string& t = tokens.front();
  if (t == "factura" || t == "invoice" || t == "fra") return 6;
  if (t == "numero" || t == "num" || t == "nro") return 4;
  return 0;
}

// One label found on row i, from word s to word w.
struct Etiqueta {
  size_t fila;
  size_t s, w;
  double base;  // label weight, penalty and position bonus
};

// What OCR glued to a label in its own word ("Nº:F-0093" gives "F-0093").
std::string_view pegadoAlRotulo(std::string_view palabra) {
  size_t p = palabra.find_first_of(":#");
  return p == std::string_view::npos ? std::string_view() : recortarNumero(palabra.substr(p + 1));
}

// Five digits read as a postal code anywhere else, but an invoice number
// when they stand right beside or under their label ("Fra. nº: 04698").
bool cincoCifras(std::string_view s) {
  return s.size() == 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Word `k` with the word after it when OCR cut a number at its separator
// ("A-2026/" and "2671" set close together).
std::string conContinuacion(const fila& f, size_t k) {
  const motor::Word& w = f.palabras[k];
  if (k + 1 >= f.palabras.size() || w.Text.empty() ||
      (w.Text.back() != '/' && w.Text.back() != '-')) {
    return w.Text;
  }
  const motor::Word& sig = f.palabras[k + 1];
  bool cerca = sig.Left - (w.Left + w.Width) <= 0.6 * std::max(w.Height, 1);
  return cerca ? w.Text + sig.Text : w.Text;
}

void mismaFila(const fila& f, const Etiqueta& e, const Diccionario& d, std::vector<candNum>& cs) {
  const motor::Word& rotulo = f.palabras[e.w];
  if (std::string_view pegado = pegadoAlRotulo(rotulo.Text); tokenNumeroValido(pegado)) {
    cs.push_back({std::string(pegado), rotulo.Conf, 18 + e.base + formaNumero(pegado),
                  rotulo.Conf < kConfianzaMinima, cajas::De(std::span(&rotulo, 1))});
    return;
  }
  bool junto = true;  // only specks of punctuation between the label and word k
  for (size_t k = e.w + 1; k < f.palabras.size(); ++k) {
    const motor::Word& p = f.palabras[k];
    std::string unido = conContinuacion(f, k);
    std::string_view tok = recortarNumero(unido);
    if (k > e.w + 1 && !norm(f.palabras[k - 1].Text).empty()) junto = false;
    if (tokenNumeroValido(tok) || (junto && cincoCifras(tok))) {
      // A quantity such as "350 kWh" is not a number of the document.
      if (k + 1 < f.palabras.size() && contieneFrase(norm(f.palabras[k + 1].Text), d.Unidades))
        return;
      double puntos = 10 + e.base + formaNumero(tok) + (junto ? 8 : 0);
      // The word after it too when the number continues there.
      auto propias = std::span(f.palabras).subspan(k, unido.size() > p.Text.size() ? 2 : 1);
      cs.push_back(
          {std::string(tok), p.Conf, puntos, p.Conf < kConfianzaMinima, cajas::De(propias)});
      return;
    }
    // The label belongs to another reference ("pedido", "cliente").
    if (contieneFrase(norm(p.Text), d.NoNumero)) return;
  }
}

// The cell of a row of several labels that holds word `w`; -1 when the row
// is one cell.
int celdaDe(const fila& f, size_t w, const Diccionario& d) {
  auto cs = celdasRotulos(f, d);
  if (cs.size() < 2) return -1;
  for (size_t k = 0; k < cs.size(); ++k) {
    if (w >= cs[k].desde && w < cs[k].hasta) return static_cast<int>(k);
  }
  return -1;
}

// Whether word `p` of the row below lies under the label: in its column when
// the label row holds several labels, else within a window from the label.
bool bajoEtiqueta(const std::vector<fila>& filas, const Etiqueta& e, const motor::Word& p,
                  const Diccionario& d) {
  const fila& f = filas[e.fila];
  if (int k = celdaDe(f, e.w, d); k >= 0) {
    return celdaEncima(celdasRotulos(f, d), Celda{.izq = p.Left, .der = p.Left + p.Width}) == k;
  }
  const auto& ws = f.palabras;
  return p.Left >= ws[e.s].Left - 30 && p.Left <= ws[e.w].Left + ws[e.w].Width + 450;
}

// The series printed in its own cell left of the number's ("Serie | Número"
// over "F | 2024-0153"): the value under a "Serie" label cell just before the
// label's; empty when there is none.
std::string serieAntes(const std::vector<fila>& filas, const Etiqueta& e, const Diccionario& d) {
  static const std::vector<std::string> kSerie{"serie"};
  auto cs = celdasRotulos(filas[e.fila], d);
  int k = celdaDe(filas[e.fila], e.w, d);
  if (k < 1 || !contieneFrase(cs[static_cast<size_t>(k) - 1].norm, kSerie)) return {};
  for (const auto& p : filas[e.fila + 1].palabras) {
    if (celdaEncima(cs, Celda{.izq = p.Left, .der = p.Left + p.Width}) != k - 1) continue;
    std::string_view t = recortarNumero(p.Text);
    if (!t.empty() && t.size() <= 6) return std::string(t);
  }
  return {};
}

void filaSiguiente(const std::vector<fila>& filas, const Etiqueta& e, const Diccionario& d,
                   std::vector<candNum>& cs) {
  if (!siguienteCerca(filas, e.fila)) return;
  // A label cell such as "Nº Pedido" names another reference.
  if (int k = celdaDe(filas[e.fila], e.w, d);
      k >= 0 &&
      contieneFrase(celdasRotulos(filas[e.fila], d)[static_cast<size_t>(k)].norm, d.NoNumero)) {
    return;
  }
  for (const auto& p : filas[e.fila + 1].palabras) {
    if (!bajoEtiqueta(filas, e, p, d)) continue;
    std::string_view tok = recortarNumero(p.Text);
    // Under its own label in a row of labels it is as sure as beside one.
    bool enColumna = celdaDe(filas[e.fila], e.w, d) >= 0;
    if (!tokenNumeroValido(tok) && !(enColumna && cincoCifras(tok))) continue;
    std::string numero = serieAntes(filas, e, d) + std::string(tok);
    cs.push_back({numero, p.Conf, 5 + e.base + formaNumero(numero),
                  !enColumna || p.Conf < kConfianzaMinima, cajas::De(std::span(&p, 1))});
    return;
  }
}

}  // namespace

std::vector<candNum> candidatosNumero(const std::vector<fila>& filas, const Diccionario& d) {
  std::vector<candNum> cs;
  double n = static_cast<double>(filas.size());
  for (const auto& frase : d.Numero) {
    auto tokens = tokensFrase(frase);
    if (tokens.empty()) continue;
    double peso = pesoEtiqueta(tokens);
    for (size_t i = 0; i < filas.size(); ++i) {
      const auto& ws = filas[i].palabras;
      int w = finDeFrase(ws, tokens);
      if (w < 0) continue;
      size_t s = static_cast<size_t>(std::max(w - static_cast<int>(tokens.size()) + 1, 0));
      // Words before the label that show it names another document.
      bool otro = s > 0 && contieneFrase(norm(textoDe(std::span(ws).first(s))), d.NoNumeroAntes);
      double posicion = 5 * (1 - static_cast<double>(i) / n);
      Etiqueta e{i, s, static_cast<size_t>(w), peso + (otro ? -20 : 0) + posicion};
      mismaFila(filas[i], e, d, cs);
      filaSiguiente(filas, e, d, cs);
    }
  }
  return cs;
}

Resultado elegirNumero(std::vector<candNum> cs) {
  std::vector<candNum> unicos;
  for (auto& c : cs) {
    auto it = std::find_if(unicos.begin(), unicos.end(),
                           [&](const candNum& u) { return u.txt == c.txt; });
    if (it == unicos.end()) {
      unicos.push_back(std::move(c));
    } else if (c.puntos > it->puntos) {
      *it = std::move(c);
    }
  }
  if (unicos.empty()) return {};
  std::stable_sort(unicos.begin(), unicos.end(), [](const candNum& a, const candNum& b) {
    if (a.puntos > b.puntos || b.puntos > a.puntos) return a.puntos > b.puntos;
    return a.txt < b.txt;
  });
  const candNum& g = unicos.front();
  bool ajustado = unicos.size() > 1 && g.puntos - unicos[1].puntos < 8;
  return leido(g.txt, g.conf, g.dudoso || ajustado, g.cajas);
}

Resultado extraerNumero(const std::vector<fila>& filas, const Diccionario& d) {
  return elegirNumero(candidatosNumero(filas, d));
}

bool tokenNumeroValido(std::string_view s) {
  // A dot only between digits ("2025.1395"), never as a thousands mark ("1.234").
  static const RE2 kForma(R"(^[A-Za-z0-9](?:[A-Za-z0-9\-/_]|\.\d){2,24}$)");
  static const RE2 kMiles(R"(^\d{1,3}(?:\.\d{3})+$)");
  static const RE2 kPuntoSuelto(R"(\D\.)");
  static const RE2 kDigito(R"(\d)");
  static const RE2 kNIF(R"(^(?:[A-Za-z]\d{7}[A-Za-z0-9]|\d{8}[A-Za-z]|[XYZxyz]\d{7}[A-Za-z])$)");
  static const RE2 kPostal(R"(^\d{5}$)");
  std::string_view t = recortarNumero(s);
  // "B-12813861", "12.345.678-Z": a tax identifier printed with its separators.
  static const RE2 kNIFImpreso(
      R"(^(?:[A-Za-z][-. ]?\d{2}\.?\d{3}\.?\d{2}[-. ]?[A-Za-z0-9]|\d{2}\.?\d{3}\.?\d{3}[-. ]?[A-Za-z])$)");
  if (RE2::FullMatch(t, kNIFImpreso) && fiscal::ValidarNIF(t).Valido) return false;
  return RE2::PartialMatch(t, kForma) && !RE2::FullMatch(t, kMiles) &&
         !RE2::PartialMatch(t, kPuntoSuelto) && RE2::PartialMatch(t, kDigito) &&
         !RE2::PartialMatch(t, reFechaNum()) && importesEn(t).empty() &&
         !RE2::PartialMatch(t, kNIF) && !RE2::PartialMatch(t, kPostal);
}

int formaNumero(std::string_view s) {
  bool letra = std::any_of(s.begin(), s.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  bool separador = s.find_first_of("-/") != std::string_view::npos;
  long digitos = std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (letra || separador) return letra && separador ? 30 : 20;
  if (digitos >= 8) return 8;
  if (digitos >= 6) return 6;
  if (digitos >= 4) return 0;
  return -15;
}

}  // namespace lecturnia::extract
