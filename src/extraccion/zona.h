// The zone of rows just above a total row: the amounts there that, less a
// withholding, add up to the total, and the labelled parts printed there.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

// What the zone check above a total row finds.
struct Zona {
  importe base, iva;
  bool etiquetado = false;  // found among amounts of labelled rows
  bool exacto = false;      // adds up to the cent, not just within the loose tolerance
  std::vector<Tramo> tramos;
  int64_t retencion = 0;  // cents taken off, with the total's sign; 0 when none
};
// Looks in the rows close above total row `t` for at most six amounts that,
// less a withholding, add up to `total`.
std::optional<Zona> validarZona(const std::vector<fila>& filas, int t, double total,
                                const Diccionario& d);

// The base, VAT and surcharge amounts labelled in the zone above total row `t`
// when they agree among themselves: each base pairs with a VAT amount at a
// known rate (a printed sum of the bases or cuotas left out). Whether they
// make `total` is not asked.
std::optional<Zona> partesRotuladas(const std::vector<fila>& filas, int t, double total,
                                    const Diccionario& d);

// The first row of the zone above total row `t`: rows follow each other with
// gaps of at most three of the lower row's heights.
size_t inicioZona(const std::vector<fila>& filas, size_t t);

}  // namespace lecturnia::extract
