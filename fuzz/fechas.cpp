// Dates as written on invoices, numeric and with month names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extraccion/fechas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static const auto dic = lecturnia::extract::DiccionarioPara("spa+eng");
  std::string_view s(reinterpret_cast<const char*>(datos), n);
  lecturnia::extract::fechasEn(s, dic);
  for (const auto& f : lecturnia::extract::fechasNumericas(s))
    lecturnia::extract::fechaNumPlausible(f);
  lecturnia::extract::sinFechas(s);
  return 0;
}
