// Where the program's own files are and where it keeps the user's: run from
// its build tree (recursos/ and logs/ beside the program) or installed
// (PREFIX/bin/lecturnia with PREFIX/share/lecturnia; the user's files in the
// XDG folders, never beside the program). Reads the environment and the
// program's path on each call; thread-safe while nobody changes them.
#pragma once

#include <string>

namespace lecturnia::instalacion {

// The folder of the running program file; "." when it cannot be determined.
std::string CarpetaPrograma();

// Installed: the program sits in a "bin" folder without recursos/ beside it.
bool Instalada(const std::string& carpetaPrograma);
bool Instalada();

// The resources folder of the layout: recursos/ beside the program, or
// PREFIX/share/lecturnia once installed.
std::string Recursos(const std::string& carpetaPrograma);

// $XDG_STATE_HOME/lecturnia (else ~/.local/state/lecturnia) and
// $XDG_DATA_HOME/lecturnia (else ~/.local/share/lecturnia); a variable counts
// only when it holds an absolute path. Empty without it and without HOME.
std::string CarpetaEstado();
std::string CarpetaDatos();

}  // namespace lecturnia::instalacion
