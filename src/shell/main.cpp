// Entry point of the lecturnia program.
#include <cstring>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view kVersion = "0.1.0";

void Ayuda(std::ostream& o) {
  o << "Lecturnia " << kVersion << ": lee documentos escaneados y digitales sin conexión.\n"
       "\n"
       "Uso:\n"
       "  lecturnia --version   muestra la versión\n"
       "  lecturnia --help      muestra esta ayuda\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0)) {
    std::cout << "Lecturnia " << kVersion << "\n";
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Ayuda(std::cout);
    return 0;
  }
  Ayuda(std::cerr);
  return 2;
}
