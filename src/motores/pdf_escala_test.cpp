#include "motores/pdf_escala.h"

#include <gtest/gtest.h>

namespace lecturnia::pdf {
namespace {

// The limits are on the pixels a page takes, not on its paper.
TEST(EscalaPagina, LaResolucionLaDecidenLosPixeles) {
  struct Caso {
    const char* nombre;
    double ancho, alto;  // points
    double dpiImagen;
    Escala esperada;
  } casos[] = {
      {"A4 a la resolución pedida", 595, 842, 0, {300, ""}},
      {"A0: la mayor que cabe, sin aviso", 2384, 3370, 0, {278, ""}},
      {"dibujo de 5 x 5 m, con aviso",
       14400,
       14400,
       0,
       {54, "la página 2 es muy grande (508 x 508 cm): se lee a 54 ppp"}},
      // 635 x 1270 cm of paper holding one 2550 x 3300 picture: read at the
      // picture's own resolution, which needs no note.
      {"cartel con su imagen corriente", 18000, 36000, 10.2, {10, ""}},
      {"imagen que no cabe entera",
       18000,
       36000,
       50,
       {30, "la página 2 es muy grande (635 x 1270 cm): se lee a 30 ppp"}},
      {"imagen que ni a la mitad de su resolución cabe",
       18000,
       36000,
       80,
       {0,
        "la página 2 de \"plano.pdf\" es demasiado grande (635 x 1270 cm): ni a 40 ppp cabe en "
        "120 millones de píxeles con 30000 por lado; redúcela antes"}},
      {"dibujo de 50 x 50 m: no se puede leer",
       144000,
       144000,
       0,
       {0,
        "la página 2 de \"plano.pdf\" es demasiado grande (5080 x 5080 cm): ni a 50 ppp cabe en "
        "120 millones de píxeles con 30000 por lado; redúcela antes"}},
      {"pancarta: el lado mayor manda",
       100000,
       500,
       0,
       {0,
        "la página 2 de \"plano.pdf\" es demasiado grande (3528 x 18 cm): ni a 50 ppp cabe en 120 "
        "millones de píxeles con 30000 por lado; redúcela antes"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Escala e = EscalaPagina(c.ancho, c.alto, 300, c.dpiImagen, 2, "\"plano.pdf\"");
    EXPECT_EQ(e.DPI, c.esperada.DPI);
    EXPECT_EQ(e.Aviso, c.esperada.Aviso);
  }
}

}  // namespace
}  // namespace lecturnia::pdf
