// The reason a workbook could not be written, in the program's own Spanish:
// the Excel library's English goes to the log only. Stateless; thread-safe.
#pragma once

#include <xlsxwriter.h>

#include <string>

namespace lecturnia::xlsx {

// Why `e` happened, as a short Spanish phrase. Call it right after the failing
// call: a failure to create a file reads the system's reason from errno.
std::string Motivo(lxw_error e);

}  // namespace lecturnia::xlsx
