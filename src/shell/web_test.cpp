#include "shell/web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "shell/prueba_app.h"

namespace lecturnia::web {
namespace {

using J = nlohmann::json;
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

class WebTest : public prueba::EntornoApp {
 protected:
  void SetUp() override {
    EntornoApp::SetUp();
    Iniciar({}, [this](std::string_view e, const app::json& d) { bus.Emitir(e, d); });
    srv = std::make_unique<Servidor>(*app, bus, kToken);
    auto p = srv->Escuchar(0);
    ASSERT_TRUE(p);
    puerto = *p;
    hilo = std::thread([this] { srv->Atender(); });
  }
  void TearDown() override {
    compuerta.Abrir();
    srv->Detener();
    hilo.join();
    EntornoApp::TearDown();
  }

  httplib::Client Cliente() {
    httplib::Client c("127.0.0.1", puerto);
    c.set_read_timeout(120, 0);
    return c;
  }
  httplib::Headers Propias() { return {{"X-Lecturnia-Token", kToken}, {"Origin", Origen()}}; }
  std::string Origen() { return "http://127.0.0.1:" + std::to_string(puerto); }
  httplib::Result Llamar(const std::string& metodo, const J& args) {
    return Cliente().Post(("/llamar/" + metodo).c_str(), Propias(), args.dump(),
                          "application/json");
  }

  Eventos bus;
  std::unique_ptr<Servidor> srv;
  std::thread hilo;
  int puerto = 0;
};

TEST_F(WebTest, UnaLlamadaDevuelveSuResultadoOSuError) {
  auto r = Llamar("PerfilActual", J::array());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"("generico")");
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));

  auto mal = Llamar("TextoLegal", J::array({"nada"}));
  ASSERT_TRUE(mal);
  EXPECT_EQ(mal->status, 422);
  EXPECT_EQ(mal->body, "texto desconocido: \"nada\"");
}

TEST_F(WebTest, PeticionesSinTokenOConAnfitrionUOrigenAjenosSonRechazadas) {
  const std::string propio = "127.0.0.1:" + std::to_string(puerto);
  struct Caso {
    std::string nombre;
    httplib::Headers cabeceras;
    int estado;
  } casos[] = {
      {"sin token", {}, 403},
      {"token ajeno", {{"X-Lecturnia-Token", std::string(32, '0')}}, 403},
      {"anfitrión ajeno",
       {{"X-Lecturnia-Token", kToken}, {"Host", "ataque.example:" + std::to_string(puerto)}},
       403},
      {"localhost",
       {{"X-Lecturnia-Token", kToken}, {"Host", "localhost:" + std::to_string(puerto)}},
       403},
      {"origen ajeno", {{"X-Lecturnia-Token", kToken}, {"Origin", "http://ataque.example"}}, 403},
      {"galleta", {{"Cookie", std::string("otra=1; lecturnia_token=") + kToken}}, 200},
      {"propias", {{"X-Lecturnia-Token", kToken}, {"Origin", "http://" + propio}}, 200},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = Cliente().Post("/llamar/PerfilActual", c.cabeceras, "[]", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.estado);
    auto pagina = Cliente().Get("/", c.cabeceras);
    ASSERT_TRUE(pagina);
    EXPECT_EQ(pagina->status, c.estado);
  }
  // The address printed for the user opens the page and leaves the token as a cookie.
  auto r = Cliente().Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<title>Lecturnia</title>"), std::string::npos);
  EXPECT_EQ(r->get_header_value("Set-Cookie"),
            std::string("lecturnia_token=") + kToken + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST_F(WebTest, UnaLlamadaLargaNoBloqueaLasDemasYLosEventosLlegan) {
  std::promise<void> abierto;
  std::string recibido;
  std::thread oyente([&] {
    bool avisado = false;
    Cliente().Get("/eventos", Propias(), [&](const char* d, size_t n) {
      recibido.append(d, n);
      if (!avisado) {
        avisado = true;
        abierto.set_value();
      }
      return recibido.find("event: progreso\ndata: ") == std::string::npos;
    });
  });
  abierto.get_future().wait();

  auto lote = std::async(std::launch::async, [&] {
    return Llamar("Procesar", J::array({Entrada(2), J::array(), false, false}));
  });
  dentro.senal.first.EsperarFin();  // the batch is blocked inside its call
  for (const char* m : {"PerfilActual", "PausarProceso", "ReanudarProceso"}) {
    auto r = Llamar(m, J::array());
    ASSERT_TRUE(r) << m;
    EXPECT_EQ(r->status, 200) << m;
  }
  EXPECT_EQ(Llamar("PausarProceso", J::array())->body, "true");
  EXPECT_EQ(Llamar("CancelarProceso", J::array())->status, 200);
  auto r = lote.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  oyente.join();
  EXPECT_NE(
      recibido.find(R"(event: progreso)"
                    "\n"
                    R"(data: {"hecho":0,"total":2,"archivoActual":"","reanudados":0,"paginas":0})"),
      std::string::npos)
      << recibido;
}

// A raw connection to the server: what a hostile local program can do
// that a well-behaved client never does.
class Crudo {
 public:
  explicit Crudo(int puerto) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectado_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    Plazos(std::chrono::seconds(10));
  }
  ~Crudo() { ::close(fd_); }
  Crudo(const Crudo&) = delete;

  bool Conectado() const { return conectado_; }
  void Plazos(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000),
               static_cast<suseconds_t>(t.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  bool Enviar(std::string_view s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Bytes the server took of `total` before refusing more or the time ran out.
  size_t EnviarRelleno(size_t total) {
    std::string trozo(1 << 16, 'x');
    size_t enviado = 0;
    while (enviado < total) {
      ssize_t r = ::send(fd_, trozo.data(), std::min(trozo.size(), total - enviado), MSG_NOSIGNAL);
      if (r <= 0) break;
      enviado += static_cast<size_t>(r);
    }
    return enviado;
  }
  // Everything until the server closes or the receive time runs out; `cerrada`
  // tells which.
  std::string Leer(bool* cerrada = nullptr) {
    std::string s;
    char buf[4096];
    ssize_t r;
    while ((r = ::recv(fd_, buf, sizeof buf, 0)) > 0) s.append(buf, static_cast<size_t>(r));
    if (cerrada) *cerrada = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    return s;
  }
  // Whether the server has closed it, without waiting; drops what it sent.
  bool Cerrada() {
    char buf[4096];
    ssize_t r;
    while ((r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // Waits for `esperado` to arrive; false when the time runs out first.
  bool LeerHasta(std::string_view esperado) {
    std::string s;
    char buf[4096];
    ssize_t r;
    while (s.find(esperado) == std::string::npos && (r = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
      s.append(buf, static_cast<size_t>(r));
    }
    return s.find(esperado) != std::string::npos;
  }

 private:
  int fd_;
  bool conectado_ = false;
};

TEST_F(WebTest, ConexionesLentasYFlujosRetenidosNoImpidenCancelar) {
  const std::string anfitrion = "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
  // 80 connections that start a request and never finish its headers.
  std::vector<std::unique_ptr<Crudo>> lentas;
  for (int i = 0; i < 80; ++i) {
    lentas.push_back(std::make_unique<Crudo>(puerto));
    ASSERT_TRUE(lentas.back()->Conectado());
    lentas.back()->Enviar("POST /llamar/CancelarProceso HTTP/1.1\r\n" + anfitrion);
  }
  // 64 event streams with the token, opened and never read.
  std::vector<std::unique_ptr<Crudo>> flujos;
  for (int i = 0; i < 64; ++i) {
    flujos.push_back(std::make_unique<Crudo>(puerto));
    ASSERT_TRUE(flujos.back()->Conectado());
    flujos.back()->Enviar("GET /eventos HTTP/1.1\r\n" + anfitrion + "X-Lecturnia-Token: " + kToken +
                          "\r\n\r\n");
    ASSERT_TRUE(flujos.back()->LeerHasta(": abierto")) << i;
  }

  // Well inside the time the slow ones are allowed for their headers.
  auto c = Cliente();
  c.set_connection_timeout(4, 0);
  c.set_read_timeout(4, 0);
  auto r = c.Post("/llamar/CancelarProceso", Propias(), "[]", "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);

  // Only the newest few without the token were kept; the rest are closed once
  // their time for headers is up, though they go on sending.
  size_t yaCerradas = 0;
  for (auto& l : lentas) yaCerradas += l->Cerrada();
  EXPECT_GE(yaCerradas, lentas.size() - kMaxSinToken);
  for (size_t i = 0; i < lentas.size(); ++i) {
    lentas[i]->Enviar("X-Otra: 1\r\n");
    bool cerrada = false;
    lentas[i]->Leer(&cerrada);
    EXPECT_TRUE(cerrada) << "conexión lenta " << i;
  }
  // The oldest streams were ended; the newest still receive events.
  bus.Emitir("progreso", app::json{{"hecho", 1}});
  for (size_t i = 0; i < flujos.size(); ++i) {
    if (i + kMaxFlujos < flujos.size()) {
      bool cerrada = false;
      flujos[i]->Leer(&cerrada);
      EXPECT_TRUE(cerrada) << "flujo " << i;
    } else {
      EXPECT_TRUE(flujos[i]->LeerHasta("event: progreso\ndata: {\"hecho\":1}")) << "flujo " << i;
    }
  }
}

TEST_F(WebTest, LasCabecerasTienenUnPlazoAunqueLleguenBytes) {
  Crudo k(puerto);
  ASSERT_TRUE(k.Conectado());
  const auto inicio = std::chrono::steady_clock::now();
  k.Enviar("GET / HTTP/1.1\r\nX-Lenta: ");
  bool cerrada = false;
  while (!cerrada && std::chrono::steady_clock::now() - inicio < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    k.Enviar("x");
    cerrada = k.Cerrada();
  }
  EXPECT_TRUE(cerrada);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
}

TEST_F(WebTest, UnCuerpoDemasiadoGrandeSeRechazaSinLeerse) {
  const std::string cabeceras =
      "POST /llamar/TextoLegal HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
      "\r\nContent-Type: application/json\r\n";
  struct Caso {
    std::string nombre, extra;
    size_t tam;
    std::string respuesta;
  } casos[] = {
      {"100 MB", std::string("X-Lecturnia-Token: ") + kToken + "\r\n", 100u << 20,
       "413 Payload Too Large"},
      {"argumento de 50 MB", std::string("X-Lecturnia-Token: ") + kToken + "\r\n", 50u << 20,
       "la petición es demasiado grande: el máximo son 16 MB"},
      {"sin token", "", 100u << 20, "falta el código de acceso o no es válido"},
      {"sin tamaño",
       std::string("X-Lecturnia-Token: ") + kToken + "\r\nTransfer-Encoding: chunked\r\n", 0,
       "la petición no indica su tamaño"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Crudo k(puerto);
    ASSERT_TRUE(k.Conectado());
    std::string longitud = c.tam ? "Content-Length: " + std::to_string(c.tam) + "\r\n" : "";
    k.Enviar(cabeceras + c.extra + longitud + "\r\n[\"" + std::string(1000, 'x'));
    // The refusal comes after the headers, not after the body.
    k.Plazos(std::chrono::seconds(3));
    bool cerrada = false;
    auto respuesta = k.Leer(&cerrada);
    EXPECT_NE(respuesta.find(c.respuesta), std::string::npos) << respuesta.substr(0, 300);
    EXPECT_LT(respuesta.size(), 1000u);  // the argument is not echoed
    EXPECT_TRUE(cerrada);
    if (c.tam) {
      EXPECT_LT(k.EnviarRelleno(c.tam), c.tam / 2);
    }
  }
}

TEST_F(WebTest, UnErrorNoRepiteUnArgumentoLargo) {
  auto r = Llamar("TextoLegal", J::array({std::string(4000, 'x')}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_LT(r->body.size(), 300u);
  EXPECT_TRUE(r->body.starts_with("texto desconocido: \"xxx")) << r->body;
  EXPECT_TRUE(r->body.ends_with("…")) << r->body;
  // Past the bound the argument is refused before it is read at all.
  r = Llamar("TextoLegal", J::array({std::string(1 << 20, 'x')}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(r->body, "TextoLegal: el argumento 1 es demasiado largo (máximo 4096 bytes)");
}

}  // namespace
}  // namespace lecturnia::web

namespace lecturnia::web {
namespace {

// `lecturnia web` in a child process: it prints the address with the token and
// ends with code 0 on the page's Salir and on SIGTERM.
class Programa : public prueba::EntornoApp {
 protected:
  // Starts Ejecutar in a child whose standard output is `salida`; returns the pid.
  pid_t Lanzar(int& salida) {
    int tubo[2];
    EXPECT_EQ(pipe(tubo), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(tubo[1], 1);
      close(tubo[0]);
      _exit(Ejecutar({"web"}));
    }
    close(tubo[1]);
    salida = tubo[0];
    return pid;
  }
  // The first line the child printed.
  static std::string Linea(int fd) {
    std::string s;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  static int Esperar(pid_t pid) {
    int estado = 0;
    waitpid(pid, &estado, 0);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }
};

TEST_F(Programa, ImprimeLaDireccionYTerminaConSalirOConSIGTERM) {
  for (bool porSenal : {false, true}) {
    SCOPED_TRACE(porSenal ? "SIGTERM" : "Salir");
    int fd = -1;
    pid_t pid = Lanzar(fd);
    auto linea = Linea(fd);
    close(fd);
    const std::string prefijo = "Lecturnia en el navegador: http://127.0.0.1:";
    ASSERT_TRUE(linea.starts_with(prefijo)) << linea;
    auto resto = linea.substr(prefijo.size());
    int puerto = std::stoi(resto);
    auto token = resto.substr(resto.find("/?token=") + 8);
    EXPECT_EQ(token.size(), 32u);
    if (porSenal) {
      kill(pid, SIGTERM);
    } else {
      httplib::Client c("127.0.0.1", puerto);
      auto r = c.Post("/llamar/Salir", {{"X-Lecturnia-Token", token}}, "[]", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(Esperar(pid), 0);
  }
}

TEST(Eventos, UnNombreDeArchivoQueNoEsUTF8NoRompeElFlujo) {
  Eventos bus;
  auto s = bus.Suscribir();
  bus.Emitir("progreso", app::json{{"archivoActual", "factura\xff.pdf"}});
  ASSERT_EQ(s->pendientes.size(), 1u);
  EXPECT_EQ(s->pendientes.front(),
            "event: progreso\ndata: {\"archivoActual\":\"factura\xef\xbf\xbd.pdf\"}\n\n");
  bus.Cerrar();
  EXPECT_TRUE(s->cerrada);
  EXPECT_TRUE(bus.Suscribir()->cerrada);  // a stream opened after the end ends at once
}

TEST(Eventos, MasFlujosQueElMaximoCierranElMasAntiguo) {
  Eventos bus;
  std::vector<std::shared_ptr<Eventos::Suscripcion>> subs;
  for (size_t i = 0; i <= kMaxFlujos; ++i) subs.push_back(bus.Suscribir());
  bus.Emitir("progreso", app::json::object());
  EXPECT_TRUE(subs.front()->cerrada);
  EXPECT_TRUE(subs.front()->pendientes.empty());
  for (size_t i = 1; i < subs.size(); ++i) {
    EXPECT_FALSE(subs[i]->cerrada) << i;
    EXPECT_EQ(subs[i]->pendientes.size(), 1u) << i;
  }
}

TEST(Ejecutar, UsoIncorrecto) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"web", "--puerto"},
                                               {"web", "--puerto", "0"},
                                               {"web", "--puerto", "80x"},
                                               {"web", "--otra"}}) {
    EXPECT_EQ(Ejecutar(args), 2) << args.back();
  }
}

}  // namespace
}  // namespace lecturnia::web
