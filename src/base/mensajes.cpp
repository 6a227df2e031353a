#include "base/mensajes.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/texto.h"

namespace lecturnia::mensajes {
namespace {

struct Razon {
  int codigo;
  const char* frase;
};

constexpr Razon kRazones[] = {
    {EACCES, "sin permiso"},
    {EPERM, "sin permiso"},
    {ENOENT, "no existe"},
    {ENOSPC, "no queda espacio en el disco"},
    {EDQUOT, "no queda espacio en el disco (cuota agotada)"},
    {EROFS, "el disco es de solo lectura"},
    {EISDIR, "es una carpeta"},
    {ENOTDIR, "una parte de la ruta no es una carpeta"},
    {ENAMETOOLONG, "el nombre es demasiado largo"},
    {EEXIST, "ya existe"},
    {ENOTEMPTY, "la carpeta no está vacía"},
    {EMFILE, "demasiados archivos abiertos"},
    {ENFILE, "demasiados archivos abiertos"},
    {ENOMEM, "no hay memoria suficiente"},
    {EIO, "error de lectura o escritura en el disco"},
    {EBUSY, "está en uso"},
    {ETXTBSY, "está en uso"},
    {ELOOP, "es un enlace simbólico"},
    {EXDEV, "está en otro disco"},
    {EFBIG, "el archivo es demasiado grande"},
    {EOPNOTSUPP, "el sistema de archivos no lo admite"},
    {EINVAL, "operación no válida"},
    {EAGAIN, "no disponible en este momento"},
    {EINTR, "interrumpido"},
    {ENODEV, "el dispositivo no existe"},
    {ENXIO, "el dispositivo no existe"},
    {ESTALE, "la unidad de red ya no responde"},
    {ETIMEDOUT, "se agotó el tiempo de espera"},
    {EMLINK, "demasiados enlaces"},
};

// A library's failure, sorted by words of its English text (lower case).
enum class Clase { kDanado, kContrasena, kGrande, kPermiso, kEspacio, kNoExiste, kNoAdmitido };

struct Pista {
  const char* fragmento;
  Clase clase;
};

constexpr Pista kPistas[] = {
    {"password", Clase::kContrasena},
    {"encrypt", Clase::kContrasena},
    {"no space left", Clase::kEspacio},
    {"disk quota", Clase::kEspacio},
    {"permission denied", Clase::kPermiso},
    {"no such file", Clase::kNoExiste},
    {"exceeds limit", Clase::kGrande},
    {"resource limit", Clase::kGrande},
    {"cache resources exhausted", Clase::kGrande},
    {"memory allocation failed", Clase::kGrande},
    {"out of memory", Clase::kGrande},
    {"too large", Clase::kGrande},
    {"security policy", Clase::kNoAdmitido},
    {"not authorized", Clase::kNoAdmitido},
    {"no decode delegate", Clase::kNoAdmitido},
    {"no encode delegate", Clase::kNoAdmitido},
};

Clase clasificar(std::string_view texto) {
  const std::string t = texto::Minusculas(texto);
  for (const auto& p : kPistas) {
    if (t.find(p.fragmento) != std::string::npos) return p.clase;
  }
  return Clase::kDanado;
}

}  // namespace

std::string Motivo(int codigo) {
  for (const auto& r : kRazones) {
    if (r.codigo == codigo) return r.frase;
  }
  return fmt::format("error del sistema {}", codigo);
}

std::string Motivo(const std::error_code& ec) {
  // The file-system and stream errors of the standard library carry errno
  // values in either category.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return Motivo(ec.value());
  }
  return fmt::format("error del sistema {}", ec.value());
}

Error Sistema(std::string_view que, const std::string& ruta, int codigo) {
  return Error(fmt::format("{} {}: {}", que, ruta, Motivo(codigo)));
}

Error Sistema(std::string_view que, const std::string& ruta, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", que, ruta, Motivo(ec)));
}

Error DeLibreria(Libreria lib, const std::string& ruta, std::string_view texto) {
  const std::string nombre = texto::Q(std::filesystem::path(ruta).filename().string());
  const bool pdf = lib == Libreria::kPDF;
  switch (clasificar(texto)) {
    case Clase::kContrasena:
      if (!pdf) break;
      return Error(fmt::format("el PDF está protegido con contraseña: {}", nombre));
    case Clase::kGrande:
      return Error(fmt::format("{} es demasiado grande para leerl{}: {}",
                               pdf ? "el PDF" : "la imagen", pdf ? "o" : "a", nombre));
    case Clase::kPermiso:
      return Error(fmt::format("sin permiso para leer {}", nombre));
    case Clase::kEspacio:
      return Error(fmt::format("no queda espacio en el disco para trabajar con {}", nombre));
    case Clase::kNoExiste:
      return Error(fmt::format("no existe {}", nombre));
    case Clase::kNoAdmitido:
      return Error(fmt::format("formato de {} no admitido: {}", pdf ? "PDF" : "imagen", nombre));
    case Clase::kDanado:
      break;
  }
  return Error(fmt::format("{}: no se puede leer {}",
                           pdf ? "el PDF está dañado" : "la imagen está dañada", nombre));
}

}  // namespace lecturnia::mensajes
