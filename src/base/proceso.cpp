#include "base/proceso.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/mensajes.h"
#include "base/texto.h"

extern char** environ;

namespace lecturnia::proceso {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Cerrar(); }
  void Cerrar() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string Sistema(int codigo) { return mensajes::Motivo(codigo); }

std::vector<std::string> Entorno(const std::vector<std::string>& extra) {
  std::map<std::string, size_t> pos;
  std::vector<std::string> r;
  auto poner = [&](const std::string& e) {
    std::string nombre = e.substr(0, e.find('='));
    auto it = pos.find(nombre);
    if (it != pos.end()) {
      r[it->second] = e;
    } else {
      pos.emplace(nombre, r.size());
      r.push_back(e);
    }
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) poner(*e);
  for (const auto& e : extra) poner(e);
  return r;
}

std::vector<char*> Punteros(std::vector<std::string>& v) {
  std::vector<char*> r;
  for (auto& s : v) r.push_back(s.data());
  r.push_back(nullptr);
  return r;
}

// Starts the child in a process group of its own. Returns its pid or an errno.
std::expected<pid_t, int> Lanzar(const Orden& orden, int out, int err) {
  posix_spawn_file_actions_t acciones;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&acciones);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, out, 1);
  posix_spawn_file_actions_adddup2(&acciones, err, 2);
  if (!orden.carpeta.empty()) {
    posix_spawn_file_actions_addchdir_np(&acciones, orden.carpeta.c_str());
  }
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t por_defecto;
  sigemptyset(&por_defecto);
  sigaddset(&por_defecto, SIGPIPE);
  sigaddset(&por_defecto, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &por_defecto);
  sigset_t ninguna;
  sigemptyset(&ninguna);
  posix_spawnattr_setsigmask(&attr, &ninguna);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args{orden.programa};
  args.insert(args.end(), orden.argumentos.begin(), orden.argumentos.end());
  std::vector<std::string> entorno = Entorno(orden.entorno);
  auto argv = Punteros(args);
  auto envp = Punteros(entorno);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, orden.programa.c_str(), &acciones, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return std::unexpected(r);
  return pid;
}

// Appends what can be read now; false at end of file or on error.
bool Leer(int fd, std::string& destino) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      destino.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

Error ErrorDeEstado(int estado) {
  if (WIFEXITED(estado)) {
    return Error("código de salida " + std::to_string(WEXITSTATUS(estado)));
  }
  return Error("terminado por la señal " + std::to_string(WTERMSIG(estado)));
}

}  // namespace

Ejecucion Ejecutar(const Contexto& ctx, const Orden& orden) {
  Ejecucion r;
  if (auto fin = ctx.Err()) {
    r.error = Error::Envolver(fin->Texto(), *fin);
    return r;
  }
  // Only our read ends are non-blocking: the child's write ends stay blocking.
  int p_out[2], p_err[2];
  if (::pipe2(p_out, O_CLOEXEC) != 0) {
    r.error = Error("creando tubería: " + Sistema(errno));
    return r;
  }
  Fd out(p_out[0]), out_w(p_out[1]);
  if (::pipe2(p_err, O_CLOEXEC) != 0) {
    r.error = Error("creando tubería: " + Sistema(errno));
    return r;
  }
  Fd err(p_err[0]), err_w(p_err[1]);
  ::fcntl(out.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd, F_SETFL, O_NONBLOCK);
  Fd despertar(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

  bool juntas = orden.salidas == Salidas::kJuntas;
  auto pid = Lanzar(orden, out_w.fd, juntas ? out_w.fd : err_w.fd);
  out_w.Cerrar();
  err_w.Cerrar();
  if (!pid) {
    r.error = Error("no se pudo iniciar " + texto::Q(orden.programa) + ": " + Sistema(pid.error()));
    return r;
  }
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  auto aviso = ctx.AlTerminar([fd = despertar.fd] {
    uint64_t uno = 1;
    [[maybe_unused]] auto n = ::write(fd, &uno, sizeof uno);
  });

  bool vivo = true, abierto_out = true, abierto_err = true, matado = false;
  while (vivo || abierto_out || abierto_err) {
    pollfd fds[4] = {
        {out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}, {despertar.fd, POLLIN, 0}, {pidfd.fd, POLLIN, 0}};
    if (!abierto_out) fds[0].fd = -1;
    if (!abierto_err) fds[1].fd = -1;
    if (!vivo || pidfd.fd < 0) fds[3].fd = -1;
    int n = ::poll(fds, 4, (pidfd.fd < 0 && vivo) ? 50 : -1);
    if (n < 0 && errno != EINTR) break;
    if (fds[2].revents & POLLIN) {
      ::kill(-*pid, SIGKILL);
      matado = true;
      break;
    }
    if (abierto_out && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      abierto_out = Leer(out.fd, r.salida);
    if (abierto_err && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      abierto_err = Leer(err.fd, r.errores);
    if (vivo && (pidfd.fd < 0 ? !abierto_out && !abierto_err : (fds[3].revents & POLLIN) != 0)) {
      vivo = false;
      // The child is gone: take what it left in the pipes, even if a
      // grandchild still holds them open.
      if (abierto_out) Leer(out.fd, r.salida);
      if (abierto_err) Leer(err.fd, r.errores);
      break;
    }
  }
  int estado = 0;
  while (::waitpid(*pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (matado) {
    Error fin = ctx.Err().value_or(Error(kCancelado, "operación cancelada"));
    r.error = Error::Envolver(fin.Texto(), fin);
    return r;
  }
  if (WIFEXITED(estado)) r.codigo = WEXITSTATUS(estado);
  if (r.codigo != 0) r.error = ErrorDeEstado(estado);
  return r;
}

}  // namespace lecturnia::proceso
