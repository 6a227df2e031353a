#include "base/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/mensajes.h"

namespace lecturnia::archivos {
namespace fs = std::filesystem;

Error ErrorSistema(std::string_view que, const std::string& ruta, int codigo) {
  return mensajes::Sistema(que, ruta, codigo);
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

Estado Escribir(const std::string& ruta, std::string_view datos, unsigned modo) {
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
  if (fd < 0) return std::unexpected(ErrorSistema("creando", ruta, errno));
  ::fchmod(fd, modo);
  for (size_t hecho = 0; hecho < datos.size();) {
    ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int codigo = errno;
      ::close(fd);
      return std::unexpected(ErrorSistema("escribiendo", ruta, codigo));
    }
    hecho += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(ErrorSistema("escribiendo", ruta, errno));
  return {};
}

Resultado<std::string> Leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::unexpected(ErrorSistema("abriendo", ruta, errno));
  std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::unexpected(ErrorSistema("leyendo", ruta, errno));
  return datos;
}

}  // namespace lecturnia::archivos
