// One invoice page read into its fields: number, dates, amounts with their
// arithmetic check and VAT brackets, and the issuer. Pure; thread-safe.
#pragma once

#include <set>
#include <span>
#include <string>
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
  std::set<std::string> Clientes;  // identifiers read in the customer's block
  bool IGIC = false;               // the page names the Canary tax
  bool IPSI = false;               // the page names the tax of Ceuta and Melilla
};

// All words of one page (rotated ones included) and the frames drawn on it.
// A page without rows of unrotated text gives an empty invoice. `clientes`
// are identifiers known to be the customer's, never the issuer.
Factura ExtraerFactura(std::span<const motor::Word> ws, const Diccionario& d,
                       std::span<const caja::Caja> marcos = {},
                       const std::set<std::string>& clientes = {});

// A rate that no longer (or not yet) applied on the invoice's day (yyyymmdd, 0
// when unknown), or one that only the IPSI has on a page that does not name
// it, makes the page's rates not plausible. A Canary or IPSI invoice keeps its
// own rates.
void JuzgarFecha(Factura& f, int dia);

}  // namespace lecturnia::extract
