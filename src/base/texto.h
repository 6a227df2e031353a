// Text helpers shared by every module: UTF-8 walking and Unicode classes (over
// utf8proc), and the formatting forms the program's messages use (Go-style
// quoting, lists, durations). Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lecturnia::texto {

constexpr char32_t kReemplazo = 0xFFFD;

// Decodes the code point at `pos` and advances `pos`; an invalid or truncated
// sequence yields U+FFFD and advances one byte.
char32_t Siguiente(std::string_view s, size_t& pos);
// All code points of `s`, invalid bytes as U+FFFD.
std::u32string Decodificar(std::string_view s);
void Codificar(char32_t c, std::string& destino);
std::string Codificar(std::u32string_view s);
size_t ContarRunas(std::string_view s);

bool EsLetra(char32_t c);
bool EsDigito(char32_t c);  // decimal digit (Nd)
bool EsPuntuacion(char32_t c);
bool EsSimbolo(char32_t c);
bool EsMarca(char32_t c);
bool EsEspacio(char32_t c);     // Unicode white space
bool EsImprimible(char32_t c);  // letters, marks, numbers, punctuation, symbols, ' '

char32_t Minuscula(char32_t c);
char32_t Mayuscula(char32_t c);
std::string Minusculas(std::string_view s);
std::string Mayusculas(std::string_view s);
// Unicode simple case folding, for comparisons that ignore letter case.
std::string Plegar(std::string_view s);

// Removes leading and trailing Unicode white space.
std::string_view Recortar(std::string_view s);

// "%q": a double-quoted text with Go's backslash escapes.
std::string Q(std::string_view s);
// "%.Nq": the same for at most the first `n` code points.
std::string Q(std::string_view s, size_t n);

// "%v" of a list of integers: "[2 5]".
std::string Lista(const std::vector<int>& v);

// A duration as Go prints it: "10m0s", "2m5.31s", "1h0m0s", "1.5s", "250ms", "0s".
std::string Duracion(std::chrono::nanoseconds d);

// "%.0f", "%.2f" and other fixed forms, rounding as printf does.
std::string Fijo(double v, int decimales);

}  // namespace lecturnia::texto
