#include "base/anonimo.h"

#include <fmt/format.h>

#include "base/cripto.h"
#include "base/texto.h"

namespace lecturnia::anonimo {

namespace {

// The last element's extension, ".xxxxx" at most, of letters and digits.
std::string_view extension(std::string_view nombre) {
  const size_t punto = nombre.rfind('.');
  if (punto == std::string_view::npos || nombre.size() - punto < 2 || nombre.size() - punto > 6) {
    return {};
  }
  for (char c : nombre.substr(punto + 1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return {};
  }
  return nombre.substr(punto);
}

}  // namespace

std::string Ficha(std::string_view ruta) {
  if (ruta.find("://") != std::string_view::npos) return std::string(ruta);
  std::string s;
  for (size_t i = 0; i < ruta.size(); ++i) {
    s += ruta[i];
    if (ruta[i] == '\\' && i + 1 < ruta.size() && ruta[i + 1] == '\\') ++i;
  }
  const size_t corte = s.find_last_of("/\\");
  const std::string nombre = corte == std::string::npos ? s : s.substr(corte + 1);
  const auto suma = cripto::SumaSha1(texto::Minusculas(nombre));
  const std::string id = fmt::format("{:02X}{:02X}", suma[0], suma[1]);
  const std::string_view ext = extension(nombre);
  if (!ext.empty()) return "archivo #" + id + std::string(ext);
  return "ruta #" + id;
}

}  // namespace lecturnia::anonimo
