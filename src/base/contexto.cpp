#include "base/contexto.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/temporizador.h"

namespace lecturnia {

struct Contexto::Nodo {
  std::shared_ptr<Nodo> padre;  // for value lookup; null for the background
  const void* clave = nullptr;
  std::any valor;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::optional<Error> err;
  std::vector<std::weak_ptr<Nodo>> hijos;
  std::map<uint64_t, std::function<void()>> avisos;
  uint64_t siguiente = 1;
  bool avisando = false;  // the ending thread is running avisos
  std::thread::id quien_avisa;
  std::unique_ptr<Temporizador> plazo;
};

namespace {

using Nodo = Contexto::Nodo;

void Terminar(const std::shared_ptr<Nodo>& n, const Error& motivo) {
  std::vector<std::weak_ptr<Nodo>> hijos;
  std::map<uint64_t, std::function<void()>> avisos;
  {
    std::lock_guard l(n->mu);
    if (n->err) return;
    n->err = motivo;
    hijos.swap(n->hijos);
    avisos.swap(n->avisos);
    n->avisando = true;
    n->quien_avisa = std::this_thread::get_id();
  }
  n->cv.notify_all();
  for (auto& [id, f] : avisos) f();
  {
    std::lock_guard l(n->mu);
    n->avisando = false;
  }
  n->cv.notify_all();
  for (auto& h : hijos) {
    if (auto hijo = h.lock()) Terminar(hijo, motivo);
  }
}

Error ErrorCancelado() { return Error(kCancelado, "operación cancelada"); }
Error ErrorPlazo() { return Error(kPlazoVencido, "plazo agotado"); }

std::shared_ptr<Nodo> NuevoHijo(const std::shared_ptr<Nodo>& padre) {
  auto hijo = std::make_shared<Nodo>();
  hijo->padre = padre;
  std::optional<Error> ya;
  {
    std::lock_guard l(padre->mu);
    if (padre->err) {
      ya = padre->err;
    } else {
      std::erase_if(padre->hijos, [](const auto& w) { return w.expired(); });
      padre->hijos.push_back(hijo);
    }
  }
  if (ya) Terminar(hijo, *ya);
  return hijo;
}

Cancelar FuncionCancelar(const std::shared_ptr<Nodo>& n) {
  std::weak_ptr<Nodo> w = n;
  return [w] {
    if (auto n = w.lock()) Terminar(n, ErrorCancelado());
  };
}

}  // namespace

Contexto::Contexto() : nodo_(std::make_shared<Nodo>()) {}

bool Contexto::Terminado() const {
  std::lock_guard l(nodo_->mu);
  return nodo_->err.has_value();
}

std::optional<Error> Contexto::Err() const {
  std::lock_guard l(nodo_->mu);
  return nodo_->err;
}

Estado Contexto::Comprobar() const {
  if (auto e = Err()) return std::unexpected(*e);
  return {};
}

Estado Contexto::Dormir(std::chrono::nanoseconds espera) const {
  std::unique_lock l(nodo_->mu);
  nodo_->cv.wait_for(l, espera, [&] { return nodo_->err.has_value(); });
  if (nodo_->err) return std::unexpected(*nodo_->err);
  return {};
}

void Contexto::EsperarFin() const {
  std::unique_lock l(nodo_->mu);
  nodo_->cv.wait(l, [&] { return nodo_->err.has_value(); });
}

Contexto::Aviso Contexto::AlTerminar(std::function<void()> f) const {
  Aviso a;
  {
    std::lock_guard l(nodo_->mu);
    if (!nodo_->err) {
      a.id_ = nodo_->siguiente++;
      nodo_->avisos.emplace(a.id_, std::move(f));
      a.nodo_ = nodo_;
      return a;
    }
  }
  f();
  return a;
}

Contexto::Aviso& Contexto::Aviso::operator=(Aviso&& o) noexcept {
  if (this != &o) {
    this->~Aviso();
    nodo_ = std::move(o.nodo_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Contexto::Aviso::~Aviso() {
  if (!nodo_) return;
  auto* n = static_cast<Contexto::Nodo*>(nodo_.get());
  std::unique_lock l(n->mu);
  if (n->avisos.erase(id_) == 0 && n->avisando && n->quien_avisa != std::this_thread::get_id()) {
    // Ending is running the functions right now: wait for it to finish.
    n->cv.wait(l, [&] { return !n->avisando; });
  }
  l.unlock();
  nodo_.reset();
}

const std::any* Contexto::Valor(const void* clave) const {
  for (const Nodo* n = nodo_.get(); n != nullptr; n = n->padre.get()) {
    if (n->clave == clave && clave != nullptr) return &n->valor;
  }
  return nullptr;
}

std::pair<Contexto, Cancelar> ConCancelar(const Contexto& padre) {
  auto hijo = NuevoHijo(padre.nodo_);
  return {Contexto(hijo), FuncionCancelar(hijo)};
}

std::pair<Contexto, Cancelar> ConPlazo(const Contexto& padre,
                                       std::chrono::steady_clock::time_point limite) {
  auto hijo = NuevoHijo(padre.nodo_);
  std::weak_ptr<Nodo> w = hijo;
  auto t = std::make_unique<Temporizador>([w] {
    if (auto n = w.lock()) Terminar(n, ErrorPlazo());
  });
  auto espera = limite - std::chrono::steady_clock::now();
  if (espera <= espera.zero()) {
    Terminar(hijo, ErrorPlazo());
  } else {
    t->Reiniciar(espera);
    std::lock_guard l(hijo->mu);
    hijo->plazo = std::move(t);
  }
  return {Contexto(hijo), FuncionCancelar(hijo)};
}

std::pair<Contexto, Cancelar> ConTiempo(const Contexto& padre, std::chrono::nanoseconds espera) {
  return ConPlazo(padre,
                  std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(espera));
}

Contexto ConValor(const Contexto& padre, const void* clave, std::any valor) {
  auto hijo = NuevoHijo(padre.nodo_);
  hijo->clave = clave;
  hijo->valor = std::move(valor);
  return Contexto(hijo);
}

}  // namespace lecturnia
