// Browser mode: the page and the bound methods over HTTP on 127.0.0.1 only.
// Every request carries the per-run token; the Host header must name the
// loopback address with the port and a foreign Origin is refused (no CORS).
// Calls are POST /llamar/<method> with the JSON argument array; events reach
// the page as server-sent events on GET /eventos. No local program can stall
// it: every connection has its own thread, headers must arrive within a few
// seconds, connections without the token and event streams are capped (the
// oldest go), and bodies are bounded. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/app.h"

namespace httplib {
struct Request;
}

namespace lecturnia::web {

// Open event streams at most; a new one ends the oldest.
inline constexpr size_t kMaxFlujos = 8;
// Connections not yet past the token check at most; a new one ends the oldest,
// so a flood of idle connections cannot lock the page out.
inline constexpr size_t kMaxSinToken = 16;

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
  // Beyond kMaxFlujos the oldest subscription is closed.
  std::shared_ptr<Suscripcion> Suscribir();
  void Soltar(const std::shared_ptr<Suscripcion>& s);
  // Ends every stream, now and later.
  void Cerrar();

 private:
  std::mutex mu_;  // guards subs_ and cerrado_
  std::vector<std::shared_ptr<Suscripcion>> subs_;
  bool cerrado_ = false;
};

class ServidorHttp;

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
  struct Rechazo {
    int estado;
    std::string texto;
  };
  void rutas();
  std::optional<Rechazo> revisar(const httplib::Request& req) const;
  bool permitido(const std::string& host, const std::string& origen) const;

  app::App& app_;
  Eventos& eventos_;
  const std::string token_;
  int puerto_ = 0;
  std::unique_ptr<ServidorHttp> srv_;
};

// `lecturnia web [--puerto N]` (args[0] is "web"): runs until SIGINT, SIGTERM
// or the page's Salir; the exit code. Installs handlers for those two signals.
// With a screen, the dialogs are GTK windows on it (the main thread runs the
// GTK loop); open ones are cancelled when the program ends.
int Ejecutar(const std::vector<std::string>& args);

}  // namespace lecturnia::web
