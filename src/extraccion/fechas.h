// Issue date, due date and invoice number of an invoice page: dates found by
// pattern and scored by their row's labels, the number found after its labels
// and scored by label, shape and position. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "extraccion/tablas.h"

namespace lecturnia::extract {

struct Fechas {
  Resultado Emision;
  Resultado Vencimiento;
};
// `extension` is the `y` of the page's last row.
Fechas extraerFechas(const std::vector<fila>& filas, int extension, const Diccionario& d);

// The dates of a text as written: plausible numeric ones, then day-month-year
// and month-day-year with a month name of the dictionary.
std::vector<std::string> fechasEn(std::string_view s, const Diccionario& d);
bool fechaNumPlausible(std::string_view s);
// A date as found ("12/03/24", "2024-03-12", "12 de marzo de 2024") as the
// number yyyymmdd, day before month; 0 when it does not read as a date.
int diaDe(std::string_view fecha, const Diccionario& d);

// Numeric dates in a text ("12/03/2024", "2024-03-12", ...), plausible or not.
std::vector<std::string> fechasNumericas(std::string_view s);
// The text with every numeric date replaced by one blank.
std::string sinFechas(std::string_view s);

// Whether row i+1 exists and lies at most three row heights below row i (the
// taller of the two).
bool siguienteCerca(const std::vector<fila>& filas, size_t i);

// The cells of a row of labels, each also cut where a label of `d` starts:
// "Nº factura F. factura Vencimiento" set close together gives three cells.
std::vector<Celda> celdasRotulos(const fila& f, const Diccionario& d);

// One invoice-number candidate.
struct candNum {
  std::string txt;
  double conf = 0;
  double puntos = 0;
  bool dudoso = false;
  std::vector<caja::Caja> cajas{};  // of the words it was read from
};
Resultado extraerNumero(const std::vector<fila>& filas, const Diccionario& d);
std::vector<candNum> candidatosNumero(const std::vector<fila>& filas, const Diccionario& d);
Resultado elegirNumero(std::vector<candNum> cs);
// A token that can be an invoice number: not a date, amount, tax identifier
// or postal code.
bool tokenNumeroValido(std::string_view s);
// Letters and separators score higher than bare digits; short numbers lose.
int formaNumero(std::string_view s);

}  // namespace lecturnia::extract
