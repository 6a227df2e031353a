// The program's own Spanish words for what the system and the PDF and image
// libraries report: a user never reads their English. The library's text is
// for the log, which the caller writes. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace lecturnia::mensajes {

// The reason of an errno code as a short Spanish phrase ("sin permiso",
// "no queda espacio en el disco"); an unknown code gives its number.
std::string Motivo(int codigo);
std::string Motivo(const std::error_code& ec);

// "<que> <ruta>: <Motivo>", e.g. "leyendo /x/a.pdf: sin permiso".
Error Sistema(std::string_view que, const std::string& ruta, int codigo);
Error Sistema(std::string_view que, const std::string& ruta, const std::error_code& ec);

// Which library failed on a file.
enum class Libreria { kPDF, kImagen };

// A library's failure on `ruta` as the user reads it, naming the file: damage
// ("el PDF está dañado: «a.pdf»"), a password, a size beyond the limits, or
// the system reasons the library passed on (permission, full disk).
Error DeLibreria(Libreria lib, const std::string& ruta, std::string_view texto);
// The same sentence without the file's name, for the log ("el PDF está
// dañado: no se puede leer").
std::string Frase(Libreria lib, std::string_view texto);

}  // namespace lecturnia::mensajes
