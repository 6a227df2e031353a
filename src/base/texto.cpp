#include "base/texto.h"

#include <utf8proc.h>

#include <cstdio>

namespace lecturnia::texto {

char32_t Siguiente(std::string_view s, size_t& pos) {
  utf8proc_int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &c);
  if (n <= 0) {
    pos += 1;
    return kReemplazo;
  }
  pos += static_cast<size_t>(n);
  return static_cast<char32_t>(c);
}

std::u32string Decodificar(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) r.push_back(Siguiente(s, i));
  return r;
}

void Codificar(char32_t c, std::string& destino) {
  utf8proc_uint8_t buf[4];
  if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(c))) c = kReemplazo;
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  destino.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string Codificar(std::u32string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) Codificar(c, r);
  return r;
}

size_t ContarRunas(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) Siguiente(s, i);
  return n;
}

namespace {

utf8proc_category_t Categoria(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

}  // namespace

bool EsLetra(char32_t c) {
  auto k = Categoria(c);
  return k >= UTF8PROC_CATEGORY_LU && k <= UTF8PROC_CATEGORY_LO;
}

bool EsDigito(char32_t c) { return Categoria(c) == UTF8PROC_CATEGORY_ND; }

bool EsPuntuacion(char32_t c) {
  auto k = Categoria(c);
  return k >= UTF8PROC_CATEGORY_PC && k <= UTF8PROC_CATEGORY_PO;
}

bool EsSimbolo(char32_t c) {
  auto k = Categoria(c);
  return k >= UTF8PROC_CATEGORY_SM && k <= UTF8PROC_CATEGORY_SO;
}

bool EsMarca(char32_t c) {
  auto k = Categoria(c);
  return k >= UTF8PROC_CATEGORY_MN && k <= UTF8PROC_CATEGORY_ME;
}

bool EsEspacio(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
  }
  auto k = Categoria(c);
  return k == UTF8PROC_CATEGORY_ZS || k == UTF8PROC_CATEGORY_ZL || k == UTF8PROC_CATEGORY_ZP;
}

bool EsImprimible(char32_t c) {
  if (c == ' ') return true;
  auto k = Categoria(c);
  return (k >= UTF8PROC_CATEGORY_LU && k <= UTF8PROC_CATEGORY_NO) ||
         (k >= UTF8PROC_CATEGORY_PC && k <= UTF8PROC_CATEGORY_SO);
}

char32_t Minuscula(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t Mayuscula(char32_t c) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

namespace {

template <typename F>
std::string Mapear(std::string_view s, F f) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) Codificar(f(Siguiente(s, i)), r);
  return r;
}

}  // namespace

std::string Minusculas(std::string_view s) { return Mapear(s, Minuscula); }
std::string Mayusculas(std::string_view s) { return Mapear(s, Mayuscula); }
std::string Plegar(std::string_view s) {
  return Mapear(s, [](char32_t c) { return Minuscula(Mayuscula(c)); });
}

std::string_view Recortar(std::string_view s) {
  size_t ini = 0;
  while (ini < s.size()) {
    size_t p = ini;
    if (!EsEspacio(Siguiente(s, p))) break;
    ini = p;
  }
  size_t fin = s.size();
  while (fin > ini) {
    size_t p = fin - 1;
    while (p > ini && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    size_t q = p;
    char32_t c = Siguiente(s, q);
    if (q != fin || !EsEspacio(c)) break;
    fin = p;
  }
  return s.substr(ini, fin - ini);
}

namespace {

void Hex(std::string& r, const char* prefijo, unsigned v, int cifras) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefijo, cifras, v);
  r += buf;
}

}  // namespace

std::string Q(std::string_view s) { return Q(s, std::string_view::npos); }

std::string Q(std::string_view s, size_t n) {
  std::string r = "\"";
  size_t runas = 0;
  for (size_t i = 0; i < s.size() && runas < n; ++runas) {
    size_t ini = i;
    char32_t c = Siguiente(s, i);
    if (c == kReemplazo && i - ini == 1) {  // an invalid byte, not a real U+FFFD
      Hex(r, "\\x", static_cast<unsigned char>(s[ini]), 2);
      continue;
    }
    switch (c) {
      case '"':
        r += "\\\"";
        continue;
      case '\\':
        r += "\\\\";
        continue;
      case '\a':
        r += "\\a";
        continue;
      case '\b':
        r += "\\b";
        continue;
      case '\f':
        r += "\\f";
        continue;
      case '\n':
        r += "\\n";
        continue;
      case '\r':
        r += "\\r";
        continue;
      case '\t':
        r += "\\t";
        continue;
      case '\v':
        r += "\\v";
        continue;
    }
    if (EsImprimible(c)) {
      r.append(s.substr(ini, i - ini));
    } else if (c < ' ' || c == 0x7F) {
      Hex(r, "\\x", static_cast<unsigned>(c), 2);
    } else if (c < 0x10000) {
      Hex(r, "\\u", static_cast<unsigned>(c), 4);
    } else {
      Hex(r, "\\U", static_cast<unsigned>(c), 8);
    }
  }
  r += '"';
  return r;
}

std::string Lista(const std::vector<int>& v) {
  std::string r = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) r += ' ';
    r += std::to_string(v[i]);
  }
  return r + "]";
}

namespace {

// The fraction of v / 10^prec without trailing zeros ("" when it is 0);
// leaves the integer part in v.
std::string Fraccion(uint64_t& v, int prec) {
  std::string digitos;
  bool imprimir = false;
  for (int i = 0; i < prec; ++i) {
    int d = static_cast<int>(v % 10);
    imprimir = imprimir || d != 0;
    if (imprimir) digitos.insert(digitos.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  return imprimir ? "." + digitos : "";
}

}  // namespace

std::string Duracion(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string r;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    std::string unidad;
    int prec;
    if (u < 1000ULL) {
      prec = 0, unidad = "ns";
    } else if (u < 1000000ULL) {
      prec = 3, unidad = "µs";
    } else {
      prec = 6, unidad = "ms";
    }
    std::string frac = Fraccion(u, prec);
    r = std::to_string(u) + frac + unidad;
  } else {
    std::string frac = Fraccion(u, 9);
    r = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      r = std::to_string(u % 60) + "m" + r;
      u /= 60;
      if (u > 0) r = std::to_string(u) + "h" + r;
    }
  }
  return neg ? "-" + r : r;
}

std::string Fijo(double v, int decimales) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimales, v);
  return buf;
}

}  // namespace lecturnia::texto
