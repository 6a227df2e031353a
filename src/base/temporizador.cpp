#include "base/temporizador.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lecturnia {

struct Temporizador::Estado {
  std::function<void()> accion;
  uint64_t turno = 0;  // changes at every arming; 0 = not armed
};

namespace {

using Reloj = std::chrono::steady_clock;

// The service thread: a queue of (time, timer, turn), one condition variable.
class Servicio {
 public:
  static Servicio& Uno() {
    static Servicio* s = new Servicio();  // lives for the whole process
    return *s;
  }

  void Armar(const std::shared_ptr<Temporizador::Estado>& t, Reloj::duration espera) {
    std::lock_guard l(mu_);
    t->turno = ++contador_;
    cola_.emplace(Reloj::now() + espera, Entrada{t, t->turno});
    cv_.notify_one();
  }

  bool Desarmar(Temporizador::Estado& t) {
    std::lock_guard l(mu_);
    bool armado = t.turno != 0;
    t.turno = 0;
    return armado;
  }

 private:
  struct Entrada {
    std::weak_ptr<Temporizador::Estado> t;
    uint64_t turno;
  };

  Servicio() : hilo_([this] { Bucle(); }) { hilo_.detach(); }

  void Bucle() {
    std::unique_lock l(mu_);
    for (;;) {
      if (cola_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto it = cola_.begin();
      if (Reloj::now() < it->first) {
        cv_.wait_until(l, it->first);
        continue;
      }
      Entrada e = it->second;
      cola_.erase(it);
      auto t = e.t.lock();
      if (!t || t->turno != e.turno) continue;  // stopped or re-armed since
      t->turno = 0;
      auto accion = t->accion;
      l.unlock();
      accion();
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Reloj::time_point, Entrada> cola_;
  uint64_t contador_ = 0;
  std::thread hilo_;
};

}  // namespace

Temporizador::Temporizador(std::function<void()> accion) : estado_(std::make_shared<Estado>()) {
  estado_->accion = std::move(accion);
}

Temporizador::~Temporizador() { Parar(); }

void Temporizador::Reiniciar(std::chrono::nanoseconds espera) {
  Servicio::Uno().Armar(estado_, std::chrono::duration_cast<Reloj::duration>(espera));
}

bool Temporizador::Parar() { return Servicio::Uno().Desarmar(*estado_); }

}  // namespace lecturnia
