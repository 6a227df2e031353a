// The register in one SQLite file (write-ahead log, private to the user).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/archivos.h"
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

constexpr char kColumnas[] =
    "lote, ruta, hash, nif, emisor, numero, fecha, total, tramos, estado, no_duplicada";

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

std::string tramosTexto(const std::vector<Tramo>& ts) {
  std::string r;
  for (const Tramo& t : ts) {
    if (!r.empty()) r += ';';
    r += fmt::format("{}:{}:{}:{}", t.Tipo, t.Base, t.Cuota, t.Recargo);
  }
  return r;
}

template <typename T>
bool numero(std::string_view s, T& v) {
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && fin == s.data() + s.size();
}

std::vector<Tramo> tramosDe(std::string_view s) {
  std::vector<Tramo> r;
  while (!s.empty()) {
    std::string_view item = s.substr(0, s.find(';'));
    s.remove_prefix(std::min(s.size(), item.size() + 1));
    std::string_view p[4];
    for (int i = 0; i < 4; ++i) {
      p[i] = item.substr(0, item.find(':'));
      item.remove_prefix(std::min(item.size(), p[i].size() + 1));
    }
    Tramo t;
    if (numero(p[0], t.Tipo) && numero(p[1], t.Base) && numero(p[2], t.Cuota) &&
        numero(p[3], t.Recargo)) {
      r.push_back(t);
    }
  }
  return r;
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
                 .Tramos = tramosDe(s.col(8)),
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

  Resultado<std::vector<Factura>> Coincidencias(const Factura& f) override {
    std::lock_guard l(mu_);
    Sentencia s(db_, fmt::format("SELECT {} FROM facturas WHERE lote <> ?1 AND ((hash <> '' AND "
                                 "hash = ?2) OR (nif <> '' AND nif = ?3 AND ((numero_cmp <> '' "
                                 "AND numero_cmp = ?4) OR (fecha <> '' AND fecha = ?5 AND "
                                 "total = ?6)))) ORDER BY rowid",
                                 kColumnas)
                         .c_str());
    if (!s.ok()) return Falla(s.error());
    s.texto(1, f.Lote).texto(2, f.Hash).texto(3, f.NIF).texto(4, NumeroComparable(f.Numero));
    s.texto(5, f.Fecha).entero(6, f.Total);
    std::vector<Factura> r;
    while (s.fila()) {
      Factura otra = facturaDe(s);
      if (EsDuplicada(otra, f)) r.push_back(std::move(otra));
    }
    if (!s.hecho()) return Falla(s.error());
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
  Estado guardarUna(const Factura& f) {
    Sentencia s(db_, fmt::format("INSERT OR REPLACE INTO facturas({}, numero_cmp) VALUES(?1, ?2, "
                                 "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                 kColumnas)
                         .c_str());
    if (!s.ok()) return Falla(s.error());
    s.texto(1, f.Lote).texto(2, f.Ruta).texto(3, f.Hash).texto(4, f.NIF).texto(5, f.Emisor);
    s.texto(6, f.Numero).texto(7, f.Fecha).entero(8, f.Total).texto(9, tramosTexto(f.Tramos));
    s.texto(10, f.Estado).entero(11, f.NoDuplicada ? 1 : 0).texto(12, NumeroComparable(f.Numero));
    return paso(s);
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
