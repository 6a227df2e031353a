// A second reading of the doubtful stretches of a page: where the OCR engine
// ran two columns into one line and guessed one of them, each stretch of
// low-confidence words is read again on its own crop. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/contexto.h"
#include "vocabulario/caja.h"
#include "vocabulario/motor.h"

namespace lecturnia::releer {

// Re-reads the doubtful regions of `palabras`, read from the page image at
// `imagen` (same pixel frame), with crops written into `carpeta`. A region's
// words are replaced only where its crop reads more confidently; any failure
// leaves the words as they were.
std::vector<motor::Word> Releer(const Contexto& ctx, motor::OCR& ocr, const std::string& imagen,
                                const std::string& carpeta, const std::string& idioma,
                                std::vector<motor::Word> palabras);

// ---- Internals, exposed for tests ----

// The regions worth reading again: runs of doubtful words on one line of the
// engine's, joined with the runs on the lines just above and below them
// that overlap them across; at most a few, none larger than a slice of the page.
std::vector<caja::Caja> Regiones(const std::vector<motor::Word>& palabras);

}  // namespace lecturnia::releer
