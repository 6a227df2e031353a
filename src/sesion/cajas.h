// Where a field's value lies on the page image: the run of upright words of
// one line whose letters and digits make the value. Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "vocabulario/motor.h"

namespace lecturnia::cajas {

// The words of `palabras` that spell `valor` (case, accents, blanks and
// punctuation aside), in order; none when the value is not on the page.
// `ultima` takes the lowest occurrence (totals sit at the bottom), else the first.
std::vector<motor::Word> Buscar(const std::string& valor, const std::vector<motor::Word>& palabras,
                                bool ultima);

}  // namespace lecturnia::cajas
