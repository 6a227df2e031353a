// The image tool: cleans, rotates, enlarges and splits page images by running
// ImageMagick under resource limits and a restrictive policy file of its own
// (cleaning and rotation of the formats our codec reads run in-process); and
// the program's own readers of image sizes (no decoding). Thread-safe: the policy folder is made
// once per process and only read afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"
#include "motores/rotacion.h"
#include "vocabulario/motor.h"

namespace lecturnia::imagen {

class Magick : public motor::Imagen, public motor::TIFFMultipagina {
 public:
  // Upright (by the orientation tag), flattened onto white: the colour page to
  // `color`, and to `gris` its grey version with uneven lighting divided out.
  // Inputs our codec decodes are cleaned in-process, in one decoding.
  Estado Normalizar(const Contexto& ctx, const std::string& entrada, const std::string& color,
                    const std::string& gris) override;
  // Clockwise for positive angles (two decimals); the canvas grows to hold the
  // whole page. A decodable input with a PNG, JPEG or PNM output and a white
  // or black background is rotated here (below 0.05° between files of one
  // format, the bytes are copied); anything else by ImageMagick.
  Estado Rotar(const Contexto& ctx, const std::string& entrada, const std::string& salida,
               double grados, const std::string& fondo) override;
  Estado Ampliar(const Contexto& ctx, const std::string& entrada, const std::string& salida,
                 double factor) override;
  // carpeta/pag-0000.png, pag-0001.png, ...; no list for fewer than two pages.
  Resultado<std::vector<std::string>> PaginasTIFF(const Contexto& ctx, const std::string& ruta,
                                                  const std::string& carpeta) override;
};

// The size of what Magick::Rotar makes of an image of ancho x alto turned
// `grados` (in-process: decodable inputs, white or black background).
rotacion::Lienzo LienzoDeRotar(int ancho, int alto, double grados);

// The larger side from the image's header (JPEG, PNG, TIFF or WebP); 0 when it
// cannot be read.
int LadoMayor(const std::string& ruta);

// Pages of a TIFF by walking its directory chain (classic and BigTIFF); stops
// at 501 and at the first repeated directory. 0 for anything unreadable.
int ContarPaginasTIFF(const std::string& ruta);

struct Dimensiones {
  int Ancho = 0;
  int Alto = 0;
};
// The first page's size from its tags; nothing when either is missing or 0.
std::optional<Dimensiones> DimensionesTIFF(const std::string& ruta);

// Deletes the policy folders in `tmp` that no live run holds (a run killed
// before its exit tidy-up leaves one); how many went.
int LimpiarPoliticasHuerfanas(const std::string& tmp);

}  // namespace lecturnia::imagen
