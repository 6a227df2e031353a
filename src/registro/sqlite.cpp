// The register in one SQLite file (write-ahead log, private to the user).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/archivos.h"
#include "registro/columnas.h"
#include "registro/registro.h"

namespace lecturnia::registro {

namespace {

constexpr char kDanado[] =
    "el registro de facturas está dañado y no se puede usar: los lotes siguen, pero sin buscar "
    "duplicados de lotes anteriores; «Borrar datos locales» lo vacía";
constexpr char kBloqueado[] =
    "el registro de facturas está en uso por otro programa: los lotes siguen, pero sin buscar "
    "duplicados de lotes anteriores; inténtalo de nuevo en un momento";
constexpr int kEsperaMs = 2000;  // how long a locked register is waited for

constexpr char kEsquema[] = R"(
CREATE TABLE IF NOT EXISTS facturas(
  lote TEXT NOT NULL, ruta TEXT NOT NULL, hash TEXT NOT NULL, nif TEXT NOT NULL,
  emisor TEXT NOT NULL, numero TEXT NOT NULL, numero_cmp TEXT NOT NULL, fecha TEXT NOT NULL,
  total INTEGER, tramos TEXT NOT NULL, estado TEXT NOT NULL, no_duplicada INTEGER NOT NULL,
  PRIMARY KEY(lote, ruta));
CREATE INDEX IF NOT EXISTS facturas_numero ON facturas(nif, numero_cmp);
CREATE INDEX IF NOT EXISTS facturas_fecha ON facturas(nif, fecha, total);
CREATE INDEX IF NOT EXISTS facturas_hash ON facturas(hash);
CREATE TABLE IF NOT EXISTS proveedores(
  nif TEXT PRIMARY KEY, nombre TEXT NOT NULL, origen TEXT NOT NULL);
)";

// A Spanish error for a failed SQLite call: damaged and locked files have
// their own messages, since the user can act on them.
Error fallo(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Error(kDanado);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error(kBloqueado);
    default:
      return Error(fmt::format("no se pudo usar el registro de facturas: {}",
                               db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

// One prepared statement, finalised at the end of its scope.
class Sentencia {
 public:
  Sentencia(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  }
  ~Sentencia() { sqlite3_finalize(st_); }
  Sentencia(const Sentencia&) = delete;
  Sentencia& operator=(const Sentencia&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  Error error() const { return fallo(db_, rc_); }
  Sentencia& texto(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Sentencia& entero(int i, std::optional<int64_t> v) {
    if (v) {
      sqlite3_bind_int64(st_, i, *v);
    } else {
      sqlite3_bind_null(st_, i);
    }
    return *this;
  }
  // One step: true while a row is there; the error is kept for error().
  bool fila() {
    rc_ = sqlite3_step(st_);
    return rc_ == SQLITE_ROW;
  }
  bool hecho() const { return rc_ == SQLITE_DONE; }
  std::string col(int i) const {
    const auto* t = sqlite3_column_text(st_, i);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  std::optional<int64_t> colEntero(int i) const {
    if (sqlite3_column_type(st_, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(st_, i);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;
};

Factura facturaDe(const Sentencia& s) {
  return Factura{.Lote = s.col(0),
                 .Ruta = s.col(1),
                 .Hash = s.col(2),
                 .NIF = s.col(3),
                 .Emisor = s.col(4),
                 .Numero = s.col(5),
                 .Fecha = s.col(6),
                 .Total = s.colEntero(7),
                 .Tramos = TramosDe(s.col(8)),
                 .Estado = s.col(9),
                 .NoDuplicada = s.colEntero(10).value_or(0) != 0};
}

class SQLite final : public Registro {
 public:
  explicit SQLite(sqlite3* db) : db_(db) {}
  ~SQLite() override { sqlite3_close_v2(db_); }

  Estado Guardar(const std::vector<Factura>& facturas) override {
    std::lock_guard l(mu_);
    if (auto e = ejecutar("BEGIN IMMEDIATE"); !e) return e;
    for (const Factura& f : facturas) {
      if (auto e = guardarUna(f); !e) {
        (void)ejecutar("ROLLBACK");
        return e;
      }
    }
    return ejecutar("COMMIT");
  }

  Resultado<std::vector<std::optional<Factura>>> Anotar(
      const std::vector<Factura>& facturas) override {
    std::lock_guard l(mu_);
    if (auto e = ejecutar("BEGIN IMMEDIATE"); !e) return Falla(e.error());
    std::vector<std::optional<Factura>> r;
    for (const Factura& f : facturas) {
      auto previa = anotarUna(f);
      if (!previa) {
        (void)ejecutar("ROLLBACK");
        return Falla(previa.error());
      }
      r.push_back(std::move(*previa));
    }
    if (auto e = ejecutar("COMMIT"); !e) return Falla(e.error());
    return r;
  }

  Resultado<std::vector<Factura>> DelLote(const std::string& lote) override {
    std::lock_guard l(mu_);
    Sentencia s(
        db_,
        fmt::format("SELECT {} FROM facturas WHERE lote = ?1 ORDER BY ruta", kColumnas).c_str());
    if (!s.ok()) return Falla(s.error());
    s.texto(1, lote);
    std::vector<Factura> r;
    while (s.fila()) r.push_back(facturaDe(s));
    if (!s.hecho()) return Falla(s.error());
    return r;
  }

  Resultado<std::vector<Proveedor>> Proveedores() override {
    std::lock_guard l(mu_);
    Sentencia s(db_, "SELECT nif, nombre, origen FROM proveedores ORDER BY nif");
    if (!s.ok()) return Falla(s.error());
    std::vector<Proveedor> r;
    while (s.fila()) r.push_back({s.col(0), s.col(1), s.col(2)});
    if (!s.hecho()) return Falla(s.error());
    return r;
  }

  Estado GuardarProveedor(const Proveedor& p) override {
    std::lock_guard l(mu_);
    Sentencia s(db_, "INSERT OR REPLACE INTO proveedores(nif, nombre, origen) VALUES(?1, ?2, ?3)");
    if (!s.ok()) return Falla(s.error());
    s.texto(1, p.NIF).texto(2, p.Nombre).texto(3, p.Origen);
    return paso(s);
  }

  Estado OlvidarProveedor(const std::string& nif) override {
    std::lock_guard l(mu_);
    Sentencia s(db_, "DELETE FROM proveedores WHERE nif = ?1");
    if (!s.ok()) return Falla(s.error());
    s.texto(1, nif);
    return paso(s);
  }

  Estado Vaciar() override {
    std::lock_guard l(mu_);
    return ejecutar("DELETE FROM facturas; DELETE FROM proveedores");
  }

 private:
  Estado ejecutar(const char* sql) {
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      return Falla(fallo(db_, rc));
    }
    return {};
  }
  static Estado paso(Sentencia& s) {
    s.fila();
    if (!s.hecho()) return Falla(s.error());
    return {};
  }
  // Binds the invoice's 12 columns in kColumnas' order.
  static void enlazar(Sentencia& s, const Factura& f) {
    s.texto(1, f.Lote).texto(2, f.Ruta).texto(3, f.Hash).texto(4, f.NIF).texto(5, f.Emisor);
    s.texto(6, f.Numero).texto(7, f.Fecha).entero(8, f.Total).texto(9, TramosTexto(f.Tramos));
    s.texto(10, f.Estado).entero(11, f.NoDuplicada ? 1 : 0).texto(12, NumeroComparable(f.Numero));
  }
  Estado guardarUna(const Factura& f) {
    Sentencia s(db_, fmt::format("INSERT INTO facturas({}) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                                 "?9, ?10, ?11, ?12) ON CONFLICT(lote, ruta) DO UPDATE SET {}, "
                                 "estado = excluded.estado, no_duplicada = excluded.no_duplicada",
                                 kColumnas, kDatos)
                         .c_str());
    if (!s.ok()) return Falla(s.error());
    enlazar(s, f);
    return paso(s);
  }
  // The invoice's place in the order of registration (the row id, which an
  // update keeps) and whether the user confirmed it.
  Resultado<std::pair<int64_t, bool>> insertar(const Factura& f) {
    Sentencia s(db_, fmt::format("INSERT INTO facturas({}) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                                 "?9, ?10, ?11, ?12) ON CONFLICT(lote, ruta) DO UPDATE SET {} "
                                 "RETURNING rowid, no_duplicada",
                                 kColumnas, kDatos)
                         .c_str());
    if (!s.ok()) return Falla(s.error());
    enlazar(s, f);
    if (!s.fila()) return Falla(s.error());
    std::pair r{s.colEntero(0).value_or(0), s.colEntero(1).value_or(0) != 0};
    if (s.fila() || !s.hecho()) return Falla(s.error());
    return r;
  }
  Resultado<std::optional<Factura>> anotarUna(const Factura& f) {
    auto fila = insertar(f);
    if (!fila) return Falla(fila.error());
    if (fila->second) return std::nullopt;
    Sentencia s(db_, fmt::format("SELECT {} FROM facturas WHERE {} ORDER BY rowid", kColumnas,
                                 Candidatas('?', "rowid"))
                         .c_str());
    if (!s.ok()) return Falla(s.error());
    s.texto(1, f.Lote).entero(2, fila->first).texto(3, f.Hash).texto(4, f.NIF);
    s.texto(5, NumeroComparable(f.Numero)).texto(6, f.Fecha).entero(7, f.Total);
    while (s.fila()) {
      Factura otra = facturaDe(s);
      if (EsDuplicada(otra, f)) return otra;
    }
    if (!s.hecho()) return Falla(s.error());
    return std::nullopt;
  }

  std::mutex mu_;  // one statement at a time on the connection
  sqlite3* const db_;
};

// The file is made private before SQLite opens it; its journal files take
// the same permissions.
Estado crearPrivado(const std::string& ruta) {
  auto carpeta = std::filesystem::path(ruta).parent_path().string();
  if (auto e = archivos::CrearCarpetas(carpeta); !e) return e;
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Falla(fmt::format("no se pudo crear el registro de facturas: {}", ruta));
  ::close(fd);
  return {};
}

}  // namespace

Resultado<std::unique_ptr<Registro>> AbrirSQLite(const std::string& ruta) {
  if (auto e = crearPrivado(ruta); !e) return Falla(e.error());
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(ruta.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = fallo(db, rc);
    sqlite3_close_v2(db);
    return Falla(e);
  }
  auto r = std::make_unique<SQLite>(db);
  sqlite3_busy_timeout(db, kEsperaMs);
  for (const char* sql : {"PRAGMA journal_mode=WAL", kEsquema}) {
    if (int rc2 = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc2 != SQLITE_OK) {
      return Falla(fallo(db, rc2));
    }
  }
  return r;
}

}  // namespace lecturnia::registro
