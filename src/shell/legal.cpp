#include "shell/legal.h"

#include <string_view>
#include <utility>

#include "base/activos.h"
#include "base/texto.h"

namespace lecturnia::legal {

namespace {

constexpr std::pair<std::string_view, std::string_view> kTextos[] = {
    {"privacidad", "textos/PRIVACIDAD.txt"},
    {"terceros", "textos/LICENCIAS-TERCEROS.txt"},
    {"cambios", "textos/CAMBIOS.txt"},
};

}  // namespace

Resultado<std::string> TextoLegal(const std::string& clave) {
  for (const auto& [k, ruta] : kTextos) {
    if (k != clave) continue;
    // Every file of the table is embedded by the build; a miss is a broken build.
    if (auto t = activos::Buscar(ruta)) return std::string(*t);
    return Falla("texto no incluido en el programa: " + std::string(ruta));
  }
  return Falla("texto desconocido: " + texto::Q(clave));
}

}  // namespace lecturnia::legal
