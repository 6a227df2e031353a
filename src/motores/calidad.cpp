#include "motores/calidad.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/texto.h"

namespace lecturnia::calidad {
namespace {

// A confidently read word: confidence 60 or more and at least two letters or digits.
bool esBuena(const motor::Word& w) {
  if (w.Conf < 60) return false;
  int utiles = 0;
  for (size_t i = 0; i < w.Text.size() && utiles < 2;) {
    char32_t c = texto::Siguiente(w.Text, i);
    if (texto::EsLetra(c) || texto::EsDigito(c)) ++utiles;
  }
  return utiles >= 2;
}

}  // namespace

int Gravedad(std::string_view nivel) {
  if (nivel == kBuena) return 0;
  if (nivel == kDudosa) return 1;
  if (nivel == kIlegible) return 2;
  return -1;
}

Informe Evaluar(const std::vector<motor::Word>& palabras, bool nativo) {
  const int n = static_cast<int>(palabras.size());
  if (nativo) return {std::string(kBuena), {}, 100, 100, n};
  // A few words read with confidence (a label, a digital page's title) are a
  // good reading of a page that holds little.
  if (n == 0 || (n < 6 && !std::all_of(palabras.begin(), palabras.end(), esBuena))) {
    return {std::string(kIlegible),
            {fmt::format("casi no se ha podido leer texto ({} palabras)", n)},
            0,
            0,
            n};
  }
  double suma = 0;
  int buenas = 0;
  for (const auto& w : palabras) {
    suma += w.Conf;
    if (esBuena(w)) ++buenas;
  }
  Informe inf{std::string(kBuena), {}, suma / n, 100.0 * buenas / n, n};
  if (inf.PorcBuenas < 30 || inf.ConfMedia < 45) {
    inf.Nivel = kIlegible;
  } else if (inf.PorcBuenas < 55 || inf.ConfMedia < 65) {
    inf.Nivel = kDudosa;
  }
  if (inf.Nivel != kBuena) {
    inf.Motivos.push_back(
        fmt::format("solo el {} % de las palabras se leyeron con seguridad (confianza media {} %)",
                    texto::Fijo(inf.PorcBuenas, 0), texto::Fijo(inf.ConfMedia, 0)));
  }
  return inf;
}

}  // namespace lecturnia::calidad
