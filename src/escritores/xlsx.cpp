/*
 * Turns a workbook error into a Spanish phrase, adding the system's reason for file failures. The
 * library's own text goes to the log, and codes without a phrase keep only their number.
 */
#include "escritores/xlsx.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/mensajes.h"
#include "soporte/logx.h"

namespace lecturnia::xlsx {

std::string Motivo(lxw_error e) {
  // Saved first, since logging may itself change errno.
  const int sistema = errno;
  logx::Error("libxlsxwriter: {} (errno {})", lxw_strerror(e), sistema);
  switch (e) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
      return "no hay memoria suficiente";
    case LXW_ERROR_CREATING_XLSX_FILE:
      return "no se pudo crear el archivo: " + mensajes::Motivo(sistema);
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
      return "falló un archivo temporal: " + mensajes::Motivo(sistema);
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      // With errno 0 there is no system reason to add, so the phrase stands alone.
      return sistema != 0 ? "no se pudo escribir el archivo: " + mensajes::Motivo(sistema)
                          : "no se pudo escribir el archivo";
    default:
      return fmt::format("la biblioteca de Excel no pudo escribirlo (código {})",
                         static_cast<int>(e));
  }
}

}  // namespace lecturnia::xlsx
