// How one document of a batch stands for review: its state and the reason,
// and the invoice data the page's list shows. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extraccion/diccionario.h"
#include "pipeline/pipeline.h"
#include "salida/libro.h"

namespace lecturnia::sesion {

inline constexpr char kCorrecta[] = "correcta";
inline constexpr char kRevisada[] = "revisada";
inline constexpr char kARevisar[] = "a revisar";
inline constexpr char kDuplicada[] = "duplicada";

struct Situacion {
  std::string Estado;  // one of the four above
  std::string Motivo;  // why "a revisar" or "duplicada"; empty otherwise
};

// What the review has said about the document besides its fields.
struct Marcas {
  bool Revisado = false;
  std::string DuplicadaDe;  // the path of the document it duplicates
};

// The reading needs a second look: illegible, pages lost, a doubtful field.
bool LecturaARevisar(const pipeline::ResultadoDocumento& r,
                     const std::vector<extract::Campo>& campos);

// The state: a duplicate first, then the user's mark, then what the book or
// the reading found wrong. `revisar` is the batch summary's verdict.
Situacion SituacionDe(const pipeline::ResultadoDocumento& r,
                      const std::vector<extract::Campo>& campos, bool factura, bool revisar,
                      const Marcas& m);

// The invoice record of a document for the book, the register and the
// accounting file.
salida::Factura FacturaDe(const pipeline::ResultadoDocumento& r);

// "yyyy-mm-dd", empty when unknown.
std::string FechaISO(salida::Dia d);

}  // namespace lecturnia::sesion
