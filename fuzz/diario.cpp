// The batch journal ("lote.jsonl") as a resumed run reads it back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "carpeta.h"
#include "sesion/lote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static const auto dir = lecturnia::fuzz::Carpeta();
  std::filesystem::remove(dir / "completo");
  lecturnia::fuzz::Escribir(dir / "lote.jsonl",
                            std::string_view(reinterpret_cast<const char*>(datos), n));
  // The seeds carry this key, so their records reach the reuse checks.
  auto a = lecturnia::lote::Abrir(dir.string(), "0123456789abcdef");
  return 0;
}
