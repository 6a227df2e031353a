// Test-only helpers for the shell's tests: a private environment per test
// (settings, dialogs, working files), engines whose reading waits at a gate
// the test opens, and an App started with them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/contexto.h"
#include "motores/motores_falsos.h"
#include "shell/app.h"

namespace lecturnia::prueba {

namespace fs = std::filesystem;

// A one-shot signal a test opens; readers wait for it or their context's end.
struct Compuerta {
  std::pair<Contexto, Cancelar> senal = ConCancelar(Contexto());
  void Abrir() { senal.second(); }
  bool Abierta() const { return senal.first.Terminado(); }
  Estado Esperar(const Contexto& ctx) const {
    while (!Abierta()) {
      if (auto e = ctx.Dormir(std::chrono::milliseconds(5)); !e) return e;
    }
    return {};
  }
};

// The events an App emitted, in order.
struct Anotador {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, app::json>> eventos;

  void Anotar(std::string_view e, const app::json& d) {
    std::lock_guard l(mu);
    eventos.emplace_back(std::string(e), d);
    cv.notify_all();
  }
  // Waits until an event named `e` has been seen.
  void EsperarEvento(const std::string& e) {
    std::unique_lock l(mu);
    cv.wait(l, [&] {
      for (const auto& [n, d] : eventos) {
        if (n == e) return true;
      }
      return false;
    });
  }
};

class EntornoApp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fmt::format("lecturnia-app-{}-{}", getpid(), contador()++);
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "datos").c_str(), 1);  // a register of its own
    setenv(dialogos::kVariableRespuestas, (dir / "dialogos.json").c_str(), 1);
    setenv(dialogos::kVariableRegistro, (dir / "vistos.jsonl").c_str(), 1);
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Engines whose every OCR call first waits at `compuerta`; `dentro` opens
  // at the first call.
  motor::Motores Motores() {
    auto ocr = std::make_shared<OCRFalso>([this](const Contexto& ctx, const std::string&,
                                                 int) -> Resultado<std::vector<motor::Word>> {
      dentro.Abrir();
      if (auto e = compuerta.Esperar(ctx); !e) return Falla(e.error());
      return PalabrasClaras();
    });
    return {nullptr, ocr, std::make_shared<ImagenFalsa>()};
  }

  // An input folder of `n` small page images.
  std::string Entrada(int n, const std::string& nombre = "entrada") {
    for (int i = 0; i < n; ++i) {
      ImagenPrueba(dir / nombre / fmt::format("doc{}.png", i), 60, 80, 255, 40);
    }
    return (dir / nombre).string();
  }

  // Events go to `emitir` when given, else to `eventos`.
  app::App& Iniciar(app::Opciones o = {}, app::Emisor emitir = nullptr) {
    if (!o.motores.Ocr) o.motores = Motores();
    if (!o.asegurar)
      o.asegurar = [](const Contexto&, const deps::Avisar&) { return lecturnia::Estado(); };
    if (!o.terminarProceso) o.terminarProceso = [this](int c) { salida = c; };
    app = app::NewApp(std::move(o));
    if (!emitir) emitir = [this](std::string_view e, const app::json& d) { eventos.Anotar(e, d); };
    app->startup(Contexto(), app::Shell{emitir, nullptr, nullptr});
    return *app;
  }

  Resultado<app::json> Llamar(std::string_view metodo,
                              nlohmann::json args = nlohmann::json::array()) {
    return app->Llamar(metodo, args);
  }

  static int& contador() {
    static int n = 0;
    return n;
  }

  fs::path dir;
  Compuerta compuerta;
  Compuerta dentro;
  Anotador eventos;
  std::atomic<int> salida{-1};
  std::unique_ptr<app::App> app;
};

// Keeps the working files and the log of the whole test program out of the
// user's folders.
class EntornoGlobal : public ::testing::Environment {
 public:
  void SetUp() override {
    auto raiz = fs::temp_directory_path() / fmt::format("lecturnia-shell-{}", getpid());
    fs::create_directories(raiz / "tmp");
    setenv("TMPDIR", (raiz / "tmp").c_str(), 1);
    setenv("XDG_STATE_HOME", (raiz / "estado").c_str(), 1);
    setenv("LOCALAPPDATA", (raiz / "local").c_str(), 1);
    raiz_ = raiz;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

 private:
  fs::path raiz_;
};

}  // namespace lecturnia::prueba
