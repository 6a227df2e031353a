// Test-only helpers for tests that run the built program on a virtual screen:
// child processes with chosen descriptors, a private Xvfb per test, and the
// environment of a fresh desktop session.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/prueba.h"

namespace lecturnia::prueba {

// Starts `argv` with exactly `entorno`; each pair of `fds` is (ours, its). -1
// when it could not start.
inline pid_t Lanzar(const std::vector<std::string>& argv, const std::vector<std::string>& entorno,
                    const std::vector<std::pair<int, int>>& fds) {
  auto a = Punteros(argv);
  auto e = Punteros(entorno);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  for (auto [nuestro, suyo] : fds) posix_spawn_file_actions_adddup2(&acciones, nuestro, suyo);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &acciones, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acciones);
  return pid;
}

// One line from `fd`, or empty when none comes within `plazo`.
inline std::string Linea(int fd, std::chrono::milliseconds plazo) {
  using Reloj = std::chrono::steady_clock;
  std::string s;
  const auto fin = Reloj::now() + plazo;
  for (char c = 0; Reloj::now() < fin;) {
    pollfd p{fd, POLLIN, 0};
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now());
    if (::poll(&p, 1, static_cast<int>(std::max(resta.count(), 1L))) <= 0) continue;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return s;
    s += c;
  }
  return "";
}

// The exit code (and `pid` forgotten), or nullopt when the process is still
// running after `plazo`.
inline std::optional<int> Fin(pid_t& pid, std::chrono::milliseconds plazo) {
  using Reloj = std::chrono::steady_clock;
  const auto fin = Reloj::now() + plazo;
  do {
    int estado = 0;
    if (::waitpid(pid, &estado, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Reloj::now() < fin);
  return std::nullopt;
}

inline void Terminar(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A virtual screen of its own: Xvfb picks a free display and says which. No
// reset when its last program leaves, so the next one still finds it.
class Pantalla {
 public:
  Pantalla() {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return;
    pid_ = Lanzar(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"},
        {"PATH=/usr/bin:/bin"}, {{tubo[1], 3}});
    ::close(tubo[1]);
    auto n = Linea(tubo[0], std::chrono::seconds(20));
    ::close(tubo[0]);
    if (!n.empty()) nombre_ = ":" + n;
  }
  ~Pantalla() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);  // asked, so that it removes its lock files
    if (!Fin(pid_, std::chrono::seconds(10))) Terminar(pid_);
  }
  Pantalla(const Pantalla&) = delete;
  Pantalla& operator=(const Pantalla&) = delete;

  // ":N", or empty when the screen did not start.
  const std::string& Nombre() const { return nombre_; }

 private:
  pid_t pid_ = -1;
  std::string nombre_;
};

// A fresh desktop session under `carpeta` (its folders made here): own home
// ("casa"), settings ("config"), data ("datos"), cache, state, runtime and
// temporary folders; GTK quiet; the test resources.
inline std::vector<std::string> EntornoDeEscritorio(const std::filesystem::path& carpeta) {
  for (const char* d : {"casa", "config", "estado", "cache", "datos", "tmp", "run"}) {
    std::filesystem::create_directories(carpeta / d);
  }
  std::filesystem::permissions(carpeta / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::string c = carpeta.string();
  return {"HOME=" + c + "/casa",
          "XDG_CONFIG_HOME=" + c + "/config",
          "XDG_STATE_HOME=" + c + "/estado",
          "XDG_CACHE_HOME=" + c + "/cache",
          "XDG_DATA_HOME=" + c + "/datos",
          "XDG_RUNTIME_DIR=" + c + "/run",
          "TMPDIR=" + c + "/tmp",
          "GSETTINGS_BACKEND=memory",
          "NO_AT_BRIDGE=1",
          "LC_ALL=C.UTF-8",
          "LECTURNIA_RECURSOS=" LECTURNIA_RECURSOS_PRUEBA};
}

}  // namespace lecturnia::prueba
