// Digests, Base64 and secure random bytes over OpenSSL's libcrypto.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lecturnia::cripto {

using Sha1 = std::array<uint8_t, 20>;
using Sha256 = std::array<uint8_t, 32>;

Sha1 SumaSha1(std::string_view datos);
Sha256 SumaSha256(std::string_view datos);
// Streams the file; errors name the file system's reason.
Resultado<Sha256> SumaSha256Fichero(const std::string& ruta);

// Lower-case hexadecimal of any bytes.
std::string Hex(const uint8_t* datos, size_t n);
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return Hex(a.data(), N);
}

std::string Base64(std::string_view datos);
// Standard alphabet with padding; a malformed text is an error.
Resultado<std::string> DesdeBase64(std::string_view texto);

// `n` bytes from the system's cryptographically secure source.
Resultado<std::string> Aleatorio(size_t n);

}  // namespace lecturnia::cripto
