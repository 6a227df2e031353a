// Entry point of the lecturnia program.
#include <malloc.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <leptonica/allheaders.h>

#include "base/texto.h"
#include "shell/app.h"
#include "shell/cli.h"
#include "shell/escritorio.h"
#include "shell/web.h"

namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = LECTURNIA_VERSION;

void Ayuda(std::ostream& o) {
  o << "Lecturnia " << kVersion
    << ": lee documentos escaneados y digitales sin conexión.\n"
       "\n"
       "Uso:\n"
       "  lecturnia                                       abre la ventana\n"
       "  lecturnia RUTA…                                 abre la ventana con esa carpeta o "
       "archivo cargado\n"
       "  lecturnia web [--puerto N]                      la misma interfaz en el navegador (solo "
       "este equipo)\n"
       "  lecturnia convertir ENTRADA SALIDA [opciones]   PDF buscables, texto y Word\n"
       "  lecturnia analizar ENTRADA [--recursivo]        clasifica los documentos de la entrada\n"
       "  lecturnia extraer ENTRADA [opciones]            extrae campos (genéricos o de facturas)\n"
       "  lecturnia unir CARPETA... [opciones]            une las partes hechas con --parte K/N\n"
       "  lecturnia registro [CONEXION|local]             el registro de facturas: este equipo o "
       "uno compartido\n"
       "  lecturnia --version                             muestra la versión\n"
       "  lecturnia --help                                muestra esta ayuda\n"
       "\n"
       "«lecturnia ORDEN --help» explica las opciones de cada orden.\n";
}

// The desktop window, with `entrada` loaded as a drop would load it; a shell
// that cannot start says why and the program still ends normally.
int Ventana(const std::string& entrada = "") {
  lecturnia::app::App app({});
  if (auto r = lecturnia::escritorio::Ejecutar(app, entrada); !r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
  }
  return 0;
}

// `lecturnia RUTA…`, as a file manager opens files with the program: the
// window with the first path loaded. A path that is not there is more likely
// a mistyped command than something to show in a window.
int VentanaCon(const std::vector<std::string>& rutas) {
  std::error_code ec;
  fs::path ruta = fs::absolute(rutas.front(), ec).lexically_normal();
  if (ec || !fs::exists(fs::symlink_status(ruta, ec))) {
    std::cerr << "Error: no es una orden ni existe la ruta " << lecturnia::texto::Q(rutas.front())
              << "\n\n";
    Ayuda(std::cerr);
    return 2;
  }
  return Ventana(ruta.string());
}

}  // namespace

int main(int argc, char** argv) {
  // Page images of tens of megabytes are made and freed on many threads: with
  // glibc's default of a heap per thread and core, freed pages stay held in
  // each heap (a third of extraction's peak with two workers).
  mallopt(M_ARENA_MAX, 2);
  // The image library's complaints are English notes for its own developers;
  // what fails reaches the user through the program's own messages.
  setMsgSeverity(L_SEVERITY_NONE);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "Lecturnia " << kVersion << "\n";
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Ayuda(std::cout);
    return 0;
  }
  if (args.empty()) return Ventana();
  if (args[0] == "web") return lecturnia::web::Ejecutar(args);
  if (lecturnia::cli::EsOrden(args[0])) return lecturnia::cli::Ejecutar(args);
  if (!args[0].starts_with("-")) return VentanaCon(args);
  Ayuda(std::cerr);
  return 2;
}
