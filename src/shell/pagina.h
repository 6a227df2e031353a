// The embedded page as the shells serve it: the files of the page bundle by
// path, with their media types. Read-only; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lecturnia::pagina {

struct Recurso {
  std::string_view datos;
  std::string tipo;  // media type, with the charset for texts
};

// The file at `ruta` ("/index.html", "/assets/app.js") of the page bundle.
std::optional<Recurso> Buscar(std::string_view ruta);

}  // namespace lecturnia::pagina
