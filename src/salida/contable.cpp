/*
 * Turns invoices into semicolon-separated text, one row per VAT line, and hands the finished
 * string to an atomic write. Amounts stay whole cents until importe formats them, so row totals
 * are exact sums. Free text passes through celda before it joins a row.
 */
#include "salida/contable.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "base/ficheros.h"

namespace lecturnia::salida {

namespace {

// The sign is written apart because whole division loses it below one unit: -5 splits into 0 and
// 05 and gives "-0,05", while 104663 gives "1046,63".
std::string importe(int64_t centimos) {
  return fmt::format("{}{},{:02}", centimos < 0 ? "-" : "", std::llabs(centimos) / 100,
                     std::llabs(centimos) % 100);
}

std::string tipo(const Linea& l) {
  return l.TipoConocido ? importe(std::llround(l.Tipo * 100)) : "";
}

std::string fecha(Dia d) {
  if (!d) return "";
  std::chrono::year_month_day f{*d};
  return fmt::format("{:02}/{:02}/{:04}", unsigned(f.day()), unsigned(f.month()), int(f.year()));
}

// A text cell: in quotes when it holds the separator or a quote, and never
// read as a formula.
std::string celda(std::string_view s) {
  std::string t = ficheros::NeutralizarCSV(s);
  for (char& c : t) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (t.find_first_of(";\"") == std::string::npos) return t;
  std::string r = "\"";
  for (char c : t) {
    r += c;
    if (c == '"') r += '"';
  }
  return r + "\"";
}

std::string linea(const Factura& f, const std::string& base, const std::string& tipo,
                  const std::string& cuota, const std::string& recargo,
                  const std::string& retencion, const std::string& total) {
  return fmt::format("{};{};{};{};{};{};{};{};{};{}\r\n", fecha(f.Fecha), celda(f.Numero),
                     celda(f.NIFEmisor), celda(f.Emisor), base, tipo, cuota, recargo, retencion,
                     total);
}

}  // namespace

std::string CSVContable(const std::vector<Factura>& facturas) {
  std::string csv = std::string("\xEF\xBB\xBF") + kCabeceraContable + "\r\n";
  for (const Factura& f : facturas) {
    if (f.Lineas.empty()) {
      // Without lines there is no rate to report, so base, rate, VAT and surcharge stay blank. A
      // zero withholding or a missing total is blank too, not "0,00".
      csv += linea(f, "", "", "", "", f.Retencion ? importe(f.Retencion) : "",
                   f.TieneTotal ? importe(f.Total) : "");
      continue;
    }
    for (size_t i = 0; i < f.Lineas.size(); ++i) {
      const Linea& l = f.Lineas[i];
      // Taken off once per invoice: lines of 1210,00 and 55,70 with 150,00 withheld total 1060,00
      // and 55,70.
      const int64_t retenido = i == 0 ? f.Retencion : 0;
      csv += linea(f, importe(l.Base), tipo(l), importe(l.Cuota), importe(l.Recargo),
                   importe(retenido), importe(l.Base + l.Cuota + l.Recargo - retenido));
    }
  }
  return csv;
}

Estado ExportarCSVContable(const std::vector<Factura>& facturas, const std::string& ruta) {
  return ficheros::EscribirAtomico(ruta, CSVContable(facturas));
}

}  // namespace lecturnia::salida
