#include "soporte/instalacion.h"

#include <cstdlib>
#include <filesystem>

namespace lecturnia::instalacion {

namespace fs = std::filesystem;

namespace {

// $variable/lecturnia, else $HOME/defecto/lecturnia.
std::string carpetaXDG(const char* variable, const char* defecto) {
  const char* v = std::getenv(variable);
  if (v != nullptr && fs::path(v).is_absolute()) return (fs::path(v) / "lecturnia").string();
  const char* home = std::getenv("HOME");
  if (home == nullptr || !fs::path(home).is_absolute()) return "";
  return (fs::path(home) / defecto / "lecturnia").string();
}

}  // namespace

std::string CarpetaPrograma() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  return exe.parent_path().string();
}

bool Instalada(const std::string& carpetaPrograma) {
  fs::path dir(carpetaPrograma);
  std::error_code ec;
  return dir.filename() == "bin" && !fs::exists(dir / "recursos", ec);
}

bool Instalada() { return Instalada(CarpetaPrograma()); }

std::string Recursos(const std::string& carpetaPrograma) {
  fs::path dir(carpetaPrograma);
  if (!Instalada(carpetaPrograma)) return (dir / "recursos").string();
  return (dir.parent_path() / "share" / "lecturnia").string();
}

std::string CarpetaEstado() { return carpetaXDG("XDG_STATE_HOME", ".local/state"); }

std::string CarpetaDatos() { return carpetaXDG("XDG_DATA_HOME", ".local/share"); }

}  // namespace lecturnia::instalacion
