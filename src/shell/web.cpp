#include "shell/web.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#include <fmt/format.h>

#include "base/cripto.h"
#include "base/texto.h"
#include "shell/dialogos.h"
#include "shell/escritorio.h"
#include "shell/pagina.h"
#include "shell/registros.h"
#include "shell/senales.h"

namespace lecturnia::web {

namespace {

using Reloj = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

constexpr char kCookie[] = "lecturnia_token";
constexpr char kCabeceraToken[] = "X-Lecturnia-Token";
constexpr auto kPlazoCabeceras = std::chrono::seconds(5);  // request line and headers, whole
constexpr auto kEspera = std::chrono::seconds(5);          // each later read or write
// Threads, one per connection; only the token holder can come near it.
constexpr size_t kMaxConexiones = 256;
constexpr size_t kPeticionesPorConexion = 100;
constexpr uint64_t kMaxCuerpo = 16 << 20;
constexpr size_t kMaxRunasError = 200;   // an error never echoes a large argument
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

// The first kMaxRunasError characters of `texto`, and "…" when it went on.
std::string acortar(const std::string& texto) {
  size_t pos = 0;
  for (size_t n = 0; n < kMaxRunasError && pos < texto.size(); ++n) texto::Siguiente(texto, pos);
  return pos >= texto.size() ? texto : texto.substr(0, pos) + "…";
}

void rechazar(httplib::Response& res, int estado, const std::string& texto) {
  res.status = estado;
  res.set_content(texto, "text/plain; charset=utf-8");
}

// Waits up to `espera` for `eventos` on `fd`; a hang-up or error counts, so the
// read or write that follows reports it.
bool esperar(int fd, short eventos, ms espera) {
  pollfd p{fd, eventos, 0};
  const auto fin = Reloj::now() + espera;
  for (;;) {
    auto resta = std::chrono::duration_cast<ms>(fin - Reloj::now());
    int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, resta.count())));
    if (r >= 0) return r > 0;
    if (errno != EINTR) return false;
  }
}

void direccion(int fd, bool remota, std::string& ip, int& puerto) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  int r = remota ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                 : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  if (r != 0 || a.ss_family != AF_INET) return;
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
  char texto[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &v4.sin_addr, texto, sizeof texto);
  ip = texto;
  puerto = ntohs(v4.sin_port);
}

// One accepted connection, as the server's books keep it.
struct Conexion {
  int fd = -1;
  bool conToken = false;   // a request of it passed the checks; guarded by Conexiones
  bool expulsada = false;  // shut down to make room; guarded by Conexiones
  bool cerrar = false;     // end after this response; its own thread only
};

thread_local Conexion* tActual = nullptr;  // the connection this thread serves

// The open connections. Another thread may shut a socket down, never close it:
// its own thread leaves the books before closing, so the number is never reused
// under a shutdown.
class Conexiones {
 public:
  std::shared_ptr<Conexion> Alta(int fd) {
    auto c = std::make_shared<Conexion>();
    c->fd = fd;
    std::lock_guard l(mu_);
    if (parado_) ::shutdown(fd, SHUT_RDWR);
    vivas_.push_back(c);
    auto sinToken = [](const auto& v) { return !v->conToken && !v->expulsada; };
    if (static_cast<size_t>(std::ranges::count_if(vivas_, sinToken)) > kMaxSinToken) {
      auto& vieja = *std::ranges::find_if(vivas_, sinToken);
      vieja->expulsada = true;
      ::shutdown(vieja->fd, SHUT_RDWR);
    }
    return c;
  }
  void Autenticar(Conexion& c) {
    std::lock_guard l(mu_);
    c.conToken = true;
  }
  void Baja(const std::shared_ptr<Conexion>& c) {
    std::lock_guard l(mu_);
    std::erase(vivas_, c);
  }
  // Ends the wait for a next request on every connection, now and later;
  // answers being written still go out.
  void Parar() {
    std::lock_guard l(mu_);
    parado_ = true;
    for (const auto& c : vivas_) ::shutdown(c->fd, SHUT_RD);
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Conexion>> vivas_;  // in arrival order
  bool parado_ = false;
};

// Every connection on a thread of its own, so no number of slow or held
// connections leaves pause or cancel waiting for a worker.
class Hilos : public httplib::TaskQueue {
 public:
  explicit Hilos(Conexiones& conexiones) : conexiones_(conexiones) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return vivos_ < kMaxConexiones; });
    recoger();
    ++vivos_;
    hilos_.emplace_back([this, fn = std::move(fn)] {
      fn();
      std::lock_guard l(mu_);
      --vivos_;
      terminados_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    });
  }

  void shutdown() override {
    conexiones_.Parar();
    std::list<std::jthread> todos;
    {
      std::lock_guard l(mu_);
      todos.swap(hilos_);
    }
    todos.clear();  // joins
  }

 private:
  // Joins the threads that ended; caller holds mu_.
  void recoger() {
    for (auto id : terminados_) {
      std::erase_if(hilos_, [&](const std::jthread& h) { return h.get_id() == id; });
    }
    terminados_.clear();
  }

  Conexiones& conexiones_;
  std::mutex mu_;  // guards the rest
  std::condition_variable cv_;
  std::list<std::jthread> hilos_;
  std::vector<std::thread::id> terminados_;
  size_t vivos_ = 0;
};

// The socket as cpp-httplib reads and writes it, with the deadline for the
// request line and headers that its own per-read timeout lacks.
class Flujo : public httplib::Stream {
 public:
  explicit Flujo(int fd) : fd_(fd) {}

  void NuevaPeticion() {
    plazo_ = Reloj::now() + kPlazoCabeceras;
    enCabeceras_ = true;
  }
  void CabecerasLeidas() { enCabeceras_ = false; }

  bool is_readable() const override { return ini_ < fin_ || esperar(fd_, POLLIN, espera()); }
  bool is_writable() const override { return esperar(fd_, POLLOUT, kEspera) && vivo(); }

  ssize_t read(char* p, size_t n) override {
    if (ini_ == fin_) {
      if (!esperar(fd_, POLLIN, espera())) return -1;
      ssize_t r = ::recv(fd_, buf_, sizeof buf_, 0);
      if (r <= 0) return r;
      ini_ = 0;
      fin_ = static_cast<size_t>(r);
    }
    size_t k = std::min(n, fin_ - ini_);
    std::memcpy(p, buf_ + ini_, k);
    ini_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* p, size_t n) override {
    size_t hecho = 0;
    while (hecho < n) {
      if (!esperar(fd_, POLLOUT, kEspera)) return -1;
      ssize_t r = ::send(fd_, p + hecho, n - hecho, MSG_NOSIGNAL);
      if (r < 0 && errno != EINTR && errno != EAGAIN) return -1;
      if (r > 0) hecho += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(n);
  }

  void get_remote_ip_and_port(std::string& ip, int& puerto) const override {
    direccion(fd_, true, ip, puerto);
  }
  void get_local_ip_and_port(std::string& ip, int& puerto) const override {
    direccion(fd_, false, ip, puerto);
  }
  socket_t socket() const override { return fd_; }

 private:
  ms espera() const {
    if (!enCabeceras_) return kEspera;
    return std::max(ms(0), std::chrono::duration_cast<ms>(plazo_ - Reloj::now()));
  }
  // Whether the reader is still there: a closed one shows up as end of file.
  bool vivo() const {
    char c;
    ssize_t r = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  const int fd_;
  Reloj::time_point plazo_;
  bool enCabeceras_ = true;
  char buf_[4096];
  size_t ini_ = 0, fin_ = 0;
};

// Sends what is pending, then reads and drops for a moment before closing:
// closing with an unread body would reset the connection before the client
// has read the refusal.
void cerrarConGracia(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto fin = Reloj::now() + std::chrono::seconds(1);
  char basura[4096];
  for (size_t total = 0; total < (1u << 20) && Reloj::now() < fin;) {
    if (!esperar(fd, POLLIN, std::chrono::duration_cast<ms>(fin - Reloj::now()))) break;
    ssize_t r = ::recv(fd, basura, sizeof basura, 0);
    if (r <= 0) break;
    total += static_cast<size_t>(r);
  }
}

}  // namespace

// cpp-httplib with the connection loop above: the library's own waits per
// read, so a client sending a byte now and then would hold its worker forever.
class ServidorHttp : public httplib::Server {
 public:
  ServidorHttp() {
    new_task_queue = [this] { return new Hilos(conexiones_); };
  }
  // Called inside a request: its connection passed the checks.
  void Autenticar() { conexiones_.Autenticar(*tActual); }
  // Called inside a request: the connection ends after this response.
  static void CerrarTras() { tActual->cerrar = true; }

 private:
  bool process_and_close_socket(socket_t fd) override {
    auto c = conexiones_.Alta(fd);
    tActual = c.get();
    Flujo flujo(fd);
    bool ok = true;
    for (size_t n = 1; n <= kPeticionesPorConexion && svr_sock_ != INVALID_SOCKET; ++n) {
      flujo.NuevaPeticion();
      if (!flujo.is_readable()) break;
      bool cerrada = false;
      ok = process_request(flujo, n == kPeticionesPorConexion, cerrada,
                           [&](httplib::Request&) { flujo.CabecerasLeidas(); });
      // A request that never got past the checks (late or malformed headers
      // too) ends its connection; only its own thread writes conToken.
      if (!ok || cerrada || c->cerrar || !c->conToken) break;
    }
    if (c->cerrar) cerrarConGracia(fd);
    tActual = nullptr;
    conexiones_.Baja(c);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return ok;
  }

  Conexiones conexiones_;
};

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
  std::shared_ptr<Suscripcion> vieja;
  {
    std::lock_guard l(mu_);
    s->cerrada = cerrado_;
    if (cerrado_) return s;
    if (subs_.size() >= kMaxFlujos) {
      vieja = subs_.front();
      subs_.erase(subs_.begin());
    }
    subs_.push_back(s);
  }
  if (vieja) {
    std::lock_guard l(vieja->mu);
    vieja->cerrada = true;
    vieja->cv.notify_all();
  }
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
    : app_(app),
      eventos_(eventos),
      token_(std::move(token)),
      srv_(std::make_unique<ServidorHttp>()) {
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

// Why a request is refused before its body is read, if it is.
std::optional<Servidor::Rechazo> Servidor::revisar(const httplib::Request& req) const {
  if (!permitido(req.get_header_value("Host"), req.get_header_value("Origin"))) {
    return Rechazo{403, "origen no permitido"};
  }
  if (!iguales(tokenDe(req), token_))
    return Rechazo{403, "falta el código de acceso o no es válido"};
  srv_->Autenticar();
  if (req.has_header("Transfer-Encoding") ||
      (req.method == "POST" && !req.has_header("Content-Length"))) {
    return Rechazo{411, "la petición no indica su tamaño"};
  }
  if (req.get_header_value<uint64_t>("Content-Length") > kMaxCuerpo) {
    return Rechazo{
        413, fmt::format("la petición es demasiado grande: el máximo son {} MB", kMaxCuerpo >> 20)};
  }
  return std::nullopt;
}

void Servidor::rutas() {
  srv_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (auto r = revisar(req)) {
      rechazar(res, r->estado, r->texto);
      ServidorHttp::CerrarTras();  // an unread body must not be taken for the next request
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for leave to send its body is told at once.
  srv_->set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        auto r = revisar(req);
        if (!r) return 100;
        rechazar(res, r->estado, r->texto);
        ServidorHttp::CerrarTras();
        return r->estado;
      });

  srv_->Post(R"(/llamar/([A-Za-z0-9]+))",
             [this](const httplib::Request& req, httplib::Response& res) {
               auto args = req.body.empty() ? nlohmann::json::array()
                                            : nlohmann::json::parse(req.body, nullptr, false);
               if (args.is_discarded())
                 return rechazar(res, 400, "los argumentos no son JSON válido");
               auto r = app_.Llamar(req.matches[1].str(), args);
               if (!r) return rechazar(res, 422, acortar(r.error().Texto()));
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
            ServidorHttp::CerrarTras();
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
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie,
                                               req.get_param_value("token")));
    }
  });
}

// ---- `lecturnia web` ----

namespace {

constexpr char kAyuda[] =
    "Uso: lecturnia web [--puerto N] [--registro CONEXION]\n"
    "Sirve la interfaz en http://127.0.0.1 para abrirla en el navegador.\n"
    "  --puerto N             puerto de escucha (1-65535); sin él se elige uno libre\n"
    "  --registro CONEXION    registro de facturas de esta sesión: una conexión de\n"
    "                         PostgreSQL o «local» (por defecto, el de los ajustes)\n"
    "Las ventanas para elegir carpetas y archivos se abren en la pantalla de este\n"
    "equipo; sin sesión gráfica no se pueden abrir.\n";

struct OpcionesWeb {
  int puerto = 0;  // 0: a free one
  std::string registro;
};

Resultado<OpcionesWeb> opcionesDe(const std::vector<std::string>& args) {
  OpcionesWeb o;
  int& puerto = o.puerto;
  size_t i = !args.empty() && args[0] == "web" ? 1 : 0;
  for (; i < args.size(); ++i) {
    if (std::string error; registros::LeerOpcion(args, i, o.registro, error)) {
      if (!error.empty()) return Falla(error);
      continue;
    }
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
  return o;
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
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
}

}  // namespace

int Ejecutar(const std::vector<std::string>& args) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << kAyuda;
    return 0;
  }
  auto opciones = opcionesDe(args);
  if (!opciones) {
    std::cerr << "Error: " << opciones.error().Texto() << "\n\n" << kAyuda;
    return 2;
  }
  if (auto r = registros::Elegida(opciones->registro, {}); !r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
    return 2;
  }
  auto token = cripto::Aleatorio(16);
  if (!token) {
    std::cerr << "Error: " << token.error().Texto() << "\n";
    return 1;
  }
  auto hex = cripto::Hex(reinterpret_cast<const uint8_t*>(token->data()), token->size());

  auto app = app::NewApp({.registro = opciones->registro});
  Eventos eventos;
  Servidor srv(*app, eventos, hex);
  auto p = srv.Escuchar(opciones->puerto);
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
  app->startup(ctx,
               app::Shell{[&](std::string_view e, const app::json& d) { eventos.Emitir(e, d); },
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
