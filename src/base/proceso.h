// Child processes: an argument vector (never a shell), the program's own
// environment plus added entries, captured output, bound to a Contexto: when the
// context ends the child's whole process group is killed and the call returns.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"

namespace lecturnia::proceso {

enum class Salidas { kSeparadas, kJuntas };  // kJuntas: standard error into `salida`

struct Orden {
  std::string programa;                 // a path, or a name looked up in PATH
  std::vector<std::string> argumentos;  // without the program itself
  // "NOMBRE=valor" entries that replace inherited ones of the same name.
  std::vector<std::string> entorno;
  Salidas salidas = Salidas::kSeparadas;
  std::string carpeta;  // working folder; empty keeps ours
};

struct Ejecucion {
  std::string salida;   // standard output
  std::string errores;  // standard error (empty with kJuntas)
  int codigo = -1;      // exit code; -1 when it did not exit normally
  // Set when the program could not start (the system's reason), exited with a
  // non-zero code or a signal, or was killed because the context ended (then it
  // wraps the context's reason, so EsCancelacion sees it).
  std::optional<Error> error;
};

Ejecucion Ejecutar(const Contexto& ctx, const Orden& orden);

}  // namespace lecturnia::proceso
