// The accounting file: one CSV line per invoice and VAT rate, for the
// bookkeeper's accounting program. No shared state; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "salida/libro.h"

namespace lecturnia::salida {

// The file's first line.
inline constexpr char kCabeceraContable[] =
    "Fecha;Número;NIF;Nombre;Base;Tipo;Cuota;Recargo;Retención;Total";

// The CSV text: UTF-8 with a byte-order mark, ";" between cells, CR LF line
// ends, amounts with a decimal comma. The withholding is the invoice's, on
// its first line; each line's total is its base, VAT and surcharge less that
// withholding, so the column sums to the invoices' totals. An invoice without
// VAT lines gets one line with its total alone.
std::string CSVContable(const std::vector<Factura>& facturas);

// Writes it atomically at `ruta`.
Estado ExportarCSVContable(const std::vector<Factura>& facturas, const std::string& ruta);

}  // namespace lecturnia::salida
