// The command line beyond the window: `convertir`, `analizar`, `extraer` and
// `unir` (the parts of a split run), with a progress bar on a terminal,
// Ctrl-C cancelling cleanly and the exit codes 0 (all well), 1 (some documents failed), 2 (bad
// usage or input) and 130 (cancelled). Call from the main thread before other threads start.
#pragma once

#include <string>
#include <vector>

namespace lecturnia::cli {

// Whether `orden` names a command of this module.
bool EsOrden(const std::string& orden);
// Runs the command args[0] with its arguments; returns the exit code.
int Ejecutar(const std::vector<std::string>& args);

}  // namespace lecturnia::cli
