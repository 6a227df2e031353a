#include "shell/senales.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace lecturnia::senales {
namespace {

constexpr char kSenal = 's', kFin = 'f';
int tuboSenales = -1;  // the pipe's write end, for the handler

void AlRecibirSenal(int) {
  int guardado = errno;
  (void)!::write(tuboSenales, &kSenal, 1);  // async-signal-safe
  errno = guardado;
}

}  // namespace

Senales::Senales(std::function<void()> alRecibir) {
  if (::pipe2(tubo_, O_CLOEXEC) != 0) return;  // no pipe: the default actions stay
  tuboSenales = tubo_[1];
  struct sigaction accion = {};
  accion.sa_handler = AlRecibirSenal;
  accion.sa_flags = SA_RESTART;
  sigemptyset(&accion.sa_mask);
  for (int s : {SIGINT, SIGTERM}) sigaction(s, &accion, nullptr);
  hilo_ = std::jthread([this, f = std::move(alRecibir)] {
    char c = 0;
    while (::read(tubo_[0], &c, 1) == 1 && c == kSenal) f();
  });
}

Senales::~Senales() {
  if (tubo_[0] < 0) return;
  for (int s : {SIGINT, SIGTERM}) signal(s, SIG_DFL);
  (void)!::write(tubo_[1], &kFin, 1);
  hilo_.join();
  ::close(tubo_[0]);
  ::close(tubo_[1]);
}

}  // namespace lecturnia::senales
