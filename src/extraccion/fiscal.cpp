/*
 * Finds the tax rate that links a base to a VAT amount, and validates or repairs Spanish tax
 * identifiers. Rate tests turn euros into cents and rates into tenths of a percent, then compare
 * integers; TipoDe walks the list from TiposValidos, whose order settles ties. ValidarNIF cleans
 * the text, tests its shape and then its control character, and ReparaNIF runs that path on every
 * one-character substitution.
 */
#include "extraccion/fiscal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <re2/re2.h>

#include "base/texto.h"

namespace lecturnia::fiscal {

namespace {

// Rates are compared in tenths of a percent and amounts in cents, so that no
// two floating-point values are ever tested for equality.
int64_t decimas(double tipo) { return std::llround(tipo * 10); }

// |c - r*b/100| <= 0.02 + 0.0002*|b| with b, c in cents and r in tenths of a
// percent, multiplied out to integers: |5000c - 5rb| <= 10000 + |b|.
bool encajaCentimos(int64_t b, int64_t c, int64_t r) {
  // Base 1000 and VAT 210.22 at 21% give |105110000 - 105000000| = 110000, exactly the limit; one
  // cent more fails. Amounts under ImporteMaximo keep the products near 5e16, well inside int64_t.
  return std::llabs(5000 * c - 5 * r * b) <= 10000 + std::llabs(b);
}

constexpr char kLetrasNIF[] = "TRWAGMYFPDXBNJZSQVHLCKE";
constexpr char kLetrasCIF[] = "JABCDEFGHI";

// Each OCR confusion in both directions.
// What OCR may have read in place of `c`: pairs of look-alikes, and a Z that
// lost its bar ("7").
std::string_view parejas(char c) {
  static constexpr std::pair<char, std::string_view> kDe[] = {
      {'O', "0"}, {'0', "O"},  {'I', "1"}, {'1', "I"}, {'S', "5"}, {'5', "S"}, {'B', "8"},
      {'8', "B"}, {'Z', "27"}, {'2', "Z"}, {'7', "Z"}, {'G', "6"}, {'6', "G"}};
  // The first entry for a character wins, so all its replacements must share one string, as "27"
  // does for Z.
  for (const auto& [de, a] : kDe) {
    if (de == c) return a;
  }
  return {};
}

bool letraControlOK(std::string_view ocho, char control) {
  long n = std::strtol(std::string(ocho).c_str(), nullptr, 10);
  // The order of the table is the rule: 12345678 % 23 = 14, which selects 'Z'.
  return control == kLetrasNIF[n % 23];
}

bool esDigito(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> RecargoDe(double tipoIVA) {
  // Both tables must keep the same length, because the braced list needs a single pointer type.
  for (const auto* tabla : {&Recargos, &RecargosTemporales}) {
    for (const auto& r : *tabla) {
      if (decimas(r.IVA) == decimas(tipoIVA)) return r.Recargo;
    }
  }
  return std::nullopt;
}

const std::vector<double>& TiposValidos() {
  static const std::vector<double> tipos = [] {
    std::vector<double> t(TiposIVA.begin(), TiposIVA.end());
    t.insert(t.end(), TiposIGIC.begin(), TiposIGIC.end());
    for (const auto& r : Recargos)
      t.push_back(static_cast<double>(decimas(r.IVA + r.Recargo)) / 10);
    // Compares in tenths, so a temporary 5 is dropped because the Canary list already holds it.
    auto anadir = [&](double tipo) {
      if (std::none_of(t.begin(), t.end(), [&](double v) { return decimas(v) == decimas(tipo); }))
        t.push_back(tipo);
    };
    for (const auto& x : TiposTemporales) anadir(x.Tipo);
    for (double x : TiposIPSI) anadir(x);
    return t;
  }();
  return tipos;
}

bool SoloIPSI(double tipo) {
  auto es = [&](double v) { return decimas(v) == decimas(tipo); };
  bool otro = std::any_of(TiposIVA.begin(), TiposIVA.end(), es) ||
              std::any_of(TiposIGIC.begin(), TiposIGIC.end(), es) ||
              std::any_of(Recargos.begin(), Recargos.end(),
                          [&](const TipoRecargo& r) { return es(r.IVA + r.Recargo); }) ||
              std::any_of(TiposTemporales.begin(), TiposTemporales.end(),
                          [&](const TipoTemporal& x) { return es(x.Tipo); });
  return !otro && std::any_of(TiposIPSI.begin(), TiposIPSI.end(), es);
}

bool TipoVigente(double tipo, int dia) {
  if (dia == 0) return true;
  bool permanente = std::any_of(TiposIVA.begin(), TiposIVA.end(),
                                [&](double v) { return decimas(v) == decimas(tipo); });
  if (permanente) return true;
  for (const auto& x : TiposTemporales) {
    // The first entry for a rate decides, so a second period listed for the same rate would not be
    // consulted.
    if (decimas(x.Tipo) == decimas(tipo)) return dia >= x.Desde && dia <= x.Hasta;
  }
  return true;
}

// NaN fails this comparison too, so it is rejected before Centimos, where llround has no defined
// result for it.
bool ImporteManejable(double euros) { return std::abs(euros) < ImporteMaximo; }

int64_t Centimos(double euros) { return std::llround(euros * 100); }

bool CuotaEncaja(double base, double cuota, double tipo) {
  if (!ImporteManejable(base) || !ImporteManejable(cuota)) return false;
  return encajaCentimos(Centimos(base), Centimos(cuota), decimas(tipo));
}

std::optional<double> TipoDe(double base, double cuota) {
  if (!ImporteManejable(base) || !ImporteManejable(cuota)) return std::nullopt;
  // Handled apart because the general test would accept a VAT of exactly 0.02 on a zero base at
  // rate 0.
  if (std::abs(base) < 0.005) {
    return std::abs(cuota) < 0.02 ? std::optional<double>(0) : std::nullopt;
  }
  // On small bases several rates can fit: 0.10 with 0.02 yields 0, the first in the list, although
  // 21 fits as well.
  for (double t : TiposValidos()) {
    if (encajaCentimos(std::llabs(Centimos(base)), std::llabs(Centimos(cuota)), decimas(t)))
      return t;
  }
  return std::nullopt;
}

std::string Limpiar(std::string_view s) {
  std::string r;
  for (char c : texto::Mayusculas(texto::Recortar(s))) {
    if (c != ' ' && c != '-' && c != '.' && c != '/') r += c;
  }
  if (r.size() == 11 && r.starts_with("ES")) r.erase(0, 2);
  return r;
}

NIF ValidarNIF(std::string_view s) {
  static const RE2 kForma(
      "^(?:[0-9]{8}[A-Z]|[XYZ][0-9]{7}[A-Z]|[ABCDEFGHJNPQRSUVW][0-9]{7}[0-9A-J])$");
  NIF r{Limpiar(s), "", false};
  // Past this point there are exactly nine characters in known positions, which the indexing below
  // relies on.
  if (!RE2::FullMatch(r.Limpio, kForma)) return r;
  const std::string& l = r.Limpio;
  if (esDigito(l[0])) {
    r.Tipo = "NIF";
    r.Valido = letraControlOK(l.substr(0, 8), l[8]);
  } else if (l[0] == 'X' || l[0] == 'Y' || l[0] == 'Z') {
    r.Tipo = "NIE";
    // X, Y and Z stand for a leading 0, 1 and 2, so Y1234567 is checked as 11234567.
    r.Valido = letraControlOK(
        std::string(1, static_cast<char>('0' + (l[0] - 'X'))) + l.substr(1, 7), l[8]);
  } else {
    r.Tipo = "CIF";
    r.Valido = cifControlOK(l);
  }
  return r;
}

bool cifControlOK(std::string_view l) {
  if (l.size() != 9) return false;
  int a = 0, b = 0;
  for (size_t i = 1; i <= 7; ++i) {
    if (!esDigito(l[i])) return false;
    int d = l[i] - '0';
    if (i % 2 == 0) {
      a += d;  // positions 3, 5, 7 counting from 1
    } else {
      // Adds the digits of the doubled value: 7 gives 14, then 1 + 4 = 5.
      b += (2 * d) / 10 + (2 * d) % 10;
    }
  }
  // For B12345674, a = 12 and b = 14, so control is 4, or 'D' as a letter. The outer % 10 turns 10
  // into 0 when the sum ends in 0.
  int control = (10 - (a + b) % 10) % 10;
  char digito = static_cast<char>('0' + control);
  char letra = kLetrasCIF[control];
  std::string_view soloDigito = "ABEH", soloLetra = "KLMNPQRSW";
  if (soloDigito.find(l[0]) != std::string_view::npos) return l[8] == digito;
  if (soloLetra.find(l[0]) != std::string_view::npos) return l[8] == letra;
  return l[8] == digito || l[8] == letra;
}

std::optional<std::string> ReparaNIF(std::string_view s) {
  std::string l = Limpiar(s);
  if (l.size() != 9) return std::nullopt;
  int aceptadas = 0;
  std::string ultima;
  for (size_t i = 0; i < l.size(); ++i) {
    for (char otro : parejas(l[i])) {
      std::string v = l;
      v[i] = otro;
      if (ValidarNIF(v).Valido) {
        ++aceptadas;
        ultima = v;
      }
    }
  }
  // All substitutions are tried before deciding, since a second valid one makes the repair
  // ambiguous. The input itself is not tested for validity.
  if (aceptadas != 1) return std::nullopt;
  return ultima;
}

}  // namespace lecturnia::fiscal
