// Test helper: a throwaway PostgreSQL server in a temporary folder, started
// by the test itself (initdb and pg_ctl; as "nobody" when the test runs as
// root, which the server refuses), listening on a socket in that folder and
// on a free local port. Each test gets an empty database of its own.
// Test-only; not thread-safe.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/prueba.h"

namespace lecturnia::prueba {

class ServidorPG {
 public:
  static constexpr char kBin[] = "/usr/lib/postgresql/15/bin";

  ServidorPG() {
    if (!std::filesystem::exists(std::string(kBin) + "/initdb")) {
      motivo_ = fmt::format(
          "no está el servidor PostgreSQL ({}/initdb): instálalo con "
          "scripts/instalar-dependencias.sh",
          kBin);
      falta_ = true;
      return;
    }
    puerto_ = puertoLibre();
    std::filesystem::permissions(dir_.ruta(), std::filesystem::perms(0755));
    std::filesystem::create_directories(dir_ / "datos");
    std::filesystem::create_directories(dir_ / "s");
    if (::geteuid() == 0) {
      // The server refuses to run as root: its folders belong to "nobody".
      como_ = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
      ejecutar(fmt::format("chown nobody:nogroup '{}' '{}'", dir_ / "datos", dir_ / "s"));
    }
    if (!ejecutar(fmt::format("{}{}/initdb -D '{}' -A trust -U lecturnia -E UTF8 --locale=C "
                              "--no-sync >'{}' 2>&1",
                              como_, kBin, dir_ / "datos", dir_ / "initdb.log"))) {
      motivo_ = "initdb falló: " + Leer(dir_ / "initdb.log");
      return;
    }
    if (!Arrancar()) motivo_ = "el servidor no arrancó: " + Leer(dir_ / "datos/servidor.log");
  }
  ~ServidorPG() {
    if (motivo_.empty()) Parar();
  }
  ServidorPG(const ServidorPG&) = delete;
  ServidorPG& operator=(const ServidorPG&) = delete;

  // Why there is no server; empty when it runs.
  const std::string& Motivo() const { return motivo_; }
  // The server's programs are not installed (the only reason to skip).
  bool Falta() const { return falta_; }

  bool Arrancar() {
    return ejecutar(fmt::format(
        "{}{}/pg_ctl -D '{}' -l '{}' -w -t 60 -o \"-k '{}' -p {} -c listen_addresses=127.0.0.1 "
        "-c fsync=off\" start >/dev/null 2>&1",
        como_, kBin, dir_ / "datos", dir_ / "datos/servidor.log", dir_ / "s", puerto_));
  }
  // Fast: open connections are cut, as when a server goes away; what was
  // committed stays (only fsync is off, and the machine does not crash).
  bool Parar() {
    return ejecutar(fmt::format("{}{}/pg_ctl -D '{}' -m immediate -w stop >/dev/null 2>&1", como_,
                                kBin, dir_ / "datos"));
  }

  // The connection string of a new empty database.
  std::string NuevaBase() {
    const std::string nombre = fmt::format("prueba{}", ++bases_);
    PGconn* c = PQconnectdb(Conexion("postgres").c_str());
    PQclear(PQexec(c, ("CREATE DATABASE " + nombre).c_str()));
    PQfinish(c);
    return Conexion(nombre);
  }
  std::string Conexion(const std::string& base) const {
    return fmt::format("host={} port={} user=lecturnia dbname={}", dir_ / "s", puerto_, base);
  }
  // One value of a query, for checks; empty on failure.
  std::string Valor(const std::string& conexion, const std::string& sql) const {
    PGconn* c = PQconnectdb(conexion.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    std::string v =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(c);
    return v;
  }
  int Puerto() const { return puerto_; }

 private:
  static bool ejecutar(const std::string& orden) { return std::system(orden.c_str()) == 0; }
  static int puertoLibre() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
  }

  Carpeta dir_;
  std::string como_;
  std::string motivo_;
  bool falta_ = false;
  int puerto_ = 0;
  int bases_ = 0;
};

}  // namespace lecturnia::prueba
