// Extraction profiles: how the pipeline asks for a document's fields. The
// generic profile reads the user's keyword fields; the invoices profile reads
// its ten fixed invoice fields. Profiles hold no state; thread-safe.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "extraccion/diccionario.h"
#include "vocabulario/caja.h"
#include "vocabulario/motor.h"

namespace lecturnia::perfil {

// The words of a document, one list per page, in page order.
using Paginas = std::vector<std::vector<motor::Word>>;
// The frames drawn on each page, in the pixel frame of its words.
using Recuadros = std::vector<std::vector<caja::Caja>>;
// Field name -> extracted value.
using Valores = std::map<std::string, extract::Resultado>;

inline constexpr char IDGenerico[] = "generico";
inline constexpr char IDFacturas[] = "facturas";

class Perfil {
 public:
  virtual ~Perfil() = default;
  // The fields this profile produces, given the user's fields.
  virtual std::vector<extract::Campo> Campos(const std::vector<extract::Campo>& usuario) const = 0;
  // Called once per document after all its pages were read. Never fails.
  virtual Valores Extraer(const Paginas& paginas, const std::vector<extract::Campo>& campos,
                          const std::string& idioma) const = 0;
  // The same, given also the frames drawn on each page (the list may be
  // shorter than `paginas`); a profile with no use for them ignores them.
  virtual Valores ExtraerConMarcos(const Paginas& paginas, const Recuadros&,
                                   const std::vector<extract::Campo>& campos,
                                   const std::string& idioma) const {
    return Extraer(paginas, campos, idioma);
  }
  virtual std::string ID() const = 0;
  virtual std::string Nombre() const = 0;
};

// The user's keyword fields, searched over the words of all pages.
class Generico final : public Perfil {
 public:
  std::vector<extract::Campo> Campos(const std::vector<extract::Campo>& usuario) const override;
  Valores Extraer(const Paginas& paginas, const std::vector<extract::Campo>& campos,
                  const std::string& idioma) const override;
  std::string ID() const override { return IDGenerico; }
  std::string Nombre() const override { return "Genérico (campos personalizados)"; }
};

// Invoices: number, dates, amounts, issuer, VAT breakdown and verdict.
class Facturas final : public Perfil {
 public:
  Facturas() = default;
  explicit Facturas(extract::Regimen r) : Regimen(std::move(r)) {}

  // Ignores the user's fields: always the ten invoice fields.
  std::vector<extract::Campo> Campos(const std::vector<extract::Campo>& usuario) const override;
  // `campos` is ignored.
  Valores Extraer(const Paginas& paginas, const std::vector<extract::Campo>& campos,
                  const std::string& idioma) const override;
  // A frame round an address block is read as the customer's.
  Valores ExtraerConMarcos(const Paginas& paginas, const Recuadros& marcos,
                           const std::vector<extract::Campo>& campos,
                           const std::string& idioma) const override;
  std::string ID() const override { return IDFacturas; }
  std::string Nombre() const override { return "Facturas (total, IVA y comprobación)"; }

  extract::Regimen Regimen;  // empty: Spanish rate rules on
  // Identifiers the rest of the batch shows as the customer's: never the issuer.
  std::set<std::string> ClientesDelLote;
};

// One document of a batch: its words, one list per page, and its fields.
struct DocumentoLote {
  Paginas paginas;
  Valores* valores;
};
// The issuers of a batch of invoices checked against each other: an
// identifier that more than half of the documents (three at least) show in
// the customer's block is the customer's, and a document that took it, or the
// name printed beside it, for the issuer's has its issuer read again.
void EmisoresDelLote(std::span<DocumentoLote> documentos, const std::string& idioma);

// A profile as offered to the page. In JSON: "id", "nombre".
struct Info {
  std::string ID;
  std::string Nombre;

  bool operator==(const Info&) const = default;
};
inline void to_json(nlohmann::json& j, const Info& i) {
  j = nlohmann::json{{"id", i.ID}, {"nombre", i.Nombre}};
}
inline void to_json(nlohmann::ordered_json& j, const Info& i) {
  j = nlohmann::ordered_json{{"id", i.ID}, {"nombre", i.Nombre}};
}

// The invoice's check made again from its amount fields as they now read (after
// the user corrected some): verdict, VAT breakdown and the doubt of base and VAT.
// An amount may be written "1.234,56", "1234.5" or "100 €".
void Recomprobar(Valores& v);

// The profiles offered to the page: generic first, then invoices.
std::vector<Info> Lista();

// The profile of an identifier: "facturas" is the invoices profile (Spanish
// regime), every other identifier the generic one.
std::shared_ptr<const Perfil> PorID(std::string_view id);

}  // namespace lecturnia::perfil
