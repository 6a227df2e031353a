// The register of processed invoices and of known suppliers, kept across
// batches: what duplicates are checked against. A small store-neutral
// interface with two stores beside it: one SQLite file on this computer, or a
// PostgreSQL database an office shares. A store is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace lecturnia::registro {

// One VAT bracket of an invoice; amounts in cents, the rate in percent.
struct Tramo {
  double Tipo = 0;
  int64_t Base = 0;
  int64_t Cuota = 0;
  int64_t Recargo = 0;

  bool operator==(const Tramo&) const = default;
};

// One processed invoice as registered. A batch holds a document once.
struct Factura {
  std::string Lote;  // the batch's key
  std::string Ruta;  // the document's path
  std::string Hash;  // SHA-256 of the file, hexadecimal; empty when unread
  std::string NIF;   // the issuer's, cleaned
  std::string Emisor;
  std::string Numero;
  std::string Fecha;             // "yyyy-mm-dd", empty when unknown
  std::optional<int64_t> Total;  // cents
  std::vector<Tramo> Tramos;
  std::string Estado;        // "correcta", "revisada", "a revisar" or "duplicada"
  bool NoDuplicada = false;  // the user confirmed it is no duplicate

  bool operator==(const Factura&) const = default;
};

// A supplier's name learned for its tax id; `Origen` is "QR", "XML" or "usuario".
struct Proveedor {
  std::string NIF;
  std::string Nombre;
  std::string Origen;

  bool operator==(const Proveedor&) const = default;
};

class Registro {
 public:
  virtual ~Registro() = default;
  // Adds the invoices or replaces them (same batch and path); a replaced
  // invoice keeps its place in the order of registration.
  virtual Estado Guardar(const std::vector<Factura>& facturas) = 0;
  // Registers the invoices not yet there (those that are keep their state and
  // the user's confirmation; their read data is updated) and gives, for each,
  // the first invoice of another batch registered before it that it
  // duplicates by `EsDuplicada`: nothing for originals and confirmed ones. One
  // transaction: of two programs registering the same invoice at once, one
  // finds the other's.
  virtual Resultado<std::vector<std::optional<Factura>>> Anotar(
      const std::vector<Factura>& facturas) = 0;
  // The invoices registered for a batch, in path order.
  virtual Resultado<std::vector<Factura>> DelLote(const std::string& lote) = 0;
  virtual Resultado<std::vector<Proveedor>> Proveedores() = 0;  // by tax id
  virtual Estado GuardarProveedor(const Proveedor& p) = 0;      // adds or replaces
  virtual Estado OlvidarProveedor(const std::string& nif) = 0;
  // Forgets every invoice and supplier.
  virtual Estado Vaciar() = 0;
};

// An invoice number compared without blanks, dashes, slashes and dots, in
// upper case: "A-2024/17" and "a 2024 17" are the same number.
std::string NumeroComparable(const std::string& numero);

// `b` duplicates `a`: the same file, or the same issuer with the same number,
// or the same issuer, date and total. Re-reading the same file at the same
// path is no duplicate.
bool EsDuplicada(const Factura& a, const Factura& b);

// For each invoice of a batch, the index of the earlier one it duplicates;
// nothing for originals and for those the user confirmed.
std::vector<std::optional<size_t>> DuplicadasEnLote(const std::vector<Factura>& lote);

// The SQLite store in the file `ruta` (created private, with its folder);
// fails with a Spanish message when the file is damaged or locked.
Resultado<std::unique_ptr<Registro>> AbrirSQLite(const std::string& ruta);

// $XDG_DATA_HOME/lecturnia/registro.sqlite; empty without a data folder.
std::string RutaPorDefecto();

// The errors of a shared register that cannot be reached.
extern const Marca kSinServidor;

// The PostgreSQL store: `conexion` is a libpq connection string or URI (the
// password comes from ~/.pgpass or PGPASSWORD). Creates and migrates its
// tables; fails with a Spanish message when the server cannot be reached.
Resultado<std::unique_ptr<Registro>> AbrirPostgreSQL(const std::string& conexion);

// The shared store with a local queue in the file `cola`: what cannot be
// registered while the server is away waits there and is registered at the
// next open or write. Never fails: the store tries again on each use. With
// `aviso`, it connects now and leaves there why it cannot; without, it waits
// for its first use.
std::unique_ptr<Registro> AbrirCompartido(const std::string& conexion, const std::string& cola,
                                          std::string* aviso);

// The register `conexion` names: empty, the local SQLite file; otherwise the
// shared store with its queue in the data folder, connected now when `aviso`
// is given (it gets why the server cannot be reached).
Resultado<std::unique_ptr<Registro>> Abrir(const std::string& conexion, std::string* aviso);

}  // namespace lecturnia::registro
