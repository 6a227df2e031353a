// The neutral stand-in of a file or folder name in the log: "archivo #A3F2.pdf"
// or "ruta #A3F2", the same for the same name in any folder or letter case.
// Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace lecturnia::anonimo {

// The stand-in of a path, absolute or relative, or a bare name. A web address
// ("://") is returned as it came.
std::string Ficha(std::string_view ruta);

}  // namespace lecturnia::anonimo
