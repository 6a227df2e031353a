// Entry point of the lecturnia program.
#include <iostream>
#include <string>
#include <vector>

#include "shell/cli.h"

namespace {

constexpr char kVersion[] = "0.1.0";

void Ayuda(std::ostream& o) {
  o << "Lecturnia " << kVersion << ": lee documentos escaneados y digitales sin conexión.\n"
       "\n"
       "Uso:\n"
       "  lecturnia convertir ENTRADA SALIDA [opciones]   PDF buscables, texto y Word\n"
       "  lecturnia analizar ENTRADA [--recursivo]        clasifica los documentos de la entrada\n"
       "  lecturnia --version                             muestra la versión\n"
       "  lecturnia --help                                muestra esta ayuda\n"
       "\n"
       "«lecturnia ORDEN --help» explica las opciones de cada orden.\n";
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
  if (!args.empty() && lecturnia::cli::EsOrden(args[0])) return lecturnia::cli::Ejecutar(args);
  Ayuda(std::cerr);
  return 2;
}
