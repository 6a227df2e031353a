// The reports of a conversion split into parts: each part leaves its own
// ("informe-conversion-parte-K-de-N.json", written when the part ends), and
// the join makes the run's report from all of them. Files only; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "conversion/convertir.h"
#include "pipeline/parte.h"

namespace lecturnia::convertir {

std::string NombreParte(const parte::Parte& p);

// Writes the part's report into `informe.Salida`; its path.
Resultado<std::string> GuardarParte(const Informe& informe, const parte::Parte& p);
// Removes the part's report: the part is being run (again).
void OlvidarParte(const std::string& salida, const parte::Parte& p);

// Joins the part reports found in `carpetas` into the run's report, written
// into the first folder as a single run writes it. None when no folder holds
// a part report; an error naming the parts that are missing.
Resultado<std::optional<Informe>> UnirPartes(const std::vector<std::string>& carpetas);

}  // namespace lecturnia::convertir
