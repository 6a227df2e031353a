// The parts of an invoice's total as printed: looked for by their own labels
// when no arithmetic ties them to the total, all for review.
#pragma once

#include <cstdint>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "extraccion/rotulos.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

// The withholding that may lie between a VAT table and the total: the lowest
// labelled one, lowering the total's magnitude; 0 when there is none.
struct Retencion {
  int64_t valor = 0;
  int fila = -1;
};
Retencion retencionPagina(const std::vector<fila>& filas, int64_t total, const Diccionario& d);

// The lowest amount of the page labelled as `rotulo`.
EnFila rotulado(const std::vector<fila>& filas, Rotulo rotulo, const Diccionario& d);

// The surcharge of the brackets and the withholding as their own values.
void aparte(Totales& r, const std::vector<Tramo>& ts, int64_t retencion, double conf);

// A winner that was not validated: base, VAT, surcharge and withholding
// looked for on their own; without a base label, the sum printed before the
// VAT (`antes`) is the base.
void comprobarPorEtiquetas(Totales& r, const std::vector<fila>& filas, double total,
                           const Diccionario& d, const EnFila& antes = {});

// Parts as printed that do not make the total: all of them for review.
void comoImpresas(Totales& r, const importe& base, const importe& iva,
                  const std::vector<Tramo>& tramos, double conf);

// The total the parts found make (base + VAT + surcharge - withholding), when
// the total read is that sum cut short: a reconstruction, for review.
void completarTotal(Totales& r, const importe& total, double conf);

}  // namespace lecturnia::extract
