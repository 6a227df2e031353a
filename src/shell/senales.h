// Ctrl-C and termination requests (SIGINT, SIGTERM) as a call instead of the
// default kill: a handler writes to a pipe and one thread makes the call, so it
// works whichever thread the system picks, libraries' own threads included.
// One object at a time per process.
#pragma once

#include <functional>
#include <thread>

namespace lecturnia::senales {

class Senales {
 public:
  // `alRecibir` runs on the object's thread, once per request.
  explicit Senales(std::function<void()> alRecibir);
  // Restores the default actions.
  ~Senales();
  Senales(const Senales&) = delete;
  Senales& operator=(const Senales&) = delete;

 private:
  int tubo_[2] = {-1, -1};
  std::jthread hilo_;
};

}  // namespace lecturnia::senales
