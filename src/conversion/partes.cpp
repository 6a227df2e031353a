/*
 * Saves the counts and message lists of one conversion part as a JSON file, and later adds such
 * files up into a single Informe. GuardarParte and UnirPartes meet in two places: the file name
 * built from the prefix and suffix, and the JSON keys that aJSON writes and sumar reads.
 * UnirPartes first collects files by name, then checks that the set is complete, and only then
 * opens them.
 */
#include "conversion/partes.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ficheros.h"
#include "base/texto.h"

namespace lecturnia::convertir {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr char kPrefijo[] = "informe-conversion-";
constexpr char kSufijo[] = ".json";

Json aJSON(const Informe& i, const parte::Parte& p) {
  return Json{{"parte", p.K},           {"partes", p.N},
              {"total", i.Total},       {"convertidos", i.Convertidos},
              {"omitidos", i.Omitidos}, {"errores", i.Errores},
              {"revisar", i.Revisar}};
}

// Adds one part's counts and lines to `todo`.
Estado sumar(const fs::path& ruta, Informe& todo) {
  std::ifstream f(ruta, std::ios::binary);
  // With exceptions off, empty or malformed input gives a discarded value, which the test below
  // sends down the same error path as a missing key.
  Json j = Json::parse(f, nullptr, false);
  try {
    if (j.is_discarded() || !j.is_object()) throw std::runtime_error("");
    todo.Total += j.at("total").get<int>();
    todo.Convertidos += j.at("convertidos").get<int>();
    todo.Omitidos += j.at("omitidos").get<int>();
    for (const auto& e : j.at("errores")) todo.Errores.push_back(e.get<std::string>());
    for (const auto& r : j.at("revisar")) todo.Revisar.push_back(r.get<std::string>());
  } catch (const std::exception&) {
    return Falla(fmt::format("el informe de la parte {} está dañado: vuelve a ejecutar esa parte",
                             texto::Q(ruta.filename().string())));
  }
  return {};
}

}  // namespace

std::string NombreParte(const parte::Parte& p) { return kPrefijo + parte::Nombre(p) + kSufijo; }

Resultado<std::string> GuardarParte(const Informe& informe, const parte::Parte& p) {
  const std::string ruta = (fs::path(informe.Salida) / NombreParte(p)).string();
  // The replace handler swaps invalid UTF-8 in the messages for U+FFFD, where the default one
  // would throw.
  auto texto = aJSON(informe, p).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto e = ficheros::EscribirAtomico(ruta, texto); !e) {
    return Falla(fmt::format("{}: no se pudo escribir: ", NombreParte(p)), e.error());
  }
  return ruta;
}

void OlvidarParte(const std::string& salida, const parte::Parte& p) {
  std::error_code ec;
  fs::remove(fs::path(salida) / NombreParte(p), ec);
}

Resultado<std::optional<Informe>> UnirPartes(const std::vector<std::string>& carpetas) {
  std::map<std::pair<int, int>, fs::path> halladas;  // (N, K) -> report
  std::vector<parte::Parte> partes;
  for (const auto& c : carpetas) {
    std::error_code ec;
    // A folder that cannot be opened gives an end iterator, so it adds nothing.
    for (const auto& e : fs::directory_iterator(c, ec)) {
      auto p = parte::DeNombre(e.path().filename().string(), kPrefijo, kSufijo);
      if (!p) continue;
      partes.push_back(*p);
      // The key sorts the join by part number whatever the folder order, and a repeated part is
      // counted once, from the last path found.
      halladas[{p->N, p->K}] = e.path();
    }
  }
  if (partes.empty()) return std::nullopt;
  if (auto c = parte::Completas(partes, "la conversión"); !c) return std::unexpected(c.error());
  Informe todo;
  todo.Salida = carpetas.front();
  for (const auto& [clave, ruta] : halladas) {
    if (auto s = sumar(ruta, todo); !s) return std::unexpected(s.error());
  }
  CerrarInforme(todo);
  return todo;
}

}  // namespace lecturnia::convertir
