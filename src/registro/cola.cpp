// The shared register with a queue on this computer: what the server could
// not take waits in a private file of the user's data folder and goes to the
// server, once, at the next open or write.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/archivos.h"
#include "base/cripto.h"
#include "base/ficheros.h"
#include "registro/columnas.h"
#include "registro/conexion.h"
#include "registro/postgresql.h"
#include "soporte/instalacion.h"
#include "soporte/logx.h"

namespace lecturnia::registro {

namespace {

using nlohmann::json;

struct Pendiente {
  std::vector<Factura> facturas;
  std::vector<Proveedor> proveedores;
  bool vacia() const { return facturas.empty() && proveedores.empty(); }
};

// The keys must match those deJSON asks for, or a queue written here cannot be read back. A
// missing total is written as null, which keeps it apart from a total of 0.
json aJSON(const Pendiente& p) {
  json j{{"facturas", json::array()}, {"proveedores", json::array()}};
  for (const Factura& f : p.facturas) {
    j["facturas"].push_back({{"lote", f.Lote},
                             {"ruta", f.Ruta},
                             {"hash", f.Hash},
                             {"nif", f.NIF},
                             {"emisor", f.Emisor},
                             {"numero", f.Numero},
                             {"fecha", f.Fecha},
                             {"total", f.Total ? json(*f.Total) : json()},
                             {"tramos", TramosTexto(f.Tramos)},
                             {"estado", f.Estado},
                             {"noDuplicada", f.NoDuplicada}});
  }
  for (const Proveedor& pr : p.proveedores) {
    j["proveedores"].push_back({{"nif", pr.NIF}, {"nombre", pr.Nombre}, {"origen", pr.Origen}});
  }
  return j;
}

// A missing key or a value of the wrong type throws a json::exception, which Cola::Leer turns into
// an error. A malformed bracket does not throw: TramosDe leaves it out.
Pendiente deJSON(const json& j) {
  Pendiente p;
  for (const json& f : j.at("facturas")) {
    p.facturas.push_back(Factura{
        .Lote = f.at("lote"),
        .Ruta = f.at("ruta"),
        .Hash = f.at("hash"),
        .NIF = f.at("nif"),
        .Emisor = f.at("emisor"),
        .Numero = f.at("numero"),
        .Fecha = f.at("fecha"),
        .Total = f.at("total").is_null() ? std::nullopt : std::optional<int64_t>(f.at("total")),
        .Tramos = TramosDe(f.at("tramos").get<std::string>()),
        .Estado = f.at("estado"),
        .NoDuplicada = f.at("noDuplicada")});
  }
  for (const json& pr : j.at("proveedores")) {
    p.proveedores.push_back({pr.at("nif"), pr.at("nombre"), pr.at("origen")});
  }
  return p;
}

// The queue's file, held against the other programs of this user while an
// object lives (an advisory lock on a file beside it).
class Cola {
 public:
  // The lock sits on a file of its own because Escribir removes the queue's file when nothing
  // waits, and a lock on that file would go with it. The constructor waits until the other holder
  // is done.
  explicit Cola(const std::string& ruta) : ruta_(ruta) {
    fd_ = ::open((ruta + ".bloqueo").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Cola() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  Cola(const Cola&) = delete;
  Cola& operator=(const Cola&) = delete;

  Resultado<Pendiente> Leer() const {
    // Without the lock file nothing is read, and since the callers read before they write, nothing
    // is overwritten either.
    if (fd_ < 0) return Falla(kIlegible);
    std::error_code ec;
    if (!std::filesystem::exists(ruta_, ec)) return Pendiente{};
    auto datos = archivos::Leer(ruta_);
    if (!datos) return Falla(kIlegible);
    try {
      return deJSON(json::parse(*datos));
    } catch (const json::exception&) {
      // A damaged queue is reported, not taken as empty; otherwise the next encolar would write
      // over what was waiting.
      return Falla(kIlegible);
    }
  }
  Estado Escribir(const Pendiente& p) const {
    // An empty queue is stored as no file at all, which lets enviarPendiente return early on a
    // plain existence test.
    if (p.vacia()) {
      std::error_code ec;
      std::filesystem::remove(ruta_, ec);
      return {};
    }
    // Text that is not valid UTF-8 would make dump throw; with this handler the bad bytes become
    // replacement characters and the rest is kept.
    const std::string datos = aJSON(p).dump(-1, ' ', false, json::error_handler_t::replace);
    return ficheros::GuardarAtomico(ruta_, [&](const std::string& temporal) {
      return archivos::Escribir(temporal, datos, 0600);
    });
  }

 private:
  static constexpr char kIlegible[] =
      "no se puede leer lo pendiente del registro compartido en este equipo";
  const std::string ruta_;
  int fd_ = -1;
};

// Adds `nuevo` to `p`: a later version of an invoice (batch and path) or of a
// supplier replaces the earlier one.
void juntar(Pendiente& p, const Pendiente& nuevo) {
  // A replaced invoice moves to the end: with a and b of one batch waiting, a new version of a
  // leaves b, a. If `nuevo` repeats an invoice, its last version stays.
  for (const Factura& f : nuevo.facturas) {
    std::erase_if(p.facturas,
                  [&](const Factura& x) { return x.Lote == f.Lote && x.Ruta == f.Ruta; });
    p.facturas.push_back(f);
  }
  for (const Proveedor& pr : nuevo.proveedores) {
    std::erase_if(p.proveedores, [&](const Proveedor& x) { return x.NIF == pr.NIF; });
    p.proveedores.push_back(pr);
  }
}

// Puts the queue in front of the server: operations first try to send what waits. Only Guardar and
// GuardarProveedor queue their data on failure; the others return the error.
class ConCola final : public Registro {
 public:
  ConCola(std::unique_ptr<Conectable> pg, std::string cola)
      : pg_(std::move(pg)), cola_(std::move(cola)) {}

  // Connects and sends what waits; why not, when it cannot.
  Estado Intentar() {
    if (auto e = pg_->Conectar(); !e) return e;
    return enviarPendiente();
  }

  Estado Guardar(const std::vector<Factura>& facturas) override {
    // When the old entries cannot be sent, the new ones are queued behind them rather than written
    // directly. Written first, they would later be overwritten by an older queued version of the
    // same invoice.
    Estado e = enviarPendiente();
    if (e) e = pg_->Guardar(facturas);
    // encolar returns an error even when the data was kept, so the caller learns that the server
    // does not have it yet.
    if (!e) return encolar({facturas, {}}, e.error());
    return {};
  }
  Resultado<std::vector<std::optional<Factura>>> Anotar(
      const std::vector<Factura>& facturas) override {
    (void)enviarPendiente();
    return pg_->Anotar(facturas);
  }
  Resultado<std::vector<Factura>> DelLote(const std::string& lote) override {
    (void)enviarPendiente();
    return pg_->DelLote(lote);
  }
  Resultado<std::vector<Proveedor>> Proveedores() override {
    (void)enviarPendiente();
    return pg_->Proveedores();
  }
  Estado GuardarProveedor(const Proveedor& p) override {
    Estado e = enviarPendiente();
    if (e) e = pg_->GuardarProveedor(p);
    if (!e) return encolar({{}, {p}}, e.error());
    return {};
  }
  Estado OlvidarProveedor(const std::string& nif) override {
    // Sending comes first and must succeed: a supplier still waiting in the queue would otherwise
    // reappear on the server after being deleted.
    if (auto e = enviarPendiente(); !e) return e;
    return pg_->OlvidarProveedor(nif);
  }
  Estado Vaciar() override {
    // As with a single supplier, entries left in the queue would refill the register after it was
    // emptied.
    if (auto e = enviarPendiente(); !e) return e;
    return pg_->Vaciar();
  }

 private:
  Estado encolar(const Pendiente& nuevo, const Error& causa) {
    // Held from the read to the write, so that an entry added by another program in between is not
    // lost. enviarPendiente must have released its own Cola by now: two separate opens of the lock
    // file block each other even within one process.
    Cola c(cola_);
    auto p = c.Leer();
    if (p) {
      juntar(*p, nuevo);
      if (auto e = c.Escribir(*p); !e) p = std::unexpected(e.error());
    }
    if (!p) return Falla(causa.Texto() + "; tampoco se pudo guardar en este equipo: ", p.error());
    logx::Error("registro compartido: {} factura(s) y {} proveedor(es) pendientes",
                p->facturas.size(), p->proveedores.size());
    // The count covers the whole queue, not just what was added now.
    return Falla(Error::Envolver(
        fmt::format("{}; {} factura(s) quedan guardadas en este equipo y se registrarán cuando "
                    "vuelva a responder",
                    causa.Texto(), p->facturas.size()),
        causa));
  }

  // What waits goes to the server; it leaves the queue only once the server
  // has it, and sending it again is harmless (same batch and path).
  Estado enviarPendiente() {
    std::error_code ec;
    if (!std::filesystem::exists(cola_, ec)) return {};
    // The existence test ran without the lock, so another program may have sent the queue since;
    // the read below then finds it empty. The lock stays until the end, which keeps two programs
    // from sending the same entries at once.
    Cola c(cola_);
    auto p = c.Leer();
    if (!p) return Falla(p.error());
    if (p->vacia()) return {};
    // Registered late, an invoice is checked against what came meanwhile.
    auto previas = pg_->Anotar(p->facturas);
    if (!previas) return Falla(previas.error());
    // The answers come in the order of the invoices. Anotar does not change the state of a row
    // already there, so the mark reaches the server through the Guardar below.
    for (size_t i = 0; i < previas->size(); ++i) {
      if ((*previas)[i]) p->facturas[i].Estado = "duplicada";
    }
    if (auto e = pg_->Guardar(p->facturas); !e) return e;
    for (const Proveedor& pr : p->proveedores) {
      if (auto e = pg_->GuardarProveedor(pr); !e) return e;
    }
    logx::Info("registro compartido: {} factura(s) pendientes registradas", p->facturas.size());
    return c.Escribir({});
  }

  const std::unique_ptr<Conectable> pg_;
  const std::string cola_;
};

}  // namespace

// Returns a usable register even when the server is away, with the reason in `aviso`. With a null
// `aviso` nothing connects here; the first operation does.
std::unique_ptr<Registro> AbrirCompartido(const std::string& conexion, const std::string& cola,
                                          std::string* aviso) {
  auto c = LeerConexion(conexion);
  std::string descripcion = c ? c->Descripcion : "";
  auto r = std::make_unique<ConCola>(NuevoPostgreSQL(conexion, descripcion), cola);
  if (!aviso) return r;
  if (auto e = r->Intentar(); !e) *aviso = e.error().Texto();
  return r;
}

Resultado<std::unique_ptr<Registro>> Abrir(const std::string& conexion, std::string* aviso) {
  const std::string datos = instalacion::CarpetaDatos();
  if (datos.empty()) return Falla("no hay carpeta de datos para el registro de facturas");
  if (conexion.empty()) return AbrirSQLite(RutaPorDefecto());
  auto c = LeerConexion(conexion);
  if (!c) return Falla(c.error());
  if (auto e = archivos::CrearCarpetas(datos); !e) return Falla(e.error());
  // One queue per register, so that a change of server sends nothing to the wrong one.
  const std::string nombre =
      fmt::format("registro-pendiente-{}.json",
                  cripto::Hex(cripto::SumaSha256(c->SinContrasena)).substr(0, 12));
  // The name is hashed from the connection without its password, so a changed password still finds
  // the same queue.
  return AbrirCompartido(conexion, (std::filesystem::path(datos) / nombre).string(), aviso);
}

}  // namespace lecturnia::registro
