// Test helpers every module's tests share: a temporary folder removed at the
// end, an environment variable set for one test, and whole-file reads and
// writes. Test-only; not thread-safe (the environment).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lecturnia::prueba {

// A fresh folder under the system's temporary folder, removed at the end.
class Carpeta {
 public:
  Carpeta() {
    std::string p = (std::filesystem::temp_directory_path() / "lecturnia-prueba-XXXXXX").string();
    ruta_ = ::mkdtemp(p.data()) ? p : "";
  }
  ~Carpeta() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  Carpeta(const Carpeta&) = delete;
  Carpeta& operator=(const Carpeta&) = delete;
  std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }
  const std::string& ruta() const { return ruta_; }

 private:
  std::string ruta_;
};

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class Variable {
 public:
  Variable(const char* nombre, std::optional<std::string> valor) : nombre_(nombre) {
    if (const char* v = std::getenv(nombre)) antes_ = v;
    if (valor) {
      ::setenv(nombre, valor->c_str(), 1);
    } else {
      ::unsetenv(nombre);
    }
  }
  ~Variable() {
    if (antes_) {
      ::setenv(nombre_, antes_->c_str(), 1);
    } else {
      ::unsetenv(nombre_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

inline void Escribir(const std::string& ruta, const std::string& datos, int modo = 0644) {
  std::filesystem::create_directories(std::filesystem::path(ruta).parent_path());
  std::ofstream(ruta, std::ios::binary) << datos;
  ::chmod(ruta.c_str(), modo);
}

inline std::string Leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lineas(const std::string& ruta) {
  std::vector<std::string> r;
  std::ifstream f(ruta);
  for (std::string l; std::getline(f, l);) r.push_back(l);
  return r;
}

// The names in a folder, sorted.
inline std::vector<std::string> Nombres(const std::string& carpeta) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(carpeta)) {
    r.push_back(e.path().filename().string());
  }
  std::sort(r.begin(), r.end());
  return r;
}

// The null-terminated pointer list that exec and posix_spawn take; valid while
// `v` lives unchanged.
inline std::vector<char*> Punteros(const std::vector<std::string>& v) {
  std::vector<char*> p;
  for (const auto& s : v) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace lecturnia::prueba
