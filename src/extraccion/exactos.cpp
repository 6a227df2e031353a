#include "extraccion/exactos.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "base/texto.h"
#include "extraccion/efactura.h"
#include "extraccion/verificados.h"
#include "extraccion/vista_factura.h"
#include "motores/pdf_adjuntos.h"
#include "motores/qr.h"
#include "soporte/logx.h"

namespace lecturnia::exactos {

namespace fs = std::filesystem;

namespace {

std::string extension(const std::string& ruta) {
  return texto::Minusculas(fs::path(ruta).extension().string());
}

struct Hallazgo {
  std::optional<verificados::Verificados> datos;
  std::vector<std::string> avisos;
  bool dudoso = false;  // an invoice file whose signature fails: nothing read is sure
};

// A signature that does not hold leaves the values as the page shows them,
// all doubtful, with its reason.
Hallazgo deFactura(const efactura::Factura& f, const std::string& noValida) {
  if (!f.FirmaNoValida.empty()) return {std::nullopt, {noValida + f.FirmaNoValida}, true};
  return {verificados::DesdeFactura(f), {}};
}

Hallazgo desdeXML(const std::string& ruta) {
  const std::string noValida = "factura electrónica no válida: ";
  auto f = efactura::LeerArchivo(ruta);
  if (!f) return {std::nullopt, {noValida + f.error().Texto()}};
  return deFactura(*f, noValida);
}

Hallazgo desdePDF(const std::string& ruta) {
  auto a = adjuntos::FacturaIncrustada(ruta, efactura::kTamanoMaximo);
  if (!a) return {std::nullopt, {"factura incrustada no válida: " + a.error().Texto()}};
  if (!a->has_value()) return {};
  const std::string noValida =
      fmt::format("factura incrustada {} no válida: ", texto::Q((*a)->Nombre, 80));
  auto f = efactura::Leer((*a)->Datos);
  if (!f) return {std::nullopt, {noValida + f.error().Texto()}};
  return deFactura(*f, noValida);
}

// The first page whose code reads well gives the data; a broken code is
// only reported when no page has a good one.
Hallazgo desdeQR(const std::vector<std::string>& imagenes) {
  Hallazgo h;
  for (size_t i = 0; i < imagenes.size(); ++i) {
    auto textos = qr::Leer(imagenes[i]);
    if (!textos) continue;  // the page's own reading already reports an unreadable image
    for (const auto& t : *textos) {
      auto v = verificados::DesdeQR(t);
      if (!v) continue;
      if (*v) return {std::move(**v), {}};
      h.avisos.push_back(fmt::format("página {}: {}", i + 1, v->error().Texto()));
    }
  }
  return h;
}

std::string discrepancia(const verificados::Discrepancia& d, const std::string& origen) {
  return fmt::format("{}: la página dice {} y el {} {}", d.Campo, texto::Q(d.Leido, 80), origen,
                     texto::Q(d.Verificado, 80));
}

}  // namespace

bool EsFacturaXML(const std::string& ruta) {
  const std::string ext = extension(ruta);
  return ext == ".xml" || ext == ".xsig";
}

Resultado<std::string> VistaXML(const std::string& ruta, const std::string& carpeta) {
  auto f = efactura::LeerArchivo(ruta);
  if (!f) return Falla(f.error());
  const std::string pdf = (fs::path(carpeta) / "factura.pdf").string();
  if (auto e = vista::Dibujar(*f, pdf); !e) return Falla(e.error());
  return pdf;
}

Aplicado Aplicar(const std::string& ruta, const std::vector<std::string>& imagenes,
                 perfil::Valores leidos) {
  Hallazgo h;
  if (EsFacturaXML(ruta)) {
    h = desdeXML(ruta);
  } else if (extension(ruta) == ".pdf") {
    h = desdePDF(ruta);
  }
  if (!h.datos && !h.dudoso) {
    auto q = desdeQR(imagenes);
    h.datos = std::move(q.datos);
    h.avisos.insert(h.avisos.end(), q.avisos.begin(), q.avisos.end());
  }
  Aplicado a{std::move(leidos), std::move(h.avisos)};
  for (const auto& m : a.Avisos) logx::Info("datos exactos de la factura: {}", m);
  if (h.dudoso) {
    for (auto& [nombre, v] : a.Campos) v.Dudoso = true;
  }
  if (!h.datos) return a;
  auto f = verificados::Fusionar(std::move(a.Campos), *h.datos);
  a.Campos = std::move(f.Campos);
  // A drawn page shows the file's own data: nothing to compare with.
  if (EsFacturaXML(ruta)) {
    for (const auto& d : f.Discrepancias) a.Campos[d.Campo].Dudoso = false;
    return a;
  }
  for (const auto& d : f.Discrepancias) {
    // The values stay out of the log: they are the user's data.
    logx::Info("el campo {} leído en la página no coincide con el dato del {}", d.Campo,
               h.datos->Origen);
    a.Avisos.push_back(discrepancia(d, h.datos->Origen));
  }
  return a;
}

}  // namespace lecturnia::exactos
