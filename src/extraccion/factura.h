// One invoice page read into its fields: number, dates, amounts with their
// arithmetic check and VAT brackets, and the issuer. Pure; thread-safe.
#pragma once

#include <span>
#include <vector>

#include "extraccion/diccionario.h"
#include "extraccion/totales.h"
#include "motores/recuadros.h"
#include "vocabulario/motor.h"

namespace lecturnia::extract {

struct Factura {
  Resultado Numero, Fecha, Vencimiento, Base, IVA, Total;
  bool Comprobado = false;  // the amounts could be checked
  bool Cuadra = false;      // and they add up
  std::vector<Tramo> Tramos;
  bool TipoInvalido = false;  // a bracket's VAT rate is not plausible
  bool Rotulado = false;      // the total was read beside a total label
  Resultado EmisorNIF, EmisorNombre;
};

// All words of one page (rotated ones included) and the frames drawn on it.
// A page without rows of unrotated text gives an empty invoice.
Factura ExtraerFactura(std::span<const motor::Word> ws, const Diccionario& d,
                       std::span<const recuadros::Recuadro> marcos = {});

}  // namespace lecturnia::extract
