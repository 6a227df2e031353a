/*
 * Handles VAT printed as one row per rate over a single base. A shared scan collects the rate and
 * amount of those rows, and the code either works back to the base they imply or matches them with
 * the bases of the invoice's lines. ivaDeVariosTipos joins both: the implied base must fit before
 * the summed VAT is given, and only then is the split by lines tried.
 */
#include "extraccion/varios_tipos.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "extraccion/fiscal.h"
#include "extraccion/rotulos.h"
#include "extraccion/tablas.h"
#include "extraccion/zona.h"

namespace lecturnia::extract {

using fiscal::Centimos;

namespace {

// The VAT rows above total row `t` that print their rate and one amount
// ("IVA 21 % 652,40", "IVA 10 % 236,43"): rate and quota in cents.
std::vector<std::pair<double, int64_t>> cuotasConTipo(const std::vector<fila>& filas, size_t t,
                                                      const Diccionario& d) {
  static const RE2 kTipo(R"((\d{1,2}(?:[.,]\d{1,2})?)\s*%)");
  std::vector<std::pair<double, int64_t>> r;
  for (size_t i = inicioZona(filas, t); i < t; ++i) {
    std::string tipo;
    auto imps = importesFila(filas[i]);
    if (rotuloDe(filas[i].norm, d) != Rotulo::IVA || imps.size() != 1 ||
        !RE2::PartialMatch(filas[i].texto, kTipo, &tipo)) {
      continue;
    }
    // std::stod expects a point in the default locale: "5,2" would be read as 5.
    std::replace(tipo.begin(), tipo.end(), ',', '.');
    r.emplace_back(std::stod(tipo), Centimos(imps.front().valor));
  }
  return r;
}

}  // namespace

bool basesImplicitas(const std::vector<fila>& filas, size_t t, int64_t base, int64_t iva,
                     const Diccionario& d) {
  auto cuotas = cuotasConTipo(filas, t, d);
  int64_t suma = 0;
  double implicita = 0, tolerancia = 0;
  for (const auto& [r, c] : cuotas) {
    // No base can be worked back from a 0 % row, so the rows are accepted untested.
    if (r <= 0) return true;
    suma += c;
    implicita += static_cast<double>(c) * 100 / r;
    // Half a cent of rounding in an amount moves its base by 50 / r cents, and one more cent is
    // allowed per row. With 652,40 at 21 % and 236,43 at 10 % the implied base is 310666.67 +
    // 236430 = 547096.67 cents, give or take 9.38.
    tolerancia += 50 / r + 1;
  }
  if (cuotas.size() < 2 || suma != iva) return true;
  return std::abs(implicita - static_cast<double>(base)) <= tolerancia;
}

std::optional<std::vector<Tramo>> tramosDeLineas(const std::vector<fila>& filas, size_t t,
                                                 int64_t base, const Diccionario& d) {
  auto cuotas = cuotasConTipo(filas, t, d);
  if (cuotas.size() < 2) return std::nullopt;
  auto lineas = basesDeLineas(filas, d);
  std::vector<Tramo> r;
  int64_t suma = 0;
  for (const auto& [tipo, cuota] : cuotas) {
    auto it = std::find_if(lineas.begin(), lineas.end(),
                           [&](const auto& l) { return std::abs(l.first - tipo) < 0.05; });
    const auto& validos = fiscal::TiposValidos();
    bool conocido = std::any_of(validos.begin(), validos.end(),
                                [&](double v) { return std::abs(v - tipo) < 0.05; });
    if (it == lineas.end() || !conocido ||
        !fiscal::CuotaEncaja(it->second / 100.0, cuota / 100.0, tipo))
      return std::nullopt;
    suma += it->second;
    r.push_back(
        {.Base = it->second / 100.0, .Cuota = cuota / 100.0, .Tipo = tipo, .TipoValido = true});
  }
  // The sum must match to the cent, and equal counts rule out lines at a rate that has no VAT row.
  if (suma != base || lineas.size() != cuotas.size()) return std::nullopt;
  return r;
}

std::optional<VariosTipos> ivaDeVariosTipos(const std::vector<fila>& filas, const EnFila& iva,
                                            int64_t base, const Diccionario& d) {
  // The scan stops before `t`, so one row further down keeps the row of `iva` itself in it.
  auto t = static_cast<size_t>(iva.fila) + 1;
  if (t >= filas.size()) return std::nullopt;
  auto cuotas = cuotasConTipo(filas, t, d);
  int64_t suma = 0;
  for (const auto& c : cuotas) suma += c.second;
  // basesImplicitas also answers true for fewer than two rows, hence the separate count. Passing
  // `suma` as its VAT leaves only the base to decide.
  if (cuotas.size() < 2 || !basesImplicitas(filas, t, base, suma, d)) return std::nullopt;
  auto ts = tramosDeLineas(filas, t, base, d);
  return VariosTipos{
      {coma(suma / 100.0), iva.fila, suma / 100.0, iva.cajas},
      ts ? std::move(*ts)
         : std::vector<Tramo>{{.Base = base / 100.0, .Cuota = suma / 100.0, .Mezcla = true}}};
}

}  // namespace lecturnia::extract
