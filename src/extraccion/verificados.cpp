#include "extraccion/verificados.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "base/texto.h"
#include "extraccion/fiscal.h"
#include "soporte/logx.h"

namespace lecturnia::verificados {

namespace {

// ---- URLs ----

struct URL {
  std::string anfitrion;                          // lower case
  std::string camino;                             // lower case, without a trailing "/"
  std::map<std::string, std::string> parametros;  // decoded; the first of repeated names
  std::set<std::string> repetidos;                // names given more than once
};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string decodificar(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      r += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      r += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

std::optional<URL> partirURL(std::string_view t) {
  t = texto::Recortar(t);
  const std::string min = texto::Minusculas(t.substr(0, 8));
  size_t inicio = min.starts_with("https://") ? 8 : min.starts_with("http://") ? 7 : 0;
  if (inicio == 0) return std::nullopt;
  t.remove_prefix(inicio);
  URL u;
  const size_t barra = t.find_first_of("/?");
  u.anfitrion = texto::Minusculas(t.substr(0, barra));
  if (barra == std::string_view::npos) return u;
  t.remove_prefix(barra);
  const size_t q = t.find('?');
  u.camino = texto::Minusculas(t.substr(0, q));
  while (u.camino.ends_with('/')) u.camino.pop_back();
  if (q == std::string_view::npos) return u;
  std::string_view consulta = t.substr(q + 1);
  consulta = consulta.substr(0, consulta.find('#'));
  while (!consulta.empty()) {
    const size_t amp = consulta.find('&');
    std::string_view par = consulta.substr(0, amp);
    const size_t igual = par.find('=');
    std::string nombre = texto::Minusculas(decodificar(par.substr(0, igual)));
    std::string valor = igual == std::string_view::npos ? "" : decodificar(par.substr(igual + 1));
    if (!u.parametros.emplace(nombre, std::string(texto::Recortar(valor))).second)
      u.repetidos.insert(std::move(nombre));
    if (amp == std::string_view::npos) break;
    consulta.remove_prefix(amp + 1);
  }
  return u;
}

bool digitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "121.00" as the codes write it ("." decimals, optional sign).
std::optional<double> importe(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || fin != s.data() + s.size() ||
      !fiscal::ImporteManejable(v)) {
    return std::nullopt;
  }
  return v;
}

bool fechaValida(int d, int m) { return d >= 1 && d <= 31 && m >= 1 && m <= 12; }

// ---- VERI*FACTU: the agency's validation page with nif, numserie, fecha
// (dd-mm-aaaa) and importe.

bool esVerifactu(const URL& u) {
  return (u.anfitrion == "www2.agenciatributaria.gob.es" || u.anfitrion == "prewww2.aeat.es") &&
         (u.camino == "/wlpl/tike-cont/validarqr" ||
          u.camino == "/wlpl/tike-cont/validarqrnoverifactu");
}

std::string param(const URL& u, const char* nombre) {
  auto it = u.parametros.find(nombre);
  return it == u.parametros.end() ? "" : it->second;
}

// An invoice's series and number as invoicing software writes them: up to 60
// letters, digits and the separators they use. Anything else (control
// characters, markup) did not come from such software and is no exact value.
bool numeroValido(std::string_view s) {
  constexpr std::string_view kSeparadores = " -/._&#+()*,:";
  return !s.empty() && s.size() <= 60 && std::all_of(s.begin(), s.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSeparadores.find(c) != s.npos;
  });
}

// The shape of a Spanish tax identifier (the control character is not checked:
// test codes carry made-up ones).
bool nifValido(std::string_view limpio) { return !fiscal::ValidarNIF(limpio).Tipo.empty(); }

// A parameter the data come from given twice: which one the software meant
// cannot be told.
Estado comprobar(const URL& u, const char* codigo, std::initializer_list<const char*> usados) {
  for (const char* p : usados) {
    if (u.repetidos.contains(p))
      return Falla(fmt::format("código QR {} con el dato {} repetido", codigo, p));
  }
  return {};
}

Resultado<Verificados> leerVerifactu(const URL& u) {
  Verificados v;
  v.Origen = kOrigenQR;
  for (const char* p : {"nif", "numserie", "fecha", "importe"}) {
    if (param(u, p).empty())
      return Falla(fmt::format("código QR VERI*FACTU incompleto: falta {}", p));
  }
  if (auto c = comprobar(u, "VERI*FACTU", {"nif", "numserie", "fecha", "importe"}); !c)
    return Falla(c.error());
  v.EmisorNIF = fiscal::Limpiar(param(u, "nif"));
  if (!nifValido(v.EmisorNIF)) {
    return Falla("código QR VERI*FACTU con un NIF no válido: " + texto::Q(param(u, "nif"), 80));
  }
  v.Numero = param(u, "numserie");
  if (!numeroValido(v.Numero)) {
    return Falla("código QR VERI*FACTU con un número de factura no válido: " +
                 texto::Q(v.Numero, 80));
  }
  const std::string f = param(u, "fecha");
  if (f.size() != 10 || f[2] != '-' || f[5] != '-' || !digitos(f.substr(0, 2)) ||
      !digitos(f.substr(3, 2)) || !digitos(f.substr(6)) ||
      !fechaValida(std::stoi(f.substr(0, 2)), std::stoi(f.substr(3, 2)))) {
    return Falla("código QR VERI*FACTU con una fecha no válida: " + texto::Q(f, 80));
  }
  v.Fecha = f.substr(0, 2) + "/" + f.substr(3, 2) + "/" + f.substr(6);
  v.Total = importe(param(u, "importe"));
  if (!v.Total) {
    return Falla("código QR VERI*FACTU con un importe no válido: " +
                 texto::Q(param(u, "importe"), 80));
  }
  return v;
}

// ---- TicketBAI: a treasury's page with id (TBAI-NIF-DDMMAA-...-CRC), s
// (series, optional), nf (number), i (amount) and cr (check digits).

bool esTicketBAI(const URL& u) {
  static const std::array<std::pair<const char*, const char*>, 5> kDestinos = {{
      {"ticketbai.araba.eus", "/tbai/qrtbai"},
      {"pruebas-ticketbai.araba.eus", "/tbai/qrtbai"},
      {"batuz.eus", "/qrtbai"},
      {"tbai.egoitza.gipuzkoa.eus", "/qr"},
      {"tbai.prep.gipuzkoa.eus", "/qr"},
  }};
  return std::any_of(kDestinos.begin(), kDestinos.end(),
                     [&](const auto& d) { return u.anfitrion == d.first && u.camino == d.second; });
}

// The codes' CRC-8 (polynomial x^8 + x^2 + x + 1, starting at 0, bits not
// reflected), written as three decimal digits.
std::string crc8(std::string_view s) {
  uint8_t crc = 0;
  for (unsigned char c : s) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return fmt::format("{:03}", crc);
}

// The identifier's last three digits check its first 36 characters; the
// URL's "cr" checks the URL's text before "&cr=". A code that fails either
// was not written by invoicing software and is not read.
bool controlesCorrectos(std::string_view codigo, const std::string& id, const std::string& cr) {
  const size_t corte = texto::Minusculas(codigo).rfind("&cr=");
  return crc8(std::string_view(id).substr(0, 36)) == id.substr(36) && corte != std::string::npos &&
         crc8(codigo.substr(0, corte)) == cr;
}

std::optional<Resultado<Verificados>> leerTicketBAI(std::string_view codigo, const URL& u) {
  Verificados v;
  v.Origen = kOrigenQR;
  for (const char* p : {"id", "nf", "i", "cr"}) {
    if (param(u, p).empty())
      return Falla(fmt::format("código QR TicketBAI incompleto: falta {}", p));
  }
  if (auto c = comprobar(u, "TicketBAI", {"id", "s", "nf", "i", "cr"}); !c) return Falla(c.error());
  // TBAI-NNNNNNNNN-DDMMAA-XXXXXXXXXXXXX-CCC, the X from a Base64 signature:
  // a "+" left unencoded came back as a blank, which the identifier never has.
  std::string id = param(u, "id");
  std::replace(id.begin(), id.end(), ' ', '+');
  const bool forma = id.size() == 39 && id.starts_with("TBAI-") && id[14] == '-' && id[21] == '-' &&
                     id[35] == '-' && digitos(id.substr(15, 6)) && digitos(id.substr(36, 3));
  if (!forma || !fechaValida(std::stoi(id.substr(15, 2)), std::stoi(id.substr(17, 2)))) {
    return Falla("código QR TicketBAI con un identificador no válido: " + texto::Q(id, 80));
  }
  const std::string cr = param(u, "cr");
  if (!digitos(cr) || cr.size() != 3) {
    return Falla("código QR TicketBAI con un control no válido: " + texto::Q(cr, 80));
  }
  if (!controlesCorrectos(codigo, id, cr)) {
    // The code's data stay out of the log: they name the issuer.
    logx::Info(
        "código QR con forma de TicketBAI descartado: sus dígitos de control no corresponden");
    return std::nullopt;
  }
  v.EmisorNIF = fiscal::Limpiar(id.substr(5, 9));
  if (!nifValido(v.EmisorNIF)) {
    return Falla("código QR TicketBAI con un identificador no válido: " + texto::Q(id, 80));
  }
  v.Fecha = id.substr(15, 2) + "/" + id.substr(17, 2) + "/20" + id.substr(19, 2);
  v.Numero = param(u, "s") + param(u, "nf");
  if (!numeroValido(v.Numero)) {
    return Falla("código QR TicketBAI con un número de factura no válido: " +
                 texto::Q(v.Numero, 80));
  }
  v.Total = importe(param(u, "i"));
  if (!v.Total) {
    return Falla("código QR TicketBAI con un importe no válido: " + texto::Q(param(u, "i"), 80));
  }
  return v;
}

// ---- Comparing a reading with the exact value ----

std::string alfanumerico(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return r;
}

// Day, month and year of a numeric date, a two-digit year in this century.
std::optional<std::array<int, 3>> dma(std::string_view s) {
  std::array<int, 3> n{};
  size_t k = 0;
  for (size_t i = 0; i < s.size() && k <= 3;) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (k < 3) n[k] = std::stoi(std::string(s.substr(i, std::min<size_t>(j - i, 6))));
    ++k, i = j;
  }
  if (k != 3) return std::nullopt;
  if (n[0] > 31) std::swap(n[0], n[2]);  // year first
  if (n[2] < 100) n[2] += 2000;
  return n;
}

bool iguales(const std::string& campo, const std::string& leido, const std::string& exacto) {
  if (campo == "Base imponible" || campo == "IVA" || campo == "Total") {
    auto a = extract::parseImporte(leido), b = extract::parseImporte(exacto);
    return a && b && std::abs(*a - *b) < 0.005;
  }
  if (campo == "Fecha" || campo == "Vencimiento") {
    auto a = dma(leido), b = dma(exacto);
    return a && b && *a == *b;
  }
  if (campo == "NIF emisor") return fiscal::Limpiar(leido) == fiscal::Limpiar(exacto);
  return alfanumerico(leido) == alfanumerico(exacto);
}

std::vector<std::pair<std::string, std::string>> valoresExactos(const Verificados& v) {
  std::vector<std::pair<std::string, std::string>> r = {
      {"Nº factura", v.Numero},
      {"Fecha", v.Fecha},
      {"Vencimiento", v.Vencimiento},
      {"Emisor", v.EmisorNombre},
      {"NIF emisor", v.EmisorNIF},
      {"Base imponible", v.Base ? extract::coma(*v.Base) : ""},
      {"IVA", v.IVA ? extract::coma(*v.IVA) : ""},
      {"Total", v.Total ? extract::coma(*v.Total) : ""},
      {"Desglose IVA", extract::DesgloseTexto(v.Tramos)},
  };
  return r;
}

const char kComprobacion[] = "Comprobación";

// The verdict against the exact total. With the file's own base and VAT the
// file is checked; with a code's total alone, the amounts read from the page.
extract::Resultado veredicto(const perfil::Valores& leidos, const Verificados& v) {
  const extract::Resultado cuadra{"Cuadra", 100, false, v.Origen};
  const extract::Resultado noCuadra{"No cuadra: revisar", 0, true, v.Origen};
  auto leido = [&](const char* campo) {
    auto it = leidos.find(campo);
    return it == leidos.end() ? extract::Resultado{} : it->second;
  };
  // Exact data must add up to the cent (one cent of rounding per bracket).
  auto alCentimo = [&](int64_t suma, size_t tramos) {
    return extract::cuadraExacto(suma, fiscal::Centimos(*v.Total), std::max<size_t>(tramos, 1));
  };
  if (v.Base && v.IVA) {
    const int64_t suma = fiscal::Centimos(*v.Base) + fiscal::Centimos(*v.IVA) +
                         fiscal::Centimos(v.Recargo) - fiscal::Centimos(v.Retencion);
    return alCentimo(suma, v.Tramos.size()) ? cuadra : noCuadra;
  }
  const extract::Resultado antes = leido(kComprobacion);
  if (antes.Valor == "Tipo de IVA no válido: revisar") return antes;
  auto totalLeido = extract::parseImporte(leido("Total").Valor);
  if (antes.Valor == "Cuadra" && totalLeido && std::abs(*totalLeido - *v.Total) < 0.005) {
    return antes;
  }
  auto base = extract::parseImporte(leido("Base imponible").Valor);
  auto iva = extract::parseImporte(leido("IVA").Valor);
  if (base && iva) {
    return alCentimo(fiscal::Centimos(*base) + fiscal::Centimos(*iva), 1) ? cuadra : noCuadra;
  }
  if (antes.Valor == "Cuadra") return noCuadra;
  return {"Sin comprobar", 0, true, v.Origen};
}

}  // namespace

std::optional<Resultado<Verificados>> DesdeQR(std::string_view texto) {
  auto u = partirURL(texto);
  if (!u) return std::nullopt;
  if (esVerifactu(*u)) return leerVerifactu(*u);
  if (esTicketBAI(*u)) return leerTicketBAI(texto::Recortar(texto), *u);
  return std::nullopt;
}

Verificados DesdeFactura(const efactura::Factura& f) {
  return Verificados{.Origen = kOrigenXML,
                     .Numero = f.Numero,
                     .Fecha = f.Fecha,
                     .Vencimiento = f.Vencimiento,
                     .EmisorNombre = f.Emisor.Nombre,
                     .EmisorNIF = f.Emisor.NIF,
                     .Base = f.Base,
                     .IVA = f.IVA,
                     .Total = f.Total,
                     .Recargo = f.Recargo,
                     .Retencion = f.Retencion,
                     .Tramos = f.Tramos};
}

Fusion Fusionar(perfil::Valores leidos, const Verificados& v) {
  Fusion f;
  if (v.Total) f.Campos[kComprobacion] = veredicto(leidos, v);
  for (const auto& [campo, exacto] : valoresExactos(v)) {
    if (exacto.empty()) continue;
    auto it = leidos.find(campo);
    const bool discrepa = it != leidos.end() && !it->second.Valor.empty() &&
                          !iguales(campo, it->second.Valor, exacto);
    if (discrepa) f.Discrepancias.push_back({campo, it->second.Valor, exacto});
    // The exact value stands, but a page that says otherwise is worth a look.
    f.Campos[campo] = extract::Resultado{exacto, 100, discrepa, v.Origen};
  }
  for (auto& [campo, valor] : leidos) f.Campos.emplace(campo, std::move(valor));
  return f;
}

}  // namespace lecturnia::verificados
