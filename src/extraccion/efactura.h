// Electronic invoices read from their XML: UN/CEFACT CII (Factur-X, ZUGFeRD 1
// and 2), Facturae 3.2.x (signed or not) and UBL 2.1. The values are exact, so
// they stand above whatever is read from the page. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "extraccion/totales.h"

namespace lecturnia::efactura {

struct Parte {
  std::string Nombre;
  std::string NIF;  // as the file gives it, cleaned (upper case, no blanks)
};

struct Linea {
  std::string Descripcion;
  double Cantidad = 0;
  double Importe = 0;  // the line's net amount
};

struct Factura {
  std::string Formato;  // "CII", "Facturae" or "UBL"
  std::string Numero;
  std::string Fecha, Vencimiento;  // "dd/mm/aaaa"; empty when absent
  std::string Moneda;
  Parte Emisor, Receptor;
  std::optional<double> Base, IVA, Total;  // Total: what the invoice comes to, taxes included
  double Recargo = 0;                      // equivalence surcharge
  double Retencion = 0;                    // tax withheld
  std::vector<extract::Tramo> Tramos;      // one per tax line of the file
  std::vector<Linea> Lineas;
  // Why the file's signature does not hold; empty when it holds or there is
  // none. Such values are only what the file says, never exact data.
  std::string FirmaNoValida;
};

// Larger files are refused before parsing: invoices are a few hundred KB.
inline constexpr std::size_t kTamanoMaximo = 16u << 20;

// The invoice in an XML text. A DOCTYPE (and so any entity) is refused; a
// signed file whose signature does not match its content says so in
// FirmaNoValida.
Resultado<Factura> Leer(std::string_view xml);
// The same from a file, whose size is checked first.
Resultado<Factura> LeerArchivo(const std::string& ruta);

}  // namespace lecturnia::efactura
