#include "shell/web.h"

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include <fmt/format.h>

#include "base/cripto.h"
#include "shell/dialogos.h"
#include "shell/escritorio.h"
#include "shell/pagina.h"
#include "shell/senales.h"

namespace lecturnia::web {

namespace {

constexpr char kCookie[] = "lecturnia_token";
constexpr char kCabeceraToken[] = "X-Lecturnia-Token";
// Enough workers that runs blocking their calls for minutes, open event
// streams and idle keep-alive connections never starve pause or cancel.
constexpr size_t kHilos = 64;
constexpr size_t kMaxPendientes = 1000;  // per stream; a stuck reader loses the oldest

bool iguales(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The token from the header, the address ("?token=") or the page's cookie.
std::string tokenDe(const httplib::Request& req) {
  if (req.has_header(kCabeceraToken)) return req.get_header_value(kCabeceraToken);
  if (req.has_param("token")) return req.get_param_value("token");
  const std::string galletas = req.get_header_value("Cookie");
  std::string prefijo = std::string(kCookie) + "=";
  for (size_t i = 0; i < galletas.size();) {
    while (i < galletas.size() && (galletas[i] == ' ' || galletas[i] == ';')) ++i;
    size_t fin = std::min(galletas.find(';', i), galletas.size());
    std::string_view g(galletas.data() + i, fin - i);
    if (g.starts_with(prefijo)) return std::string(g.substr(prefijo.size()));
    i = fin;
  }
  return "";
}

// File names need not be valid UTF-8: bad bytes become U+FFFD instead of an exception.
std::string volcar(const app::json& j) {
  return j.dump(-1, ' ', false, app::json::error_handler_t::replace);
}

void rechazar(httplib::Response& res, int estado, const std::string& texto) {
  res.status = estado;
  res.set_content(texto, "text/plain; charset=utf-8");
}

}  // namespace

// ---- Events ----

void Eventos::Emitir(std::string_view evento, const app::json& datos) {
  auto mensaje = fmt::format("event: {}\ndata: {}\n\n", evento, volcar(datos));
  std::lock_guard l(mu_);
  for (const auto& s : subs_) {
    std::lock_guard ls(s->mu);
    if (s->pendientes.size() >= kMaxPendientes) s->pendientes.pop_front();
    s->pendientes.push_back(mensaje);
    s->cv.notify_all();
  }
}

std::shared_ptr<Eventos::Suscripcion> Eventos::Suscribir() {
  auto s = std::make_shared<Suscripcion>();
  std::lock_guard l(mu_);
  s->cerrada = cerrado_;
  if (!cerrado_) subs_.push_back(s);
  return s;
}

void Eventos::Soltar(const std::shared_ptr<Suscripcion>& s) {
  std::lock_guard l(mu_);
  std::erase(subs_, s);
}

void Eventos::Cerrar() {
  std::vector<std::shared_ptr<Suscripcion>> todas;
  {
    std::lock_guard l(mu_);
    cerrado_ = true;
    todas.swap(subs_);
  }
  for (const auto& s : todas) {
    std::lock_guard ls(s->mu);
    s->cerrada = true;
    s->cv.notify_all();
  }
}

// ---- Server ----

Servidor::Servidor(app::App& app, Eventos& eventos, std::string token)
    : app_(app), eventos_(eventos), token_(std::move(token)),
      srv_(std::make_unique<httplib::Server>()) {
  srv_->new_task_queue = [] { return new httplib::ThreadPool(kHilos); };
  rutas();
}

Servidor::~Servidor() = default;

Resultado<int> Servidor::Escuchar(int puerto) {
  int p = puerto == 0 ? srv_->bind_to_any_port("127.0.0.1")
                      : (srv_->bind_to_port("127.0.0.1", puerto) ? puerto : -1);
  if (p <= 0) return Falla(fmt::format("no se pudo escuchar en 127.0.0.1:{}", puerto));
  puerto_ = p;
  return p;
}

void Servidor::Atender() { srv_->listen_after_bind(); }

void Servidor::Detener() {
  eventos_.Cerrar();
  srv_->stop();
}

// DNS rebinding sends a foreign name in Host; a page of another site sends its Origin.
bool Servidor::permitido(const std::string& host, const std::string& origen) const {
  auto propio = fmt::format("127.0.0.1:{}", puerto_);
  return host == propio && (origen.empty() || origen == "http://" + propio);
}

void Servidor::rutas() {
  srv_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!permitido(req.get_header_value("Host"), req.get_header_value("Origin"))) {
      rechazar(res, 403, "origen no permitido");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!iguales(tokenDe(req), token_)) {
      rechazar(res, 403, "falta el código de acceso o no es válido");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  srv_->Post(R"(/llamar/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto args = req.body.empty() ? nlohmann::json::array()
                                 : nlohmann::json::parse(req.body, nullptr, false);
    if (args.is_discarded()) return rechazar(res, 400, "los argumentos no son JSON válido");
    auto r = app_.Llamar(req.matches[1].str(), args);
    if (!r) return rechazar(res, 422, r.error().Texto());
    res.set_content(volcar(*r), "application/json");
  });

  srv_->Get("/eventos", [this](const httplib::Request&, httplib::Response& res) {
    auto s = eventos_.Suscribir();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, s, primero = true](size_t, httplib::DataSink& sink) mutable {
          if (primero) {  // tells the reader the stream is open before any event
            primero = false;
            sink.os << ": abierto\n\n";
            return true;
          }
          std::unique_lock l(s->mu);
          s->cv.wait_for(l, std::chrono::seconds(15),
                         [&] { return s->cerrada || !s->pendientes.empty(); });
          if (s->cerrada) {
            sink.done();
            return true;
          }
          if (s->pendientes.empty()) {
            l.unlock();
            sink.os << ": sigo\n\n";  // a closed reader shows up as a failed write
            return sink.is_writable();
          }
          auto m = std::move(s->pendientes.front());
          s->pendientes.pop_front();
          l.unlock();
          sink.os << m;
          return sink.is_writable();
        },
        [this, s](bool) { eventos_.Soltar(s); });
  });

  srv_->Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    auto r = pagina::Buscar("/" + req.matches[1].str());
    if (!r) return rechazar(res, 404, "no encontrado");
    res.set_content(std::string(r->datos), r->tipo);
    // The address that brought the token: later requests of the page carry it as a cookie.
    if (req.has_param("token")) {
      res.set_header("Set-Cookie",
                     fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie,
                                 req.get_param_value("token")));
    }
  });
}

// ---- `lecturnia web` ----

namespace {

constexpr char kAyuda[] =
    "Uso: lecturnia web [--puerto N]\n"
    "Sirve la interfaz en http://127.0.0.1 para abrirla en el navegador.\n"
    "  --puerto N   puerto de escucha (1-65535); sin él se elige uno libre\n"
    "Las ventanas para elegir carpetas y archivos se abren en la pantalla de este\n"
    "equipo; sin sesión gráfica no se pueden abrir.\n";

Resultado<int> puertoDe(const std::vector<std::string>& args) {
  int puerto = 0;
  size_t i = !args.empty() && args[0] == "web" ? 1 : 0;
  for (; i < args.size(); ++i) {
    if (args[i] != "--puerto") return Falla("opción desconocida: " + args[i]);
    if (++i == args.size()) return Falla("falta el número de --puerto");
    try {
      size_t usado = 0;
      puerto = std::stoi(args[i], &usado);
      if (usado != args[i].size() || puerto < 1 || puerto > 65535) throw std::out_of_range("");
    } catch (const std::exception&) {
      return Falla("puerto no válido: " + args[i]);
    }
  }
  return puerto;
}

// The browser runs on this computer, so its dialogs can open on this screen:
// GTK starts only when a screen opens and no script answers the dialogs.
bool AbrirPantalla() {
  if (dialogos::Guionizado()) return false;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  return gtk_init_check(nullptr, nullptr);
}

// Serves on its own thread while the main thread runs the GTK loop the
// dialogs need; the loop ends once the server has.
void AtenderConPantalla(Servidor& srv) {
  std::jthread servidor([&srv] {
    srv.Atender();
    g_idle_add([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  gtk_main();
}

}  // namespace

int Ejecutar(const std::vector<std::string>& args) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << kAyuda;
    return 0;
  }
  auto puerto = puertoDe(args);
  if (!puerto) {
    std::cerr << "Error: " << puerto.error().Texto() << "\n\n" << kAyuda;
    return 2;
  }
  auto token = cripto::Aleatorio(16);
  if (!token) {
    std::cerr << "Error: " << token.error().Texto() << "\n";
    return 1;
  }
  auto hex = cripto::Hex(reinterpret_cast<const uint8_t*>(token->data()), token->size());

  auto app = app::NewApp();
  Eventos eventos;
  Servidor srv(*app, eventos, hex);
  auto p = srv.Escuchar(*puerto);
  if (!p) {
    std::cerr << "Error: " << p.error().Texto() << "\n";
    return 1;
  }
  const bool pantalla = AbrirPantalla();
  Contexto ctx;
  std::once_flag unaVez;
  auto detener = [&] {
    std::call_once(unaVez, [&] {
      if (pantalla) escritorio::CancelarDialogos();  // a dialog holds its call
      app->shutdown(ctx);  // first: a run blocking its call must end before the server can
      srv.Detener();
    });
  };
  std::jthread parar;  // runs `detener` off the caller's thread (Salir runs inside a call)
  std::mutex pararMu;
  auto pedirSalida = [&] {
    std::lock_guard l(pararMu);
    if (!parar.joinable()) parar = std::jthread(detener);
  };
  app->startup(ctx, app::Shell{[&](std::string_view e, const app::json& d) { eventos.Emitir(e, d); },
                               pedirSalida, pantalla ? escritorio::DialogosGTK() : nullptr});
  senales::Senales senales(pedirSalida);
  std::cout << fmt::format("Lecturnia en el navegador: http://127.0.0.1:{}/?token={}\n", *p, hex)
            << "Pulsa Ctrl+C para terminar.\n"
            << std::flush;
  if (pantalla) {
    AtenderConPantalla(srv);
  } else {
    srv.Atender();
  }
  {
    std::lock_guard l(pararMu);
    if (parar.joinable()) parar.join();
  }
  return 0;
}

}  // namespace lecturnia::web
