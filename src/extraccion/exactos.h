// A document's exact invoice data, wherever it carries them: an XML invoice
// file (shown through a drawn page), the invoice embedded in a PDF, or a tax
// agency's QR code on a page. Laid over the fields read from the pages; what
// cannot be read becomes a message for the document, never a failure.
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "extraccion/perfil.h"

namespace lecturnia::exactos {

// ".xml" or ".xsig", in any letter case.
bool EsFacturaXML(const std::string& ruta);

// The drawn page of an XML invoice, written as a PDF in `carpeta`; its path.
// An XML that is not a readable invoice gives its error.
Resultado<std::string> VistaXML(const std::string& ruta, const std::string& carpeta);

struct Aplicado {
  perfil::Valores Campos;
  std::vector<std::string>
      Avisos;  // for the document's review: what did not fit or could not be read
};

// The invoice fields of document `ruta`, whose page images are `imagenes`,
// with its exact data laid over `leidos`. An XML invoice (the file itself or
// embedded in a PDF) comes first; else the first tax code found on a page.
Aplicado Aplicar(const std::string& ruta, const std::vector<std::string>& imagenes,
                 perfil::Valores leidos);

}  // namespace lecturnia::exactos
