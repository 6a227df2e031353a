// How both stores keep an invoice's VAT brackets in one text column
// ("21:10000:2100:0;10:5000:500:70"), and read numbers back from text.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "registro/registro.h"

namespace lecturnia::registro {

// The columns an invoice is written with, in the order of its parameters
// 1 to 12, and what re-registering updates (the read data, never the state
// nor the user's confirmation). Both dialects take them as they are.
inline constexpr char kColumnas[] =
    "lote, ruta, hash, nif, emisor, numero, fecha, total, tramos, estado, no_duplicada, "
    "numero_cmp";
inline constexpr char kDatos[] =
    "hash = excluded.hash, nif = excluded.nif, emisor = excluded.emisor, numero = "
    "excluded.numero, numero_cmp = excluded.numero_cmp, fecha = excluded.fecha, total = "
    "excluded.total, tramos = excluded.tramos";

// The condition for the invoices of other batches registered before one that
// it may duplicate (`EsDuplicada` has the last word). Parameters, written
// `marca` and a number: 1 the batch, 2 the invoice's place in the order kept
// in the column `orden`, 3 the hash, 4 the tax id, 5 the comparable number,
// 6 the date, 7 the total.
std::string Candidatas(char marca, const char* orden);

std::string TramosTexto(const std::vector<Tramo>& ts);
std::vector<Tramo> TramosDe(std::string_view s);

// The whole of `s` as a number.
template <typename T>
bool Numero(std::string_view s, T& v) {
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && fin == s.data() + s.size();
}

}  // namespace lecturnia::registro
