// Files built into the program: the page bundle (frontend/dist), the
// extraction dictionaries (idiomas/) and the texts (textos/). Read-only.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace lecturnia::activos {

// The bytes of the embedded file at `ruta`, relative to the source root
// ("idiomas/es.json"), or nothing.
std::optional<std::string_view> Buscar(std::string_view ruta);
// The paths of the embedded files that begin with `prefijo`, in name order.
std::vector<std::string_view> Listar(std::string_view prefijo);

}  // namespace lecturnia::activos
