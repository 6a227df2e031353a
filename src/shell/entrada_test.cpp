#include "shell/entrada.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace lecturnia::app {
namespace {

namespace fs = std::filesystem;

TEST(ComprobarEntrada, SoloAceptaArchivosConBytesDelTipoQueDiceSuNombre) {
  const fs::path dir =
      fs::temp_directory_path() / ("lecturnia-entrada-" + std::to_string(getpid()));
  fs::create_directories(dir / "carpeta");
  struct Caso {
    std::string nombre;
    std::string bytes;
    std::string error;  // empty: accepted
  } casos[] = {
      {"vacio.pdf", "", "el archivo «vacio.pdf» está vacío (0 bytes): no hay nada que leer"},
      {"vacia.png", "", "el archivo «vacia.png» está vacío (0 bytes): no hay nada que leer"},
      {"bien.pdf", "%PDF-1.7\n%\xe2\xe3\n1 0 obj", ""},
      {"con-basura.pdf", std::string(200, ' ') + "%PDF-1.4\n", ""},
      {"html.pdf", "<html><body>404</body></html>",
       "el archivo «html.pdf» no es un PDF válido: puede estar dañado o a medio copiar"},
      {"bien.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", ""},
      {"jpeg.png", "\xff\xd8\xff\xe0\0\x10JFIF",
       "el archivo «jpeg.png» no es una imagen PNG válida: puede estar dañado o a medio copiar"},
      {"foto.JPEG", "\xff\xd8\xff\xe1", ""},
      {"cortada.jpg", "\xff",
       "el archivo «cortada.jpg» no es una imagen JPG válida: puede estar dañado o a medio copiar"},
      {"intel.tif", std::string("II*\0\x08\0\0\0", 8), ""},
      {"motorola.tiff", std::string("MM\0*\0\0\0\x08", 8), ""},
      {"texto.tif", "hola",
       "el archivo «texto.tif» no es una imagen TIF válida: puede estar dañado o a medio copiar"},
      {"notas.txt", "hola", ""},  // the loader names the kinds it reads
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::ofstream(dir / c.nombre, std::ios::binary) << c.bytes;
    auto r = ComprobarEntrada((dir / c.nombre).string());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Texto();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Texto(), c.error);
    }
  }
  EXPECT_TRUE(ComprobarEntrada((dir / "carpeta").string()));
  EXPECT_TRUE(ComprobarEntrada((dir / "no-existe.pdf").string()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lecturnia::app
