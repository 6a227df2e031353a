// Company legal forms ("S.L.", "S.Coop.", "Sociedad Limitada"...) in a line of
// text, also when a narrow ticket cuts the last one short. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lecturnia::extract {

// The text up to the end of its first legal form. Without one, a form cut
// short at the very end of the text ("S.COO", "SOCIEDAD LIMITA") counts: it is
// completed when only one form begins so, and kept as printed otherwise.
// Nothing when the text names no legal form.
std::optional<std::string> hastaFormaJuridica(std::string_view s);

}  // namespace lecturnia::extract
