// Spanish tax rules shared by the invoice reader and the received-invoices book:
// the VAT and Canary-tax rate tables with the rate test, the equivalence
// surcharge table, and cleaning, validation and repair of tax identifiers
// (NIF, NIE, CIF). Pure functions and constant tables; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lecturnia::fiscal {

// Standard mainland VAT rates, percent.
inline constexpr std::array<double, 4> TiposIVA{0, 4, 10, 21};
// Canary Islands tax rates, percent.
inline constexpr std::array<double, 7> TiposIGIC{0, 3, 5, 7, 9.5, 15, 20};
// Ceuta and Melilla tax (IPSI) rates, percent.
inline constexpr std::array<double, 6> TiposIPSI{0.5, 1, 2, 4, 8, 10};

// Reduced VAT rates that applied for a time only, with their first and last
// day as yyyymmdd (energy and basic food, 2021-2024).
struct TipoTemporal {
  double Tipo;
  int Desde, Hasta;
};
inline constexpr std::array<TipoTemporal, 3> TiposTemporales{
    {{5, 20210626, 20241231}, {2, 20241001, 20241231}, {7.5, 20241001, 20241231}}};

// One entry of the equivalence-surcharge table: VAT rate -> surcharge rate.
struct TipoRecargo {
  double IVA;
  double Recargo;
};
inline constexpr std::array<TipoRecargo, 3> Recargos{{{21, 5.2}, {10, 1.4}, {4, 0.5}}};
// The surcharges of the temporary VAT rates.
inline constexpr std::array<TipoRecargo, 3> RecargosTemporales{{{5, 0.62}, {2, 0.26}, {7.5, 1}}};

// The surcharge rate that goes with a VAT rate; nothing when it has none.
std::optional<double> RecargoDe(double tipoIVA);

// Every known rate: mainland, then Canary (0 twice), then each VAT rate plus
// its surcharge (26.2, 11.4, 4.5), then the temporary VAT rates not yet
// listed (2, 7.5), then the IPSI rates not yet listed (0.5, 1, 8). Nineteen entries.
const std::vector<double>& TiposValidos();

// A rate that only the IPSI has (0.5, 1, 8): valid only on an invoice that names that tax.
bool SoloIPSI(double tipo);

// Whether a VAT rate applied on a day (yyyymmdd): false only for a temporary
// rate outside its period; 0 (day unknown) accepts it.
bool TipoVigente(double tipo, int dia);

// Whether `cuota` is `tipo` percent of `base`, within 0.02 + 0.0002 x |base|.
// False for amounts that are not manageable.
bool CuotaEncaja(double base, double cuota, double tipo);

// The first known rate that fits a base and a VAT amount (absolute values).
// A zero base (below 0.005) has rate 0 exactly when the VAT is below 0.02.
// Nothing when no rate fits or an amount is not manageable.
std::optional<double> TipoDe(double base, double cuota);

// Amounts are handled in whole cents. A value of this many euros or more is
// not taken as an amount, so that sums of cents stay exact and never overflow.
inline constexpr double ImporteMaximo = 1e11;
bool ImporteManejable(double euros);

// An amount in whole cents, rounded half away from zero.
int64_t Centimos(double euros);

// Upper case without blanks, "-", "." and "/"; an 11-character text starting
// with the country prefix "ES" loses it.
std::string Limpiar(std::string_view s);

// What validation says of a tax identifier.
struct NIF {
  std::string Limpio;  // always the cleaned text
  std::string Tipo;    // "NIF", "NIE", "CIF", or empty when the shape is wrong
  bool Valido = false;
};
NIF ValidarNIF(std::string_view s);

// Control character of a cleaned CIF (letter, seven digits, control).
bool cifControlOK(std::string_view limpio);

// The one valid identifier that a single OCR confusion (O/0, I/1, S/5, B/8,
// Z/2, G/6) away gives; nothing when none or several do.
std::optional<std::string> ReparaNIF(std::string_view s);

}  // namespace lecturnia::fiscal
