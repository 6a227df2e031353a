#include "registro/conexion.h"

#include <libpq-fe.h>

#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace lecturnia::registro {

namespace {

// A value as libpq reads it back: quoted, with its quotes and backslashes escaped.
std::string citado(std::string_view v) {
  std::string r = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') r += '\\';
    r += c;
  }
  return r + "'";
}

}  // namespace

Resultado<Conexion> LeerConexion(const std::string& cadena) {
  char* motivo = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opciones(
      PQconninfoParse(cadena.c_str(), &motivo), &PQconninfoFree);
  PQfreemem(motivo);  // English, and it may quote the password
  if (!opciones) {
    return Falla(
        "la conexión del registro compartido no es válida: escribe "
        "postgresql://servidor/base o host=servidor dbname=base");
  }
  Conexion c;
  std::string servidor, base, usuario;
  for (const PQconninfoOption* o = opciones.get(); o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    std::string_view clave = o->keyword;
    if (clave == "password") {
      c.ConContrasena = true;
      continue;
    }
    if (!c.SinContrasena.empty()) c.SinContrasena += ' ';
    c.SinContrasena += fmt::format("{}={}", clave, citado(o->val));
    if (clave == "host" || clave == "hostaddr") servidor = o->val;
    if (clave == "dbname") base = o->val;
    if (clave == "user") usuario = o->val;
  }
  // libpq's own defaults: a local socket, a base named after the user.
  if (servidor.empty() || servidor.starts_with('/')) servidor = "este equipo";
  if (base.empty()) base = usuario.empty() ? "la del usuario" : usuario;
  c.Descripcion = fmt::format("servidor {}, base {}", servidor, base);
  return c;
}

}  // namespace lecturnia::registro
