// One invoice page read into its fields: number, dates, amounts with their
// arithmetic check and VAT brackets, and the issuer. Pure; thread-safe.
#pragma once

#include <span>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/totales.h"
#include "vocabulario/caja.h"
#include "vocabulario/motor.h"

namespace lecturnia::extract {

struct Factura {
  Resultado Numero, Fecha, Vencimiento, Base, IVA, Total;
  Resultado Recargo, Retencion;  // empty when the invoice has none
  bool Comprobado = false;       // the amounts could be checked
  bool Cuadra = false;           // and they add up
  std::vector<Tramo> Tramos;
  bool TipoInvalido = false;  // a bracket's rate is not plausible, or not on the invoice's date
  bool Rotulado = false;      // the total was read beside a total label
  Resultado EmisorNIF, EmisorNombre;
  bool IGIC = false;  // the page names the Canary tax
};

// All words of one page (rotated ones included) and the frames drawn on it.
// A page without rows of unrotated text gives an empty invoice.
Factura ExtraerFactura(std::span<const motor::Word> ws, const Diccionario& d,
                       std::span<const caja::Caja> marcos = {});

// A rate that no longer (or not yet) applied on the invoice's day (yyyymmdd, 0
// when unknown) makes the page's rates not plausible. A Canary invoice keeps
// its own rates.
void JuzgarFecha(Factura& f, int dia);

}  // namespace lecturnia::extract
