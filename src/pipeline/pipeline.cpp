/*
 * Runs a batch of documents on a fixed set of worker threads. `Procesar` starts the workers and a
 * detached feeder that hands documents over one at a time; a worker waits out any pause, calls
 * `procesarUno` and sends the result to the caller's queue. Each document gets its own child
 * context, watchdog and budget, so a stall or an exceeded limit cancels that document alone, while
 * ending the caller's context reaches them all. An exception while a document is processed becomes
 * a failed result.
 */
#include "pipeline/pipeline.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/texto.h"
#include "pipeline/documento.h"
#include "soporte/logx.h"

namespace lecturnia::pipeline {

// ---- Control ----

// The one-shot resume signal of one pause.
struct Control::Senal {
  std::mutex mu;  // guards disparada
  std::condition_variable cv;
  bool disparada = false;

  void Disparar() {
    {
      // Set under the lock, so a waiter that has just found it false cannot miss the notification
      // before it sleeps.
      std::lock_guard l(mu);
      disparada = true;
    }
    cv.notify_all();
  }

  Estado Esperar(const Contexto& ctx) {
    // Registered before taking `mu`: on an ended context the notice runs at once and locks `mu`
    // itself, so this thread would block on itself.
    auto aviso = ctx.AlTerminar([this] {
      std::lock_guard l(mu);
      cv.notify_all();
    });
    std::unique_lock l(mu);
    cv.wait(l, [&] { return disparada || ctx.Terminado(); });
    // A resume wins over an ended context when both have happened.
    if (disparada) return {};
    return ctx.Comprobar();
  }
};

void Control::Pausar() {
  std::lock_guard l(mu_);
  if (pausado_) return;
  pausado_ = true;
  // A fired signal stays fired, so reusing it would let waiters straight through the next pause.
  reanuda_ = std::make_shared<Senal>();
}

void Control::Reanudar() {
  std::shared_ptr<Senal> s;
  {
    std::lock_guard l(mu_);
    if (!pausado_) return;
    pausado_ = false;
    s = std::move(reanuda_);
  }
  // Fired through the local pointer: if another `Pausar` gets in first it installs a different
  // signal, and the waiters of this pause are still released.
  s->Disparar();
}

bool Control::EnPausa() const {
  std::lock_guard l(mu_);
  return pausado_;
}

Estado Control::Esperar(const Contexto& ctx) const {
  std::shared_ptr<Senal> s;
  {
    std::lock_guard l(mu_);
    if (!pausado_) return {};
    s = reanuda_;
  }
  return s->Esperar(ctx);  // outside the lock, on the signal of this pause
}

void Pausar(const std::shared_ptr<Control>& c) {
  if (c) c->Pausar();
}
void Reanudar(const std::shared_ptr<Control>& c) {
  if (c) c->Reanudar();
}
bool EnPausa(const std::shared_ptr<Control>& c) { return c && c->EnPausa(); }
Estado Esperar(const std::shared_ptr<Control>& c, const Contexto& ctx) {
  if (!c) return {};
  return c->Esperar(ctx);
}

// ---- Watchdog ----

vigilante::vigilante(std::chrono::nanoseconds limite, Cancelar cancelar)
    : limite_(limite), cancelar_(std::move(cancelar)) {}

std::shared_ptr<vigilante> nuevoVigilante(std::chrono::nanoseconds limite, Cancelar cancelar) {
  auto v = std::make_shared<vigilante>(limite, std::move(cancelar));
  // The timer must not keep its watchdog alive, nor touch it once gone.
  v->t_ = std::make_unique<Temporizador>([w = std::weak_ptr<vigilante>(v)] {
    if (auto s = w.lock()) s->vencer();
  });
  return v;  // idle: the timer is not armed until work begins
}

void vigilante::trabajar() {
  std::lock_guard l(mu_);
  // Sections may overlap and only the first arms the timer: two `trabajar` and one `fin` leave n_
  // at 1 and the timer running.
  if (n_++ == 0) t_->Reiniciar(limite_);
}

void vigilante::fin() {
  std::lock_guard l(mu_);
  if (n_ > 0 && --n_ == 0) t_->Parar();
}

void vigilante::pulso() {
  std::lock_guard l(mu_);
  if (n_ > 0) t_->Reiniciar(limite_);
}

void vigilante::parar() {
  std::lock_guard l(mu_);
  t_->Parar();
}

bool vigilante::agotado() const {
  std::lock_guard l(mu_);
  return vencido_;
}

void vigilante::vencer() {
  {
    std::lock_guard l(mu_);
    if (n_ == 0) return;  // fired while nothing was running
    // Recorded before cancelling, so code that reacts to the cancellation already finds
    // `agotado()` true. The cancellation itself runs with `mu_` free.
    vencido_ = true;
  }
  cancelar_();
}

// ---- Semaphore ----

Estado semaforo::tomar(const Contexto& ctx) {
  auto aviso = ctx.AlTerminar([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return libres_ > 0 || ctx.Terminado(); });
  // Here the ended context wins even over a free slot. A caller that gets an error holds no slot
  // and must not call `soltar`.
  if (ctx.Terminado()) return ctx.Comprobar();
  --libres_;
  return {};
}

void semaforo::soltar() {
  {
    std::lock_guard l(mu_);
    ++libres_;
  }
  cv_.notify_one();
}

// ---- OCR with pulse ----

Resultado<std::vector<motor::Word>> ocrConPulso::Leer(const Contexto& ctx,
                                                      const std::string& imagen,
                                                      const std::string& idioma, int psm) {
  auto r = ocr_->Leer(ctx, imagen, idioma, psm);
  // A failed reading pulses too, since the engine did answer; an exception from it skips the
  // pulse.
  if (pulso_) pulso_();
  return r;
}

// ---- Crash reports ----

std::string pila() {
  void* marcos[64];
  int n = backtrace(marcos, 64);
  char** nombres = backtrace_symbols(marcos, n);
  if (nombres == nullptr) return {};
  std::string salida;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    std::string linea = nombres[i];
    // "programa(_ZN...+0x12) [0x...]": demangle the symbol when there is one.
    auto a = linea.find('('), b = linea.find('+', a == std::string::npos ? 0 : a);
    // In "prog(_Z3foov+0x12)" the text between '(' and '+' is replaced. '+' is searched from '('
    // on, so one in the program's path does not match; "(+0x12)" has no symbol and is left as it
    // is.
    if (a != std::string::npos && b != std::string::npos && b > a + 1) {
      int estado = 0;
      std::string simbolo = linea.substr(a + 1, b - a - 1);
      char* claro = abi::__cxa_demangle(simbolo.c_str(), nullptr, nullptr, &estado);
      if (estado == 0 && claro != nullptr) linea.replace(a + 1, b - a - 1, claro);
      std::free(claro);
    }
    salida += linea;
    salida += '\n';
  }
  // `backtrace_symbols` allocates the array and its strings as one block, so this frees them all.
  std::free(nombres);
  return salida;
}

std::string textoExcepcion() {
  try {
    // Rethrows the exception being handled to learn its type; with none active, `throw;` would end
    // the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "excepción desconocida";
  }
}

// ---- The run ----

int numTrabajadores(size_t documentos, int paralelismo, int cpus) {
  // With 3 documents, no parallelism set and 8 CPUs, p goes 8, 4, 3. Without documents neither cap
  // applies, and the final `max` covers a count of 0.
  int p = paralelismo > 0 ? paralelismo : cpus;
  if (documentos > 1 && p > 4) p = 4;
  if (documentos > 0 && documentos < static_cast<size_t>(p)) p = static_cast<int>(documentos);
  return std::max(p, 1);
}

std::chrono::nanoseconds limiteDoc(const Config& cfg) {
  return cfg.TiempoMaxDoc < std::chrono::nanoseconds(1) ? std::chrono::seconds(600)
                                                        : cfg.TiempoMaxDoc;
}

Error errorTiempoAgotado(std::chrono::nanoseconds limite) {
  return Error(
      fmt::format("tiempo agotado: {} sin avanzar; el documento es demasiado lento o está dañado",
                  texto::Duracion(limite)));
}

namespace {

struct Fallo {
  std::string valor;
  std::string pila;
};

ResultadoDocumento procesarVigilado(const Contexto& ctx, const Contexto& hijo, const Documento& doc,
                                    const Config& propia) {
  // `hijo` also ends on a stall or an exceeded budget, `ctx` does not; checking `ctx` afterwards
  // tells the causes apart.
  ResultadoDocumento r = procesarDocumento(hijo, doc.RutaOriginal, doc.AngulosForzados, propia);
  r.DirTrabajo = dirTrabajo(propia.DirTemporal, doc.RutaOriginal);
  // A user cancellation is never reported as a stall or an exceeded budget.
  if (!r.Error || ctx.Terminado()) return r;
  // The budget is asked first, so its message wins if both guards fired.
  if (auto e = propia.presu->excedido()) {
    r.Error = *e;
  } else if (propia.vig->agotado()) {
    r.Error = errorTiempoAgotado(limiteDoc(propia));
  }
  return r;
}

}  // namespace

ResultadoDocumento procesarUno(const Contexto& ctx, const Documento& doc, const Config& cfg) {
  auto [hijo, cancelar] = ConCancelar(ctx);
  // The workers share `cfg`, so the guards of this document go into a private copy.
  Config propia = cfg;
  propia.vig = nuevoVigilante(limiteDoc(cfg), cancelar);
  propia.presu = nuevoPresupuesto(cfg.Limites, doc.RutaOriginal,
                                  dirTrabajo(cfg.DirTemporal, doc.RutaOriginal), cancelar);
  ResultadoDocumento r;
  std::optional<Fallo> fallo;
  try {
    r = procesarVigilado(ctx, hijo, doc, propia);
  } catch (...) {
    fallo = Fallo{textoExcepcion(), pila()};
  }
  propia.vig->parar();
  propia.presu->parar();
  cancelar();
  if (fallo) {
    logx::Error("panico procesando {}: {}\n{}", logx::Nombre(doc.RutaOriginal), fallo->valor,
                fallo->pila);
    // Drops any partial result, so the fields not set here, `DirTrabajo` among them, stay empty.
    r = ResultadoDocumento{};
    r.Documento = doc;
    r.Error = Error("fallo interno al procesar el documento: " + fallo->valor);
  }
  return r;
}

namespace {

void trabajador(const Contexto& ctx, Cola<Documento>& documentos,
                Cola<ResultadoDocumento>& resultados, const Config& cfg) {
  while (auto doc = documentos.Recibir()) {
    if (!Esperar(cfg.Control, ctx)) continue;  // cancelled while paused: dropped
    // Sent without a context: a finished result is not dropped on cancellation, but the worker
    // blocks until the caller receives it.
    resultados.Enviar(procesarUno(ctx, *doc, cfg));
  }
}

}  // namespace

std::shared_ptr<Cola<ResultadoDocumento>> Procesar(const Contexto& ctx,
                                                   std::vector<Documento> documentos,
                                                   const Config& cfg) {
  const int cpus = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int p = numTrabajadores(documentos.size(), cfg.Paralelismo, cpus);
  auto compartida = std::make_shared<Config>(cfg);
  // The copies made per document share this pointer, so its slots are counted across the whole
  // run.
  compartida->sem = std::make_shared<semaforo>(std::max(cpus, cfg.Paralelismo));
  auto entrada = std::make_shared<Cola<Documento>>();
  auto resultados = std::make_shared<Cola<ResultadoDocumento>>();
  std::vector<std::jthread> trabajadores;
  for (int i = 0; i < p; ++i) {
    trabajadores.emplace_back([=] { trabajador(ctx, *entrada, *resultados, *compartida); });
  }
  // The feeder: after a cancellation it still walks the list, so each
  // remaining document is either skipped or handed to a worker that is ready.
  std::thread([=, documentos = std::move(documentos),
               trabajadores = std::move(trabajadores)]() mutable {
    for (auto& d : documentos) entrada->Enviar(d, &ctx);
    // The order matters: closing the input lets idle workers finish, and the results may close
    // only after the join, since workers send until then.
    entrada->Cerrar();
    trabajadores.clear();  // joins every worker
    resultados->Cerrar();
  }).detach();
  return resultados;
}

}  // namespace lecturnia::pipeline
