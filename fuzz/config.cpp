// The settings file ("config.json") as the program loads it at start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "carpeta.h"
#include "shell/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static const auto dir = [] {
    auto d = lecturnia::fuzz::Carpeta();
    ::setenv("XDG_CONFIG_HOME", d.c_str(), 1);
    std::filesystem::create_directories(d / "Lecturnia");
    return d;
  }();
  lecturnia::fuzz::Escribir(dir / "Lecturnia" / "config.json",
                            std::string_view(reinterpret_cast<const char*>(datos), n));
  auto c = lecturnia::config::Cargar();
  // What was loaded is saved back as it would be after any change in the window.
  if (!lecturnia::config::Guardar(c)) __builtin_trap();
  lecturnia::config::BorrarTodo();  // damaged copies would pile up otherwise
  return 0;
}
