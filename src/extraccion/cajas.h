// Where a value lies among the words of a page: the run of upright words of
// one line whose letters and digits make the value, and their boxes. Pure;
// thread-safe.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "vocabulario/caja.h"
#include "vocabulario/motor.h"

namespace lecturnia::cajas {

// The words of `palabras` that spell `valor` (case, accents, blanks and
// punctuation aside), in order; none when the value is not there.
// `ultima` takes the lowest occurrence (totals sit at the bottom), else the first.
std::vector<motor::Word> Buscar(std::string_view valor, std::span<const motor::Word> palabras,
                                bool ultima);

// The boxes of the upright words among `ws`: rows of rotated text carry
// synthetic positions that lie nowhere on the page image.
std::vector<caja::Caja> De(std::span<const motor::Word> ws);

// The boxes of the first run of words among `ws` that spells `valor`; none
// when no run does.
std::vector<caja::Caja> DeValor(std::string_view valor, std::span<const motor::Word> ws);

}  // namespace lecturnia::cajas
