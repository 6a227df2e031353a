// The user's settings file ("Lecturnia/config.json" in the configuration
// folder): its records, the OCR language table, loading with defaults, saving
// that never leaves a half-written file, and deletion. Not synchronised: the
// caller serialises loads and saves.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lecturnia::config {

struct DatosAEAT {
  int Ejercicio = 0;  // 0 when never set
  std::string NIF;
  std::string Nombre;
  std::string TipoLibro;  // "R", "V" or "G"; empty when never set
};

struct CampoPlantilla {
  std::string Nombre;
  std::string PalabraClave;
  std::string Tipo;
};

struct Plantilla {
  std::string Nombre;
  std::vector<CampoPlantilla> Campos;
};

struct Config {
  std::string Idioma = "spa";
  DatosAEAT AEAT;
  std::vector<Plantilla> Plantillas;
  // The shared register's PostgreSQL connection, without a password; empty
  // for this computer's own register.
  std::string Registro;
};

struct IdiomaOCR {
  std::string_view Codigo;  // language data names joined with "+"
  std::string_view Nombre;
};

inline constexpr std::array<IdiomaOCR, 10> IdiomasOCR{{
    {"spa", "Castellano"},
    {"spa+eng", "Castellano + Inglés"},
    {"cat", "Català"},
    {"cat+spa", "Català + Castellano"},
    {"eus", "Euskara"},
    {"eus+spa", "Euskara + Castellano"},
    {"glg", "Galego"},
    {"glg+spa", "Galego + Castellano"},
    {"eng", "English"},
    {"spa+cat+eus+glg+eng", "Todos (España + Inglés) — más lento"},
}};

// The settings on disk, or the defaults where the file is missing or unusable
// (a damaged file is first copied aside). Never fails.
Config Cargar();
// Writes the settings through "config.json.tmp" and a rename.
Estado Guardar(const Config& c);
// Deletes the settings file, its temporary file and the damaged copies; how
// many files went.
int BorrarTodo();

// JSON forms with the file's keys and order (ADL hooks for nlohmann::json and
// nlohmann::ordered_json), also what the page receives.
template <typename J>
void to_json(J& j, const DatosAEAT& d) {
  j = J{
      {"ejercicio", d.Ejercicio}, {"nif", d.NIF}, {"nombre", d.Nombre}, {"tipoLibro", d.TipoLibro}};
}
template <typename J>
void to_json(J& j, const CampoPlantilla& c) {
  j = J{{"nombre", c.Nombre}, {"palabraClave", c.PalabraClave}, {"tipo", c.Tipo}};
}
template <typename J>
void to_json(J& j, const Plantilla& p) {
  j = J{{"nombre", p.Nombre}, {"campos", J(p.Campos)}};
}
template <typename J>
void to_json(J& j, const Config& c) {
  j = J{{"idioma", c.Idioma}, {"aeat", J(c.AEAT)}};
  if (!c.Plantillas.empty()) j["plantillas"] = J(c.Plantillas);
  if (!c.Registro.empty()) j["registro"] = c.Registro;
}

}  // namespace lecturnia::config
