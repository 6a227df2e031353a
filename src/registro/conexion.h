// PostgreSQL connection strings as the user gives them (a libpq URI or
// key=value pairs): read, described for the user, and kept, shown and logged
// without their password. Thread-safe.
#pragma once

#include <string>

#include "base/error.h"

namespace lecturnia::registro {

struct Conexion {
  std::string SinContrasena;   // key=value pairs, never the password
  std::string Descripcion;     // "servidor X, base Y"
  bool ConContrasena = false;  // the string given carried a password
};

// Fails with a Spanish message (that never repeats the string) when it is
// not a connection string.
Resultado<Conexion> LeerConexion(const std::string& cadena);

}  // namespace lecturnia::registro
