// What every field reader shares: the extracted value (`Resultado`), the field
// definition (`Campo`), the built-in keyword dictionaries merged by OCR language,
// text normalisation, phrase matching and edit distance. Pure functions and
// immutable values; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulario/caja.h"

namespace lecturnia::extract {

// One extracted value. In JSON: "Valor", "Confianza", "Dudoso" and, when
// set, "Origen", "Motivo", "Cajas" and "Pagina".
struct Resultado {
  std::string Valor;     // empty when nothing was found
  double Confianza = 0;  // 0..100: mean OCR confidence of the words read
  bool Dudoso = false;   // needs human review
  std::string Origen;    // "QR" or "XML" when taken from the invoice's own data
  std::string Motivo;    // why it is doubtful, when the reader can say
  // Where it was read: the boxes of the upright words it was taken from, on
  // page `Pagina` (counted from 0). No boxes for a value that was computed,
  // taken from a QR code or XML, or typed by the user.
  std::vector<caja::Caja> Cajas;
  int Pagina = 0;

  // Equal values are equal wherever on the page they were read.
  bool operator==(const Resultado& o) const {
    return Valor == o.Valor && Confianza == o.Confianza && Dudoso == o.Dudoso &&
           Origen == o.Origen && Motivo == o.Motivo;
  }
};
// For nlohmann::json and ordered_json. Missing keys keep their defaults; a
// member of the wrong type throws nlohmann's type_error.
template <typename J>
void to_json(J& j, const Resultado& r) {
  j = J{{"Valor", r.Valor}, {"Confianza", r.Confianza}, {"Dudoso", r.Dudoso}};
  if (!r.Origen.empty()) j["Origen"] = r.Origen;
  if (!r.Motivo.empty()) j["Motivo"] = r.Motivo;
  if (!r.Cajas.empty()) j["Cajas"] = r.Cajas;
  if (r.Pagina != 0) j["Pagina"] = r.Pagina;
}
template <typename J>
void from_json(const J& j, Resultado& r) {
  r = Resultado{j.value("Valor", std::string()),
                j.value("Confianza", 0.0),
                j.value("Dudoso", false),
                j.value("Origen", std::string()),
                j.value("Motivo", std::string()),
                j.value("Cajas", std::vector<caja::Caja>()),
                j.value("Pagina", 0)};
}

// A value read from words, keeping their boxes.
inline Resultado leido(std::string valor, double conf, bool dudoso, std::vector<caja::Caja> cajas) {
  return {
      .Valor = std::move(valor), .Confianza = conf, .Dudoso = dudoso, .Cajas = std::move(cajas)};
}

// A value read from words whose mean confidence is below this is doubtful.
inline constexpr double kConfianzaMinima = 60;

// Field type codes; any other code behaves like "texto".
using TipoCampo = std::string;
inline constexpr char TipoTexto[] = "texto";
inline constexpr char TipoFecha[] = "fecha";
inline constexpr char TipoMonto[] = "monto";
inline constexpr char TipoEmail[] = "email";
inline constexpr char TipoTelefono[] = "telefono";
inline constexpr char TipoISBN[] = "isbn";
inline constexpr char TipoDNI[] = "dni";
inline constexpr char TipoNumeroFactura[] = "numero_factura";
inline constexpr char TipoEdad[] = "edad";

// One field asked for by the user or a profile.
struct Campo {
  std::string Nombre;        // result key and export column title
  std::string PalabraClave;  // keyword forms separated by commas
  TipoCampo Tipo;

  bool operator==(const Campo&) const = default;
};

// Tax regime code of the invoice reader: empty or "es" is the Spanish regime.
using Regimen = std::string;

// Keyword lists of one or more languages. Phrases are kept as written; they
// are normalised when compared, so accents and case do not matter.
struct Diccionario {
  std::vector<std::string> Total, TotalFuerte, NoTotal;
  std::vector<std::string> Fecha, Vencimiento, Numero;
  std::vector<std::string> IVA, Base, Retencion, Recargo;
  std::vector<std::string> Receptor, Emisor, EtiquetaNIF, Titulos;
  std::vector<std::string> NoNumero, NoNumeroAntes, Unidades;
  std::map<std::string, int> Meses;  // month name or abbreviation -> 1..12
  // Whether the Spanish VAT-rate plausibility rules apply. Never in JSON.
  bool ReglasTipo = true;

  // A copy whose rate rules are on exactly for the Spanish regime.
  Diccionario ParaRegimen(const Regimen& r) const;
};

// The merged dictionary for an OCR language string such as "spa+eng".
// Reads the built-in files on every call.
Diccionario DiccionarioPara(std::string_view idioma);

// The language of a document's words ("es", "en") when they plainly show one
// that has a dictionary; empty when they do not.
std::string_view IdiomaDeTexto(std::span<const std::string> palabras);
// The dictionary for a document read with the OCR language string `idioma`:
// when its words are plainly in another language with a dictionary, that
// one comes first, the batch's languages after it.
Diccionario DiccionarioDocumento(std::string_view idioma, std::span<const std::string> palabras);

// The built-in dictionary of "es" or "en"; nothing when it cannot be read.
std::optional<Diccionario> cargarIdioma(std::string_view codigo);

// Lower case, accents folded, every character but letters and digits turned
// into a blank, blanks collapsed: "Nº Factura:" -> "nº factura".
std::string norm(std::string_view s);

// Whether the normalised `texto` holds one of `frases` as whole words.
bool contieneFrase(std::string_view texto, const std::vector<std::string>& frases);

// Edit distance over code points.
int levenshtein(std::string_view a, std::string_view b);

}  // namespace lecturnia::extract
