#include "shell/entrada.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "base/texto.h"
#include "motores/codec.h"

namespace lecturnia::app {

namespace fs = std::filesystem;

namespace {

// Whether the first bytes are of the kind the name says. A PDF may carry some
// junk before its header, which readers accept within the first kilobyte;
// images go by the image reader's own signatures.
bool cabeceraValida(std::string_view ext, std::string_view inicio) {
  if (ext == ".pdf") return inicio.find("%PDF-") != std::string_view::npos;
  const auto* bytes = reinterpret_cast<const uint8_t*>(inicio.data());
  const codec::Formato formato = codec::Detectar({bytes, inicio.size()});
  if (ext == ".png") return formato == codec::Formato::kPNG;
  if (ext == ".jpg" || ext == ".jpeg") return formato == codec::Formato::kJPEG;
  if (ext == ".tif" || ext == ".tiff") return formato == codec::Formato::kTIFF;
  return true;  // the loader says which kinds it supports
}

std::string_view clase(std::string_view ext) {
  if (ext == ".pdf") return "un PDF válido";
  if (ext == ".png") return "una imagen PNG válida";
  if (ext == ".jpg" || ext == ".jpeg") return "una imagen JPG válida";
  return "una imagen TIF válida";
}

}  // namespace

Estado ComprobarEntrada(const std::string& ruta) {
  std::error_code ec;
  if (!fs::is_regular_file(ruta, ec)) return {};
  const std::string nombre = fs::path(ruta).filename().string();
  if (fs::file_size(ruta, ec) == 0 && !ec) {
    return Falla(fmt::format("el archivo «{}» está vacío (0 bytes): no hay nada que leer", nombre));
  }
  std::ifstream f(ruta, std::ios::binary);
  std::array<char, 1024> buf{};
  f.read(buf.data(), buf.size());
  if (!f && f.gcount() == 0) {
    return Falla(
        fmt::format("no se puede leer el archivo «{}»: comprueba que tienes permiso", nombre));
  }
  const std::string ext = texto::Minusculas(fs::path(ruta).extension().string());
  if (!cabeceraValida(ext, std::string_view(buf.data(), static_cast<size_t>(f.gcount())))) {
    return Falla(fmt::format("el archivo «{}» no es {}: puede estar dañado o a medio copiar",
                             nombre, clase(ext)));
  }
  return {};
}

}  // namespace lecturnia::app
