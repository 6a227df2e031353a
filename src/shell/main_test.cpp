// The program's own command line, as a user types it: help, paths to open in
// the window, and what is neither.
#include <gtest/gtest.h>

#include "base/contexto.h"
#include "base/proceso.h"
#include "base/prueba.h"

namespace lecturnia {
namespace {

// Nothing here reaches a screen: each case ends before a window would open.
TEST(LineaDeOrdenes, AyudaYRutasQueNoExisten) {
  prueba::Carpeta dir;
  struct Caso {
    std::vector<std::string> args;
    int codigo;
    std::string salida, errores;
  } casos[] = {
      {{"--help"}, 0, "lecturnia RUTA…", ""},
      {{dir / "no-existe.pdf"},
       2,
       "",
       "Error: no es una orden ni existe la ruta \"" + dir / "no-existe.pdf" + "\""},
      {{"convetir", "a", "b"}, 2, "", "Error: no es una orden ni existe la ruta \"convetir\""},
      {{"--raro"}, 2, "", "Uso:"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args.front());
    auto r =
        proceso::Ejecutar(Contexto(), {LECTURNIA_PROGRAMA, c.args, {"DISPLAY="}, {}, dir.ruta()});
    EXPECT_EQ(r.codigo, c.codigo) << r.errores;
    EXPECT_NE(r.salida.find(c.salida), std::string::npos) << r.salida;
    EXPECT_NE(r.errores.find(c.errores), std::string::npos) << r.errores;
  }
}

}  // namespace
}  // namespace lecturnia
