// Cancellation contexts: a tree of signals that end with a reason (cancelled or
// deadline exceeded); ending a parent ends every child. A context may carry one
// keyed value. Thread-safe; copies share the same signal.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace lecturnia {

class Contexto {
 public:
  // The background context: never ends.
  Contexto();

  bool Terminado() const;
  // The reason once ended (marked kCancelado or kPlazoVencido), else nothing.
  std::optional<Error> Err() const;
  // No error while the context lives; its reason once it has ended.
  Estado Comprobar() const;
  // Waits `espera` unless the context ends first; then returns its reason.
  Estado Dormir(std::chrono::nanoseconds espera) const;
  // Blocks until the context ends.
  void EsperarFin() const;

  // A registration made by AlTerminar; unregisters when destroyed. After the
  // destructor returns the function is not running and will not run.
  class Aviso {
   public:
    Aviso() = default;
    Aviso(Aviso&& o) noexcept : nodo_(std::move(o.nodo_)), id_(o.id_) { o.id_ = 0; }
    Aviso& operator=(Aviso&& o) noexcept;
    ~Aviso();

   private:
    friend class Contexto;
    std::shared_ptr<void> nodo_;
    uint64_t id_ = 0;
  };
  // Calls `f` once when the context ends, on the thread that ends it (at once,
  // on this thread, if it has already ended). `f` must be short.
  [[nodiscard]] Aviso AlTerminar(std::function<void()> f) const;

  // The value stored under `clave` by this context or an ancestor, or null.
  const std::any* Valor(const void* clave) const;

  struct Nodo;

 private:
  friend std::pair<Contexto, std::function<void()>> ConCancelar(const Contexto&);
  friend std::pair<Contexto, std::function<void()>> ConPlazo(const Contexto&,
                                                             std::chrono::steady_clock::time_point);
  friend Contexto ConValor(const Contexto&, const void*, std::any);
  explicit Contexto(std::shared_ptr<Nodo> nodo) : nodo_(std::move(nodo)) {}

  std::shared_ptr<Nodo> nodo_;
};

using Cancelar = std::function<void()>;

// A child context and the function that cancels it (idempotent). Call the
// function when the work is done too: it releases the child.
std::pair<Contexto, Cancelar> ConCancelar(const Contexto& padre);
// A child that also ends with kPlazoVencido at `limite`.
std::pair<Contexto, Cancelar> ConPlazo(const Contexto& padre,
                                       std::chrono::steady_clock::time_point limite);
std::pair<Contexto, Cancelar> ConTiempo(const Contexto& padre, std::chrono::nanoseconds espera);
// A child that carries `valor` under `clave`; it ends with its parent.
Contexto ConValor(const Contexto& padre, const void* clave, std::any valor);

}  // namespace lecturnia
