// The PDF engine over MuPDF: renders pages to image files and turns a page's own
// text layer into words in the pixel frame of its image. Thread-safe: one object
// serves the whole process (Compartido), with at most min(CPUs, 4) documents open.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"
#include "vocabulario/motor.h"

namespace lecturnia::pdf {

class Motor final : public motor::PDF, public motor::PDFTexto, public motor::PDFTipos {
 public:
  Motor() = default;
  ~Motor() override;
  Motor(const Motor&) = delete;
  Motor& operator=(const Motor&) = delete;

  // Every page as "<name>-0001.png"… at `dpi` (300 when below 1).
  Resultado<std::vector<std::string>> Paginas(const Contexto& ctx, const std::string& ruta,
                                              const std::string& carpeta, int dpi) override;
  // Pages with a usable text layer as a 120-dpi ".jpg" with their words; a
  // page that is one scanned image as that image (its JPEG bytes as they
  // came) at its own resolution, near `dpi`; the others as ".png" at `dpi`
  // (300 when below 1), without words; pages that draw nothing as a 120-dpi
  // ".jpg" marked Vacia. A page too large for the image limits at `dpi` is
  // drawn coarser (see EscalaPagina) and fails only when no useful
  // resolution fits.
  Resultado<std::vector<motor::PaginaPDF>> PaginasConTexto(const Contexto& ctx,
                                                           const std::string& ruta,
                                                           const std::string& carpeta,
                                                           int dpi) override;
  // Per page, whether its text layer is usable. Renders nothing.
  Resultado<std::vector<bool>> TiposPaginas(const Contexto& ctx, const std::string& ruta) override;

  // Closes the MuPDF instances if they were created; later calls fail.
  // Documents open at that moment finish normally.
  void Cerrar();

  struct Pool;

 private:
  Resultado<std::shared_ptr<Pool>> iniciar();

  std::once_flag once_;
  std::shared_ptr<Pool> pool_;  // set once by iniciar
  std::optional<Error> err_;    // set once by iniciar
};

// A library error as the user reads it, naming the file; the library's own
// text goes to the log.
Error ErrorDanado(const std::string& ruta, std::string_view libreria);

// The engine object of the process: created on first use, never destroyed.
std::shared_ptr<Motor> Compartido();

}  // namespace lecturnia::pdf
