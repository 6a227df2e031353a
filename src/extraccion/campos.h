// Keyword fields: finds a field's keywords among the OCR words of a document
// and takes the nearest value of the field's type beside or under them; a
// typed field holds a value of its type or nothing. Pure; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extraccion/diccionario.h"
#include "vocabulario/motor.h"

namespace lecturnia::extract {

// The type codes a field may have, in the order offered to the user.
const std::vector<std::string>& TiposCampo();
// Why a field cannot be read (a Spanish sentence that lists the valid types);
// nothing when it can. An empty type is "texto".
std::optional<std::string> ErrorDeCampo(const Campo& c);
// ", "-joined valid types, for usage messages.
std::string ListaTipos();

// The keyword forms of `PalabraClave`: split at commas, trimmed, no empties.
std::vector<std::string> sinonimos(const Campo& c);

// The value `texto` holds as a whole when it is one of type `tipo`, as it is
// printed (an amount without its currency sign, any value without the punctuation
// that sets it off); nothing when it is not. "texto" and unknown codes take any text.
std::optional<std::string> ValorDelTipo(std::string_view tipo, std::string_view texto,
                                        const Diccionario& d);

// The value of each field in a document (one word list per page), in the
// order of `campos`. A value is never another field's keyword nor one of the
// dictionary's labels; `d` also gives month names and the invoice arithmetic
// that picks among several totals.
std::vector<Resultado> ExtraerCampos(std::span<const std::vector<motor::Word>> paginas,
                                     std::span<const Campo> campos, const Diccionario& d);

}  // namespace lecturnia::extract
