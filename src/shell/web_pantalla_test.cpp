// `lecturnia web` as a person on this computer uses it: the built program on a
// virtual screen of its own, called over HTTP like the page, its folder dialog
// answered with the keyboard.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/proceso.h"
#include "base/prueba.h"
#include "shell/dialogos.h"
#include "shell/prueba_pantalla.h"

namespace lecturnia::web {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

constexpr char kTitulo[] = "Elegir carpeta de entrada";
constexpr char kSinVentanas[] = "este modo no puede abrir ventanas de diálogo";

class WebConPantalla : public ::testing::Test {
 protected:
  void TearDown() override { prueba::Terminar(programa); }

  // A clean desktop session without a session bus, on the screen `pantalla` if any.
  std::vector<std::string> Entorno(const std::string& pantalla) {
    auto e = prueba::EntornoDeEscritorio(carpeta.ruta());
    e.insert(e.end(),
             {"PATH=/usr/local/bin:/usr/bin:/bin",
              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + carpeta / "sin-bus", "GIO_USE_VFS=local"});
    if (!pantalla.empty()) e.push_back("DISPLAY=" + pantalla);
    return e;
  }

  // Starts `lecturnia web` and reads the address it prints.
  void Arrancar(std::vector<std::string> entorno) {
    int tubo[2];
    ASSERT_EQ(::pipe2(tubo, O_CLOEXEC), 0);
    programa = prueba::Lanzar({LECTURNIA_PROGRAMA, "web"}, entorno, {{tubo[1], 1}});
    ::close(tubo[1]);
    auto linea = prueba::Linea(tubo[0], 60s);
    ::close(tubo[0]);
    ASSERT_GT(programa, 0);
    const std::string prefijo = "Lecturnia en el navegador: http://127.0.0.1:";
    ASSERT_TRUE(linea.starts_with(prefijo)) << linea;
    puerto = std::stoi(linea.substr(prefijo.size()));
    token = linea.substr(linea.find("/?token=") + 8);
  }

  httplib::Result Llamar(const std::string& metodo) {
    httplib::Client c("127.0.0.1", puerto);
    c.set_read_timeout(120, 0);
    return c.Post("/llamar/" + metodo, {{"X-Lecturnia-Token", token}}, "[]", "application/json");
  }

  // The id of the window titled `titulo` on `pantalla` once it shows, or empty.
  std::string Ventana(const std::string& pantalla, const std::string& titulo) {
    const auto fin = Reloj::now() + 30s;
    while (Reloj::now() < fin) {
      auto r = Xdotool(pantalla, {"search", "--onlyvisible", "--name", "^" + titulo + "$"});
      if (!r.salida.empty()) return r.salida.substr(0, r.salida.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  proceso::Ejecucion Xdotool(const std::string& pantalla, std::vector<std::string> args) {
    return proceso::Ejecutar(Contexto(),
                             {"xdotool", std::move(args), {"DISPLAY=" + pantalla}, {}, {}});
  }

  prueba::Carpeta carpeta;
  pid_t programa = -1;
  int puerto = 0;
  std::string token;
};

TEST_F(WebConPantalla, ElegirCarpetaAbreElDialogoYDevuelveLaCarpetaEscrita) {
  prueba::Pantalla xvfb;
  const std::string pantalla = xvfb.Nombre();
  ASSERT_FALSE(pantalla.empty());
  ASSERT_NO_FATAL_FAILURE(Arrancar(Entorno(pantalla)));
  const std::string elegida = carpeta / "mis escaneos";
  std::filesystem::create_directories(elegida);

  auto llamada = std::async(std::launch::async, [&] { return Llamar("SeleccionarCarpeta"); });
  auto id = Ventana(pantalla, kTitulo);
  ASSERT_FALSE(id.empty()) << "no se abrió el diálogo";
  // As a person would with the keyboard: the chooser opens in the home folder
  // (GTK's recent places would ignore a typed path); type the path in the
  // location field (Ctrl+L) and press Enter.
  for (std::vector<std::string> paso : {std::vector<std::string>{"windowfocus", "--sync", id},
                                        {"key", "--clearmodifiers", "ctrl+l"},
                                        {"type", "--delay", "30", elegida},
                                        {"key", "Return"}}) {
    auto r = Xdotool(pantalla, paso);
    ASSERT_FALSE(r.error) << paso[0] << ": " << r.errores;
  }

  auto r = llamada.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, "\"" + elegida + "\"");
  ::kill(programa, SIGTERM);
  EXPECT_EQ(prueba::Fin(programa, 30s), 0);
}

// The shut-down watchdog ends a stuck program with code 0 after 6 s: ending
// well before it shows the open dialog was answered, not waited out.
TEST_F(WebConPantalla, TerminarConUnDialogoAbiertoLoCancelaYSaleConCero) {
  prueba::Pantalla xvfb;
  const std::string pantalla = xvfb.Nombre();
  ASSERT_FALSE(pantalla.empty());
  for (bool porSenal : {true, false}) {
    SCOPED_TRACE(porSenal ? "SIGTERM" : "Salir");
    ASSERT_NO_FATAL_FAILURE(Arrancar(Entorno(pantalla)));
    auto llamada = std::async(std::launch::async, [&] { return Llamar("SeleccionarCarpeta"); });
    ASSERT_FALSE(Ventana(pantalla, kTitulo).empty()) << "no se abrió el diálogo";
    if (porSenal) {
      ::kill(programa, SIGTERM);
    } else {
      auto salir = Llamar("Salir");
      ASSERT_TRUE(salir);
      EXPECT_EQ(salir->status, 200);
    }
    EXPECT_EQ(prueba::Fin(programa, 4s), 0);
    prueba::Terminar(programa);
    auto r = llamada.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "\"\"");  // cancelled
  }
}

TEST_F(WebConPantalla, SinPantallaFallaYConGuionRespondeElGuion) {
  struct Caso {
    const char* nombre;
    std::string pantalla;  // "virtual": one of its own
    bool guion;
    int estado;
    std::string cuerpo;
  } casos[] = {
      {"sin pantalla", "", false, 422, kSinVentanas},
      {"pantalla que no responde", ":65000", false, 422, kSinVentanas},  // a stale DISPLAY
      {"guion con pantalla", "virtual", true, 200, "\"/carpeta/del/guion\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::optional<prueba::Pantalla> xvfb;
    if (c.pantalla == "virtual") xvfb.emplace();
    auto entorno = Entorno(xvfb ? xvfb->Nombre() : c.pantalla);
    if (c.guion) {
      prueba::Escribir(carpeta / "guion.json", R"({"carpetas":["/carpeta/del/guion"]})");
      entorno.push_back(std::string(dialogos::kVariableRespuestas) + "=" + carpeta / "guion.json");
    }
    ASSERT_NO_FATAL_FAILURE(Arrancar(entorno));
    auto r = Llamar("SeleccionarCarpeta");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.estado);
    EXPECT_EQ(r->body, c.cuerpo);
    ::kill(programa, SIGTERM);
    EXPECT_EQ(prueba::Fin(programa, 30s), 0);
    prueba::Terminar(programa);
  }
}

}  // namespace
}  // namespace lecturnia::web
