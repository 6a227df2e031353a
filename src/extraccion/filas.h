// The row model of field extraction: OCR words grouped into visual text rows
// (rotated text included), and the operations that join word texts and locate
// phrases in a row. Pure functions; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extraccion/diccionario.h"
#include "vocabulario/motor.h"

namespace lecturnia::extract {

// Rows with `y` at or above this hold rotated text (synthetic positions).
inline constexpr int kYGirada = 1'000'000;

// One text row of a page. A row's index in its list is its identity.
struct fila {
  std::vector<motor::Word> palabras;  // left to right
  std::string texto;                  // word texts joined by single blanks
  std::string norm;                   // `texto` normalised
  int y = 0;                          // running mean of the words' vertical centres, pixels
  int h = 0;                          // running mean of the words' heights, pixels

  // Mean `Conf` of the row's words; 0 without words.
  double confMedia() const;
};

// Mean `Conf` of `ws`; 0 for none.
double confMedia(std::span<const motor::Word> ws);

// Letter-spaced text ("T O T A L", "B -1 2 3 4 5 6 7 4") joined back into
// words: runs of three or more words of one or two characters on one line,
// mostly single characters, set closer than 0.6 of their height.
std::vector<motor::Word> juntarEspaciadas(std::span<const motor::Word> ws);

// The unrotated words of one page as rows, top to bottom.
std::vector<fila> agruparFilas(std::span<const motor::Word> ws);
// The rotated words of one page, one synthetic row per (Rot, Line) pair.
std::vector<fila> filasGiradas(std::span<const motor::Word> ws);

// Label words misread by OCR are read back in each row's `norm` ("T0TAL",
// "Fecba", "lVA" become "total", "fecha", "iva"): a digit or "l" where the
// dictionary's word has a letter, or one letter wrong in a long word.
// `texto` and the words stay as read.
void corregirRotulos(std::vector<fila>& filas, const Diccionario& d);

// The words' texts joined by single blanks, in the given order.
std::string juntarTexto(std::span<const motor::Word> ws);
inline std::string textoDe(std::span<const motor::Word> ws) { return juntarTexto(ws); }

// Like juntarTexto, but re-joins a date that OCR split into two close words
// ("1" "2/03/2024" -> "12/03/2024", "12/03/20" "24" -> "12/03/2024").
std::string unirFragmentos(std::span<const motor::Word> ws);

// A phrase normalised and split at blanks; empty for a blank phrase.
std::vector<std::string> tokensFrase(std::string_view frase);

// Index of the word holding the last token of the first match of `tokens`
// (normalised) among the words' normalised tokens; -1 when absent.
int finDeFrase(std::span<const motor::Word> ws, const std::vector<std::string>& tokens);

// The row's tokens, each with its word's index, read from `norm` (where
// corregirRotulos undid OCR misreadings of labels) when it holds as many.
std::vector<std::pair<std::string, size_t>> tokensLeidos(const fila& f);

// The smallest index of the first word of any of `frases` in the row, as
// `tokensLeidos` reads it; -1 when none is there.
int posFrase(const fila& f, const std::vector<std::string>& frases);

}  // namespace lecturnia::extract
