// The register in a PostgreSQL database an office shares: tables created and
// migrated by the program, every write in a serializable transaction retried
// when two workstations collide.
#include <libpq-fe.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "registro/columnas.h"
#include "registro/conexion.h"
#include "registro/postgresql.h"

namespace lecturnia::registro {

// Marks the errors that mean the server is away; leer and transaccion test for it to decide on a
// second attempt.
const Marca kSinServidor{"registro compartido sin servidor"};

namespace {

// Set by fallo for collisions between transactions and tested by transaccion, which then runs the
// body again.
const Marca kReintentar{"transacción en conflicto"};

constexpr int kIntentos = 10;
// A failed connection that took longer than this (a server that does not
// answer, rather than one that refuses) is not tried again for kPausa.
constexpr auto kLenta = std::chrono::seconds(1);
constexpr auto kPausa = std::chrono::seconds(15);

// The schema's migrations in order; the version table says how many ran.
constexpr const char* kMigraciones[] = {R"(
CREATE TABLE lecturnia_facturas(
  orden bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
  lote text NOT NULL, ruta text NOT NULL, hash text NOT NULL, nif text NOT NULL,
  emisor text NOT NULL, numero text NOT NULL, numero_cmp text NOT NULL, fecha text NOT NULL,
  total bigint, tramos text NOT NULL, estado text NOT NULL, no_duplicada boolean NOT NULL,
  PRIMARY KEY(lote, ruta));
CREATE INDEX lecturnia_facturas_numero ON lecturnia_facturas(nif, numero_cmp);
CREATE INDEX lecturnia_facturas_fecha ON lecturnia_facturas(nif, fecha, total);
CREATE INDEX lecturnia_facturas_hash ON lecturnia_facturas(hash);
CREATE TABLE lecturnia_proveedores(
  nif text PRIMARY KEY, nombre text NOT NULL, origen text NOT NULL);
)"};
// A database at version n runs entry n next, so a new migration goes at the end. Editing one that
// already ran would not reach the databases that have it.
constexpr int kVersion = std::size(kMigraciones);

using Valores = std::vector<std::optional<std::string>>;  // parameters; nullopt is NULL
using ResPG = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::optional<std::string> entero(std::optional<int64_t> v) {
  return v ? std::optional(std::to_string(*v)) : std::nullopt;
}

// The order must be that of kColumnas, as the values are bound by position. PostgreSQL reads "1"
// and "0" as booleans, and the comparable number is derived here so that it follows the number.
Valores valoresDe(const Factura& f) {
  return {f.Lote,
          f.Ruta,
          f.Hash,
          f.NIF,
          f.Emisor,
          f.Numero,
          f.Fecha,
          entero(f.Total),
          TramosTexto(f.Tramos),
          f.Estado,
          f.NoDuplicada ? "1" : "0",
          NumeroComparable(f.Numero)};
}

class Filas {
 public:
  explicit Filas(ResPG r) : r_(std::move(r)) {}
  int Cuantas() const { return PQntuples(r_.get()); }
  // libpq gives an empty string for NULL, so the two look the same here; Entero tests for NULL
  // first.
  std::string Texto(int f, int c) const { return PQgetvalue(r_.get(), f, c); }
  std::optional<int64_t> Entero(int f, int c) const {
    int64_t v = 0;
    if (PQgetisnull(r_.get(), f, c) || !Numero(Texto(f, c), v)) return std::nullopt;
    return v;
  }
  // The positions follow kColumnas, whose last column, the comparable number, is not read back.
  // Booleans arrive in text form as "t" or "f".
  Factura DeFactura(int f) const {
    return Factura{.Lote = Texto(f, 0),
                   .Ruta = Texto(f, 1),
                   .Hash = Texto(f, 2),
                   .NIF = Texto(f, 3),
                   .Emisor = Texto(f, 4),
                   .Numero = Texto(f, 5),
                   .Fecha = Texto(f, 6),
                   .Total = Entero(f, 7),
                   .Tramos = TramosDe(Texto(f, 8)),
                   .Estado = Texto(f, 9),
                   .NoDuplicada = Texto(f, 10) == "t"};
  }

 private:
  ResPG r_;
};

// One connection used by one thread at a time: the public operations take mu_, directly or through
// escribir, and the helpers below them expect it held. Work passes through transaccion or leer,
// which call conectar before running commands with consulta, so a connection is made or repaired
// on demand.
class PostgreSQL final : public Conectable {
 public:
  PostgreSQL(std::string conexion, std::string descripcion)
      : conexion_(std::move(conexion)), descripcion_(std::move(descripcion)) {}
  ~PostgreSQL() override { PQfinish(pg_); }

  Estado Conectar() override {
    std::lock_guard l(mu_);
    return conectar();
  }

  Estado Guardar(const std::vector<Factura>& facturas) override {
    std::lock_guard l(mu_);
    // Either the whole list is stored or none of it. The body may run several times, so it must
    // not change anything outside the database that a rollback would not undo.
    return transaccion(kSerializable, [&]() -> Estado {
      for (const Factura& f : facturas) {
        // Unlike anotarUna, this also overwrites the state and the user's confirmation of an
        // invoice already stored.
        auto r = consulta(fmt::format("INSERT INTO lecturnia_facturas({}) VALUES({}) ON CONFLICT "
                                      "(lote, ruta) DO UPDATE SET {}, estado = excluded.estado, "
                                      "no_duplicada = excluded.no_duplicada",
                                      kColumnas, marcas(12), kDatos),
                          valoresDe(f));
        if (!r) return Falla(r.error());
      }
      return {};
    });
  }

  Resultado<std::vector<std::optional<Factura>>> Anotar(
      const std::vector<Factura>& facturas) override {
    std::lock_guard l(mu_);
    return transaccion(kSerializable, [&]() -> Resultado<std::vector<std::optional<Factura>>> {
      // Created inside the body, so a repeated attempt starts from an empty list instead of adding
      // to the answers of the failed one.
      std::vector<std::optional<Factura>> r;
      for (const Factura& f : facturas) {
        auto previa = anotarUna(f);
        if (!previa) return Falla(previa.error());
        r.push_back(std::move(*previa));
      }
      return r;
    });
  }

  Resultado<std::vector<Factura>> DelLote(const std::string& lote) override {
    std::lock_guard l(mu_);
    auto r = leer(
        fmt::format("SELECT {} FROM lecturnia_facturas WHERE lote = $1 ORDER BY ruta", kColumnas),
        {lote});
    if (!r) return Falla(r.error());
    std::vector<Factura> fs;
    for (int i = 0; i < r->Cuantas(); ++i) fs.push_back(r->DeFactura(i));
    return fs;
  }

  Resultado<std::vector<Proveedor>> Proveedores() override {
    std::lock_guard l(mu_);
    auto r = leer("SELECT nif, nombre, origen FROM lecturnia_proveedores ORDER BY nif", {});
    if (!r) return Falla(r.error());
    std::vector<Proveedor> ps;
    for (int i = 0; i < r->Cuantas(); ++i) {
      ps.push_back({r->Texto(i, 0), r->Texto(i, 1), r->Texto(i, 2)});
    }
    return ps;
  }

  Estado GuardarProveedor(const Proveedor& p) override {
    // mu_ is not taken here because escribir does it, and locking it twice from one thread would
    // hang or worse.
    return escribir(
        "INSERT INTO lecturnia_proveedores(nif, nombre, origen) VALUES($1, $2, $3) ON CONFLICT "
        "(nif) DO UPDATE SET nombre = excluded.nombre, origen = excluded.origen",
        {p.NIF, p.Nombre, p.Origen});
  }

  Estado OlvidarProveedor(const std::string& nif) override {
    return escribir("DELETE FROM lecturnia_proveedores WHERE nif = $1", {nif});
  }

  Estado Vaciar() override {
    std::lock_guard l(mu_);
    return transaccion(kSerializable, [&]() -> Estado {
      for (const char* sql :
           {"DELETE FROM lecturnia_facturas", "DELETE FROM lecturnia_proveedores"}) {
        if (auto r = consulta(sql, {}); !r) return Falla(r.error());
      }
      return {};
    });
  }

 private:
  static constexpr char kSerializable[] = "BEGIN ISOLATION LEVEL SERIALIZABLE";
  static constexpr char kComprometida[] = "BEGIN ISOLATION LEVEL READ COMMITTED";

  // marcas(3) gives "$1, $2, $3".
  static std::string marcas(int n) {
    std::string r;
    for (int i = 1; i <= n; ++i) r += fmt::format("{}${}", i > 1 ? ", " : "", i);
    return r;
  }

  Error sinServidor() const {
    return Error(kSinServidor,
                 fmt::format("no se puede conectar con el registro compartido ({}): los lotes "
                             "siguen, pero sin buscar duplicados en él; revisa la red, el "
                             "servidor y el usuario (la contraseña va en ~/.pgpass)",
                             descripcion_));
  }

  // The Spanish error of a failed command: a lost connection, a collision
  // with another workstation (retried), or the server's refusal by its code.
  Error fallo(const PGresult* r) const {
    // There is no code when the result is null or when libpq itself failed before the server
    // answered.
    const char* estado = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string codigo = estado ? estado : "";
    // No code (libpq's own failure), a connection exception, or a server
    // shutting down: the server is away.
    if (PQstatus(pg_) != CONNECTION_OK || codigo.empty() || codigo.starts_with("08") ||
        codigo.starts_with("57P")) {
      return sinServidor();
    }
    // Serialization failure and deadlock: the server undid the transaction, and the same work can
    // succeed on another attempt.
    if (codigo == "40001" || codigo == "40P01") {
      return Error(kReintentar, "el registro compartido está ocupado: inténtalo de nuevo");
    }
    if (codigo == "42501") {
      return Error(fmt::format(
          "el usuario no tiene permiso en el registro compartido ({}): pide acceso a quien lo "
          "administra",
          descripcion_));
    }
    return Error(fmt::format("el registro compartido ({}) rechazó la operación (código {})",
                             descripcion_, codigo));
  }

  Resultado<ResPG> consulta(const std::string& sql, const Valores& valores) {
    // The pointers refer to the strings in `valores`, which outlive the call; a null pointer is
    // sent as NULL.
    std::vector<const char*> ps;
    for (const auto& v : valores) ps.push_back(v ? v->c_str() : nullptr);
    // Without parameters a text may hold several statements (the migrations).
    ResPG r(ps.empty() ? PQexec(pg_, sql.c_str())
                       : PQexecParams(pg_, sql.c_str(), static_cast<int>(ps.size()), nullptr,
                                      ps.data(), nullptr, nullptr, 0),
            &PQclear);
    // libpq may return no result at all, for example when out of memory. That counts as a failure,
    // and fallo accepts the null.
    auto estado = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (estado != PGRES_COMMAND_OK && estado != PGRES_TUPLES_OK) return Falla(fallo(r.get()));
    return r;
  }

  Resultado<Filas> leer(const std::string& sql, const Valores& valores) {
    // Reads run as a single statement without an explicit transaction, so a repeat needs no
    // rollback.
    for (int intento = 0;; ++intento) {
      if (auto e = conectar(); !e) return Falla(e.error());
      auto r = consulta(sql, valores);
      if (r) return Filas(std::move(*r));
      // A connection the server dropped (a restart) is made again once.
      if (intento > 0 || !r.error().Es(kSinServidor)) return Falla(r.error());
    }
  }

  Estado escribir(const std::string& sql, const Valores& valores) {
    std::lock_guard l(mu_);
    return transaccion(kSerializable, [&]() -> Estado {
      if (auto r = consulta(sql, valores); !r) return Falla(r.error());
      return {};
    });
  }

  // Runs `cuerpo` between `inicio` and COMMIT, again after a collision with
  // another workstation or a dropped connection; under mu_.
  template <typename F>
  auto transaccion(const char* inicio, F&& cuerpo) -> decltype(cuerpo()) {
    // Seeded anew for each call, so that workstations draw different waits.
    std::minstd_rand azar(std::random_device{}());
    for (int intento = 1;; ++intento) {
      // Inside the loop, so that an attempt after a dropped connection gets a new one. During a
      // migration this call returns without migrating again.
      if (auto e = conectar(); !e) return Falla(e.error());
      auto r = [&]() -> decltype(cuerpo()) {
        if (auto b = consulta(inicio, {}); !b) return Falla(b.error());
        auto hecho = cuerpo();
        if (!hecho) return hecho;
        // A serializable transaction may be refused only here, so the body's result does not count
        // until COMMIT succeeds.
        if (auto c = consulta("COMMIT", {}); !c) return Falla(c.error());
        return hecho;
      }();
      if (r) return r;
      // After a failed command the server refuses others until the transaction is rolled back. A
      // broken connection has nothing left to roll back on this side.
      if (PQstatus(pg_) == CONNECTION_OK) (void)consulta("ROLLBACK", {});
      // A lost connection is retried only after the first attempt. If it dropped during COMMIT the
      // change may already be stored; repeating is harmless because the writes are upserts or
      // deletes, and migrar reads the version again.
      bool otraVez = r.error().Es(kReintentar) || (r.error().Es(kSinServidor) && intento == 1);
      // The tenth failure is returned as it is. The wait below grows with the attempts: 5 to 24 ms
      // after the first, 5 to 184 ms after the ninth.
      if (!otraVez || intento >= kIntentos) return r;
      // Two workstations that collided should not collide again at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + azar() % (20 * intento)));
    }
  }

  // Stores the invoice and returns the earliest one of another batch that it duplicates, if there
  // is one. Storing comes first because the row's place in `orden` limits the search to what was
  // registered before it.
  Resultado<std::optional<Factura>> anotarUna(const Factura& f) {
    // On a conflict the row keeps its `orden`, so registering an invoice again does not move it
    // behind later ones. The state and the confirmation also stay as stored.
    auto fila = consulta(fmt::format("INSERT INTO lecturnia_facturas({}) VALUES({}) ON CONFLICT "
                                     "(lote, ruta) DO UPDATE SET {} RETURNING orden, no_duplicada",
                                     kColumnas, marcas(12), kDatos),
                         valoresDe(f));
    if (!fila) return Falla(fila.error());
    Filas insertada(std::move(*fila));
    // The flag is the stored one, which may differ from the one in `f`: once the user has
    // confirmed that the invoice is no duplicate, no search is made.
    if (insertada.Cuantas() != 1 || insertada.Texto(0, 1) == "t") return std::nullopt;
    // The values follow the numbering of Candidatas. An invoice at place 7 is compared only with
    // places below 7, oldest first; a missing total goes as NULL, which equals nothing.
    auto r = consulta(fmt::format("SELECT {} FROM lecturnia_facturas WHERE {} ORDER BY orden",
                                  kColumnas, Candidatas('$', "orden")),
                      {f.Lote, insertada.Texto(0, 0), f.Hash, f.NIF, NumeroComparable(f.Numero),
                       f.Fecha, entero(f.Total)});
    if (!r) return Falla(r.error());
    Filas candidatas(std::move(*r));
    for (int i = 0; i < candidatas.Cuantas(); ++i) {
      Factura otra = candidatas.DeFactura(i);
      // The SQL condition only narrows the list; the first candidate that passes this test is the
      // answer.
      if (EsDuplicada(otra, f)) return otra;
    }
    return std::nullopt;
  }

  Estado conectar() {
    if (!pg_ || PQstatus(pg_) != CONNECTION_OK) {
      if (auto e = conectarDeNuevo(); !e) return e;
    }
    // migrar goes through transaccion, which calls conectar again; without migrando_ the two would
    // call each other without end.
    if (migrado_ || migrando_) return {};
    migrando_ = true;
    auto e = migrar();
    migrando_ = false;
    // After a failure it stays false, so the next operation tries the migration again.
    migrado_ = e.has_value();
    return e;
  }

  Estado conectarDeNuevo() {
    auto ahora = std::chrono::steady_clock::now();
    if (ahora < esperarHasta_) return Falla(sinServidor());
    // Frees the broken connection; on the first call pg_ is null, which PQfinish accepts.
    PQfinish(pg_);
    // The user's string may change the time-out and the name; the encoding is ours.
    const char* claves[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                            nullptr};
    // The final 1 in the call below makes libpq expand the connection string given as dbname.
    // Where a keyword repeats, the later one wins, so the entries before it are defaults and the
    // one after it is fixed.
    const char* valores[] = {"5", "lecturnia", conexion_.c_str(), "UTF8", nullptr};
    pg_ = PQconnectdbParams(claves, valores, 1);
    if (PQstatus(pg_) != CONNECTION_OK) {
      // The pause counts from the start of the attempt: a failure after 5 seconds leaves 10 in
      // which calls fail at once. A quick refusal sets no pause.
      if (std::chrono::steady_clock::now() - ahora > kLenta) esperarHasta_ = ahora + kPausa;
      return Falla(sinServidor());
    }
    // The server's notices are English notes for its administrators.
    PQsetNoticeProcessor(
        pg_, [](void*, const char*) {}, nullptr);
    return {};
  }

  // One transaction per migration, under a lock that keeps two programs from
  // migrating at once; each statement sees what the other committed.
  Estado migrar() {
    // Each round applies at most one migration and commits it. An empty database goes from 0 to 1
    // in the first round, and the second finds it current and ends the loop.
    for (;;) {
      auto hecho = transaccion(kComprometida, [&]() -> Resultado<bool> {
        // The lock comes before the table is created, since two programs creating it together
        // could collide. The server releases it when the transaction ends.
        for (const char* sql :
             {"SELECT pg_advisory_xact_lock(hashtext('lecturnia_registro'))",
              "CREATE TABLE IF NOT EXISTS lecturnia_version(version integer NOT NULL)"}) {
          if (auto r = consulta(sql, {}); !r) return Falla(r.error());
        }
        // A version table without rows counts as version 0.
        auto v = consulta("SELECT coalesce(max(version), 0) FROM lecturnia_version", {});
        if (!v) return Falla(v.error());
        auto version = Filas(std::move(*v)).Entero(0, 0).value_or(0);
        // A schema newer than this program knows is left alone, since its columns may no longer
        // fit the statements here.
        if (version > kVersion) {
          return Falla(fmt::format(
              "el registro compartido ({}) es de una versión más nueva de Lecturnia: actualiza "
              "el programa en este equipo",
              descripcion_));
        }
        if (version == kVersion) return true;
        // The change and its version number share the transaction, so a failure leaves neither and
        // the next attempt starts from the same version.
        for (const auto& sql :
             {std::string(kMigraciones[version]),
              fmt::format("INSERT INTO lecturnia_version VALUES({})", version + 1)}) {
          if (auto r = consulta(sql, {}); !r) return Falla(r.error());
        }
        return false;
      });
      if (!hecho) return Falla(hecho.error());
      if (*hecho) return {};
    }
  }

  std::mutex mu_;  // one command at a time on the connection; guards the members below
  const std::string conexion_;
  const std::string descripcion_;
  PGconn* pg_ = nullptr;
  bool migrado_ = false;
  bool migrando_ = false;  // the migration's own transactions need no migration
  // Starts at the clock's epoch, so the first attempt is not held back.
  std::chrono::steady_clock::time_point esperarHasta_;
};

}  // namespace

// Does not connect; Conectar or the first operation does.
std::unique_ptr<Conectable> NuevoPostgreSQL(const std::string& conexion,
                                            const std::string& descripcion) {
  return std::make_unique<PostgreSQL>(conexion, descripcion);
}

// Has no queue behind it, so a server that does not answer makes opening fail, where
// AbrirCompartido would still return a register.
Resultado<std::unique_ptr<Registro>> AbrirPostgreSQL(const std::string& conexion) {
  auto c = LeerConexion(conexion);
  if (!c) return Falla(c.error());
  auto r = NuevoPostgreSQL(conexion, c->Descripcion);
  if (auto e = r->Conectar(); !e) return Falla(e.error());
  return r;
}

}  // namespace lecturnia::registro
