// The engine layer: the word record every module shares, the interfaces through
// which the pipeline reaches the PDF engine, the OCR engine and the image tool,
// the engine set, the progress pulse and two shared checks. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"

namespace lecturnia::motor {

// One word of one page image. Box in pixels of that image, y down.
struct Word {
  std::string Text;  // never empty or all blank
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  double Conf = 0;  // 0..100; 100 for native PDF text
  int Block = 0;
  int Par = 0;
  int Line = 0;
  int Num = 0;
  int Rot = 0;  // 0 for OCR words; 0, 90 or 270 for PDF words

  bool operator==(const Word&) const = default;
};

// A picture on a page with a usable text layer, large enough to hold text that
// layer lacks (a letterhead, a logo with a name): its crop drawn for OCR.
struct FiguraPDF {
  std::string Imagen;     // the crop, at a resolution fit for OCR
  int Left = 0, Top = 0;  // the crop's corner in the pixels of the page image
  double Escala = 1;      // page image pixels per crop pixel
};

// One rendered PDF page and, when its text layer is usable, its native words.
struct PaginaPDF {
  std::string Imagen;
  std::vector<Word> Palabras;
  bool Vacia = false;                // draws nothing: a small image, nothing to read
  int DPI = 0;                       // of a page's own image; 0: the resolution asked for
  std::string Aviso{};               // a page too large for the resolution asked for says so
  std::vector<FiguraPDF> Figuras{};  // only on pages with usable native words
};

class PDF {
 public:
  virtual ~PDF() = default;
  // Renders every page to an image in `carpeta`; paths in page order.
  virtual Resultado<std::vector<std::string>> Paginas(const Contexto& ctx, const std::string& ruta,
                                                      const std::string& carpeta, int dpi) = 0;
};

// Optional capability of a PDF engine.
class PDFTexto {
 public:
  virtual ~PDFTexto() = default;
  virtual Resultado<std::vector<PaginaPDF>> PaginasConTexto(const Contexto& ctx,
                                                            const std::string& ruta,
                                                            const std::string& carpeta,
                                                            int dpi) = 0;
};

// Optional capability of a PDF engine: per page, whether its text layer is usable.
class PDFTipos {
 public:
  virtual ~PDFTipos() = default;
  virtual Resultado<std::vector<bool>> TiposPaginas(const Contexto& ctx,
                                                    const std::string& ruta) = 0;
};

class OCR {
 public:
  virtual ~OCR() = default;
  // Empty `idioma` and `psm` 0 mean the engine's defaults.
  virtual Resultado<std::vector<Word>> Leer(const Contexto& ctx, const std::string& imagen,
                                            const std::string& idioma, int psm) = 0;
};

// Optional capability of an image engine. No list (and no error) for a TIFF
// of fewer than two pages.
class TIFFMultipagina {
 public:
  virtual ~TIFFMultipagina() = default;
  virtual Resultado<std::vector<std::string>> PaginasTIFF(const Contexto& ctx,
                                                          const std::string& ruta,
                                                          const std::string& carpeta) = 0;
};

class Imagen {
 public:
  virtual ~Imagen() = default;
  virtual Estado Ampliar(const Contexto& ctx, const std::string& entrada, const std::string& salida,
                         double factor) = 0;
  virtual Estado Normalizar(const Contexto& ctx, const std::string& entrada,
                            const std::string& color, const std::string& gris) = 0;
  // An empty `fondo` means white.
  virtual Estado Rotar(const Contexto& ctx, const std::string& entrada, const std::string& salida,
                       double grados, const std::string& fondo) = 0;
};

// The engine set; an absent engine is replaced by the default one by its user.
struct Motores {
  std::shared_ptr<PDF> Pdf;
  std::shared_ptr<OCR> Ocr;
  std::shared_ptr<Imagen> Img;
};

// The progress pulse a context may carry (see ConPulso and Pulsar).
using FuncionPulso = std::function<void()>;
// A child of `ctx` that carries `pulso` under the pipeline's pulse key.
Contexto ConPulso(const Contexto& ctx, FuncionPulso pulso);
// Calls the pulse `ctx` carries, if any. Engines call it once per page of a
// long multipage operation.
void Pulsar(const Contexto& ctx);

// Image size limits: 30000 pixels per side, 120 million pixels.
Estado ComprobarPixeles(int ancho, int alto);

// Whether a native PDF text layer is worth using instead of OCR.
bool TextoNativoUtil(const std::vector<Word>& palabras);

}  // namespace lecturnia::motor
