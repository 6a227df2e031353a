// The check of a file the user loads: it must hold bytes and read as the kind
// of document its name says, so the page never greets a useless input as
// loaded. Stateless and thread-safe.
#pragma once

#include <string>

#include "base/error.h"

namespace lecturnia::app {

// Nothing for a folder or a readable PDF/PNG/JPEG/TIFF file; otherwise the
// Spanish reason. A path that does not exist is left to the loader to report.
Estado ComprobarEntrada(const std::string& ruta);

}  // namespace lecturnia::app
