/*
 * Turns a document's reading into a state with one reason text. SituacionDe tries its rules in
 * order and returns at the first that applies; for an invoice it builds the record with FacturaDe
 * and asks the book's rules before falling back on the doubts of the reading. LecturaARevisar
 * judges the reading alone, without the review's marks.
 */
#include "sesion/situacion.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "motores/calidad.h"

namespace lecturnia::sesion {

namespace {

// The separator goes in only once there is text before it: {"a", "b"} with ", " gives "a, b".
std::string unidos(const std::vector<std::string>& v, const char* separador) {
  std::string r;
  for (const auto& s : v) r += (r.empty() ? "" : separador) + s;
  return r;
}

// Why a document the summary counts for review needs it, from its reading.
std::string motivoLectura(const pipeline::ResultadoDocumento& r,
                          const std::vector<extract::Campo>& campos) {
  // Only the requested fields count. Their names win over the quality's reasons, and the bare
  // level is the last resort.
  std::vector<std::string> dudosos;
  for (const auto& c : campos) {
    auto it = r.Campos.find(c.Nombre);
    if (it != r.Campos.end() && it->second.Dudoso) dudosos.push_back(c.Nombre);
  }
  if (!dudosos.empty()) return "dudoso: " + unidos(dudosos, ", ");
  if (!r.Calidad.Motivos.empty()) return unidos(r.Calidad.Motivos, "; ");
  return "lectura " + r.Calidad.Nivel;
}

}  // namespace

bool LecturaARevisar(const pipeline::ResultadoDocumento& r,
                     const std::vector<extract::Campo>& campos) {
  if (r.Calidad.Nivel == calidad::kIlegible || !r.PaginasFallidas.empty() ||
      !r.PaginasSinLectura.empty()) {
    return true;
  }
  return std::any_of(campos.begin(), campos.end(), [&](const extract::Campo& c) {
    auto it = r.Campos.find(c.Nombre);
    return it != r.Campos.end() && it->second.Dudoso;
  });
}

std::string FechaISO(salida::Dia d) {
  if (!d) return "";
  // Zero padding keeps the width fixed: 7 March 2024 gives "2024-03-07".
  std::chrono::year_month_day f{*d};
  return fmt::format("{:04}-{:02}-{:02}", int(f.year()), unsigned(f.month()), unsigned(f.day()));
}

salida::Factura FacturaDe(const pipeline::ResultadoDocumento& r) {
  const std::string& ruta = r.Documento.RutaOriginal;
  salida::Factura f = salida::Normalizar(std::filesystem::path(ruta).filename().string(), r.Campos,
                                         r.TextoCompleto);
  f.Ruta = ruta;
  return f;
}

Situacion SituacionDe(const pipeline::ResultadoDocumento& r,
                      const std::vector<extract::Campo>& campos, bool factura, bool revisar,
                      const Marcas& m) {
  if (!m.DuplicadaDe.empty()) {
    return {kDuplicada, "duplicada de " + std::filesystem::path(m.DuplicadaDe).filename().string()};
  }
  if (m.Revisado) return {kRevisada, ""};
  // Settled before the invoice rules, so the reason shown is the reading error and not the gaps it
  // leaves.
  if (r.Error) return {kARevisar, "no se pudo leer: " + r.Error->Texto()};
  // An invoice's reasons are the book's: what would make its entry wrong.
  if (factura) {
    auto motivos = salida::Motivos(FacturaDe(r));
    if (!motivos.empty()) return {kARevisar, unidos(motivos, "; ")};
  }
  // An invoice gets here too, when the book finds nothing wrong with it.
  if (revisar) return {kARevisar, motivoLectura(r, campos)};
  return {kCorrecta, ""};
}

}  // namespace lecturnia::sesion
