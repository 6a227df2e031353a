// Browser mode: the page and the bound methods over HTTP on 127.0.0.1 only.
// Every request carries the per-run token; the Host header must name the
// loopback address with the port and a foreign Origin is refused (no CORS).
// Calls are POST /llamar/<method> with the JSON argument array; events reach
// the page as server-sent events on GET /eventos. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/app.h"

namespace httplib {
class Server;
}

namespace lecturnia::web {

// Fans each event out to every open event stream.
class Eventos {
 public:
  struct Suscripcion {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> pendientes;  // ready-made stream messages
    bool cerrada = false;
  };

  void Emitir(std::string_view evento, const app::json& datos);
  std::shared_ptr<Suscripcion> Suscribir();
  void Soltar(const std::shared_ptr<Suscripcion>& s);
  // Ends every stream, now and later.
  void Cerrar();

 private:
  std::mutex mu_;  // guards subs_ and cerrado_
  std::vector<std::shared_ptr<Suscripcion>> subs_;
  bool cerrado_ = false;
};

class Servidor {
 public:
  Servidor(app::App& app, Eventos& eventos, std::string token);
  ~Servidor();

  // Binds 127.0.0.1:`puerto` (0: any free port); the port bound.
  Resultado<int> Escuchar(int puerto);
  // Serves until Detener.
  void Atender();
  // Ends the event streams and stops serving; calls still running finish first.
  void Detener();

 private:
  void rutas();
  bool permitido(const std::string& host, const std::string& origen) const;

  app::App& app_;
  Eventos& eventos_;
  const std::string token_;
  int puerto_ = 0;
  std::unique_ptr<httplib::Server> srv_;
};

// `lecturnia web [--puerto N]` (args[0] is "web"): runs until SIGINT, SIGTERM
// or the page's Salir; the exit code. Installs handlers for those two signals.
// With a screen, the dialogs are GTK windows on it (the main thread runs the
// GTK loop); open ones are cancelled when the program ends.
int Ejecutar(const std::vector<std::string>& args);

}  // namespace lecturnia::web
