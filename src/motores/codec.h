// Image files: sizes read from the header alone, and full decoding of JPEG, PNG,
// TIFF (first page), WebP and PNM into 8-bit pixels; JPEG encoding with a
// quality, PNG encoding at the fastest level and uncompressed PNM. A damaged file gives an error
// value, never a crash or a message on the console. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::codec {

// PNM: binary grey (P5) or RGB (P6) with 8-bit samples, the uncompressed form
// in which prepared pages are handed to the OCR engine.
enum class Formato { kDesconocido, kJPEG, kPNG, kTIFF, kWebP, kPNM };

// 8-bit pixels, rows top to bottom without padding. Canales: 1 grey, 3 RGB,
// 4 RGBA (alpha not premultiplied).
struct Imagen {
  int Ancho = 0;
  int Alto = 0;
  int Canales = 0;
  std::vector<uint8_t> Pixeles;  // Ancho * Alto * Canales bytes
};

struct Tamano {
  int Ancho = 0;
  int Alto = 0;
  Formato Tipo = Formato::kDesconocido;
};

// The format by its signature (the first 12 bytes are enough).
Formato Detectar(std::span<const uint8_t> datos);

// Width and height from the header, without decoding the pixels.
Resultado<Tamano> LeerTamano(const std::string& ruta);
Resultado<Tamano> TamanoDe(std::span<const uint8_t> datos);

// The whole file, in one read.
Resultado<std::vector<uint8_t>> Leer(const std::string& ruta);

// Full decoding. Sizes beyond motor::ComprobarPixeles are refused before any
// pixel memory is taken. EXIF orientation is not applied. Given the buffer,
// an uncompressed image keeps it for its pixels instead of copying them.
Resultado<Imagen> Cargar(const std::string& ruta);
// One grey channel (alpha ignored): a colour JPEG is decoded from its luma
// alone, a third of the memory and no colour conversion.
Resultado<Imagen> CargarGris(const std::string& ruta);
Resultado<Imagen> Decodificar(std::span<const uint8_t> datos);
Resultado<Imagen> Decodificar(std::vector<uint8_t>&& datos);

// calidad 1..100; a 1-channel image gives a greyscale JPEG. Alpha is dropped.
Resultado<std::vector<uint8_t>> CodificarJPEG(const Imagen& img, int calidad);
// zlib level 1: page images are written often and read once.
Resultado<std::vector<uint8_t>> CodificarPNG(const Imagen& img);

// Encode and write through a temporary file in the same folder, so a failure
// never leaves a half-written image at `ruta`.
Estado GuardarJPEG(const Imagen& img, const std::string& ruta, int calidad);
// The same for a picture made a band of rows at a time, which never sits in
// memory whole: `filas(desde, n, destino)` fills rows [desde, desde + n),
// `ancho` × `canales` bytes each (1 grey or 3 RGB channels).
using Bandas = std::function<void(int desde, int n, uint8_t* destino)>;
Estado GuardarJPEGPorBandas(const std::string& ruta, int ancho, int alto, int canales, int calidad,
                            const Bandas& filas);
Estado GuardarPNG(const Imagen& img, const std::string& ruta);
// Grey as P5, RGB as P6 (alpha dropped): no compression, written at disk speed.
Estado GuardarPNM(const Imagen& img, const std::string& ruta);

}  // namespace lecturnia::codec
