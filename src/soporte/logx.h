// The program's one log file: every line is redacted (no e-mail addresses, tax
// identifiers, paths or file names), the file is size-capped and rotated, and
// old rotated files are purged. Thread-safe; writing never reports a failure.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lecturnia::logx {

enum class Nivel { Info, Error };

// Appends one redacted line; a line that cannot be written is lost.
void Escribir(Nivel nivel, std::string_view mensaje);

// {fmt} forms of Escribir; quote texts with texto::Q where a message wants "%q".
template <typename... A>
void Info(fmt::format_string<A...> formato, A&&... args) {
  Escribir(Nivel::Info, fmt::format(formato, std::forward<A>(args)...));
}
template <typename... A>
void Error(fmt::format_string<A...> formato, A&&... args) {
  Escribir(Nivel::Error, fmt::format(formato, std::forward<A>(args)...));
}

// A file or folder name (a path, absolute or relative, or a bare name) as the
// log shows it: its stand-in, quoted ("\"archivo #A3F2.pdf\""). Messages name
// documents and folders through it, never by their own names.
std::string Nombre(std::string_view ruta);

// The log file's path, resolved on first use and fixed for the process.
std::string Ruta();
// The last `n` lines of the current file, redacted again; empty when unreadable.
std::vector<std::string> Ultimas(size_t n);
// Deletes the rotated files and empties the current one; how many of those
// four operations succeeded.
int Borrar();

// The redaction applied to every line.
std::string limpiar(std::string_view texto);

// One log with its lock, resolved lazily over a list of candidate folders (the
// first one that can hold the file wins, else the temporary folder). The free
// functions above use the process-wide one; tests build their own.
class Registro {
 public:
  explicit Registro(std::vector<std::string> candidatos) : candidatos_(std::move(candidatos)) {}

  std::string Ruta();
  void Escribir(Nivel nivel, std::string_view mensaje);
  std::vector<std::string> Ultimas(size_t n);
  int Borrar();

 private:
  const std::string& resolver();  // requires mu_

  const std::vector<std::string> candidatos_;
  std::mutex mu_;     // guards ruta_, resolution, writes and deletion
  std::string ruta_;  // empty until resolved
};

}  // namespace lecturnia::logx
