#include "motores/toolpath.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "soporte/instalacion.h"

namespace lecturnia::toolpath {
namespace {

namespace fs = std::filesystem;

std::string variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v == nullptr ? "" : v;
}

bool fichero(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

bool ejecutable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// As the shell looks a name up: a name with a slash is taken as a path.
std::string buscarEnPath(const std::string& programa) {
  if (programa.find('/') != std::string::npos) return ejecutable(programa) ? programa : "";
  std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "";
  while (true) {
    size_t fin = path.find(':');
    std::string dir(path.substr(0, fin));
    fs::path p = fs::path(dir.empty() ? "." : dir) / programa;
    if (ejecutable(p)) return p.string();
    if (fin == std::string_view::npos) return "";
    path.remove_prefix(fin + 1);
  }
}

std::vector<std::string> enCarpetasDeSistema(const std::string& programa) {
  return {"/usr/bin/" + programa, "/usr/local/bin/" + programa};
}

}  // namespace

std::string Base() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  return exe.parent_path().string();
}

std::string Recursos() {
  std::string v = variable("LECTURNIA_RECURSOS");
  return v.empty() ? instalacion::Recursos(Base()) : v;
}

std::string Tessdata() {
  std::string v = variable("TESSDATA_PREFIX");
  return v.empty() ? (fs::path(Recursos()) / "tessdata").string() : v;
}

std::string Exe(const std::string& subcarpeta, const std::string& programa,
                const std::vector<std::string>& alternativas) {
  fs::path propio = fs::path(Recursos()) / subcarpeta / programa;
  if (fichero(propio)) return propio.string();
  return Resolve(programa, alternativas);
}

std::string Resolve(const std::string& programa, const std::vector<std::string>& alternativas) {
  if (std::string p = buscarEnPath(programa); !p.empty()) return p;
  for (const auto& a : alternativas) {
    if (fichero(a)) return a;
  }
  return programa;
}

std::string ProgramaTesseract() {
  return Exe("tesseract", "tesseract", enCarpetasDeSistema("tesseract"));
}

std::string ProgramaMagick() {
  std::string p = Exe("magick", "magick", enCarpetasDeSistema("magick"));
  if (p != "magick") return p;
  std::string seis = Exe("magick", "convert", enCarpetasDeSistema("convert"));
  return seis == "convert" ? p : seis;
}

}  // namespace lecturnia::toolpath
