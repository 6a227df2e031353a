// One-shot timers whose action runs on one shared service thread (as a
// function scheduled "after" a delay). Thread-safe. Actions must be short.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lecturnia {

class Temporizador {
 public:
  explicit Temporizador(std::function<void()> accion);
  ~Temporizador();  // stops the timer
  Temporizador(const Temporizador&) = delete;
  Temporizador& operator=(const Temporizador&) = delete;

  // Arms the timer to fire once after `espera`, replacing any earlier arming.
  void Reiniciar(std::chrono::nanoseconds espera);
  // Disarms it; true when it was armed. An action already running goes on.
  bool Parar();

  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
};

}  // namespace lecturnia
