// Regular-expression helper shared by the invoice readers: every match of a
// compiled pattern in a text, as Go's FindAllStringSubmatch gives them.
// Pure function; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace lecturnia::extract {

// Each match, left to right and not overlapping: the whole match, then each
// capturing group (empty when it did not take part). Views into `s`.
std::vector<std::vector<std::string_view>> coincidencias(const re2::RE2& re, std::string_view s);

}  // namespace lecturnia::extract
