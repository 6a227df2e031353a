/*
 * Checks the Spanish messages by walking through errno codes, by provoking real file-system errors
 * and by feeding in library texts with the sentence expected for them. For the library errors it
 * also compares the two forms of one Error: Texto shows the file's name, while Registro must not
 * contain it.
 */
#include "base/mensajes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/prueba.h"

namespace lecturnia::mensajes {
namespace {

namespace fs = std::filesystem;

TEST(Mensajes, NingunCodigoDelSistemaLlegaEnIngles) {
  // The range runs past the codes that have a phrase of their own. Those without one must give the
  // numbered fallback, which also differs from the text of strerror.
  for (int c = 1; c < 134; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NE(Motivo(c), std::strerror(c));
    EXPECT_FALSE(Motivo(c).empty());
  }
}

TEST(Mensajes, ErroresRealesDelSistemaDeArchivos) {
  prueba::Carpeta dir;
  const fs::path fichero = fs::path(dir.ruta()) / "a.txt";
  std::ofstream(fichero) << "x";
  struct Caso {
    const char* nombre;
    fs::path ruta;
    std::string esperado;
  };
  // The second path goes through a regular file as if it were a folder, which the system reports
  // as ENOTDIR and not as a missing file.
  const Caso casos[] = {
      {"no existe", fs::path(dir.ruta()) / "falta.pdf", "no existe"},
      {"ruta a traves de un fichero", fichero / "b.pdf", "una parte de la ruta no es una carpeta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // With an error_code, file_size reports the failure without throwing, and the category it sets
    // is the one Sistema meets in real use.
    std::error_code ec;
    (void)fs::file_size(c.ruta, ec);
    ASSERT_TRUE(ec);
    EXPECT_EQ(Sistema("abriendo", c.ruta.string(), ec).Texto(),
              "abriendo " + c.ruta.string() + ": " + c.esperado);
  }
  EXPECT_EQ(Sistema("escribiendo", "/s/r.pdf", ENOSPC).Texto(),
            "escribiendo /s/r.pdf: no queda espacio en el disco");
  // The generic category must be understood as well, whichever one the file-system calls above
  // happened to use.
  EXPECT_EQ(Motivo(std::error_code(EACCES, std::generic_category())), "sin permiso");
}

TEST(Mensajes, TextosDeLasLibreriasSeTraducenYNombranElFichero) {
  // Several rows have capitals in the text, so matching has to ignore case. The last one contains
  // the "encrypt" fragment but comes from an image, and so must read as damage and not as a
  // password.
  struct Caso {
    Libreria lib;
    const char* texto;
    const char* esperado;
  };
  // Texts MuPDF, libpng, libtiff and ImageMagick give on the damaged inputs.
  const Caso casos[] = {
      {Libreria::kPDF, "no objects found", "el PDF está dañado: no se puede leer \"f.x\""},
      {Libreria::kPDF, "cannot find startxref", "el PDF está dañado: no se puede leer \"f.x\""},
      {Libreria::kPDF, "invalid key in dict", "el PDF está dañado: no se puede leer \"f.x\""},
      {Libreria::kPDF, "", "el PDF está dañado: no se puede leer \"f.x\""},
      {Libreria::kPDF, "cannot authenticate password",
       "el PDF está protegido con contraseña: \"f.x\""},
      {Libreria::kPDF, "cannot fwrite: No space left on device",
       "no queda espacio en el disco para trabajar con \"f.x\""},
      {Libreria::kPDF, "cannot open file: Permission denied", "sin permiso para leer \"f.x\""},
      {Libreria::kImagen, "convert-im6.q16: Not a JPEG file: starts with 0x00 0x00 `jpeg:/t/f.x'",
       "la imagen está dañada: no se puede leer \"f.x\""},
      {Libreria::kImagen, "convert-im6.q16: width or height exceeds limit `/t/f.x' @ error/cache.c",
       "la imagen es demasiado grande para leerla: \"f.x\""},
      {Libreria::kImagen, "unable to open image `/t/f.x': No such file or directory",
       "no existe \"f.x\""},
      {Libreria::kImagen,
       "attempt to perform an operation not allowed by the security policy `GIF'",
       "formato de imagen no admitido: \"f.x\""},
      {Libreria::kImagen, "Encrypted TIFF", "la imagen está dañada: no se puede leer \"f.x\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // The folder /t must not reach the message, not even when the library's own text contains the
    // path.
    const Error e = DeLibreria(c.lib, "/t/f.x", c.texto);
    EXPECT_EQ(e.Texto(), c.esperado);
    // The log's text names the file only by its stand-in.
    EXPECT_EQ(e.Registro().find("f.x"), std::string::npos) << e.Registro();
    EXPECT_NE(e.Registro().find("\"archivo #"), std::string::npos) << e.Registro();
  }
}

}  // namespace
}  // namespace lecturnia::mensajes
