// The few file-system steps every module repeats, with the program's folder
// permissions and error texts. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace lecturnia::archivos {

// "<que> <ruta>: <the system's reason>" for an errno code.
Error ErrorSistema(std::string_view que, const std::string& ruta, int codigo);

// Creates `ruta` with its parents, 0755 under the umask; an existing folder is fine.
Estado CrearCarpetas(const std::string& ruta);

// Writes all of `datos` to `ruta` (created or emptied) with exactly the
// permissions `modo`, an older wider file included.
Estado Escribir(const std::string& ruta, std::string_view datos, unsigned modo);

// The whole file.
Resultado<std::string> Leer(const std::string& ruta);

}  // namespace lecturnia::archivos
