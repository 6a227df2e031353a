// Test helper: a one-page invoice PDF with a text layer, one line of
// Helvetica text per entry, for session tests of the invoices profile.
// Test-only.
#pragma once

#include <string>
#include <vector>

#include "motores/prueba_pdf.h"

namespace lecturnia::prueba {

inline std::string PDFFactura(const std::vector<std::string>& lineas) {
  std::string contenido = "BT /F1 11 Tf 60 780 Td 15 TL\n";
  for (const auto& l : lineas) contenido += "(" + l + ") Tj T*\n";
  contenido += "ET";
  EscritorPDF w;
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  w.Objeto(4, EscritorPDF::Flujo("", contenido));
  w.Objeto(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return w.Terminar();
}

}  // namespace lecturnia::prueba
