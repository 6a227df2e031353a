/*
 * Fills a Totales with amounts found beside their printed labels and judges them in whole cents
 * against the total. The label search works up from the foot of the page; the parts it finds, or
 * parts handed in ready, become base, VAT and brackets. The surcharge field is then summed from
 * those brackets, so they must be set first. Rebuilding a cut total reads the finished fields and
 * needs them filled beforehand.
 */
#include "extraccion/partes_impresas.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "extraccion/fiscal.h"
#include "extraccion/varios_tipos.h"

namespace lecturnia::extract {

using fiscal::Centimos;

namespace {

// Whether the total read (`texto`) is `suma` with its first digits lost, as
// OCR loses them where the amount is glued to its label ("TOTAL FACTUBB05,04"
// for 5.305,04): the digits of the sum end with the four or more read.
bool totalCortado(std::string_view texto, int64_t suma) {
  // Only digits are compared, so separators and signs play no part.
  auto cifras = [](std::string_view t) {
    std::string r;
    for (char c : t) {
      if (c >= '0' && c <= '9') r += c;
    }
    return r;
  };
  // A sum of 530504 cents gives "530504" and a read "05,04" gives "0504", which it ends with;
  // equal lengths would mean that nothing was lost.
  std::string leidas = cifras(texto), completas = cifras(coma(suma / 100.0));
  return leidas.size() >= 4 && leidas.size() < completas.size() && completas.ends_with(leidas);
}

}  // namespace

Retencion retencionPagina(const std::vector<fila>& filas, int64_t total, const Diccionario& d) {
  auto ret = valorEnFilaCon(filas, d.Retencion, {});
  if (ret.fila < 0) return {};
  // The printed sign is dropped and the total's taken: with a negative total, 45,00 becomes -4500,
  // so subtracting it still brings the sum nearer zero.
  int64_t v = std::llabs(Centimos(ret.valor));
  return {total < 0 ? -v : v, ret.fila};
}

EnFila rotulado(const std::vector<fila>& filas, Rotulo rotulo, const Diccionario& d) {
  for (size_t i = filas.size(); i-- > 0;) {
    auto imps = importesRotulados(filas, i, 0, d);
    for (auto it = imps.rbegin(); it != imps.rend(); ++it) {
      if (it->rotulo == rotulo)
        return {it->imp.texto, static_cast<int>(i), it->imp.valor, it->imp.cajas};
    }
  }
  return {};
}

void aparte(Totales& r, const std::vector<Tramo>& ts, int64_t retencion, double conf) {
  // A zero sum leaves its field untouched, so a missing surcharge or withholding is not written as
  // "0,00".
  int64_t recargo = 0;
  for (const auto& t : ts) recargo += Centimos(t.Recargo);
  if (recargo != 0) r.Recargo = {coma(recargo / 100.0), conf, false};
  if (retencion != 0) r.Retencion = {coma(retencion / 100.0), conf, false};
}

void comprobarPorEtiquetas(Totales& r, const std::vector<fila>& filas, double total,
                           const Diccionario& d, const EnFila& antes) {
  auto base = rotulado(filas, Rotulo::Base, d);
  if (base.fila < 0) base = antes;
  auto iva = rotulado(filas, Rotulo::IVA, d);
  if (base.fila < 0 || iva.fila < 0) return;
  auto varios = ivaDeVariosTipos(filas, iva, Centimos(base.valor), d);
  if (varios) iva = varios->iva;
  auto recargo = rotulado(filas, Rotulo::Recargo, d);
  int64_t x = Centimos(total), rec = recargo.fila < 0 ? 0 : Centimos(recargo.valor);
  int64_t ret = retencionPagina(filas, x, d).valor;
  double conf = filas[static_cast<size_t>(base.fila)].confMedia();
  r.Base = leido(base.texto, conf, false, base.cajas);
  r.IVA = leido(iva.texto, filas[static_cast<size_t>(iva.fila)].confMedia(), false, iva.cajas);
  r.Comprobado = true;
  r.Cuadra = cuadraExacto(Centimos(base.valor) + Centimos(iva.valor) + rec - ret, x, 1);
  r.Tramos = varios ? varios->tramos
                    : std::vector<Tramo>{tramoDe(Centimos(base.valor), Centimos(iva.valor))};
  // The whole surcharge goes on the first bracket before `aparte` adds the brackets up; front()
  // needs at least one.
  r.Tramos.front().Recargo = rec / 100.0;
  aparte(r, r.Tramos, ret, conf);
  // Rates are judged only once the sums agree, so a wrong sum is not reported as a wrong rate.
  if (r.Cuadra && d.ReglasTipo && !tipoCoherente(r.Tramos)) {
    r.Cuadra = false;
    r.TipoInvalido = true;
  }
  // Printed amounts that do not add up: one of them is wrong, maybe the total.
  r.Total.Dudoso = !r.Cuadra;
}

void comoImpresas(Totales& r, const importe& base, const importe& iva,
                  const std::vector<Tramo>& tramos, double conf) {
  r.Base = leido(base.texto, conf, true, base.cajas);
  r.IVA = leido(iva.texto, conf, true, iva.cajas);
  r.Comprobado = true;
  r.Tramos = tramos;
  r.Total.Dudoso = true;
  aparte(r, r.Tramos, 0, conf);
}

void completarTotal(Totales& r, const importe& total, double conf) {
  auto valor = [](const Resultado& x) {
    auto v = x.Valor.empty() ? std::nullopt : parseImporte(x.Valor);
    return v ? Centimos(*v) : int64_t{0};
  };
  if (r.Base.Valor.empty() || r.IVA.Valor.empty()) return;
  int64_t suma = valor(r.Base) + valor(r.IVA) + valor(r.Recargo) - valor(r.Retencion);
  if (!totalCortado(total.texto, suma)) return;
  r.Total = leido(coma(suma / 100.0), conf, true, total.cajas);
  // The rebuilt total agrees with its parts by construction, so it must not count as a check.
  r.Comprobado = false;
}

}  // namespace lecturnia::extract
