#include "base/temporizador.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace lecturnia {
namespace {

using namespace std::chrono_literals;

struct Contador {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void Sumar() {
    std::lock_guard l(mu);
    ++n;
    cv.notify_all();
  }
  bool Esperar(int objetivo, std::chrono::milliseconds max) {
    std::unique_lock l(mu);
    return cv.wait_for(l, max, [&] { return n >= objetivo; });
  }
};

TEST(Temporizador, DisparaUnaVezYSePuedeRearmar) {
  Contador c;
  Temporizador t([&] { c.Sumar(); });
  t.Reiniciar(5ms);
  ASSERT_TRUE(c.Esperar(1, 5s));
  EXPECT_FALSE(t.Parar());  // fired: no longer armed
  t.Reiniciar(5ms);
  ASSERT_TRUE(c.Esperar(2, 5s));
}

TEST(Temporizador, PararYReiniciarCancelanLaCitaAnterior) {
  Contador c;
  Temporizador t([&] { c.Sumar(); });
  t.Reiniciar(30ms);
  EXPECT_TRUE(t.Parar());
  EXPECT_FALSE(c.Esperar(1, 100ms));
  t.Reiniciar(10s);
  t.Reiniciar(5ms);  // replaces the 10 s arming
  EXPECT_TRUE(c.Esperar(1, 5s));
}

}  // namespace
}  // namespace lecturnia
