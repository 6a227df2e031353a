#include "base/archivos.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace lecturnia::archivos {
namespace fs = std::filesystem;

Error ErrorSistema(std::string_view que, const std::string& ruta, int codigo) {
  return Error(fmt::format("{} {}: {}", que, ruta, std::strerror(codigo)));
}

// mkdir applies the umask to 0755 itself, as the folder rule wants; the
// std::filesystem form would start from 0777.
Estado CrearCarpetas(const std::string& ruta) {
  fs::path p(ruta);
  std::error_code ec;
  if (p.empty() || fs::is_directory(p, ec)) return {};
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto e = CrearCarpetas(p.parent_path().string()); !e) return e;
  }
  if (::mkdir(p.c_str(), 0755) == 0) return {};
  int codigo = errno;
  if (codigo == EEXIST && fs::is_directory(p, ec)) return {};  // made meanwhile
  return std::unexpected(ErrorSistema("creando la carpeta", ruta, codigo));
}

}  // namespace lecturnia::archivos
