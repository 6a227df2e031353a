#include "base/contexto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lecturnia {
namespace {

using namespace std::chrono_literals;

TEST(Contexto, FondoNuncaTermina) {
  Contexto fondo;
  EXPECT_FALSE(fondo.Terminado());
  EXPECT_TRUE(fondo.Comprobar().has_value());
  EXPECT_TRUE(fondo.Dormir(1ms).has_value());
}

TEST(Contexto, CancelarPadreAlcanzaATodosLosHijos) {
  auto [padre, cancelar] = ConCancelar(Contexto());
  auto [hijo, cancelar_hijo] = ConCancelar(padre);
  auto nieto = ConValor(hijo, &padre, 7);
  auto [otro, cancelar_otro] = ConCancelar(padre);
  cancelar_otro();  // a sibling's cancel does not reach the others
  EXPECT_TRUE(otro.Terminado());
  EXPECT_FALSE(nieto.Terminado());
  cancelar();
  for (const Contexto* c : {&padre, &hijo, &nieto}) {
    ASSERT_TRUE(c->Err().has_value());
    EXPECT_TRUE(c->Err()->Es(kCancelado));
  }
  // A child made after the end is born ended.
  auto [tarde, c2] = ConCancelar(padre);
  EXPECT_TRUE(tarde.Terminado());
  cancelar_hijo();
  c2();
}

TEST(Contexto, CancelarHijoNoTocaAlPadre) {
  auto [padre, cancelar] = ConCancelar(Contexto());
  auto [hijo, cancelar_hijo] = ConCancelar(padre);
  cancelar_hijo();
  EXPECT_TRUE(hijo.Terminado());
  EXPECT_FALSE(padre.Terminado());
  cancelar();
}

TEST(Contexto, PlazoVencidoConSuMotivo) {
  auto [ctx, cancelar] = ConTiempo(Contexto(), 20ms);
  auto r = ctx.Dormir(10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Es(kPlazoVencido));
  EXPECT_TRUE(EsCancelacion(r.error()));
  auto [pasado, c2] = ConPlazo(Contexto(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(pasado.Err()->Es(kPlazoVencido));
  cancelar();
  EXPECT_TRUE(ctx.Err()->Es(kPlazoVencido));  // the first reason stays
  c2();
}

TEST(Contexto, DormirDespiertaAlCancelar) {
  auto [ctx, cancelar] = ConCancelar(Contexto());
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    cancelar();
  });
  auto r = ctx.Dormir(60s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Es(kCancelado));
}

TEST(Contexto, ValorSeBuscaEnLosAntepasados) {
  static const int clave = 0, otra = 0;
  auto con = ConValor(Contexto(), &clave, std::string("pulso"));
  auto [hijo, cancelar] = ConCancelar(con);
  ASSERT_NE(hijo.Valor(&clave), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*hijo.Valor(&clave)), "pulso");
  EXPECT_EQ(hijo.Valor(&otra), nullptr);
  cancelar();
}

TEST(Contexto, AvisoSeLlamaUnaVezYSeRetira) {
  auto [ctx, cancelar] = ConCancelar(Contexto());
  std::atomic<int> llamadas = 0, retirado = 0;
  auto a = ctx.AlTerminar([&] { ++llamadas; });
  {
    auto b = ctx.AlTerminar([&] { ++retirado; });
  }
  cancelar();
  cancelar();
  EXPECT_EQ(llamadas, 1);
  EXPECT_EQ(retirado, 0);
  auto c = ctx.AlTerminar([&] { ++llamadas; });  // already ended: runs at once
  EXPECT_EQ(llamadas, 2);
}

}  // namespace
}  // namespace lecturnia
