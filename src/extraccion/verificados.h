// Invoice data that needs no reading: the tax agencies' QR codes (VERI*FACTU
// and TicketBAI) and electronic invoices, and how those exact values replace
// the ones read from the page. Thread-safe; writes only a log line for a
// discarded code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "extraccion/efactura.h"
#include "extraccion/perfil.h"
#include "extraccion/totales.h"

namespace lecturnia::verificados {

inline constexpr char kOrigenQR[] = "QR";
inline constexpr char kOrigenXML[] = "XML";

// Exact values of one invoice; an empty text or an absent amount was not given.
struct Verificados {
  std::string Origen;                      // kOrigenQR or kOrigenXML
  std::string Numero, Fecha, Vencimiento;  // dates "dd/mm/aaaa"
  std::string EmisorNombre, EmisorNIF;
  std::optional<double> Base, IVA, Total;
  double Recargo = 0, Retencion = 0;
  std::vector<extract::Tramo> Tramos;
};

// The text of a QR code: nothing when it is not an invoice code of the tax
// agency or the Basque treasuries (production or test hosts), nor when a
// TicketBAI code's check digits fail (logged); an error when it is one but
// its data are missing or malformed.
std::optional<Resultado<Verificados>> DesdeQR(std::string_view texto);
Verificados DesdeFactura(const efactura::Factura& f);

// A field whose page reading differs from the exact value.
struct Discrepancia {
  std::string Campo;
  std::string Leido;       // what the page gave
  std::string Verificado;  // what stands
};

struct Fusion {
  perfil::Valores Campos;
  std::vector<Discrepancia> Discrepancias;
};

// The invoice fields with the exact values over the read ones (confidence
// 100, with their origin; doubtful where the page says otherwise) and the
// verdict checked against the exact total.
Fusion Fusionar(perfil::Valores leidos, const Verificados& v);

}  // namespace lecturnia::verificados
