// Orientation and deskew of one OCR page: straightens the page by the skew of
// its ink, picks its quarter turn by cheap tests of its print before reading
// it (one full reading, more only when they are unsure), reads it there (with
// enlargement and sparse-text fallbacks) and writes a straightened preview.
// Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"
#include "motores/codec.h"
#include "vocabulario/motor.h"

namespace lecturnia::orientar {

struct Resultado {
  // "preview.jpg", or the image the words came from; without a preview, the
  // upright colour page before the turn ("color.jpg": the preview is it
  // turned by Angulo, as the image tool turns pages).
  std::string RutaPreview;
  std::vector<motor::Word> Palabras;  // in the preview's pixel frame
  double Angulo = 0;                  // degrees, as passed to Rotar
  double Puntaje = 0;                 // word score of the final words
  int Lecturas = 0;                   // OCR passes over the whole page
};

// Reads the page `imagen`, writing its working files into `carpeta`. With
// `angulo`, only that rotation is read (no search). Absent engines: the
// defaults. `vista` false: no preview is made (a caller that draws the colour
// page turned itself saves decoding, turning and encoding it).
lecturnia::Resultado<Resultado> Procesar(const Contexto& ctx, const std::string& imagen,
                                         const std::string& carpeta, const std::string& idioma,
                                         std::optional<double> angulo,
                                         const motor::Motores& motores, bool vista = true);

// Reading score: the letters and digits of confident, mostly alphanumeric
// words, weighted by confidence.
double Puntaje(const std::vector<motor::Word>& palabras);

// ---- Internals, exposed for tests ----

struct punto {
  double x, y;
};
struct pico {
  double angulo, puntaje;
};

// Otsu threshold of a 256-bin histogram of `n` samples.
int otsu(const std::vector<int64_t>& h, int64_t n);
// Ink points of a decoded image (sampled on a jittered grid of about
// 1000 x 1000, darker than the Otsu threshold).
std::vector<punto> pixelesDeTinta(const codec::Imagen& img);
// Projection score of the points along angle `grados`.
double puntaje(const std::vector<punto>& p, double grados);
std::vector<double> picosDeAngulo(const std::vector<punto>& p, int n);
double refinarPico(const std::vector<punto>& p, double angulo, double s);
std::vector<double> candidatosDeAngulo(const std::vector<punto>& p);
std::vector<double> dedupeAngulos(const std::vector<double>& angulos);
// The turn that lays the page's text lines level (in [-45, 135), a skew under
// 0.3° taken as none), and whether the ink shows lines at all.
struct Lineas {
  double angulo = 0;
  bool claras = false;
};
Lineas lineasDe(const std::vector<punto>& p);
// Into (-180, 180].
double normalizarAngulo(double x);
bool lecturaClara(const std::vector<motor::Word>& palabras);
int alturaMedianaTexto(const std::vector<motor::Word>& palabras);

}  // namespace lecturnia::orientar
