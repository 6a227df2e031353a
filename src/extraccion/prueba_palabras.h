// Test helper: lays lines of text out as the words OCR would give for them, so
// extraction tests can be written as text at positions instead of images.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/texto.h"
#include "extraccion/diccionario.h"
#include "extraccion/filas.h"
#include "vocabulario/motor.h"

namespace lecturnia::prueba {

struct Renglon {
  std::string texto;  // words separated by blanks; runs of blanks widen the gap
  int x = 100;        // left edge of the first character, pixels
  int y = 100;        // top edge, pixels
  double conf = 95;
};

// The words of one line: each character is `ancho` pixels wide, words are
// `alto` pixels high; Block 1, Par 1, Line `linea`, Num from 1.
inline std::vector<motor::Word> Palabras(const Renglon& r, int linea, int ancho = 12,
                                         int alto = 24) {
  std::vector<motor::Word> ws;
  std::u32string cs = texto::Decodificar(r.texto);
  size_t i = 0;
  while (i < cs.size()) {
    if (cs[i] == U' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < cs.size() && cs[j] != U' ') ++j;
    motor::Word w;
    w.Text = texto::Codificar(cs.substr(i, j - i));
    w.Left = r.x + static_cast<int>(i) * ancho;
    w.Top = r.y;
    w.Width = static_cast<int>(j - i) * ancho;
    w.Height = alto;
    w.Conf = r.conf;
    w.Block = 1;
    w.Par = 1;
    w.Line = linea;
    w.Num = static_cast<int>(ws.size()) + 1;
    ws.push_back(w);
    i = j;
  }
  return ws;
}

// A page: every line numbered in order.
inline std::vector<motor::Word> Pagina(const std::vector<Renglon>& renglones) {
  std::vector<motor::Word> ws;
  int linea = 0;
  for (const auto& r : renglones) {
    auto p = Palabras(r, ++linea);
    ws.insert(ws.end(), p.begin(), p.end());
  }
  return ws;
}

// The rows of a page laid out from `renglones`.
inline std::vector<extract::fila> Filas(const std::vector<Renglon>& renglones) {
  return extract::agruparFilas(Pagina(renglones));
}

// The Spanish dictionary, loaded once.
inline const extract::Diccionario& Espanol() {
  static const extract::Diccionario d = extract::DiccionarioPara("spa");
  return d;
}

}  // namespace lecturnia::prueba
