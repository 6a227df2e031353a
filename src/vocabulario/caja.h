// A rectangle on a page image: a frame drawn on the page, or the words a
// field was read from. Plain value; thread-safe.
#pragma once

#include "vocabulario/motor.h"

namespace lecturnia::caja {

// In pixels of the page image, y down.
struct Caja {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;

  bool operator==(const Caja&) const = default;
};

inline Caja De(const motor::Word& w) { return {w.Left, w.Top, w.Width, w.Height}; }

// For nlohmann::json and ordered_json: "left", "top", "width", "height", as
// the page draws them. Missing keys read 0.
template <typename J>
void to_json(J& j, const Caja& c) {
  j = J{{"left", c.Left}, {"top", c.Top}, {"width", c.Width}, {"height", c.Height}};
}
template <typename J>
void from_json(const J& j, Caja& c) {
  c = Caja{j.value("left", 0), j.value("top", 0), j.value("width", 0), j.value("height", 0)};
}

}  // namespace lecturnia::caja
