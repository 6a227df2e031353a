/*
 * Checks the phrases in two ways: through a real failure of the library, and through a table that
 * sets errno by hand for errors that are hard to provoke.
 */
#include "escritores/xlsx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/prueba.h"

namespace lecturnia::xlsx {
namespace {

// A workbook the library cannot create gives the system's reason in Spanish.
TEST(Xlsx, LibroQueNoSePuedeCrear) {
  prueba::Carpeta dir;
  // The parent folder is missing, so creating the file fails with ENOENT.
  const std::string ruta = std::string(dir.ruta()) + "/no-existe/libro.xlsx";
  lxw_workbook* wb = workbook_new(ruta.c_str());
  ASSERT_NE(wb, nullptr);
  ASSERT_NE(workbook_add_worksheet(wb, "Hoja"), nullptr);
  // The file is created on closing, not by workbook_new, so the error shows up only here.
  const lxw_error e = workbook_close(wb);
  ASSERT_EQ(e, LXW_ERROR_CREATING_XLSX_FILE);
  EXPECT_EQ(Motivo(e), "no se pudo crear el archivo: no existe");
}

TEST(Xlsx, MotivosSinTextoDeLaBiblioteca) {
  struct Caso {
    lxw_error e;
    int sistema;
    std::string motivo;
  } casos[] = {
      {LXW_ERROR_MEMORY_MALLOC_FAILED, 0, "no hay memoria suficiente"},
      {LXW_ERROR_CREATING_XLSX_FILE, EACCES, "no se pudo crear el archivo: sin permiso"},
      {LXW_ERROR_CREATING_TMPFILE, ENOSPC,
       "falló un archivo temporal: no queda espacio en el disco"},
      {LXW_ERROR_ZIP_CLOSE, 0, "no se pudo escribir el archivo"},
      {LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED, 0,
       "la biblioteca de Excel no pudo escribirlo (código "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.motivo);
    // Set just before the call, which reads it on entry.
    errno = c.sistema;
    // Compares only the beginning, so the last case can leave out the number after "código".
    EXPECT_TRUE(Motivo(c.e).starts_with(c.motivo)) << Motivo(c.e);
  }
}

}  // namespace
}  // namespace lecturnia::xlsx
