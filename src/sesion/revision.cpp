// The review actions of the session: reading a document again, rotating it,
// correcting fields (journaled, and kept through every rereading), its words
// and its page image for the page.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/cripto.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "extraccion/campos.h"
#include "sesion/lote.h"
#include "sesion/sesion.h"
#include "soporte/logx.h"

namespace lecturnia::sesion {
namespace fs = std::filesystem;
using texto::Q;

namespace {

constexpr char kSinLote[] = "no hay un lote procesado todavía";

Error noEncontrado(const std::string& ruta) {
  return Error(fmt::format("documento no encontrado en el lote: {}", Q(ruta, 80)));
}

template <typename Lista>
auto buscar(Lista& resultados, const std::string& ruta) {
  return std::find_if(resultados.begin(), resultados.end(),
                      [&](const auto& r) { return r.Documento.RutaOriginal == ruta; });
}

// What a value of each typed field is called in a refusal.
std::string_view comoDelTipo(std::string_view tipo) {
  static const std::pair<std::string_view, std::string_view> kComo[] = {
      {extract::TipoMonto, "un importe válido"},
      {extract::TipoFecha, "una fecha válida"},
      {extract::TipoDNI, "un DNI, NIE o CIF válido"},
      {extract::TipoEmail, "un correo electrónico válido"},
      {extract::TipoTelefono, "un teléfono válido"},
      {extract::TipoISBN, "un ISBN válido"},
      {extract::TipoNumeroFactura, "un número de factura válido"},
      {extract::TipoEdad, "una edad válida"},
  };
  for (const auto& [t, como] : kComo) {
    if (t == tipo) return como;
  }
  return "un valor válido";
}

// The user's value for one of the user's own fields as the reader would hold
// it (an amount without its currency sign), or why it is not of the field's
// type. The invoice fields have rules of their own and take any text.
Resultado<std::optional<std::string>> valorDelCampo(const extract::Campo& c,
                                                    const std::optional<std::string>& valor,
                                                    const pipeline::ResultadoDocumento& r,
                                                    const std::string& idioma, bool factura) {
  if (factura || !valor || valor->empty()) return valor;
  std::vector<std::string> textos;
  for (const auto& w : r.Palabras) textos.push_back(w.Text);
  // The dictionary the reader used on this document: it knows its month names.
  auto d = extract::DiccionarioDocumento(idioma, textos);
  if (auto v = extract::ValorDelTipo(c.Tipo, *valor, d)) return std::optional(std::move(*v));
  return Falla(fmt::format("«{}» no es {} para «{}».", *valor, comoDelTipo(c.Tipo), c.Nombre));
}

}  // namespace

std::pair<std::vector<extract::Campo>, pipeline::ResultadoDocumento> Sesion::procesarUno(
    const Contexto& ctx, const std::string& ruta, const std::string& lengua) {
  pipeline::Config cfg;
  pipeline::Documento doc{ruta, {}};
  {
    std::lock_guard l(mu);
    cfg.Campos = campos;
    cfg.Perfil = perfil;
    cfg.DirTemporal = dirLote;
    if (auto it = angulosForzados.find(ruta); it != angulosForzados.end()) {
      doc.AngulosForzados = it->second;
    }
  }
  if (cfg.DirTemporal.empty()) cfg.DirTemporal = dirTrabajo();
  cfg.Idioma = lengua;
  cfg.Paralelismo = 1;
  cfg.Motores = motores;
  pipeline::ResultadoDocumento ultimo;
  ultimo.Documento = doc;
  auto cola = pipeline::Procesar(ctx, {doc}, cfg);
  while (auto r = cola->Recibir()) ultimo = std::move(*r);
  {
    std::lock_guard l(mu);
    leidos.erase(ruta);  // the new reading is what corrections now overlay
    aplicarCorrecciones(ultimo);
    if (auto it = buscar(resultados, ruta); it != resultados.end()) *it = ultimo;
    recalcularDuplicadas();  // the new reading may find another number or date
  }
  return {std::move(cfg.Campos), std::move(ultimo)};
}

Resultado<DocumentoSalida> Sesion::releer(const Contexto& ctx, const std::string& ruta,
                                          const std::string& lengua) {
  auto [lista, r] = procesarUno(ctx, ruta, lengua);
  consultarPrevias(ruta);
  std::lock_guard l(mu);
  return std::move(
      convertir({r}, lista, true, corregidos, revisados, duplicadas, esFactura()).front());
}

bool Sesion::esFactura() const { return perfil && perfil->ID() == perfil::IDFacturas; }

void Sesion::aplicarCorrecciones(pipeline::ResultadoDocumento& r) {
  const std::string& ruta = r.Documento.RutaOriginal;
  auto c = corregidos.find(ruta);
  if (c == corregidos.end()) {
    if (auto it = leidos.find(ruta); it != leidos.end()) r.Campos = it->second;
    leidos.erase(ruta);
    return;
  }
  auto it = leidos.try_emplace(ruta, r.Campos).first;
  r.Campos = correcciones::Aplicar(it->second, c->second, esFactura());
}

Resultado<DocumentoSalida> Sesion::Reintentar(const Contexto& ctx, const std::string& ruta,
                                              const std::string& lengua) {
  if (!HayLote()) return Falla(kSinLote);
  {
    // Only a document of the batch is read again: never any file the page names.
    std::lock_guard l(mu);
    if (buscar(resultados, ruta) == resultados.end()) return std::unexpected(noEncontrado(ruta));
  }
  return releer(ctx, ruta, lengua);
}

Resultado<DocumentoSalida> Sesion::Rotar(const Contexto& ctx, const std::string& ruta, int giro,
                                         const std::string& lengua) {
  {
    std::lock_guard l(mu);
    if (rutaEntrada.empty()) return Falla(kSinLote);
    if (buscar(resultados, ruta) == resultados.end()) return std::unexpected(noEncontrado(ruta));
    std::vector<double> base;
    if (auto it = angulosForzados.find(ruta); it != angulosForzados.end()) {
      base = it->second;
    } else if (auto r = buscar(resultados, ruta); r != resultados.end()) {
      base = r->Angulos;
    }
    if (base.empty()) base = {0};
    // Not reduced modulo 360: the pipeline applies whatever angle it is given.
    for (double& a : base) a += giro;
    angulosForzados[ruta] = std::move(base);
  }
  return releer(ctx, ruta, lengua);
}

Resultado<DocumentoSalida> Sesion::AsignarCampo(const std::string& ruta, const std::string& campo,
                                                const std::string& valor) {
  if (texto::Recortar(valor).empty()) return Falla("el valor esta vacio");
  return corregir(ruta, campo, std::string(texto::Recortar(valor)));
}

Resultado<DocumentoSalida> Sesion::CorregirCampo(const std::string& ruta, const std::string& campo,
                                                 const std::string& valor) {
  return corregir(ruta, campo, std::string(texto::Recortar(valor)));
}

Resultado<DocumentoSalida> Sesion::QuitarCorreccion(const std::string& ruta,
                                                    const std::string& campo) {
  return corregir(ruta, campo, std::nullopt);
}

Resultado<DocumentoSalida> Sesion::corregir(const std::string& ruta, const std::string& campo,
                                            const std::optional<std::string>& valor) {
  auto doc = corregirEnLote(ruta, campo, valor);
  if (doc) {
    if (campo == "Emisor" && valor && !valor->empty()) aprenderProveedor(ruta);
    if (auto v = consultarPrevias(ruta)) doc = std::move(*v);
    registrar();
  }
  return doc;
}

Resultado<DocumentoSalida> Sesion::corregirEnLote(const std::string& ruta, const std::string& campo,
                                                  const std::optional<std::string>& valorPedido) {
  std::lock_guard l(mu);
  auto c = std::find_if(campos.begin(), campos.end(),
                        [&](const extract::Campo& x) { return x.Nombre == campo; });
  if (c == campos.end()) return Falla(fmt::format("el campo {} no existe", Q(campo)));
  if (campo == correcciones::kVeredicto) {
    return Falla(fmt::format("el campo {} se calcula y no se puede corregir", Q(campo)));
  }
  auto r = buscar(resultados, ruta);
  if (r == resultados.end()) return std::unexpected(noEncontrado(ruta));
  auto tipado = valorDelCampo(*c, valorPedido, *r, idioma, esFactura());
  if (!tipado) return std::unexpected(tipado.error());
  const std::optional<std::string>& valor = *tipado;
  // Journaled first: a correction the next run would not see is not made.
  if (conDiario()) {
    if (auto e = lote::AnotarCorreccion(dirLote, ruta, campo, valor); !e) {
      logx::Error("no se pudo guardar la corrección: {}", e.error().Registro());
      return Falla("no se pudo guardar la corrección: ", e.error());
    }
  }
  if (valor) {
    corregidos[ruta][campo] = *valor;
  } else if (auto it = corregidos.find(ruta); it != corregidos.end()) {
    it->second.erase(campo);
    if (it->second.empty()) corregidos.erase(it);
  }
  // A new result rather than an edit: a snapshot being exported keeps the old one.
  pipeline::ResultadoDocumento nuevo = *r;
  aplicarCorrecciones(nuevo);
  *r = std::move(nuevo);
  recalcularDuplicadas();  // a corrected number or date may make or unmake one
  return std::move(vista({*r}, false).front());
}

Estado Sesion::MarcarRevisado(const std::string& ruta, bool revisado) {
  if (auto e = marcarEnLote(ruta, revisado); !e) return e;
  registrar();
  return {};
}

Estado Sesion::marcarEnLote(const std::string& ruta, bool revisado) {
  std::lock_guard l(mu);
  if (rutaEntrada.empty()) return Falla(kSinLote);
  if (buscar(resultados, ruta) == resultados.end()) return std::unexpected(noEncontrado(ruta));
  // Journaled first, as corrections are: a mark the next run would not see is not made.
  if (conDiario()) {
    if (auto e = lote::AnotarRevisado(dirLote, ruta, revisado); !e) {
      logx::Error("no se pudo guardar la marca de revisado: {}", e.error().Registro());
      return Falla("no se pudo guardar la marca de revisado: ", e.error());
    }
  }
  if (revisado) {
    revisados.insert(ruta);
  } else {
    revisados.erase(ruta);
  }
  return {};
}

Resultado<std::vector<PalabraOCR>> Sesion::PalabrasDe(const std::string& ruta) {
  std::lock_guard l(mu);
  auto r = buscar(resultados, ruta);
  if (r == resultados.end()) return std::unexpected(noEncontrado(ruta));
  std::vector<PalabraOCR> palabras;
  for (const auto& w : r->Palabras) {
    if (w.Rot == 0) palabras.push_back({w.Text, w.Left, w.Top, w.Width, w.Height});
  }
  return palabras;
}

namespace {

// The path with every link and ".." resolved, as far as it exists; what is
// left of it is appended as written, so an escape still shows.
std::string rutaReal(const std::string& ruta) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(ruta, ec), ec);
  return ec ? std::string() : real.string();
}

Resultado<std::string> leerTodo(const std::string& ruta) {
  auto fallo = [&](const char* que) {
    Error causa(fmt::format("{} {}: {}", que, ruta, mensajes::Motivo(errno)));
    return Falla(fmt::format("no se pudo leer {}: ", Q(ruta)), causa);
  };
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fallo("open");
  std::string datos;
  char bloque[65536];
  ssize_t n;
  while ((n = ::read(fd, bloque, sizeof bloque)) > 0) datos.append(bloque, n);
  if (n < 0) {
    auto e = fallo("read");
    ::close(fd);
    return e;
  }
  ::close(fd);
  return datos;
}

}  // namespace

Resultado<std::string> Sesion::ImagenBase64(const std::string& ruta) {
  // The area's check compares names only; the real path keeps a link or a
  // ".." inside the area from reaching a file outside it.
  const std::string real = rutaReal(ruta);
  if (!espacio || real.empty() || !espacio->Contiene(real)) {
    return Falla(fmt::format("ruta no permitida: {}", Q(ruta, 80)));
  }
  auto datos = leerTodo(real);
  if (!datos) return std::unexpected(datos.error());
  std::string ext = texto::Minusculas(fs::path(ruta).extension().string());
  std::string tipo = ext == ".jpg" || ext == ".jpeg" ? "image/jpeg" : "image/png";
  return "data:" + tipo + ";base64," + cripto::Base64(*datos);
}

}  // namespace lecturnia::sesion
