// A private scratch folder for fuzz targets that read files: in memory where
// the system offers it, so the journal's forced writes cost nothing.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace lecturnia::fuzz {

inline std::filesystem::path Carpeta() {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  auto dir = base / ("lecturnia-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline void Escribir(const std::filesystem::path& ruta, std::string_view datos) {
  std::ofstream(ruta, std::ios::binary | std::ios::trunc).write(datos.data(), datos.size());
}

}  // namespace lecturnia::fuzz
