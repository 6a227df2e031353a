#include "extraccion/factura.h"

#include "extraccion/emisor.h"
#include "extraccion/fechas.h"
#include "extraccion/filas.h"

namespace lecturnia::extract {

Factura ExtraerFactura(std::span<const motor::Word> ws, const Diccionario& d,
                       std::span<const recuadros::Recuadro> marcos) {
  auto filas = agruparFilas(ws);
  if (filas.empty()) return {};
  corregirRotulos(filas, d);
  Factura f;
  f.Numero = extraerNumero(filas, d);
  auto fechas = extraerFechas(filas, filas.back().y, d);
  f.Fecha = fechas.Emision;
  f.Vencimiento = fechas.Vencimiento;
  auto t = extraerTotal(filas, d);
  f.Total = t.Total;
  f.Base = t.Base;
  f.IVA = t.IVA;
  f.Comprobado = t.Comprobado;
  f.Cuadra = t.Cuadra;
  f.Tramos = std::move(t.Tramos);
  f.TipoInvalido = t.TipoInvalido;
  f.Rotulado = t.Rotulado;
  auto e = ExtraerEmisor(ws, d, marcos);
  f.EmisorNIF = e.NIF;
  f.EmisorNombre = e.Nombre;
  return f;
}

}  // namespace lecturnia::extract
