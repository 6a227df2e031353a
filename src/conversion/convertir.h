// The conversion run: a folder or file of PDFs and images becomes searchable
// PDFs, text files and Word documents in an output folder that mirrors the
// input, resumable (existing outputs are skipped), with a report of problems.
// Each call is independent; the progress callback is never called concurrently.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/contexto.h"
#include "base/error.h"
#include "vocabulario/motor.h"
#include "pipeline/parte.h"
#include "pipeline/pipeline.h"

namespace lecturnia::convertir {

struct Opciones {
  std::string Entrada;
  std::string Salida;
  bool Recursivo = false;
  std::string Idioma;  // empty: the engine's default (the caller fills the settings' one)
  std::vector<std::string> Formatos;  // "pdf", "txt", "word"
  bool Unido = false;
  std::string Compresion;  // "alta", "media" or "baja"
  bool ForzarOCR = false;
  bool Enderezar = false;
  bool Sobrescribir = false;
  // Only this part's share of the documents; its report is a part report
  // (PartesInforme joins them) and joined outputs are refused.
  std::optional<parte::Parte> Parte;
};

struct Progreso {
  int Hecho = 0;
  int Total = 0;
  int Omitidos = 0;
  int Errores = 0;
  std::string Archivo;
  int Paginas = 0;  // pages of that document (0 when it was skipped or failed early)
};

struct Informe {
  int Total = 0;
  int Convertidos = 0;
  int Omitidos = 0;
  std::vector<std::string> Errores;
  std::vector<std::string> Revisar;
  bool Cancelado = false;
  std::string Salida;
  std::string Informe;  // path of the report file written; empty when none
};

struct Resumen {
  int Archivos = 0;
  int Imagenes = 0;
  int PDFDigitales = 0;
  int PDFEscaneados = 0;
  int PDFMixtos = 0;
  int PDFSinAnalizar = 0;
  int Paginas = 0;
  bool Muestra = false;
};

using FuncionProgreso = std::function<void(const Progreso&)>;

// Runs the conversion. Returns an error only for validation failures, before
// any document is read; `informe` is filled as far as the run got.
Estado Ejecutar(const Contexto& ctx, std::shared_ptr<pipeline::Control> control,
                const motor::Motores& motores, const Opciones& opciones,
                const std::string& temporal, const FuncionProgreso& progreso, Informe& informe);

// The joined outputs ("resultado.pdf", …) already in the output folder that a
// joined run would replace: it refuses to unless `Sobrescribir` is set.
std::vector<std::string> UnidosQueExisten(const Opciones& opciones);

// Writes the run's report "informe-conversion.csv" into `informe.Salida`
// when there is something to report or an old report to replace, and sets
// `informe.Informe`; a report that cannot be written is one more error.
void CerrarInforme(Informe& informe);

// A quick classification of the input for the page, before converting.
Resultado<Resumen> Analizar(const Contexto& ctx, const std::string& entrada, bool recursivo,
                            const motor::Motores& motores);

void from_json(const nlohmann::json& j, Opciones& o);
void to_json(nlohmann::ordered_json& j, const Progreso& p);
void to_json(nlohmann::ordered_json& j, const Informe& i);
void to_json(nlohmann::ordered_json& j, const Resumen& r);

}  // namespace lecturnia::convertir
