// Tesseract's TSV word table, as the OCR engine reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "motores/ocr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  auto l = lecturnia::ocr::parseTSV(std::string_view(reinterpret_cast<const char*>(datos), n));
  for (const auto& w : l.palabras) {
    if (w.Text.empty()) __builtin_trap();  // a word without text must never come out
  }
  return 0;
}
