// The invisible text layer of a searchable PDF page: words become Helvetica
// text in rendering mode 3, each stretched over its box, so viewers can search,
// select and copy what was read. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "vocabulario/motor.h"

namespace lecturnia::capatexto {

// The content-stream lines of `palabras` (boxes in pixels, y down): sx and sy
// are points per pixel, `alto` the height of the frame in points (y up).
// Uses the font resource /F1, which must be Helvetica in WinAnsiEncoding.
void escribirTexto(std::string& flujo, const std::vector<motor::Word>& palabras, double sx,
                   double sy, double alto);

// Cosine and sine of a turn in degrees, exact for quarter turns.
std::pair<double, double> CosSen(double grados);

// A page of w × h units shown turned `grados` clockwise on an expanded canvas
// of ancho × alto pixels (the review image): canvas pixels per unit, or
// nullopt when the canvas has other proportions (it is not that page).
std::optional<double> PixelesPorUnidad(double w, double h, int ancho, int alto, double grados);

// UTF-8 to WinAnsi bytes; characters it cannot show are dropped.
std::string winAnsi(std::string_view texto);
// Bytes as the inside of a PDF literal string.
std::string escaparPDF(std::string_view bytes);

// The font dictionary /F1 stands for.
inline constexpr std::string_view kFuente =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

}  // namespace lecturnia::capatexto
