#include "shell/registros.h"

#include <iostream>

#include <fmt/format.h>

#include "registro/conexion.h"
#include "soporte/logx.h"

namespace lecturnia::registros {

namespace {

constexpr char kConContrasena[] =
    "la contraseña no va en la conexión del registro: ponla en ~/.pgpass (o en la variable "
    "PGPASSWORD), así no queda en los ajustes, en el historial ni en el registro de actividad";

constexpr char kAyuda[] =
    "Uso: lecturnia registro [CONEXION|local]\n"
    "Sin argumento, dice qué registro de facturas se usa. Con una conexión de PostgreSQL\n"
    "(postgresql://servidor/base o \"host=servidor dbname=base user=usuario\") comprueba que\n"
    "responde y la guarda en los ajustes: desde entonces la ventana y «lecturnia extraer»\n"
    "comparten ese registro. «local» vuelve al registro de este equipo.\n"
    "La contraseña no va en la conexión: ponla en ~/.pgpass o en PGPASSWORD.\n";

// A connection fit to use and to keep: read, and without a password.
Resultado<registro::Conexion> valida(const std::string& conexion) {
  auto c = registro::LeerConexion(conexion);
  if (!c) return c;
  if (c->ConContrasena) return Falla(kConContrasena);
  return c;
}

// Checks that the server answers before the choice is kept.
int guardar(const std::string& valor) {
  config::Config c = config::Cargar();
  c.Registro = valor == kLocal ? "" : valor;
  if (!c.Registro.empty()) {
    auto con = valida(c.Registro);
    if (!con) {
      std::cerr << "Error: " << con.error().Texto() << "\n";
      return 2;
    }
    auto r = registro::AbrirPostgreSQL(c.Registro);
    if (!r) {
      std::cerr << "Error: " << r.error().Texto() << "\n";
      return 1;
    }
    c.Registro = con->SinContrasena;
  }
  if (auto e = config::Guardar(c); !e) {
    std::cerr << "Error: " << e.error().Texto() << "\n";
    return 1;
  }
  logx::Info("registro de facturas elegido: {}", Texto(c.Registro));
  std::cout << Texto(c.Registro) << "\n";
  return 0;
}

}  // namespace

Resultado<std::string> Elegida(const std::string& opcion, const config::Config& c) {
  const std::string& conexion = opcion.empty() ? c.Registro : opcion;
  if (conexion.empty() || conexion == kLocal) return std::string();
  auto con = valida(conexion);
  if (!con) return Falla(con.error());
  return conexion;
}

std::string Texto(const std::string& conexion) {
  if (conexion.empty()) return "Registro: este equipo";
  auto c = registro::LeerConexion(conexion);
  return "Registro compartido: " + (c ? c->Descripcion : std::string("conexión no válida"));
}

std::shared_ptr<registro::Registro> Abrir(const std::string& conexion, std::string& aviso) {
  aviso.clear();
  auto r = registro::Abrir(conexion, &aviso);
  if (!r) aviso = r.error().Texto();
  if (!aviso.empty()) logx::Error("registro de facturas: {}", aviso);
  logx::Info("registro de facturas: {}", Texto(conexion));
  return r ? std::shared_ptr<registro::Registro>(std::move(*r)) : nullptr;
}

bool LeerOpcion(const std::vector<std::string>& args, size_t& i, std::string& valor,
                std::string& error) {
  if (args[i] != "--registro") return false;
  if (i + 1 >= args.size()) {
    error = "falta el valor de --registro";
  } else {
    valor = args[++i];
    if (valor.empty()) error = "--registro necesita una conexión o «local»";
  }
  return true;
}

int Orden(const std::vector<std::string>& args) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h" || args[1] == "--ayuda")) {
    std::cout << kAyuda;
    return 0;
  }
  if (args.size() > 2 || (args.size() == 2 && args[1].starts_with("--"))) {
    std::cerr << "Error: indica solo la conexión o «local»\n\n" << kAyuda;
    return 2;
  }
  if (args.size() == 2) return guardar(args[1]);
  std::cout << Texto(config::Cargar().Registro) << "\n";
  return 0;
}

}  // namespace lecturnia::registros
