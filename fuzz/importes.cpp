// Amounts as written on invoices ("1.234,56 €", "-12,00", ...).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extraccion/totales.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(datos), n);
  if (auto v = lecturnia::extract::parseImporte(s); v && !std::isfinite(*v)) __builtin_trap();
  lecturnia::extract::importesEn(s);
  return 0;
}
