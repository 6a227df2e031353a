#include "base/cripto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "base/mensajes.h"

namespace lecturnia::cripto {

Sha1 SumaSha1(std::string_view datos) {
  Sha1 r;
  SHA1(reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), r.data());
  return r;
}

Sha256 SumaSha256(std::string_view datos) {
  Sha256 r;
  SHA256(reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), r.data());
  return r;
}

Resultado<Sha256> SumaSha256Fichero(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return Falla("abriendo " + ruta + ": " + mensajes::Motivo(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Falla("no se pudo iniciar SHA-256");
  }
  std::vector<char> buf(1 << 16);
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (f.gcount() > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(f.gcount()));
  }
  if (f.bad()) return Falla("leyendo " + ruta);
  Sha256 r;
  unsigned int n = 0;
  EVP_DigestFinal_ex(md.get(), r.data(), &n);
  return r;
}

std::string Hex(const uint8_t* datos, size_t n) {
  static const char kDigitos[] = "0123456789abcdef";
  std::string r(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    r[2 * i] = kDigitos[datos[i] >> 4];
    r[2 * i + 1] = kDigitos[datos[i] & 15];
  }
  return r;
}

std::string Base64(std::string_view datos) {
  std::string r(4 * ((datos.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                          reinterpret_cast<const unsigned char*>(datos.data()),
                          static_cast<int>(datos.size()));
  r.resize(static_cast<size_t>(n));
  return r;
}

Resultado<std::string> DesdeBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) return Falla("Base64 mal formado");
  std::string r(3 * texto.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                          reinterpret_cast<const unsigned char*>(texto.data()),
                          static_cast<int>(texto.size()));
  if (n < 0) return Falla("Base64 mal formado");
  // EVP_DecodeBlock keeps the bytes that padding stands for: drop them.
  size_t relleno = 0;
  if (!texto.empty() && texto.back() == '=') ++relleno;
  if (texto.size() > 1 && texto[texto.size() - 2] == '=') ++relleno;
  r.resize(static_cast<size_t>(n) - relleno);
  return r;
}

Resultado<std::string> Aleatorio(size_t n) {
  std::string r(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), static_cast<int>(n)) != 1) {
    return Falla("no hay fuente aleatoria segura disponible");
  }
  return r;
}

}  // namespace lecturnia::cripto
