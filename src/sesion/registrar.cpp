// The session and the register: supplier names filled in, duplicates found
// within the batch and against earlier ones, the batch's invoices written
// back with their states, and the review actions that change them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "base/cripto.h"
#include "base/texto.h"
#include "extraccion/fiscal.h"
#include "sesion/sesion.h"
#include "sesion/situacion.h"
#include "soporte/logx.h"

namespace lecturnia::sesion {
namespace fs = std::filesystem;
using texto::Q;

namespace {

// Joins a batch's invoices to the register kept across batches. consultarRegistro hashes the
// documents, fills in issuers and finds earlier duplicates; publicarRegistro puts its answer in
// the session, and recalcularDuplicadas derives `duplicadas` from it. After a correction,
// consultarPrevias asks the register again about one document, and registrar writes the batch back
// with its states. Session fields are guarded by `mu`, while the register is called outside the
// locked stretches, on a pointer copied under the lock. Register trouble becomes a notice or a log
// line and does not stop the batch.
constexpr char kOrigenProveedor[] = "proveedor";
// The state an invoice is registered with until its batch is written back.
constexpr char kPorRevisar[] = "a revisar";

std::string hashDe(const std::string& ruta) {
  auto h = cripto::SumaSha256Fichero(ruta);
  return h ? cripto::Hex(*h) : "";
}

// A total that was not read is stored as no value, which keeps it apart from a real 0.
registro::Factura aRegistro(const salida::Factura& f, const std::string& clave,
                            const std::string& hash, std::string estado, bool noDuplicada) {
  registro::Factura r{.Lote = clave,
                      .Ruta = f.Ruta,
                      .Hash = hash,
                      .NIF = f.NIFEmisor,
                      .Emisor = f.Emisor,
                      .Numero = f.Numero,
                      .Fecha = FechaISO(f.Fecha),
                      .Total = f.TieneTotal ? std::optional(f.Total) : std::nullopt,
                      .Estado = std::move(estado),
                      .NoDuplicada = noDuplicada};
  for (const auto& l : f.Lineas) r.Tramos.push_back({l.Tipo, l.Base, l.Cuota, l.Recargo});
  return r;
}

std::string valorDe(const pipeline::ResultadoDocumento& r, const char* campo) {
  auto it = r.Campos.find(campo);
  return it == r.Campos.end() ? "" : std::string(texto::Recortar(it->second.Valor));
}

// The valid tax id of the document's issuer; empty when there is none.
std::string nifValido(const pipeline::ResultadoDocumento& r) {
  auto nif = fiscal::ValidarNIF(valorDe(r, "NIF emisor"));
  return nif.Valido ? nif.Limpio : "";
}

// A name taken from the invoice's own data (its QR code or XML) is learned.
std::optional<registro::Proveedor> verificado(const pipeline::ResultadoDocumento& r) {
  auto it = r.Campos.find("Emisor");
  if (it == r.Campos.end() || (it->second.Origen != "QR" && it->second.Origen != "XML")) {
    return std::nullopt;
  }
  std::string nif = nifValido(r), nombre = valorDe(r, "Emisor");
  if (nif.empty() || nombre.empty()) return std::nullopt;
  return registro::Proveedor{nif, nombre, it->second.Origen};
}

// Names compared as a reader would: case, accents, blanks and punctuation aside.
std::string comparable(const std::string& nombre) {
  std::string r;
  for (char c : texto::Plegar(nombre)) {
    // Bytes from 0x80 up are kept, since they belong to UTF-8 letters that isalnum cannot judge
    // one byte at a time. "Ruiz S.L." and "Ruiz SL" compare equal.
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      r += c;
    }
  }
  return r;
}

// The known name fills a missing or doubtful issuer and confirms a matching
// one; an exact value from the invoice's own data stands as it is.
void completarEmisor(pipeline::ResultadoDocumento& r,
                     const std::map<std::string, std::string>& conocidos) {
  auto it = conocidos.find(nifValido(r));
  if (it == conocidos.end() || !r.Campos.contains("Emisor")) return;
  extract::Resultado& emisor = r.Campos["Emisor"];
  if (!emisor.Origen.empty()) return;
  if (texto::Recortar(emisor.Valor).empty() || emisor.Dudoso ||
      comparable(emisor.Valor) == comparable(it->second)) {
    emisor = {it->second, 100, false, kOrigenProveedor};
  }
}

template <typename Lista>
auto enLote(Lista& resultados, const std::string& ruta) {
  return std::find_if(resultados.begin(), resultados.end(),
                      [&](const auto& r) { return r.Documento.RutaOriginal == ruta; });
}

}  // namespace

void Sesion::FijarRegistro(std::shared_ptr<registro::Registro> r, std::string aviso) {
  std::lock_guard l(mu);
  reg = std::move(r);
  avisoRegistro = std::move(aviso);
}

std::string Sesion::AvisoRegistro() const {
  std::lock_guard l(mu);
  return avisoRegistro;
}

Sesion::DelRegistro Sesion::consultarRegistro(std::vector<pipeline::ResultadoDocumento>& docs,
                                              const std::string& clave, bool factura) {
  DelRegistro d;
  if (!factura) return d;
  for (const auto& doc : docs) {
    // Hashed before the register is looked at, since recalcularDuplicadas uses the hashes to
    // compare within the batch even when there is no register.
    if (!doc.Error) d.hashes[doc.Documento.RutaOriginal] = hashDe(doc.Documento.RutaOriginal);
  }
  std::shared_ptr<registro::Registro> r;
  {
    std::lock_guard l(mu);
    r = reg;
    // With no register, the notice that explains why travels in the answer, so publicarRegistro
    // puts it back instead of erasing it.
    d.aviso = reg ? "" : avisoRegistro;
  }
  if (!r) return d;
  // The first trouble is the one told: the batch goes on without the register.
  auto fallo = [&](const Error& e) {
    if (d.aviso.empty()) d.aviso = e.Texto();
  };
  // Names learned from QR or XML go in before the list is read, so one such invoice can complete
  // the issuer of others in the same batch.
  for (const auto& doc : docs) {
    if (auto p = verificado(doc)) {
      if (auto e = r->GuardarProveedor(*p); !e) fallo(e.error());
    }
  }
  if (auto conocidos = r->Proveedores()) {
    std::map<std::string, std::string> porNIF;
    for (const auto& p : *conocidos) porNIF[p.NIF] = p.Nombre;
    for (auto& doc : docs) completarEmisor(doc, porNIF);
  } else {
    fallo(conocidos.error());
  }
  // Confirmations stored on an earlier run of this batch are read before Anotar is given its rows
  // again, and passed along with them.
  if (auto antes = r->DelLote(clave)) {
    for (const auto& f : *antes) {
      if (f.NoDuplicada) d.noDuplicadas.insert(f.Ruta);
    }
  } else {
    fallo(antes.error());
  }
  // Registered now, not when the batch is written back: of two workstations
  // reading the same invoice at once, one finds the other's.
  std::vector<registro::Factura> fs;
  for (const auto& doc : docs) {
    const std::string& ruta = doc.Documento.RutaOriginal;
    if (!doc.Error) {
      fs.push_back(aRegistro(FacturaDe(doc), clave, d.hashes[ruta], kPorRevisar,
                             d.noDuplicadas.contains(ruta)));
    }
  }
  // After an earlier trouble the user's confirmations may be missing.
  auto c = d.aviso.empty() ? r->Anotar(fs) : Falla(Error(d.aviso));
  // `fs` leaves out the documents with an error, so answers are matched by its index, not by that
  // of `docs`.
  for (size_t i = 0; c && i < fs.size(); ++i) {
    if ((*c)[i]) d.previas[fs[i].Ruta] = (*c)[i]->Ruta;
  }
  if (!c) fallo(c.error());
  if (!d.aviso.empty()) logx::Error("registro de facturas: {}", d.aviso);
  return d;
}

// Takes no lock, though it writes fields that the rest of the code here guards with `mu`: the
// caller must hold it. The results must already be this batch's, because the last step reads them
// together with the fields just set.
void Sesion::publicarRegistro(DelRegistro d, const std::string& clave) {
  claveLote = clave;
  previas = std::move(d.previas);
  noDuplicadas = std::move(d.noDuplicadas);
  hashes = std::move(d.hashes);
  avisoRegistro = std::move(d.aviso);
  recalcularDuplicadas();
}

// Rebuilds the whole map from `resultados`, `previas` and `noDuplicadas`, with no call to the
// register. It takes no lock; consultarPrevias and ConfirmarNoDuplicada hold `mu` when they call
// it.
void Sesion::recalcularDuplicadas() {
  duplicadas.clear();
  if (!esFactura()) return;
  std::vector<registro::Factura> fs;
  for (const auto& r : resultados) {
    if (r.Error) continue;
    const std::string& ruta = r.Documento.RutaOriginal;
    auto h = hashes.find(ruta);
    fs.push_back(aRegistro(FacturaDe(r), claveLote, h == hashes.end() ? "" : h->second, "",
                           noDuplicadas.contains(ruta)));
  }
  auto dentro = registro::DuplicadasEnLote(fs);
  for (size_t i = 0; i < fs.size(); ++i) {
    const std::string& ruta = fs[i].Ruta;
    // A copy inside the batch wins over one from an earlier batch. If row 2 answers with index 0,
    // it is marked as a duplicate of the path in row 0.
    if (dentro[i]) {
      duplicadas[ruta] = fs[*dentro[i]].Ruta;
    } else if (auto p = previas.find(ruta); p != previas.end() && !fs[i].NoDuplicada) {
      duplicadas[ruta] = p->second;
    }
  }
}

// Asks the register again about one document and returns its new view; nullopt means there is
// nothing newer to show. The register is called between two locked stretches, so a slow or busy
// one does not hold up the session.
std::optional<DocumentoSalida> Sesion::consultarPrevias(const std::string& ruta) {
  std::shared_ptr<registro::Registro> r;
  registro::Factura f;
  {
    std::lock_guard l(mu);
    auto doc = enLote(resultados, ruta);
    if (!reg || !esFactura() || claveLote.empty() || doc == resultados.end() || doc->Error) {
      return std::nullopt;
    }
    r = reg;
    auto h = hashes.find(ruta);
    f = aRegistro(FacturaDe(*doc), claveLote, h == hashes.end() ? "" : h->second, "", false);
  }
  auto c = r->Anotar({f});  // also writes the corrected reading to the register
  if (!c) logx::Error("registro de facturas: {}", c.error().Texto());
  std::lock_guard l(mu);
  // Looked up again, as the results may have changed while `mu` was free.
  auto doc = enLote(resultados, ruta);
  // Another batch may have been published meanwhile.
  if (claveLote != f.Lote || doc == resultados.end()) return std::nullopt;
  if (!c) {
    avisoRegistro = c.error().Texto();
    return std::nullopt;
  }
  // An answer without a match undoes an earlier one, as when a corrected number is taken back.
  if (c->empty() || !c->front()) {
    previas.erase(ruta);
  } else {
    previas[ruta] = c->front()->Ruta;
  }
  recalcularDuplicadas();
  return std::move(vista({*doc}, false).front());
}

// Rows are prepared under the lock and written after it is released; the copied shared_ptr keeps
// the register alive if FijarRegistro swaps it meanwhile.
void Sesion::registrar() {
  std::shared_ptr<registro::Registro> r;
  std::vector<registro::Factura> fs;
  {
    std::lock_guard l(mu);
    if (!reg || !esFactura() || claveLote.empty()) return;
    r = reg;
    for (const auto& doc : resultados) {
      if (doc.Error) continue;
      const std::string& ruta = doc.Documento.RutaOriginal;
      auto dup = duplicadas.find(ruta);
      Marcas m{revisados.contains(ruta), dup == duplicadas.end() ? "" : dup->second};
      auto estado = SituacionDe(doc, campos, true, LecturaARevisar(doc, campos), m).Estado;
      auto h = hashes.find(ruta);
      fs.push_back(aRegistro(FacturaDe(doc), claveLote, h == hashes.end() ? "" : h->second,
                             std::move(estado), noDuplicadas.contains(ruta)));
    }
  }
  auto e = r->Guardar(fs);
  if (!e) logx::Error("registro de facturas: {}", e.error().Texto());
  std::lock_guard l(mu);
  // A successful write also clears the notice of an earlier failure.
  avisoRegistro = e ? "" : e.error().Texto();
}

void Sesion::aprenderProveedor(const std::string& ruta) {
  std::optional<registro::Proveedor> p;
  std::shared_ptr<registro::Registro> r;
  {
    std::lock_guard l(mu);
    auto doc = enLote(resultados, ruta);
    if (!reg || doc == resultados.end()) return;
    std::string nif = nifValido(*doc), nombre = valorDe(*doc, "Emisor");
    if (!nif.empty() && !nombre.empty()) p = registro::Proveedor{nif, nombre, "usuario"};
    r = reg;
  }
  if (!p) return;
  if (auto e = r->GuardarProveedor(*p); !e) {
    logx::Error("registro de facturas: {}", e.error().Texto());
  }
}

Resultado<DocumentoSalida> Sesion::ConfirmarNoDuplicada(const std::string& ruta) {
  // The lambda bounds the lock: registrar takes `mu` itself and must find it free.
  Resultado<DocumentoSalida> doc = [&]() -> Resultado<DocumentoSalida> {
    std::lock_guard l(mu);
    auto r = enLote(resultados, ruta);
    if (r == resultados.end()) {
      return Falla(fmt::format("documento no encontrado en el lote: {}", Q(ruta)));
    }
    noDuplicadas.insert(ruta);
    // The confirmation affects both kinds of match, since recalcularDuplicadas passes it to the
    // comparison within the batch and checks it for earlier ones.
    recalcularDuplicadas();
    return std::move(vista({*r}, false).front());
  }();
  if (doc) registrar();
  return doc;
}

namespace {

// A rate as typed: "21", "10,5" or "5.2", from 0 to 100.
std::optional<double> tipoDe(const std::string& t) {
  std::string s(texto::Recortar(t));
  if (s.ends_with('%')) s.pop_back();
  std::replace(s.begin(), s.end(), ',', '.');
  double v = 0;
  // The number must take up the whole text: "10,5" becomes "10.5" and passes, while "10x" stops
  // short of the end and is refused.
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || fin != s.data() + s.size() || v < 0 || v > 100) {
    return std::nullopt;
  }
  return v;
}

std::string tipoTexto(double tipo) {
  // Rounded to two decimals, with no trailing zeros: 5.256 gives "5,26" and 21 gives "21".
  std::string t = fmt::format("{}", std::round(tipo * 100) / 100);
  std::replace(t.begin(), t.end(), '.', ',');
  return t;
}

// Amounts as the program writes them: a decimal comma, no thousands mark.
std::string importe(int64_t centimos) {
  std::string s = salida::ImporteES(centimos);
  std::erase(s, '.');
  return s;
}

struct Desglose {
  std::string texto;
  int64_t base = 0, cuota = 0;
};

// Rows 100,00 / 21,00 and 9,09 / 0,91 add up to 10909 and 2191 cents, with the text "21%: 100,00 →
// 21,00; 10%: 9,09 → 0,91". The first bad row ends it with an error naming the row, counted from
// 1.
Resultado<Desglose> desgloseDe(const std::vector<FilaDesglose>& filas) {
  if (filas.empty()) return Falla("el desglose necesita al menos una fila");
  Desglose d;
  for (size_t i = 0; i < filas.size(); ++i) {
    const FilaDesglose& f = filas[i];
    auto tipo = tipoDe(f.Tipo);
    if (!tipo) {
      return Falla(
          fmt::format("fila {} del desglose: el tipo {} no es un porcentaje", i + 1, Q(f.Tipo)));
    }
    auto base = salida::Centimos(f.Base), cuota = salida::Centimos(f.Cuota);
    // A blank surcharge counts as zero; the text then leaves it out.
    auto recargo = texto::Recortar(f.Recargo).empty() ? std::optional<int64_t>(0)
                                                      : salida::Centimos(f.Recargo);
    for (auto [v, t] : {std::pair{base, &f.Base}, {cuota, &f.Cuota}, {recargo, &f.Recargo}}) {
      if (!v) return Falla(fmt::format("fila {} del desglose: {} no es un importe", i + 1, Q(*t)));
    }
    if (!d.texto.empty()) d.texto += "; ";
    d.texto += fmt::format("{}%: {} → {}", tipoTexto(*tipo), importe(*base), importe(*cuota));
    if (*recargo != 0) d.texto += fmt::format(" (+ recargo {})", importe(*recargo));
    d.base += *base;
    d.cuota += *cuota;
  }
  return d;
}

}  // namespace

Resultado<DocumentoSalida> Sesion::CorregirDesglose(const std::string& ruta,
                                                    const std::vector<FilaDesglose>& filas) {
  // All rows are checked before the first field changes, so a bad row leaves the invoice as it
  // was.
  auto d = desgloseDe(filas);
  if (!d) return std::unexpected(d.error());
  // The base and VAT follow the rows, so that the check weighs the breakdown typed.
  if (auto r = CorregirCampo(ruta, "Base imponible", importe(d->base)); !r) return r;
  if (auto r = CorregirCampo(ruta, "IVA", importe(d->cuota)); !r) return r;
  return CorregirCampo(ruta, "Desglose IVA", d->texto);
}

}  // namespace lecturnia::sesion
