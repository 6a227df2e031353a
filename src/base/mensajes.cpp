/*
 * Turns errno codes and the English failure texts of the PDF and image libraries into Spanish
 * messages. Motivo looks a code up in a table, and both Sistema overloads combine that reason with
 * an action and a path. For a library, clasificar sorts the text into a Clase by known fragments,
 * sentencia words it for a PDF or an image, and DeLibreria adds the file's name while Frase leaves
 * it out.
 */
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

// Motivo searches from the top and returns the first match. A code without a row still gets a
// phrase, with its number in it.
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

// Order matters, since the first fragment found decides: a text with both "encrypt" and
// "permission denied" counts as a password problem. Fragments must be in lower case because the
// text is lowered before the search.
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
  // Text that matches no fragment, the empty text included, is taken as damage.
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
  // In another category the value need not be an errno code, so it is not looked up: one that
  // happens to equal EACCES must not read as a lack of permission.
  return fmt::format("error del sistema {}", ec.value());
}

Error Sistema(std::string_view que, const std::string& ruta, int codigo) {
  // The doubled braces come out of fmt as a plain {}, which ConNombre then fills with the path. So
  // "leyendo" with EACCES first gives "leyendo {}: sin permiso".
  return Error::ConNombre(fmt::format("{} {{}}: {}", que, Motivo(codigo)), ruta);
}

Error Sistema(std::string_view que, const std::string& ruta, const std::error_code& ec) {
  return Error::ConNombre(fmt::format("{} {{}}: {}", que, Motivo(ec)), ruta);
}

namespace {

// The sentence of a library's failure, and whether a colon comes before the name.
std::pair<std::string, bool> sentencia(Libreria lib, std::string_view texto) {
  const bool pdf = lib == Libreria::kPDF;
  switch (clasificar(texto)) {
    case Clase::kContrasena:
      // For an image this leaves the switch and ends in the damage sentence below, as with the
      // text "Encrypted TIFF".
      if (!pdf) break;
      return {"el PDF está protegido con contraseña", true};
    case Clase::kGrande:
      // The two choices must agree in gender: "el PDF" goes with "leerlo" and "la imagen" with
      // "leerla".
      return {fmt::format("{} es demasiado grande para leerl{}", pdf ? "el PDF" : "la imagen",
                          pdf ? "o" : "a"),
              true};
    case Clase::kPermiso:
      return {"sin permiso para leer", false};
    case Clase::kEspacio:
      return {"no queda espacio en el disco para trabajar con", false};
    case Clase::kNoExiste:
      return {"no existe", false};
    case Clase::kNoAdmitido:
      return {fmt::format("formato de {} no admitido", pdf ? "PDF" : "imagen"), true};
    case Clase::kDanado:
      break;
  }
  return {fmt::format("{}: no se puede leer", pdf ? "el PDF está dañado" : "la imagen está dañada"),
          false};
}

}  // namespace

Error DeLibreria(Libreria lib, const std::string& ruta, std::string_view texto) {
  const auto [frase, dosPuntos] = sentencia(lib, texto);
  // Unlike the {} in Sistema, {q} puts the name in quotes. Only the last part of the path is
  // passed, so /t/f.x is shown as "f.x".
  return Error::ConNombre(frase + (dosPuntos ? ": {q}" : " {q}"),
                          std::filesystem::path(ruta).filename().string());
}

std::string Frase(Libreria lib, std::string_view texto) { return sentencia(lib, texto).first; }

}  // namespace lecturnia::mensajes
