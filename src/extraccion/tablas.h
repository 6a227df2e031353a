// Tables of an invoice page: a row of header labels gives each value beneath it
// to the label whose column it overlaps. Cells of a row, the header cell above
// a value, and VAT summary tables read into brackets. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "extraccion/totales.h"

namespace lecturnia::extract {

// Words of a row that stand together, apart from the next ones by a wide gap.
struct Celda {
  size_t desde = 0, hasta = 0;  // word indices [desde, hasta) of the row
  int izq = 0, der = 0;         // horizontal extent, pixels
  std::string texto{}, norm{};
};
std::vector<Celda> celdas(const fila& f);

// The cell of `cabecera` over `c`: the one it overlaps most, else the one
// whose centre is nearest within its own width; -1 when none is.
int celdaEncima(const std::vector<Celda>& cabecera, const Celda& c);

// The words of `f` in runs that stand under one cell of `cabecera`: the
// cell's index (-1 under none) and the run's word indices [desde, hasta).
struct Grupo {
  int celda = -1;
  size_t desde = 0, hasta = 0;
};
std::vector<Grupo> porColumna(const fila& f, const std::vector<Celda>& cabecera);

// One VAT summary table ("Base | % IVA | Cuota | R.E."): its header row, its
// last body row and one bracket per distinct rate of its rows.
struct TablaIVA {
  size_t cabecera = 0, ultima = 0;
  std::vector<Tramo> tramos;
};
// The first table of invoice lines that prints each line's VAT rate ("Concepto
// | % IVA | Importe"), its amounts summed by rate, in cents: each rate's base
// when no discount follows the lines. Empty when the page has none.
std::map<double, int64_t> basesDeLineas(const std::vector<fila>& filas, const Diccionario& d);

// The VAT summary tables of a page, top to bottom.
std::vector<TablaIVA> tablasIVA(const std::vector<fila>& filas, const Diccionario& d);

}  // namespace lecturnia::extract
