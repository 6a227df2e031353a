// The tax agency's book of received invoices (42-column workbook) built from
// the fields of an invoices batch, with the list of what to check before
// filing. Amounts are whole cents until written. No shared state; thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "extraccion/diccionario.h"

namespace lecturnia::salida {

// A calendar day at midnight UTC; nothing when unknown.
using Dia = std::optional<std::chrono::sys_days>;

// Book settings. Every operation first applies the defaults: TipoLibro "R"
// unless "R", "V" or "G"; TipoFactura "F1"; ClaveOperacion "01"; PrimerNumero
// at least 1.
struct ConfigAEAT {
  int Ejercicio = 0;
  std::string NIFTitular;
  std::string Nombre;
  std::string TipoLibro;
  std::string TipoFactura;
  std::string ClaveOperacion;
  std::string ConceptoGasto;
  Dia FechaRecepcion;  // reception date of every invoice
  int PrimerNumero = 0;
  std::string Actividad;
  std::string ActividadTipo;
  std::string EpigrafeIAE;
  std::string Periodo;  // empty: each row gets its quarter
  int Trimestre = 0;    // 1 to 4: only that quarter's invoices; 0: the whole year

  // "<year><holder id><type><name>.xlsx", the name without characters that
  // file systems refuse.
  std::string NombreFichero() const;
};

// One VAT line of an invoice; amounts in cents, rates in percent.
struct Linea {
  int64_t Base = 0;
  int64_t Cuota = 0;
  int64_t Recargo = 0;
  double Tipo = 0;
  bool TipoConocido = false;
  double TipoRecargo = 0;

  bool operator==(const Linea&) const = default;
};

// One invoice as the book sees it.
struct Factura {
  std::string Archivo;  // file name, last path element
  std::string Numero;
  Dia Fecha;  // issue date
  std::string Emisor;
  std::string NIFEmisor;  // cleaned
  std::vector<Linea> Lineas;
  int64_t Total = 0;  // cents
  bool TieneTotal = false;
  std::set<std::string> Dudosos;  // names of doubtful fields
  std::string Ruta;               // the document's path, for the review list's link
  std::string Impuesto;           // "IGIC" or "IPSI" when the invoice is not under VAT
  int64_t Retencion = 0;          // income tax withheld, cents, positive
  std::string DuplicadaDe;        // file name of the invoice this one duplicates
};

// One entry of the review list; an empty Archivo concerns the book itself.
struct Incidencia {
  std::string Archivo;
  std::string Motivo;
  std::string Ruta;  // the document's path, when known

  bool operator==(const Incidencia&) const = default;
};

// A cell: empty, integer, text or decimal number (euros, rates).
using Celda = std::variant<std::monostate, int64_t, std::string, double>;
// One row of the book, columns A to AP.
using FilaAEAT = std::array<Celda, 42>;

// The invoice record of one document from its invoice fields; `texto`, the
// document's text, tells an IGIC or IPSI invoice.
Factura Normalizar(std::string_view archivo,
                   const std::map<std::string, extract::Resultado>& campos,
                   std::string_view texto = {});

// What stands between an invoice and a correct book entry: missing, doubtful
// or invalid data and amounts that do not add up. Empty for a clean invoice.
std::vector<std::string> Motivos(const Factura& f);

// The book's period: "" for the whole year (0), "1T" to "4T" for a quarter.
Resultado<int> TrimestreDe(std::string_view periodo);

// The holder's tax id is valid; else the Spanish reason.
Estado ComprobarTitular(const std::string& nif);

// An amount in the Spanish form "1.046,63".
std::string ImporteES(int64_t centimos);

// The rows of the book, numbered by registration date, and the entries to
// review in invoice order. Duplicates, IGIC or IPSI invoices and invoices
// outside the period give no row.
std::pair<std::vector<FilaAEAT>, std::vector<Incidencia>> FilasRecibidas(
    const std::vector<Factura>& facturas, const ConfigAEAT& cfg);

// What writing the book gave: its path or the error, and the entries to review
// (kept on a failure after the rows were built).
struct LibroRecibidas {
  Resultado<std::string> Ruta;
  std::vector<Incidencia> Incidencias;
};
// Writes the book into `carpeta` (created when missing), replacing a book of
// the same name; the old file stays whole when writing fails.
LibroRecibidas ExportarRecibidas(const std::vector<Factura>& facturas, const std::string& carpeta,
                                 const ConfigAEAT& cfg);

// Writes the review list as CSV at `ruta`; with no entry removes that file.
Estado EscribirIncidencias(const std::vector<Incidencia>& incidencias, const std::string& ruta);

// ---- Reading steps, used by the operations above and by tests ----

// An amount text in cents: "1.234,56" -> 123456, "1,234" -> 123400 (three
// digits after the mark are thousands), "-7,30" -> -730. Nothing when unreadable.
std::optional<int64_t> Centimos(std::string_view importe);
// "d/m/yy(yy)" with "/", "-" or "." as separators, "yyyy-mm-dd", or the day,
// a month name of the built-in dictionaries and the year; nothing unless the day exists.
Dia parseFecha(std::string_view texto);
// The lines of a breakdown "21%: 100,00 → 21,00; 10%: 50,00 → 5,00 (+ recargo 0,70)";
// none when any item is unreadable.
std::vector<Linea> parseDesglose(std::string_view texto);
// "1T" to "4T".
std::string trimestre(std::chrono::sys_days dia);

}  // namespace lecturnia::salida
