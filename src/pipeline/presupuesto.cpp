/*
 * Stops the work on one document once it runs past a time or disk allowance that grows with its
 * page count. nuevoPresupuesto arms the timer for one page, and paginas moves the deadline as more
 * pages become known. Space is measured by walking the working folder, from paginas and comprobar.
 * Both limits end in vencer, which keeps the first reason for excedido and cancels the work. The
 * page count, last measurement and reason are shared between threads under mu_, which is released
 * before the folder walk and the cancel call.
 */
#include "pipeline/presupuesto.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/texto.h"

namespace lecturnia::pipeline {

namespace fs = std::filesystem;

namespace {

std::string nombre(const std::string& ruta) { return texto::Q(fs::path(ruta).filename().string()); }

constexpr auto kEntreMedidas = std::chrono::seconds(1);

}  // namespace

presupuesto::presupuesto(const LimitesDocumento& l, std::string ruta, std::string carpeta,
                         Cancelar cancelar)
    : lim_(l),
      ruta_(std::move(ruta)),
      carpeta_(std::move(carpeta)),
      cancelar_(std::move(cancelar)) {}

std::shared_ptr<presupuesto> nuevoPresupuesto(const LimitesDocumento& l, std::string ruta,
                                              std::string carpeta, Cancelar cancelar) {
  auto p =
      std::make_shared<presupuesto>(l, std::move(ruta), std::move(carpeta), std::move(cancelar));
  // The timer must not keep its budget alive, nor touch it once gone.
  p->t_ = std::make_unique<Temporizador>([w = std::weak_ptr<presupuesto>(p)] {
    auto s = w.lock();
    if (!s) return;
    size_t n;
    {
      std::lock_guard l(s->mu_);
      n = s->n_;
    }
    // vencer takes mu_ itself and the mutex is not recursive, so the page count is copied and the
    // lock released first.
    s->vencer(Error(fmt::format(
        "el documento {} superó el tiempo máximo ({} para {} página(s)): puede estar dañado; "
        "si es muy largo, divídelo",
        nombre(s->ruta_), texto::Duracion(s->tiempo(n)), n)));
  });
  p->t_->Reiniciar(p->tiempo(1));
  return p;
}

std::chrono::nanoseconds presupuesto::tiempo(size_t n) const {
  // In double: a lying page count must not overflow the sum.
  const double ns =
      double(lim_.TiempoBase.count()) + double(lim_.TiempoPorPagina.count()) * double(n);
  // With the default limits 10 pages give 5 + 10 = 15 minutes, and 175 or more give the 3 hour
  // cap. Capping comes before the cast because a double too large for int64_t has no defined
  // conversion.
  return std::min(
      lim_.TiempoMax,
      std::chrono::nanoseconds(static_cast<int64_t>(std::min(ns, double(lim_.TiempoMax.count())))));
}

uintmax_t presupuesto::espacio(size_t n) const {
  const double b = double(lim_.EspacioBase) + double(lim_.EspacioPorPagina) * double(n);
  return b >= double(lim_.EspacioMax) ? lim_.EspacioMax : static_cast<uintmax_t>(b);
}

void presupuesto::paginas(size_t n) {
  {
    std::lock_guard l(mu_);
    if (motivo_ || n <= n_) return;
    n_ = n;
    // Counted from the start, not from now: with the defaults, 10 pages reported after 4 minutes
    // leave 11. A deadline already past becomes a zero wait.
    const auto resta = inicio_ + tiempo(n) - std::chrono::steady_clock::now();
    t_->Reiniciar(std::max(std::chrono::nanoseconds(0),
                           std::chrono::duration_cast<std::chrono::nanoseconds>(resta)));
  }
  comprobar();
}

void presupuesto::comprobar() {
  {
    std::lock_guard l(mu_);
    const auto ahora = std::chrono::steady_clock::now();
    if (motivo_ || (medido_ && ahora - *medido_ < kEntreMedidas)) return;
    // Noted before measuring, so that threads calling meanwhile return instead of walking the
    // folder too.
    medido_ = ahora;
  }
  medir();
}

void presupuesto::medir() {
  size_t n;
  {
    std::lock_guard l(mu_);
    n = n_;
  }
  const uintmax_t ocupado = Ocupado(carpeta_);
  if (ocupado <= espacio(n)) return;
  vencer(Error(fmt::format(
      "el documento {} necesita más de {} MB de espacio de trabajo para {} página(s): puede estar "
      "dañado; si es muy largo, divídelo",
      nombre(ruta_), espacio(n) >> 20, n)));
}

void presupuesto::vencer(Error motivo) {
  {
    std::lock_guard l(mu_);
    if (motivo_) return;
    motivo_ = std::move(motivo);
    t_->Parar();
  }
  cancelar_();
}

void presupuesto::parar() {
  std::lock_guard l(mu_);
  t_->Parar();
}

std::optional<Error> presupuesto::excedido() const {
  std::lock_guard l(mu_);
  return motivo_;
}

uintmax_t presupuesto::Ocupado(const std::string& carpeta) {
  uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) {
      const uintmax_t t = it->file_size(e2);
      if (!e2) total += t;
    }
  }
  return total;
}

}  // namespace lecturnia::pipeline
