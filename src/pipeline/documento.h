// Processing of one document for the batch runner: split into page images,
// native text where usable, OCR with orientation for the other pages, fields,
// read quality and blank pages. Internal to the pipeline; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "motores/codec.h"
#include "vocabulario/motor.h"
#include "pipeline/pipeline.h"

namespace lecturnia::pipeline {

// The whole document; every failure is in the result's `Error`. `DirTrabajo`
// is left to the caller.
ResultadoDocumento procesarDocumento(const Contexto& ctx, const std::string& ruta,
                                     const std::vector<double>& angulos, const Config& cfg);

// Page images of a document and, for a PDF read with its text layer, the
// usable native words of each page (an empty list for the others).
struct Division {
  std::vector<std::string> imagenes;
  std::optional<std::vector<std::vector<motor::Word>>> nativas;
  std::vector<bool> vacias;  // pages that draw nothing (PDFs read with their text layer)
  std::vector<int> dpis;     // per page of a PDF: the image's own resolution, 0 when rendered
  std::vector<std::string> avisos;  // pages read coarser than asked, for the reading's reasons
  std::vector<std::vector<motor::FiguraPDF>> figuras;  // per page: pictures to read on a native one
};
Resultado<Division> obtenerPaginas(const Contexto& ctx, const std::string& ruta,
                                   const std::string& carpeta, const Config& cfg);

// Words joined into text: a blank within a line, one line break between
// lines, two between paragraphs or blocks.
std::string textoCompleto(const std::vector<motor::Word>& palabras);

bool hojaEnBlanco(const std::string& imagen);
double fraccionOscura(const codec::Imagen& img);

// "<name without extension>_<8 hex digits of the path's SHA-1>".
std::string idCorto(const std::string& ruta);
std::string nombreSinExtension(const std::string& ruta);
// The document's working folder under `dirTemporal`.
std::string dirTrabajo(const std::string& dirTemporal, const std::string& ruta);

}  // namespace lecturnia::pipeline
