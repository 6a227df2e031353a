// Entry point of the lecturnia program.
#include <iostream>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/cli.h"
#include "shell/escritorio.h"
#include "shell/web.h"

namespace {

constexpr char kVersion[] = LECTURNIA_VERSION;

void Ayuda(std::ostream& o) {
  o << "Lecturnia " << kVersion << ": lee documentos escaneados y digitales sin conexión.\n"
       "\n"
       "Uso:\n"
       "  lecturnia                                       abre la ventana\n"
       "  lecturnia web [--puerto N]                      la misma interfaz en el navegador (solo este equipo)\n"
       "  lecturnia convertir ENTRADA SALIDA [opciones]   PDF buscables, texto y Word\n"
       "  lecturnia analizar ENTRADA [--recursivo]        clasifica los documentos de la entrada\n"
       "  lecturnia extraer ENTRADA [opciones]            extrae campos (genéricos o de facturas)\n"
       "  lecturnia --version                             muestra la versión\n"
       "  lecturnia --help                                muestra esta ayuda\n"
       "\n"
       "«lecturnia ORDEN --help» explica las opciones de cada orden.\n";
}

// The desktop window; a shell that cannot start says why and the program
// still ends normally.
int Ventana() {
  lecturnia::app::App app({});
  if (auto r = lecturnia::escritorio::Ejecutar(app); !r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
  Ayuda(std::cerr);
  return 2;
}
