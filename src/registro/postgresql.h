// Inside the register: the PostgreSQL store before its first connection, for
// the shared store that queues what the server cannot take.
#pragma once

#include <memory>
#include <string>

#include "registro/registro.h"

namespace lecturnia::registro {

// Each use connects (and migrates the schema) when it must. `conexion` has
// been read by LeerConexion.
class Conectable : public Registro {
 public:
  virtual Estado Conectar() = 0;
};
std::unique_ptr<Conectable> NuevoPostgreSQL(const std::string& conexion,
                                            const std::string& descripcion);

}  // namespace lecturnia::registro
