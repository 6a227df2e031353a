#include "extraccion/tablas.h"

#include <algorithm>
#include <map>
#include <cstdlib>
#include <optional>

#include <re2/re2.h>

#include "extraccion/fechas.h"
#include "extraccion/fiscal.h"
#include "extraccion/rotulos.h"

namespace lecturnia::extract {

using fiscal::Centimos;

namespace {

// A gap wider than this many word heights separates two cells.
constexpr double kHuecoCelda = 1.5;
// A VAT table has at most this many body rows.
constexpr size_t kMaxLineas = 8;

void cerrar(Celda& c, const fila& f) {
  std::span<const motor::Word> ws(f.palabras);
  c.texto = juntarTexto(ws.subspan(c.desde, c.hasta - c.desde));
  c.norm = norm(c.texto);
}

// What a header cell names.
enum class Col { Otra, Base, Importe, Tipo, Cuota, Recargo, TipoRecargo, Total };

Col columna(const Celda& c, const Diccionario& d) {
  static const std::vector<std::string> kTipo{"tipo", "porcentaje", "tasa", "rate", "tipus"};
  static const std::vector<std::string> kCuota{"cuota", "impuesto", "impuestos", "quota"};
  static const std::vector<std::string> kImporte{"importe", "amount", "import", "neto"};
  bool pct = c.texto.find('%') != std::string::npos || contieneFrase(c.norm, kTipo);
  if (contieneFrase(c.norm, d.Recargo)) return pct ? Col::TipoRecargo : Col::Recargo;
  if (contieneFrase(c.norm, d.Base)) return Col::Base;
  if (pct) return Col::Tipo;
  if (contieneFrase(c.norm, d.IVA) || contieneFrase(c.norm, kCuota)) return Col::Cuota;
  if (contieneFrase(c.norm, d.Total) || contieneFrase(c.norm, d.TotalFuerte)) return Col::Total;
  if (contieneFrase(c.norm, kImporte)) return Col::Importe;
  return Col::Otra;
}

struct Cabecera {
  std::vector<Celda> celdas;
  std::vector<Col> cols;
};

// Header cells cut where the columns of the row below are: a tight header
// ("B. Imponible IVA % Importe IVA Total") leaves no wide gap between labels.
// Each header word joins the body cell nearest its centre.
std::vector<Celda> celdasSegun(const fila& cab, const fila& cuerpo) {
  auto cols = celdas(cuerpo);
  std::vector<Celda> r;
  size_t previa = cols.size();
  for (size_t i = 0; i < cab.palabras.size(); ++i) {
    const motor::Word& w = cab.palabras[i];
    int centro = w.Left + w.Width / 2;
    size_t mejor = 0;
    int distancia = 0;
    for (size_t k = 0; k < cols.size(); ++k) {
      int dd = std::max({cols[k].izq - centro, centro - cols[k].der, 0});
      if (k == 0 || dd < distancia) {
        mejor = k;
        distancia = dd;
      }
    }
    if (!r.empty() && mejor == previa) {
      r.back().hasta = i + 1;
      r.back().der = std::max(r.back().der, w.Left + w.Width);
    } else {
      if (!r.empty()) cerrar(r.back(), cab);
      r.push_back({.desde = i, .hasta = i + 1, .izq = w.Left, .der = w.Left + w.Width});
    }
    previa = mejor;
  }
  if (!r.empty()) cerrar(r.back(), cab);
  return r;
}

// The header cells of a row that may also hold a block of totals beside the
// table ("Base | % IVA | Cuota    Base imponible: 7.964,74"): a cell with an
// amount is left out, and with it the label before it when it has none.
std::vector<Celda> sinImportes(std::vector<Celda> cs, const Diccionario& d) {
  std::vector<bool> fuera(cs.size(), false);
  for (size_t k = 0; k < cs.size(); ++k) {
    if (importesEn(cs[k].texto).empty()) continue;
    fuera[k] = true;
    if (k > 0 && rotuloDe(cs[k].norm, d) == Rotulo::Ninguno) fuera[k - 1] = true;
  }
  std::vector<Celda> r;
  for (size_t k = 0; k < cs.size(); ++k) {
    if (!fuera[k]) r.push_back(std::move(cs[k]));
  }
  return r;
}

// A row of labels naming at least a base (or amount) column and a tax column.
std::optional<Cabecera> cabeceraIVA(std::vector<Celda> cs, const Diccionario& d) {
  Cabecera c{sinImportes(std::move(cs), d), {}};
  bool base = false, impuesto = false;
  for (const auto& x : c.celdas) {
    Col k = columna(x, d);
    base = base || k == Col::Base || k == Col::Importe;
    impuesto = impuesto || k == Col::Cuota || k == Col::Recargo;
    c.cols.push_back(k);
  }
  if (!base || !impuesto) return std::nullopt;
  // "Importe" is the base only where no column says so.
  bool conBase = std::find(c.cols.begin(), c.cols.end(), Col::Base) != c.cols.end();
  for (auto& k : c.cols) {
    if (k == Col::Importe) k = conBase ? Col::Otra : Col::Base;
  }
  return c;
}

// A rate as printed: "21%", "21", "21,00", "9,5 %".
std::optional<double> tipoImpreso(std::string_view s) {
  static const RE2 kTipo(R"((\d{1,2})(?:[.,](\d{1,2}))?\s*%?)");
  std::string entero, decimales;
  if (!RE2::PartialMatch(s, kTipo, &entero, &decimales)) return std::nullopt;
  double v = std::stod(entero);
  if (!decimales.empty()) v += std::stod(decimales) / (decimales.size() == 1 ? 10 : 100);
  return v;
}

// What one body row gives, amounts in cents.
struct Linea {
  std::optional<int64_t> base, cuota, recargo;
  std::optional<double> tipo;
};

void anotar(Linea& l, Col k, const std::string& texto) {
  auto imps = importesEn(texto);
  std::optional<int64_t> v;
  if (!imps.empty()) v = Centimos(imps.back().valor);
  switch (k) {
    case Col::Base:
      l.base = v ? v : l.base;
      break;
    case Col::Recargo:
      l.recargo = v ? v : l.recargo;
      break;
    case Col::Cuota:
      // An "IVA" column may hold the rate ("21%") rather than the quota.
      if (v) {
        l.cuota = v;
      } else if (auto t = tipoImpreso(texto)) {
        l.tipo = t;
      }
      break;
    case Col::Tipo:
      if (auto t = tipoImpreso(texto)) l.tipo = t;
      break;
    default:
      break;
  }
}

// The words of a body row gathered by the header column above each of them;
// words under no column (a totals block beside the table) are left out.
struct Columnas {
  std::vector<std::pair<Col, std::string>> textos;
  std::string todo;  // the texts under the table, joined
};

// Words of two body cells never make one text: "5,2" and "181,81" under one
// wide "R.E. Cuota R.E." header are not "2 181,81". A cell under no column
// as a whole ("€ 3.502,37" in a box beside the table) is not the table's.
Columnas bajoCabecera(const fila& f, const Cabecera& c) {
  Columnas r;
  std::span<const motor::Word> ws(f.palabras);
  auto columnaDe = [&](size_t i) {
    return celdaEncima(c.celdas, Celda{.izq = ws[i].Left, .der = ws[i].Left + ws[i].Width});
  };
  for (const auto& celda : celdas(f)) {
    if (celdaEncima(c.celdas, celda) < 0) continue;
    size_t k = celda.desde;
    while (k < celda.hasta) {
      int col = columnaDe(k);
      size_t fin = k + 1;
      while (fin < celda.hasta && columnaDe(fin) == col) ++fin;
      if (col >= 0) {
        std::string t = juntarTexto(ws.subspan(k, fin - k));
        r.todo += (r.todo.empty() ? "" : " ") + t;
        r.textos.emplace_back(c.cols[static_cast<size_t>(col)], std::move(t));
      }
      k = fin;
    }
  }
  return r;
}

Linea leerLinea(const Columnas& cs) {
  Linea l;
  for (const auto& [k, texto] : cs.textos) anotar(l, k, texto);
  return l;
}

bool esTipoConocido(double t) {
  const auto& ts = fiscal::TiposValidos();
  return std::any_of(ts.begin(), ts.end(), [&](double v) { return std::abs(v - t) < 0.05; });
}

Tramo tramoDeLinea(const Linea& l) {
  Tramo t = tramoDe(*l.base, *l.cuota);
  // A printed rate that fits is believed over the first rate that fits.
  if (l.tipo && esTipoConocido(*l.tipo) && fiscal::CuotaEncaja(t.Base, t.Cuota, *l.tipo)) {
    t.Tipo = *l.tipo;
    t.TipoValido = true;
  }
  if (l.recargo) t.Recargo = *l.recargo / 100.0;
  return t;
}

// Brackets of one rate printed on several rows become one.
void sumarTramo(std::vector<Tramo>& ts, const Tramo& t) {
  for (auto& x : ts) {
    if (x.TipoValido && t.TipoValido && std::abs(x.Tipo - t.Tipo) < 0.05) {
      x.Base = (Centimos(x.Base) + Centimos(t.Base)) / 100.0;
      x.Cuota = (Centimos(x.Cuota) + Centimos(t.Cuota)) / 100.0;
      x.Recargo = (Centimos(x.Recargo) + Centimos(t.Recargo)) / 100.0;
      return;
    }
  }
  ts.push_back(t);
}

// A row that sums the table up ("Totales", "Suma") or a total row below it.
bool filaDeTotal(const std::string& normalizado, const Diccionario& d) {
  static const std::vector<std::string> kSuma{"totales", "suma", "sumas"};
  return contieneFrase(normalizado, d.Total) || contieneFrase(normalizado, d.TotalFuerte) ||
         contieneFrase(normalizado, d.NoTotal) || contieneFrase(normalizado, kSuma);
}

// The body rows below header row `i`, down to a totals row, a gap or two
// rows without amounts once brackets were read (one is a row's text that
// wrapped); rows with nothing under the table's columns are passed over.
std::optional<TablaIVA> leerTabla(const std::vector<fila>& filas, size_t i, const Cabecera& c,
                                  const Diccionario& d) {
  TablaIVA t{i, i, {}};
  int sinImportes = 0;
  for (size_t j = i + 1; j < filas.size() && j <= i + kMaxLineas; ++j) {
    const fila& f = filas[j];
    if (f.y - filas[j - 1].y > 3 * std::max(f.h, 1)) break;
    Columnas cs = bajoCabecera(f, c);
    if (cs.todo.empty()) continue;  // a row of the block beside the table
    if (filaDeTotal(norm(cs.todo), d)) break;
    if (importesEn(cs.todo).empty()) {
      if (!t.tramos.empty() && ++sinImportes == 2) break;
      continue;
    }
    sinImportes = 0;
    Linea l = leerLinea(cs);
    if (!l.base || !l.cuota) continue;
    sumarTramo(t.tramos, tramoDeLinea(l));
    t.ultima = j;
  }
  if (t.tramos.empty()) return std::nullopt;
  return t;
}

// A header of invoice lines: a rate column ("% IVA") and an amount column
// ("Importe", else "Total"), with no column of quotas. The amount column is
// read as the line's base.
std::optional<Cabecera> cabeceraLineas(const std::vector<Celda>& cs, const Diccionario& d) {
  Cabecera c{cs, {}};
  for (const auto& x : c.celdas) c.cols.push_back(columna(x, d));
  auto hay = [&](Col k) { return std::find(c.cols.begin(), c.cols.end(), k) != c.cols.end(); };
  if (!hay(Col::Tipo) || hay(Col::Cuota) || hay(Col::Base)) return std::nullopt;
  Col importe = hay(Col::Importe) ? Col::Importe : Col::Total;
  if (!hay(importe)) return std::nullopt;
  for (auto& k : c.cols) k = k == importe ? Col::Base : (k == Col::Tipo ? k : Col::Otra);
  return c;
}

// The lines below header row `i` summed by rate, down to a gap or a row of
// the totals block ("Base imponible al 21 %", "IVA 21 % 1.266,37"); a line
// that wrapped adds nothing.
std::map<double, int64_t> sumarLineas(const std::vector<fila>& filas, size_t i, const Cabecera& c,
                                      const Diccionario& d) {
  std::map<double, int64_t> r;
  for (size_t j = i + 1; j < filas.size(); ++j) {
    const fila& f = filas[j];
    if (f.y - filas[j - 1].y > 3 * std::max(f.h, 1)) break;
    if (filaDeTotal(f.norm, d) || rotuloDe(f.norm, d) != Rotulo::Ninguno) break;
    Linea l = leerLinea(bajoCabecera(f, c));
    if (l.base && l.tipo) r[*l.tipo] += *l.base;
  }
  return r;
}

}  // namespace

std::map<double, int64_t> basesDeLineas(const std::vector<fila>& filas, const Diccionario& d) {
  for (size_t i = 0; i < filas.size(); ++i) {
    if (auto c = cabeceraLineas(celdas(filas[i]), d)) {
      if (auto r = sumarLineas(filas, i, *c, d); !r.empty()) return r;
    }
  }
  return {};
}

std::vector<Celda> celdas(const fila& f) {
  std::vector<Celda> cs;
  for (size_t i = 0; i < f.palabras.size(); ++i) {
    const motor::Word& w = f.palabras[i];
    if (!cs.empty()) {
      const motor::Word& antes = f.palabras[i - 1];
      int hueco = w.Left - (antes.Left + antes.Width);
      if (hueco <= kHuecoCelda * std::max({w.Height, antes.Height, 1})) {
        cs.back().hasta = i + 1;
        cs.back().der = std::max(cs.back().der, w.Left + w.Width);
        continue;
      }
      cerrar(cs.back(), f);
    }
    cs.push_back({.desde = i, .hasta = i + 1, .izq = w.Left, .der = w.Left + w.Width});
  }
  if (!cs.empty()) cerrar(cs.back(), f);
  return cs;
}

int celdaEncima(const std::vector<Celda>& cabecera, const Celda& c) {
  int mejor = -1;
  int solape = 0;
  for (size_t k = 0; k < cabecera.size(); ++k) {
    int s = std::min(cabecera[k].der, c.der) - std::max(cabecera[k].izq, c.izq);
    if (s > solape) {
      solape = s;
      mejor = static_cast<int>(k);
    }
  }
  if (mejor >= 0) return mejor;
  int distancia = 0;
  for (size_t k = 0; k < cabecera.size(); ++k) {
    const Celda& h = cabecera[k];
    int d = std::abs((h.izq + h.der) - (c.izq + c.der)) / 2;
    if (d <= h.der - h.izq && (mejor < 0 || d < distancia)) {
      distancia = d;
      mejor = static_cast<int>(k);
    }
  }
  return mejor;
}

std::vector<Grupo> porColumna(const fila& f, const std::vector<Celda>& cabecera) {
  std::vector<Grupo> gs;
  for (size_t i = 0; i < f.palabras.size(); ++i) {
    const motor::Word& w = f.palabras[i];
    int k = celdaEncima(cabecera, Celda{.izq = w.Left, .der = w.Left + w.Width});
    if (!gs.empty() && gs.back().celda == k) {
      gs.back().hasta = i + 1;
    } else {
      gs.push_back({k, i, i + 1});
    }
  }
  return gs;
}

std::vector<TablaIVA> tablasIVA(const std::vector<fila>& filas, const Diccionario& d) {
  std::vector<TablaIVA> ts;
  for (size_t i = 0; i < filas.size(); ++i) {
    // A tight header ("Base imponible % IVA Cuota IVA" as one cell) may still
    // name a base and a tax column, yet read no bracket until it is cut where
    // the columns below are.
    std::optional<TablaIVA> t;
    if (auto c = cabeceraIVA(celdas(filas[i]), d)) t = leerTabla(filas, i, *c, d);
    if (!t && siguienteCerca(filas, i) && celdas(filas[i + 1]).size() > 1) {
      if (auto c = cabeceraIVA(celdasSegun(filas[i], filas[i + 1]), d))
        t = leerTabla(filas, i, *c, d);
    }
    if (t) {
      i = t->ultima;
      ts.push_back(std::move(*t));
    }
  }
  return ts;
}

}  // namespace lecturnia::extract
