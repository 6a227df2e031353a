// VAT rows that print several rates ("IVA 21 % 437,04", "IVA 10 % 12,35") above
// one base: whether the rates fit it, and its split by the invoice's lines.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

// Whether VAT rows that print their rate above total row `t` fit a base that
// mixes those rates: each amount is its rate of a part of the base, and the
// parts make the base (within the cent each amount was rounded to). True when
// there are no such rows, or they are not the VAT that was chosen. Cents.
bool basesImplicitas(const std::vector<fila>& filas, size_t t, int64_t base, int64_t iva,
                     const Diccionario& d);

// One base for several printed rates split by the invoice's lines: each
// rate's lines make the base its printed quota fits, and together the base.
// Nothing when they do not.
std::optional<std::vector<Tramo>> tramosDeLineas(const std::vector<fila>& filas, size_t t,
                                                 int64_t base, const Diccionario& d);

// The VAT rows of several printed rates down to the lowest one, `iva`: their
// sum, when the rates fit `base` (cents), with the brackets the invoice's
// lines give, else one of mixed rates.
struct VariosTipos {
  EnFila iva;
  std::vector<Tramo> tramos;
};
std::optional<VariosTipos> ivaDeVariosTipos(const std::vector<fila>& filas, const EnFila& iva,
                                            int64_t base, const Diccionario& d);

}  // namespace lecturnia::extract
