// The native dialogs the back end opens, behind one interface: the desktop
// provides real windows; tests and the browser-driven checks use the scripted
// provider, which answers from a JSON file and records every dialog shown.
// Providers are thread-safe: each call blocks only its caller.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace lecturnia::dialogos {

class Dialogos {
 public:
  virtual ~Dialogos() = default;
  // A folder, or empty text when the user cancels.
  virtual Resultado<std::string> ElegirCarpeta(const std::string& titulo) = 0;
  // A folder picker that lets the user create folders and opens in `inicio`
  // (empty: the provider's choice).
  virtual Resultado<std::string> ElegirCarpetaNueva(const std::string& titulo,
                                                    const std::string& inicio) = 0;
  // One file under one named filter (`patrones` as "*.pdf;*.png"); empty when cancelled.
  virtual Resultado<std::string> ElegirArchivo(const std::string& titulo, const std::string& filtro,
                                               const std::string& patrones) = 0;
  // A Yes/No question with No as the default; true only for Yes.
  virtual Resultado<bool> Preguntar(const std::string& titulo, const std::string& texto) = 0;
  virtual Estado Informar(const std::string& titulo, const std::string& texto) = 0;
};

// The variable naming the answers file: a JSON object with the queues
// "carpetas", "archivos" (texts) and "respuestas" (true for Yes). Each dialog
// takes the first entry of its queue and the file is rewritten without it; an
// empty or missing queue answers as a cancel (or No).
inline constexpr char kVariableRespuestas[] = "LECTURNIA_DIALOGOS";
// The variable naming the record: one JSON line per dialog shown, with "tipo",
// "titulo", "texto" and, where they apply, "inicio", "filtro" and "patrones".
inline constexpr char kVariableRegistro[] = "LECTURNIA_DIALOGOS_REGISTRO";

// The scripted provider over the two files (an empty `registro` records nothing).
std::shared_ptr<Dialogos> Guionizados(std::string respuestas, std::string registro);

// True when LECTURNIA_DIALOGOS is set: the scripted provider answers, whatever
// windows the mode could open.
bool Guionizado();

// The scripted provider when LECTURNIA_DIALOGOS is set; else a provider whose
// every dialog fails, for modes that have no windows.
std::shared_ptr<Dialogos> DelEntorno();

}  // namespace lecturnia::dialogos
