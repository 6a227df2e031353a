/*
 * Reads one page by passing the same corrected rows to the number, date and total readers, while
 * the issuer is sought in the joined words and the frames. JuzgarFecha is a separate step for the
 * caller, run on the result once the invoice's day is known.
 */
#include "extraccion/factura.h"

#include <algorithm>

#include "extraccion/emisor.h"
#include "extraccion/fechas.h"
#include "extraccion/filas.h"
#include "extraccion/fiscal.h"

namespace lecturnia::extract {

// Only lowers the verdict, never restores it. It relies on the brackets and tax flags that
// ExtraerFactura fills in.
void JuzgarFecha(Factura& f, int dia) {
  if (f.IGIC || f.IPSI) return;
  for (const auto& t : f.Tramos) {
    if (t.TipoValido && (!fiscal::TipoVigente(t.Tipo, dia) || fiscal::SoloIPSI(t.Tipo))) {
      f.TipoInvalido = true;
      f.Cuadra = false;
    }
  }
}

Factura ExtraerFactura(std::span<const motor::Word> ws, const Diccionario& d,
                       std::span<const caja::Caja> marcos, const std::set<std::string>& clientes) {
  const auto palabras = juntarEspaciadas(ws);
  auto filas = agruparFilas(palabras);
  if (filas.empty()) return {};
  // Must come before the readers, which find their values by the labels in these rows.
  corregirRotulos(filas, d);
  Factura f;
  f.Numero = extraerNumero(filas, d);
  // The last row's y stands for the page height: with 680, an unlabelled date above y 170 scores
  // higher.
  auto fechas = extraerFechas(filas, filas.back().y, d);
  f.Fecha = fechas.Emision;
  f.Vencimiento = fechas.Vencimiento;
  auto t = extraerTotal(filas, d);
  f.Total = t.Total;
  f.Base = t.Base;
  f.IVA = t.IVA;
  f.Recargo = t.Recargo;
  f.Retencion = t.Retencion;
  f.Comprobado = t.Comprobado;
  f.Cuadra = t.Cuadra;
  f.Tramos = std::move(t.Tramos);
  f.TipoInvalido = t.TipoInvalido;
  f.Rotulado = t.Rotulado;
  auto nombra = [&](const std::vector<std::string>& impuesto) {
    return std::any_of(filas.begin(), filas.end(),
                       [&](const fila& x) { return contieneFrase(x.norm, impuesto); });
  };
  f.IGIC = nombra({"igic"});
  f.IPSI = nombra({"ipsi"});
  auto e = ExtraerEmisor(palabras, d, marcos, clientes);
  f.EmisorNIF = e.NIF;
  f.EmisorNombre = e.Nombre;
  f.Clientes = std::move(e.Clientes);
  return f;
}

}  // namespace lecturnia::extract
