#include "shell/web.h"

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
  httplib::Headers Propias() {
    return {{"X-Lecturnia-Token", kToken}, {"Origin", Origen()}};
  }
  std::string Origen() { return "http://127.0.0.1:" + std::to_string(puerto); }
  httplib::Result Llamar(const std::string& metodo, const J& args) {
    return Cliente().Post(("/llamar/" + metodo).c_str(), Propias(), args.dump(), "application/json");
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
      {"anfitrión ajeno", {{"X-Lecturnia-Token", kToken}, {"Host", "ataque.example:" + std::to_string(puerto)}}, 403},
      {"localhost", {{"X-Lecturnia-Token", kToken}, {"Host", "localhost:" + std::to_string(puerto)}}, 403},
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
  EXPECT_NE(recibido.find(R"(event: progreso)" "\n" R"(data: {"hecho":0,"total":2,"archivoActual":"","reanudados":0})"),
            std::string::npos)
      << recibido;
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

TEST(Ejecutar, UsoIncorrecto) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"web", "--puerto"}, {"web", "--puerto", "0"},
        {"web", "--puerto", "80x"}, {"web", "--otra"}}) {
    EXPECT_EQ(Ejecutar(args), 2) << args.back();
  }
}

}  // namespace
}  // namespace lecturnia::web
