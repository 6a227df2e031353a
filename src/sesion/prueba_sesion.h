// Test helper: a session over a work area of its own in a temporary folder,
// the fixture the session's tests start from. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/ficheros.h"
#include "base/prueba.h"
#include "sesion/sesion.h"

namespace lecturnia::sesion {

class ConSesion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA, 1); }
  void SetUp() override {
    auto e = ficheros::AbrirEspacio(dir_ / "trabajo");
    ASSERT_TRUE(e) << e.error().Texto();
    espacio_ = std::move(*e);
    sesion_ = std::make_unique<Sesion>(motor::Motores{}, espacio_.get());
  }

  prueba::Carpeta dir_;
  std::unique_ptr<ficheros::Espacio> espacio_;
  std::unique_ptr<Sesion> sesion_;
};

}  // namespace lecturnia::sesion
