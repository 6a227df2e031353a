// The batch runner: runs a list of documents through the engines in parallel,
// under a pause control and a stall watchdog per document, and hands back one
// result per document as each finishes. Thread-safe: `Control`, the queue and
// `Procesar` may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"
#include "base/temporizador.h"
#include "extraccion/diccionario.h"
#include "extraccion/perfil.h"
#include "motores/calidad.h"
#include "vocabulario/motor.h"
#include "pipeline/presupuesto.h"

namespace lecturnia::pipeline {

struct Documento {
  std::string RutaOriginal;
  // By page index: a rotation fixed by the user. An entry present (even 0)
  // switches the orientation search off for that page; a non-zero one also
  // forces OCR on a page with usable native text.
  std::vector<double> AngulosForzados;

  bool operator==(const Documento&) const = default;
};

// Pause and resume of a running process, shared by the shell and the workers.
class Control {
 public:
  // Marks paused (if not already) with a fresh resume signal.
  void Pausar();
  // Clears the mark and releases every waiter.
  void Reanudar();
  bool EnPausa() const;
  // Paused: waits for the resume (no error) or the end of `ctx` (its error).
  // Not paused: no error at once, even when `ctx` has ended.
  Estado Esperar(const Contexto& ctx) const;

  struct Senal;

 private:
  mutable std::mutex mu_;  // guards pausado_ and reanuda_
  bool pausado_ = false;
  std::shared_ptr<Senal> reanuda_;
};

// The same operations on a control that may be absent: then they do nothing,
// `EnPausa` reports false and `Esperar` returns at once.
void Pausar(const std::shared_ptr<Control>& c);
void Reanudar(const std::shared_ptr<Control>& c);
bool EnPausa(const std::shared_ptr<Control>& c);
Estado Esperar(const std::shared_ptr<Control>& c, const Contexto& ctx);

// An unbuffered hand-over: `Enviar` returns once a receiver has taken the
// value. `Cerrar` is called after the last `Enviar` has returned.
template <typename T>
class Cola {
 public:
  // Waits until a receiver takes `v`; with `ctx`, gives up (false, `v` not
  // delivered) when it ends first.
  bool Enviar(T v, const Contexto* ctx = nullptr);
  // The next value; nothing once the queue is closed.
  std::optional<T> Recibir();
  void Cerrar();

 private:
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::optional<T> hueco_;  // the value on offer
  uint64_t ofrecidos_ = 0, tomados_ = 0;
  bool cerrada_ = false;
};

// ---- Internals shared by the runner and the document processing ----

// Stall watchdog of one document: its timer runs only while a work section
// is open and restarts at every pulse; on expiry it cancels the document.
class vigilante {
 public:
  vigilante(std::chrono::nanoseconds limite, Cancelar cancelar);
  void trabajar();
  void fin();
  void pulso();
  void parar();
  bool agotado() const;

 private:
  void vencer();

  const std::chrono::nanoseconds limite_;
  const Cancelar cancelar_;
  mutable std::mutex mu_;  // guards n_ and vencido_ and the arming of t_
  int n_ = 0;
  bool vencido_ = false;
  std::unique_ptr<Temporizador> t_;

  friend std::shared_ptr<vigilante> nuevoVigilante(std::chrono::nanoseconds, Cancelar);
};
std::shared_ptr<vigilante> nuevoVigilante(std::chrono::nanoseconds limite, Cancelar cancelar);

// Counting semaphore whose wait gives up when a context ends.
class semaforo {
 public:
  explicit semaforo(int capacidad) : libres_(capacidad), capacidad_(capacidad) {}
  Estado tomar(const Contexto& ctx);
  void soltar();
  int capacidad() const { return capacidad_; }

 private:
  std::mutex mu_;  // guards libres_
  std::condition_variable cv_;
  int libres_;
  const int capacidad_;
};

// Run configuration. Callers fill the exported fields; `vig`, `presu` and
// `sem` are set by the runner.
struct Config {
  std::vector<extract::Campo> Campos;
  std::string Idioma;          // empty: the OCR engine's default
  int DPIRaster = 0;           // below 1: 300
  std::string DirTemporal;     // each document's working folder goes here
  int Paralelismo = 0;         // below 1: logical CPUs
  bool SinEnderezado = false;  // OCR pages read at 0° only
  // No review images: each OCR page's entry in Paginas is its upright colour
  // page before the turn in Angulos (for a caller that draws it turned).
  bool SinVistaPrevia = false;
  bool SoloOCR = false;                      // ignore PDF text layers
  std::chrono::nanoseconds TiempoMaxDoc{0};  // stall limit; below 1 ns: 600 s
  LimitesDocumento Limites;                  // time and working space per document
  std::shared_ptr<vigilante> vig;
  std::shared_ptr<presupuesto> presu;
  std::shared_ptr<const perfil::Perfil> Perfil;  // absent: generic
  motor::Motores Motores;                        // absent engines: the defaults
  std::shared_ptr<semaforo> sem;
  std::shared_ptr<pipeline::Control> Control;  // absent: never paused
};

// One finished document. Page lists are in page order; page numbers from 1.
struct ResultadoDocumento {
  pipeline::Documento Documento;
  std::vector<std::string> Paginas;  // review image per page
  std::map<std::string, extract::Resultado> Campos;
  std::vector<int> PaginasFallidas;
  std::vector<int> PaginasSinTexto;    // blank pages
  std::vector<int> PaginasSinLectura;  // pages without words that are not blank
  std::string TextoCompleto;
  std::vector<motor::Word> Palabras;  // words of the first page
  std::vector<double> Angulos;        // applied rotation per page
  calidad::Informe Calidad;
  bool Nativo = false;
  std::vector<std::vector<motor::Word>> PalabrasPaginas;
  // Per page: the words of PalabrasPaginas read by OCR on pictures of a page
  // whose text layer lacks them (a letterhead drawn as an image).
  std::vector<std::vector<motor::Word>> PalabrasFiguras;
  std::vector<std::string> TextoPaginas;
  std::vector<std::string> TiposPagina;  // "digital" or "escaneada"
  std::vector<int> DPIPaginas;
  std::string DirTrabajo;
  std::optional<lecturnia::Error> Error;  // the document as a whole failed
};

// An OCR engine that pulses after every reading, whatever its outcome.
class ocrConPulso final : public motor::OCR {
 public:
  ocrConPulso(std::shared_ptr<motor::OCR> ocr, motor::FuncionPulso pulso)
      : ocr_(std::move(ocr)), pulso_(std::move(pulso)) {}
  Resultado<std::vector<motor::Word>> Leer(const Contexto& ctx, const std::string& imagen,
                                           const std::string& idioma, int psm) override;

 private:
  std::shared_ptr<motor::OCR> ocr_;
  motor::FuncionPulso pulso_;
};

// The current call stack, one frame per line, for crash reports.
std::string pila();
// The text of the exception being handled, inside a catch block.
std::string textoExcepcion();

// Document workers for `documentos` documents: the configured parallelism
// (else `cpus`), at most 4 with several documents, at most one per document.
int numTrabajadores(size_t documentos, int paralelismo, int cpus);

// The stall limit of a document (600 s when unset) and the error that
// replaces a stalled document's cancellation.
std::chrono::nanoseconds limiteDoc(const Config& cfg);
Error errorTiempoAgotado(std::chrono::nanoseconds limite);

// Processes one document under its own watchdog; never throws.
ResultadoDocumento procesarUno(const Contexto& ctx, const Documento& doc, const Config& cfg);

// Starts the run and returns at once. Results arrive as documents finish;
// the queue is closed when all work has ended, and the caller must keep
// receiving until then. After a cancellation some documents give no result.
std::shared_ptr<Cola<ResultadoDocumento>> Procesar(const Contexto& ctx,
                                                   std::vector<Documento> documentos,
                                                   const Config& cfg);

// ---- Template definitions ----

template <typename T>
bool Cola<T>::Enviar(T v, const Contexto* ctx) {
  // Registered before locking: an ended context runs the notice at once.
  Contexto::Aviso aviso;
  if (ctx) {
    aviso = ctx->AlTerminar([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
  }
  auto acabado = [ctx] { return ctx != nullptr && ctx->Terminado(); };
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return !hueco_ || acabado(); });
  if (hueco_ || acabado()) return false;
  hueco_ = std::move(v);
  const uint64_t mio = ++ofrecidos_;
  cv_.notify_all();
  cv_.wait(l, [&] { return tomados_ >= mio || acabado(); });
  if (tomados_ >= mio) return true;
  hueco_.reset();  // still ours: nobody took it
  --ofrecidos_;
  cv_.notify_all();
  return false;
}

template <typename T>
std::optional<T> Cola<T>::Recibir() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return hueco_.has_value() || cerrada_; });
  if (!hueco_) return std::nullopt;
  std::optional<T> v = std::move(hueco_);
  hueco_.reset();
  ++tomados_;
  cv_.notify_all();
  return v;
}

template <typename T>
void Cola<T>::Cerrar() {
  std::lock_guard l(mu_);
  cerrada_ = true;
  cv_.notify_all();
}

}  // namespace lecturnia::pipeline
