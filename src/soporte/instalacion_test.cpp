#include "soporte/instalacion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/prueba.h"

namespace lecturnia::instalacion {
namespace {

namespace fs = std::filesystem;

TEST(Instalacion, DistingueArbolDeCompilacionEInstalacion) {
  prueba::Carpeta dir;
  fs::create_directories(dir / "build/recursos");
  fs::create_directories(dir / "usr/bin");
  fs::create_directories(dir / "raro/bin/recursos");
  struct Caso {
    std::string programa;
    bool instalada;
    std::string recursos;
  } casos[] = {
      {dir / "build", false, dir / "build/recursos"},
      {dir / "usr/bin", true, dir / "usr/share/lecturnia"},
      // recursos/ beside the program wins, whatever its folder is called.
      {dir / "raro/bin", false, dir / "raro/bin/recursos"},
      // A program copied on its own somewhere keeps the build-tree layout.
      {dir / "suelto", false, dir / "suelto/recursos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.programa);
    EXPECT_EQ(Instalada(c.programa), c.instalada);
    EXPECT_EQ(Recursos(c.programa), c.recursos);
  }
}

TEST(Instalacion, CarpetasDelUsuario) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> xdgEstado, xdgDatos, home;
    std::string estado, datos;
  } casos[] = {
      {"XDG", "/e", "/d", "/h", "/e/lecturnia", "/d/lecturnia"},
      {"por defecto", std::nullopt, std::nullopt, "/h", "/h/.local/state/lecturnia",
       "/h/.local/share/lecturnia"},
      {"XDG relativo: no cuenta", "e", "", "/h", "/h/.local/state/lecturnia",
       "/h/.local/share/lecturnia"},
      {"sin HOME", std::nullopt, std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Variable e("XDG_STATE_HOME", c.xdgEstado), d("XDG_DATA_HOME", c.xdgDatos),
        h("HOME", c.home);
    EXPECT_EQ(CarpetaEstado(), c.estado);
    EXPECT_EQ(CarpetaDatos(), c.datos);
  }
}

}  // namespace
}  // namespace lecturnia::instalacion
