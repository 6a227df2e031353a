#include "extraccion/totales.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/texto.h"
#include "extraccion/fechas.h"
#include "extraccion/fiscal.h"
#include "extraccion/patrones.h"

namespace lecturnia::extract {

namespace {

using fiscal::Centimos;

constexpr std::string_view kMenos = "\u2212";
constexpr std::string_view kEuro = "\u20AC";

// The sign in front of an amount at byte `ini` of `s`, when the character
// before the sign is the start, a blank, "(", "€" or a label's colon
// ("TOTAL:-1.556,25" where the text layer left no blank).
bool esNegativo(std::string_view s, size_t ini) {
  std::string_view antes = s.substr(0, ini);
  if (antes.ends_with('-')) {
    antes.remove_suffix(1);
  } else if (antes.ends_with(kMenos)) {
    antes.remove_suffix(kMenos.size());
  } else {
    return false;
  }
  return antes.empty() || antes.ends_with(' ') || antes.ends_with('(') || antes.ends_with(':') ||
         antes.ends_with(kEuro);
}

// The sign printed after an amount ending at byte `fin` of `s`, as
// accounting prints it ("1.234,56-"); not a dash between two amounts.
bool negativoDetras(std::string_view s, size_t fin) {
  std::string_view despues = s.substr(fin);
  if (!despues.starts_with('-')) return false;
  despues.remove_prefix(1);
  return despues.empty() || despues.front() < '0' || despues.front() > '9';
}

bool soloDigitos(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool cuadraCentimos(int64_t suma, int64_t total) {
  return 1000 * std::llabs(suma - total) <= 2000 + std::llabs(total);
}

bool cuadraExacto(int64_t suma, int64_t total, size_t tramos) {
  return std::llabs(suma - total) <= static_cast<int64_t>(std::max<size_t>(tramos, 1));
}

Tramo tramoDe(int64_t base, int64_t cuota) {
  Tramo t{.Base = base / 100.0, .Cuota = cuota / 100.0};
  if (auto tipo = fiscal::TipoDe(t.Base, t.Cuota)) {
    t.Tipo = *tipo;
    t.TipoValido = true;
  }
  return t;
}

int64_t sumaCentimos(const std::vector<int64_t>& v) {
  int64_t s = 0;
  for (auto x : v) s += x;
  return s;
}

std::optional<double> parseImporte(std::string_view s) {
  std::string t;
  for (char c : texto::Recortar(s)) {
    if (c != ' ') t += c;
  }
  std::string_view v = t;
  bool negativo = v.starts_with('-') || v.starts_with(kMenos);
  while (true) {
    if (v.starts_with('-')) {
      v.remove_prefix(1);
    } else if (v.starts_with(kMenos)) {
      v.remove_prefix(kMenos.size());
    } else {
      break;
    }
  }
  size_t sep = v.find_last_of(".,");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string entero;
  for (char c : v.substr(0, sep)) {
    if (c != '.' && c != ',') entero += c;
  }
  std::string_view decimales = v.substr(sep + 1);
  if (!soloDigitos(entero) || !soloDigitos(decimales) || entero.size() + decimales.size() == 0) {
    return std::nullopt;
  }
  std::string numero = entero + "." + std::string(decimales);
  double valor = 0;
  auto [fin, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
  if (ec != std::errc() || fin != numero.data() + numero.size()) return std::nullopt;
  if (!fiscal::ImporteManejable(valor)) return std::nullopt;
  return negativo ? -valor : valor;
}

std::vector<importe> importesEn(std::string_view s) {
  // Whole euros ("1.234 €", "250 EUR") count only with the currency beside them.
  static const RE2 kImporte(
      R"(\d{1,3}(?:[ ,.]\d{3})*[.,]\d{2}\b|\d+[.,]\d{2}\b|(\d{1,3}(?:\.\d{3})*|\d+) ?(?:€|EUR\b))");
  std::string limpio = sinFechas(s);
  std::string_view todo = limpio;
  std::vector<importe> r;
  for (const auto& m : coincidencias(kImporte, todo)) {
    bool entero = !m[1].empty();
    std::string txt(texto::Recortar(entero ? m[1] : m[0]));
    auto ini = static_cast<size_t>(m[0].data() - todo.data());
    if (esNegativo(todo, ini) || (!entero && negativoDetras(todo, ini + m[0].size())))
      txt.insert(0, 1, '-');
    std::string cifras = txt;
    if (entero) {
      std::erase(cifras, '.');
      cifras += ",00";
    }
    if (auto v = parseImporte(cifras)) r.push_back({txt, *v});
  }
  return r;
}

bool cuadra(double base, double iva, double total) {
  if (!fiscal::ImporteManejable(base) || !fiscal::ImporteManejable(iva) ||
      !fiscal::ImporteManejable(total)) {
    return false;
  }
  return cuadraCentimos(Centimos(base) + Centimos(iva), Centimos(total));
}

std::string coma(double x) {
  std::string s = fmt::format("{:.2f}", x);
  if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
  return s;
}

std::string DesgloseTexto(const std::vector<Tramo>& ts) {
  std::string r;
  for (const auto& t : ts) {
    if (!r.empty()) r += "; ";
    if (t.TipoValido) {
      std::string tipo = fmt::format("{:.1f}", t.Tipo);
      while (tipo.ends_with('0')) tipo.pop_back();
      if (tipo.ends_with('.')) tipo.pop_back();
      r += tipo;
    } else {
      r += t.Mezcla ? "varios" : "?";
    }
    r += "%: " + coma(t.Base) + " \u2192 " + coma(t.Cuota);
    if (Centimos(t.Recargo) != 0) r += " (+ recargo " + coma(t.Recargo) + ")";
  }
  return r;
}

bool tipoCoherente(const std::vector<Tramo>& ts) {
  if (ts.empty()) return false;
  for (const auto& t : ts) {
    if (!t.Mezcla) {
      if (!t.TipoValido) return false;
      continue;
    }
    int64_t impuesto = std::llabs(Centimos(t.Cuota + t.Recargo));
    if (impuesto < 2) continue;
    int64_t base = std::llabs(Centimos(t.Base));
    // 0.4 <= 100 x impuesto / base <= 26.3, multiplied out to integers.
    if (base == 0 || 1000 * impuesto < 4 * base || 1000 * impuesto > 263 * base) return false;
  }
  return true;
}

namespace {

// Gives each base from `i` on a VAT amount not yet taken that fits it at a
// known rate; false when no such assignment exists.
bool asignar(const std::vector<int64_t>& bases, const std::vector<int64_t>& ivas, size_t i,
             std::vector<size_t>& pareja, std::vector<bool>& tomado) {
  if (i == bases.size()) return true;
  for (size_t j = 0; j < ivas.size(); ++j) {
    if (tomado[j] || !fiscal::TipoDe(bases[i] / 100.0, ivas[j] / 100.0)) continue;
    tomado[j] = true;
    pareja[i] = j;
    if (asignar(bases, ivas, i + 1, pareja, tomado)) return true;
    tomado[j] = false;
  }
  return false;
}

// Pairs bases with VAT amounts so that every pair has a known rate (a
// greedy first fit may take the amount another base needs), else by position.
std::vector<Tramo> emparejar(const std::vector<int64_t>& bases, const std::vector<int64_t>& ivas) {
  std::vector<size_t> pareja(bases.size());
  std::vector<bool> tomado(ivas.size(), false);
  if (!asignar(bases, ivas, 0, pareja, tomado)) {
    for (size_t i = 0; i < bases.size(); ++i) pareja[i] = i;
  }
  std::vector<Tramo> ts;
  for (size_t i = 0; i < bases.size(); ++i) ts.push_back(tramoDe(bases[i], ivas[pareja[i]]));
  return ts;
}

// A surcharge goes to the first bracket whose rate it fits, else to the first.
void ponerRecargo(std::vector<Tramo>& ts, int64_t recargo) {
  double s = recargo / 100.0;
  for (auto& t : ts) {
    if (!t.TipoValido || Centimos(t.Recargo) != 0) continue;
    auto tipo = fiscal::RecargoDe(t.Tipo);
    if (tipo && fiscal::CuotaEncaja(t.Base, s, *tipo)) {
      t.Recargo = s;
      return;
    }
  }
  ts.front().Recargo = (Centimos(ts.front().Recargo) + recargo) / 100.0;
}

}  // namespace

std::vector<Tramo> armarTramos(const std::vector<int64_t>& bases, const std::vector<int64_t>& ivas,
                               const std::vector<int64_t>& recargos, int64_t sumaBase,
                               int64_t sumaImpuesto, bool sinEtiquetaIVA) {
  if (sinEtiquetaIVA) return {tramoDe(sumaBase, sumaImpuesto)};
  if (!bases.empty() && bases.size() == ivas.size()) {
    auto ts = emparejar(bases, ivas);
    for (auto r : recargos) ponerRecargo(ts, r);
    return ts;
  }
  int64_t b = sumaCentimos(bases), c = sumaCentimos(ivas), r = sumaCentimos(recargos);
  Tramo t{.Base = b / 100.0, .Cuota = c / 100.0, .Recargo = r / 100.0};
  if (auto tipo = fiscal::TipoDe(t.Base, (c + r) / 100.0)) {
    t.Tipo = *tipo;
    t.TipoValido = true;
  } else {
    t.Mezcla = true;
  }
  return {t};
}

}  // namespace lecturnia::extract
