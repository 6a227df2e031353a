#include "base/error.h"

#include <gtest/gtest.h>

#include "base/anonimo.h"

namespace lecturnia {
namespace {

const Marca kPropia{"propia"};

TEST(Error, EnvolverConservaTextoYCausa) {
  Error base(kPropia, "no existe");
  auto envuelto = Falla("abriendo PDF: ", base).error();
  auto doble = Falla("documento: ", envuelto).error();
  EXPECT_EQ(doble.Texto(), "documento: abriendo PDF: no existe");
  ASSERT_NE(doble.Causa(), nullptr);
  EXPECT_EQ(doble.Causa()->Texto(), "abriendo PDF: no existe");
  // The mark sits two causes down, on base; the wrappers carry none of their own.
  EXPECT_TRUE(doble.Es(kPropia));
  EXPECT_FALSE(doble.Es(kCancelado));
  EXPECT_FALSE(EsCancelacion(doble));
}

TEST(Error, CancelacionSeReconoceATravesDeEnvolturas) {
  Error c(kCancelado, "operación cancelada");
  Error p(kPlazoVencido, "plazo agotado");
  Error e = c;
  // Each pass wraps the previous e, so the mark ends five causes deep.
  for (int i = 0; i < 5; ++i) e = Error::Envolver("capa: " + e.Texto(), e);
  EXPECT_TRUE(EsCancelacion(e));
  EXPECT_TRUE(EsCancelacion(Error::Envolver("x", p)));
  EXPECT_FALSE(EsCancelacion(Error("operación cancelada")));  // same text, no mark
}

// The user reads the names; the log gets their stand-ins, through any wrapping.
TEST(Error, LosNombresLleganAlRegistroComoFichas) {
  const Error e = Error::ConNombre("no se puede leer {q} de {}", "roto-Ñandú.pdf", "Facturas/2026");
  EXPECT_EQ(e.Texto(), "no se puede leer \"roto-Ñandú.pdf\" de Facturas/2026");
  const std::string ficha = anonimo::Ficha("roto-Ñandú.pdf");
  EXPECT_TRUE(ficha.starts_with("archivo #") && ficha.ends_with(".pdf")) << ficha;
  const std::string esperado =
      "no se puede leer \"" + ficha + "\" de " + anonimo::Ficha("Facturas/2026");
  EXPECT_EQ(e.Registro(), esperado);
  const Error doble = Falla("documento: ", Falla("abriendo PDF: ", e).error()).error();
  EXPECT_EQ(doble.Texto(), "documento: abriendo PDF: " + e.Texto());
  EXPECT_EQ(doble.Registro(), "documento: abriendo PDF: " + esperado);
  // This overload keeps the outer message's own log text; the cause's is not joined in.
  EXPECT_EQ(Error::Envolver(Error::ConNombre("en {}", "x.pdf"), e).Registro(),
            "en " + anonimo::Ficha("x.pdf"));
  // Without names registro_ stays null, and Registro falls back to the user's text.
  EXPECT_EQ(Error("sin nombres").Registro(), "sin nombres");
}

}  // namespace
}  // namespace lecturnia
