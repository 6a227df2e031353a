// Read quality of one page: grades its words' confidences as "buena", "dudosa"
// or "ilegible", with the reasons in Spanish. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vocabulario/motor.h"

namespace lecturnia::calidad {

// The grade as the program shows and stores it: "buena", "dudosa" or "ilegible";
// empty where no grade was made (a failed document).
using Nivel = std::string;
inline constexpr std::string_view kBuena = "buena";
inline constexpr std::string_view kDudosa = "dudosa";
inline constexpr std::string_view kIlegible = "ilegible";

// Badness of a grade, for keeping the worst one: 0 "buena", 1 "dudosa",
// 2 "ilegible", -1 for anything else (no grade).
int Gravedad(std::string_view nivel);

struct Informe {
  calidad::Nivel Nivel;
  std::vector<std::string> Motivos;  // for "buena" at most the note of blank pages
  double ConfMedia = 0;              // 0..100
  double PorcBuenas = 0;             // 0..100
  int Palabras = 0;

  bool operator==(const Informe&) const = default;
};

// `nativo`: the words come from a PDF's own text layer.
Informe Evaluar(const std::vector<motor::Word>& palabras, bool nativo);

}  // namespace lecturnia::calidad
