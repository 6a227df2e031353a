#include "base/texto.h"

#include <gtest/gtest.h>

namespace lecturnia::texto {
namespace {

using namespace std::chrono_literals;

TEST(Texto, SiguienteSustituyeBytesInvalidos) {
  std::string s =
      "a\xC3\xB1\xFF"
      "b\xE2\x82";  // a, ñ, invalid, b, truncated
  EXPECT_EQ(Decodificar(s), (std::u32string{U'a', U'ñ', kReemplazo, U'b', kReemplazo, kReemplazo}));
  EXPECT_EQ(ContarRunas("añ€𝄞"), 4u);
  EXPECT_EQ(Codificar(U"añ€𝄞"), "añ€𝄞");
}

TEST(Texto, Clases) {
  struct Caso {
    char32_t c;
    bool letra, digito, puntuacion, simbolo, marca, espacio;
  };
  const Caso casos[] = {
      {U'Ñ', true, false, false, false, false, false},
      {U'7', false, true, false, false, false, false},
      {U'٣', false, true, false, false, false, false},  // Arabic-Indic three
      {U'¿', false, false, true, false, false, false},
      {U'€', false, false, false, true, false, false},
      {0x0301, false, false, false, false, true, false},  // combining acute
      {0x00A0, false, false, false, false, false, true},
      {0xE000, false, false, false, false, false, false},  // private use
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(static_cast<uint32_t>(k.c));
    EXPECT_EQ(EsLetra(k.c), k.letra);
    EXPECT_EQ(EsDigito(k.c), k.digito);
    EXPECT_EQ(EsPuntuacion(k.c), k.puntuacion);
    EXPECT_EQ(EsSimbolo(k.c), k.simbolo);
    EXPECT_EQ(EsMarca(k.c), k.marca);
    EXPECT_EQ(EsEspacio(k.c), k.espacio);
  }
}

TEST(Texto, MayusculasMinusculasYPlegado) {
  EXPECT_EQ(Minusculas("ÁRBOL Ñandú"), "árbol ñandú");
  EXPECT_EQ(Mayusculas("factura nº"), "FACTURA Nº");
  EXPECT_EQ(Plegar("FaCtUrA"), Plegar("factura"));
  EXPECT_EQ(Recortar("\t\u00a0 hola mundo \n "), "hola mundo");
  EXPECT_EQ(Recortar("   "), "");
}

TEST(Texto, QComoGo) {
  struct Caso {
    std::string entrada, salida;
  };
  const Caso casos[] = {
      {"", R"("")"},
      {"C:\\doc \"a\".pdf", R"("C:\\doc \"a\".pdf")"},
      {"línea\nfin\t", R"("línea\nfin\t")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"€ 𝄞", R"("€ 𝄞")"},
  };
  for (const auto& k : casos) EXPECT_EQ(Q(k.entrada), k.salida) << k.entrada;
  EXPECT_EQ(Q("ñandú", 3), R"("ñan")");
  EXPECT_EQ(Q(std::string(100, 'x'), 80), "\"" + std::string(80, 'x') + "\"");
}

TEST(Texto, ListaYFijo) {
  EXPECT_EQ(Lista({2, 5}), "[2 5]");
  EXPECT_EQ(Lista({}), "[]");
  EXPECT_EQ(Fijo(2.5, 0), "2");  // ties to even, as printf
  EXPECT_EQ(Fijo(96.456, 2), "96.46");
}

TEST(Texto, DuracionComoGo) {
  struct Caso {
    std::chrono::nanoseconds d;
    std::string s;
  };
  const Caso casos[] = {
      {0ns, "0s"},       {600s, "10m0s"},  {125310ms, "2m5.31s"},
      {3600s, "1h0m0s"}, {1500ms, "1.5s"}, {250ms, "250ms"},
      {1500us, "1.5ms"}, {42ns, "42ns"},   {-90s, "-1m30s"},
  };
  for (const auto& k : casos) EXPECT_EQ(Duracion(k.d), k.s);
}

}  // namespace
}  // namespace lecturnia::texto
