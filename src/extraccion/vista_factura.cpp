#include "extraccion/vista_factura.h"

#include <fmt/format.h>

#include "base/texto.h"

namespace lecturnia::vista {

namespace {

constexpr double kIzq = 50, kLinea = 14;
constexpr size_t kMaxLineas = 30;       // the rest is counted, not drawn
constexpr size_t kMaxDescripcion = 60;  // characters

// Amounts as the program writes them: "," decimals, no thousands separator.
std::string importe(double v) { return extract::coma(v); }

std::string recortar(const std::string& s, size_t n) {
  std::u32string u = texto::Decodificar(s);
  if (u.size() <= n) return s;
  return texto::Codificar(u.substr(0, n - 1)) + "…";
}

struct Lienzo {
  std::vector<dibujo::Texto> t;
  double y = 60;

  void escribir(double x, const std::string& s, double puntos = 10, bool negrita = false) {
    if (!s.empty()) t.push_back({x, y, puntos, negrita, s});
  }
  void salto(double n = 1) { y += kLinea * n; }
};

void parte(Lienzo& l, const char* titulo, const efactura::Parte& p) {
  l.escribir(kIzq, titulo, 10, true);
  l.escribir(kIzq + 80, p.Nombre);
  if (!p.NIF.empty()) l.escribir(kIzq + 360, "NIF: " + p.NIF);
  l.salto();
}

void lineas(Lienzo& l, const efactura::Factura& f) {
  l.escribir(kIzq, "Concepto", 10, true);
  l.escribir(kIzq + 340, "Cantidad", 10, true);
  l.escribir(kIzq + 420, "Importe", 10, true);
  l.salto();
  for (size_t i = 0; i < f.Lineas.size() && i < kMaxLineas; ++i) {
    const auto& li = f.Lineas[i];
    l.escribir(kIzq, recortar(li.Descripcion, kMaxDescripcion));
    l.escribir(kIzq + 340, fmt::format("{:g}", li.Cantidad));
    l.escribir(kIzq + 420, importe(li.Importe));
    l.salto();
  }
  if (f.Lineas.size() > kMaxLineas) {
    l.escribir(kIzq, fmt::format("… y {} líneas más", f.Lineas.size() - kMaxLineas));
    l.salto();
  }
}

void impuestos(Lienzo& l, const efactura::Factura& f) {
  if (f.Tramos.empty()) return;
  l.escribir(kIzq, "Tipo IVA", 10, true);
  l.escribir(kIzq + 120, "Base", 10, true);
  l.escribir(kIzq + 240, "Cuota", 10, true);
  l.escribir(kIzq + 360, "Recargo", 10, true);
  l.salto();
  for (const auto& t : f.Tramos) {
    l.escribir(kIzq, t.TipoValido ? fmt::format("{:g} %", t.Tipo) : "?");
    l.escribir(kIzq + 120, importe(t.Base));
    l.escribir(kIzq + 240, importe(t.Cuota));
    if (t.Recargo != 0) l.escribir(kIzq + 360, importe(t.Recargo));
    l.salto();
  }
}

void totales(Lienzo& l, const efactura::Factura& f) {
  auto fila = [&](const char* etiqueta, std::optional<double> v, bool negrita = false) {
    if (!v) return;
    l.escribir(kIzq + 240, etiqueta, 10, negrita);
    l.escribir(kIzq + 420, importe(*v) + (f.Moneda.empty() ? "" : " " + f.Moneda), 10, negrita);
    l.salto();
  };
  fila("Base imponible", f.Base);
  fila("IVA", f.IVA);
  if (f.Recargo != 0) fila("Recargo de equivalencia", f.Recargo);
  if (f.Retencion != 0) fila("Retención", -f.Retencion);
  fila("Total factura", f.Total, true);
}

}  // namespace

std::vector<dibujo::Texto> Composicion(const efactura::Factura& f) {
  Lienzo l;
  l.escribir(kIzq, "FACTURA", 18, true);
  l.escribir(kIzq + 360, "Factura electrónica " + f.Formato, 9);
  l.salto(2);
  parte(l, "Emisor", f.Emisor);
  parte(l, "Cliente", f.Receptor);
  l.salto();
  l.escribir(kIzq, "Nº factura: " + f.Numero);
  l.salto();
  l.escribir(kIzq, "Fecha: " + f.Fecha);
  if (!f.Vencimiento.empty()) l.escribir(kIzq + 240, "Vencimiento: " + f.Vencimiento);
  l.salto(2);
  lineas(l, f);
  l.salto();
  impuestos(l, f);
  l.salto();
  totales(l, f);
  return l.t;
}

Estado Dibujar(const efactura::Factura& f, const std::string& ruta) {
  return dibujo::PaginaPDF(ruta, Composicion(f));
}

}  // namespace lecturnia::vista
