// The page shown for an electronic invoice that has none of its own: its data
// (parties, number, dates, lines, VAT table, totals) drawn as a one-page PDF,
// which then goes through review like any document. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "extraccion/efactura.h"
#include "motores/pdf_dibujo.h"

namespace lecturnia::vista {

// The texts of the page, top to bottom.
std::vector<dibujo::Texto> Composicion(const efactura::Factura& f);
// Writes the page to `ruta`.
Estado Dibujar(const efactura::Factura& f, const std::string& ruta);

}  // namespace lecturnia::vista
