// The user's corrections of a batch's fields: what the user set wins over what
// was read, and an invoice's check follows its corrected amounts. Pure
// functions on plain values; thread-safe.
#pragma once

#include <map>
#include <string>

#include "extraccion/perfil.h"

namespace lecturnia::correcciones {

// Field name -> the value the user set (empty: the user cleared the field).
using PorCampo = std::map<std::string, std::string>;
// Document path -> its corrections.
using DelLote = std::map<std::string, PorCampo>;

// The verdict is computed, never the user's.
inline constexpr char kVeredicto[] = "Comprobación";

// The fields as the user sees them: the values read, overlaid by the
// corrections (confidence 100, not doubtful). On an invoice, a corrected
// amount makes the check, breakdown and verdict be worked out again.
perfil::Valores Aplicar(const perfil::Valores& leidos, const PorCampo& corregidos, bool factura);

// How many fields the user corrected in the whole batch.
int Contar(const DelLote& c);

}  // namespace lecturnia::correcciones
