#include "sesion/correcciones.h"

#include <array>

namespace lecturnia::correcciones {

namespace {

void superponer(perfil::Valores& v, const PorCampo& corregidos) {
  for (const auto& [campo, valor] : corregidos) {
    if (campo != kVeredicto) v[campo] = extract::Resultado{valor, 100, false};
  }
}

bool tocaImportes(const PorCampo& corregidos) {
  constexpr std::array<const char*, 4> kImportes{"Base imponible", "IVA", "Total", "Desglose IVA"};
  for (const char* c : kImportes) {
    if (corregidos.contains(c)) return true;
  }
  return false;
}

// Amounts that now add up are confirmed by the arithmetic, unless they were
// read too faintly to trust.
void confirmarSiCuadra(perfil::Valores& v) {
  constexpr double kConfianzaMinima = 60;
  if (v[kVeredicto].Valor != "Cuadra") return;
  for (const char* c : {"Base imponible", "IVA", "Total", "Desglose IVA"}) {
    auto it = v.find(c);
    if (it != v.end() && it->second.Confianza >= kConfianzaMinima) it->second.Dudoso = false;
  }
}

}  // namespace

perfil::Valores Aplicar(const perfil::Valores& leidos, const PorCampo& corregidos, bool factura) {
  perfil::Valores v = leidos;
  superponer(v, corregidos);
  if (factura && tocaImportes(corregidos)) {
    perfil::Recomprobar(v);
    superponer(v, corregidos);  // a value the user set is never doubtful
    confirmarSiCuadra(v);
  }
  return v;
}

int Contar(const DelLote& c) {
  int n = 0;
  for (const auto& [ruta, campos] : c) n += static_cast<int>(campos.size());
  return n;
}

}  // namespace lecturnia::correcciones
