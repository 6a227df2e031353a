// The money side of an invoice page: total, tax base and VAT, checked against
// each other by searching for amounts that add up to the total, and split into
// VAT brackets with their rates. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "vocabulario/caja.h"

namespace lecturnia::extract {

// An amount found in text.
struct importe {
  std::string texto;  // as written, with "-" in front when read as negative
  double valor = 0;
  std::vector<caja::Caja> cajas{};  // of its words; none when not read from a row's words

  bool operator==(const importe&) const = default;
};

// One VAT bracket.
struct Tramo {
  double Base = 0;
  double Cuota = 0;         // VAT amount
  double Recargo = 0;       // equivalence surcharge, 0 when none
  double Tipo = 0;          // rate in percent, meaningful when TipoValido
  bool TipoValido = false;  // a known rate that fits Base and Cuota
  bool Mezcla = false;      // several rates mixed together, not separated

  bool operator==(const Tramo&) const = default;
};

// What the totals reader finds on one page.
struct Totales {
  Resultado Total, Base, IVA;
  // The equivalence surcharge and the withholding that take part in the sum
  // (base + VAT + surcharge - withholding = total); empty when none.
  Resultado Recargo, Retencion;
  bool Comprobado = false;  // the arithmetic check could be made
  bool Cuadra = false;      // and it succeeded
  std::vector<Tramo> Tramos;
  bool TipoInvalido = false;  // a bracket's rate is not plausible
  bool Rotulado = false;      // the total was read beside a total label
};

Totales extraerTotal(const std::vector<fila>& filas, const Diccionario& d);

// Amounts (always two decimals) in a text, numeric dates left out.
std::vector<importe> importesEn(std::string_view s);
// "1.234,56", "1,234.56" and "1 234,56" all read 1234.56.
std::optional<double> parseImporte(std::string_view s);
// |base + iva - total| <= 0.02 + 0.001 x |total|.
bool cuadra(double base, double iva, double total);

// Brackets from the amounts of a matching combination, all in cents.
std::vector<Tramo> armarTramos(const std::vector<int64_t>& bases, const std::vector<int64_t>& ivas,
                               const std::vector<int64_t>& recargos, int64_t sumaBase,
                               int64_t sumaImpuesto, bool sinEtiquetaIVA);

// Whether every bracket has a plausible Spanish rate; false for none.
bool tipoCoherente(const std::vector<Tramo>& ts);

// The last amount of the lowest row holding one of `etiquetas` and none of
// `excluir`.
struct EnFila {
  std::string texto;
  int fila = -1;
  double valor = 0;
  std::vector<caja::Caja> cajas{};
};
EnFila valorEnFilaCon(const std::vector<fila>& filas, const std::vector<std::string>& etiquetas,
                      const std::vector<std::string>& excluir);

// Without a total label: the largest amount of the lower half of the page,
// always doubtful.
Totales fallbackTotal(const std::vector<fila>& filas);

// Module helpers, amounts in cents: |suma - total| within 0.02 + 0.1% of the
// total (enough to see which amounts make a total); within one cent per
// bracket (what "adds up" means); one bracket with the rate that fits; the sum
// of a list.
bool cuadraCentimos(int64_t suma, int64_t total);
bool cuadraExacto(int64_t suma, int64_t total, size_t tramos);
Tramo tramoDe(int64_t base, int64_t cuota);
int64_t sumaCentimos(const std::vector<int64_t>& v);

// "21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)".
std::string DesgloseTexto(const std::vector<Tramo>& ts);
// Two decimals, "," as decimal mark, no thousands separator: 1234.5 -> "1234,50".
std::string coma(double x);

}  // namespace lecturnia::extract
