// The texts built into the program that the page shows on request: the
// privacy notice, the third-party licences and the list of changes.
// Stateless; thread-safe.
#pragma once

#include <string>

#include "base/error.h"

namespace lecturnia::legal {

// The text of "privacidad", "terceros" or "cambios"; any other key fails.
Resultado<std::string> TextoLegal(const std::string& clave);

}  // namespace lecturnia::legal
