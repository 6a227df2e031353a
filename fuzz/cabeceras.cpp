// Image sizes read from the header alone (JPEG, PNG, TIFF, WebP).
#include <cstddef>
#include <cstdint>
#include <span>

#include "motores/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  auto t = lecturnia::codec::TamanoDe(std::span(datos, n));
  if (t && (t->Ancho <= 0 || t->Alto <= 0)) __builtin_trap();  // a size must be usable
  return 0;
}
