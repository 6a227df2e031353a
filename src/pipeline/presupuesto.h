// The time and working space one document may take, both growing with its
// page count up to a cap: past either, the document's work is cancelled and it
// fails with a message naming the file, while the batch goes on. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/contexto.h"
#include "base/error.h"
#include "base/temporizador.h"

namespace lecturnia::pipeline {

// Budget of one document: base + per page, at most the cap.
struct LimitesDocumento {
  std::chrono::nanoseconds TiempoBase = std::chrono::minutes(5);
  std::chrono::nanoseconds TiempoPorPagina = std::chrono::minutes(1);
  std::chrono::nanoseconds TiempoMax = std::chrono::hours(3);
  uintmax_t EspacioBase = uintmax_t(512) << 20;  // bytes
  uintmax_t EspacioPorPagina = uintmax_t(64) << 20;
  uintmax_t EspacioMax = uintmax_t(8) << 30;
};

class presupuesto {
 public:
  // `carpeta` is the document's working folder; `cancelar` ends its work.
  presupuesto(const LimitesDocumento& l, std::string ruta, std::string carpeta, Cancelar cancelar);
  // The document has at least `n` pages: the budget grows and the space is checked.
  void paginas(size_t n);
  // Checks the working space, at most once a second.
  void comprobar();
  void parar();
  // Why the document was stopped, once it was.
  std::optional<Error> excedido() const;

  // Bytes of the regular files under `carpeta` (links not followed).
  static uintmax_t Ocupado(const std::string& carpeta);

 private:
  std::chrono::nanoseconds tiempo(size_t n) const;
  uintmax_t espacio(size_t n) const;
  void vencer(Error motivo);
  void medir();

  const LimitesDocumento lim_;
  const std::string ruta_, carpeta_;
  const Cancelar cancelar_;
  const std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;  // guards n_, medido_, motivo_ and the arming of t_
  size_t n_ = 1;
  std::optional<std::chrono::steady_clock::time_point> medido_;
  std::optional<Error> motivo_;
  std::unique_ptr<Temporizador> t_;

  friend std::shared_ptr<presupuesto> nuevoPresupuesto(const LimitesDocumento&, std::string,
                                                       std::string, Cancelar);
};

// A budget already counting time, for a document of at least one page.
std::shared_ptr<presupuesto> nuevoPresupuesto(const LimitesDocumento& l, std::string ruta,
                                              std::string carpeta, Cancelar cancelar);

}  // namespace lecturnia::pipeline
