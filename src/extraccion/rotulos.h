// The label of each amount on an invoice page: the nearest label before it on
// its row, else the header of its column above. Rows that hold two blocks
// side by side ("Base | IVA %" table beside "Base imponible: 509,77") give each
// amount its own label. Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "extraccion/tablas.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

// The amounts of a row, left to right. Words far apart never make one amount:
// a quantity column beside a price is not "50 238,43".
std::vector<importe> importesFila(const fila& f);
// The amounts of one cell of the row, left to right.
std::vector<importe> importesCelda(const fila& f, const Celda& c);

// What the label of an amount names.
enum class Rotulo { Ninguno, Base, IVA, Recargo, Retencion, Total };
Rotulo rotuloDe(const std::string& normalizado, const Diccionario& d);

struct ImporteRotulado {
  importe imp;
  Rotulo rotulo = Rotulo::Ninguno;
};
// The amounts of row `i`, left to right, each with its label. Header cells
// are looked for on the close rows above, not above row `desde`.
std::vector<ImporteRotulado> importesRotulados(const std::vector<fila>& filas, size_t i,
                                               size_t desde, const Diccionario& d);

}  // namespace lecturnia::extract
