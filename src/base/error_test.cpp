#include "base/error.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(doble.Es(kPropia));
  EXPECT_FALSE(doble.Es(kCancelado));
  EXPECT_FALSE(EsCancelacion(doble));
}

TEST(Error, CancelacionSeReconoceATravesDeEnvolturas) {
  Error c(kCancelado, "operación cancelada");
  Error p(kPlazoVencido, "plazo agotado");
  Error e = c;
  for (int i = 0; i < 5; ++i) e = Error::Envolver("capa: " + e.Texto(), e);
  EXPECT_TRUE(EsCancelacion(e));
  EXPECT_TRUE(EsCancelacion(Error::Envolver("x", p)));
  EXPECT_FALSE(EsCancelacion(Error("operación cancelada")));  // same text, no mark
}

}  // namespace
}  // namespace lecturnia
