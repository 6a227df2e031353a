// Reading accuracy of the invoices profile over realistic invoices kept as OCR
// lines (tests/fixtures/facturas): every field is compared with what a careful
// person reading the document would enter. Fails on any mismatch that is not
// in the list of known ones, and on a known one that has started to pass.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "extraccion/perfil.h"
#include "extraccion/prueba_palabras.h"

namespace lecturnia::perfil {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr double confPorDefecto = 94;
constexpr int altoPorDefecto = 36;  // pixels: 10-point text at 300 dpi

// Mismatches the reader is known to make, each with why. Keep it short and
// honest: an entry that starts to pass must be removed.
struct Conocido {
  const char* factura;
  const char* campo;
  const char* motivo;
};
const std::vector<Conocido> conocidos = {};

struct Esperado {
  std::string valor;
  std::optional<bool> dudoso;  // compared only when the fixture states it
};

struct Factura {
  std::string nombre, descripcion, idioma;
  Paginas paginas;
  std::map<std::string, Esperado> esperado;
};

// One fixture line becomes the words OCR would give for it; characters are
// half as wide as the line is high. Sideways text of a PDF's own text layer
// keeps its rotation.
std::vector<motor::Word> pagina(const json& lineas) {
  std::vector<motor::Word> ws;
  int numero = 0;
  for (const auto& l : lineas) {
    prueba::Renglon r{l.at("texto").get<std::string>(), l.at("x").get<int>(), l.at("y").get<int>(),
                      l.value("conf", confPorDefecto)};
    int alto = l.value("alto", altoPorDefecto);
    auto p = prueba::Palabras(r, ++numero, alto / 2, alto);
    for (auto& w : p) w.Rot = l.value("rot", 0);
    ws.insert(ws.end(), p.begin(), p.end());
  }
  return ws;
}

Factura cargar(const fs::path& ruta) {
  std::ifstream in(ruta);
  json j = json::parse(in);
  Factura f{ruta.stem().string(),
            j.at("descripcion").get<std::string>(),
            j.value("idioma", std::string("spa")),
            {},
            {}};
  for (const auto& p : j.at("paginas")) f.paginas.push_back(pagina(p));
  for (const auto& [campo, v] : j.at("esperado").items()) {
    if (v.is_string()) {
      f.esperado[campo] = {v.get<std::string>(), std::nullopt};
    } else {
      f.esperado[campo] = {v.at("valor").get<std::string>(), v.at("dudoso").get<bool>()};
    }
  }
  return f;
}

// An amount written with two decimals, with or without thousands separators,
// in cents; nothing for any other text.
std::optional<long long> centimos(const std::string& s) {
  static const RE2 forma(R"(-?(?:\d{1,3}(?:[., ]\d{3})+|\d+)[.,]\d{2})");
  if (!RE2::FullMatch(s, forma)) return std::nullopt;
  std::string digitos;
  for (char c : s) {
    if (c >= '0' && c <= '9') digitos += c;
  }
  long long v = std::stoll(digitos);
  return s[0] == '-' ? -v : v;
}

// Amount fields agree on their value: the total keeps the page's own
// writing ("1.749,00", "1,512.50"), computed amounts use "1749,00".
bool mismoValor(const std::string& campo, const std::string& esperado, const std::string& leido) {
  static const std::set<std::string> importes{"Base imponible", "IVA", "Total"};
  if (esperado == leido) return true;
  if (!importes.contains(campo) || esperado.empty()) return false;
  auto e = centimos(esperado), l = centimos(leido);
  return e && l && *e == *l;
}

std::string mostrar(const std::string& valor, bool dudoso) {
  return "\"" + valor + "\"" + (dudoso ? " (dudoso)" : "");
}

// The mismatch of one field, or empty when it is read right.
std::string fallo(const std::string& campo, const Esperado& e, const extract::Resultado& r) {
  bool valorOK = mismoValor(campo, e.valor, r.Valor);
  bool dudaOK = !e.dudoso || *e.dudoso == r.Dudoso;
  if (valorOK && dudaOK) return "";
  return "esperado " + mostrar(e.valor, e.dudoso.value_or(false)) + ", leído " +
         mostrar(r.Valor, r.Dudoso) + (valorOK ? " (sólo la duda)" : "");
}

std::vector<Factura> facturas() {
  std::vector<fs::path> rutas;
  for (const auto& e : fs::directory_iterator(fs::path(LECTURNIA_FIXTURES) / "facturas")) {
    if (e.path().extension() == ".json") rutas.push_back(e.path());
  }
  std::sort(rutas.begin(), rutas.end());
  std::vector<Factura> todas;
  for (const auto& r : rutas) todas.push_back(cargar(r));
  return todas;
}

TEST(PrecisionFacturas, SinRegresiones) {
  std::vector<Factura> todas;
  try {
    todas = facturas();
  } catch (const std::exception& e) {
    FAIL() << "fixture de factura ilegible: " << e.what();
  }
  ASSERT_FALSE(todas.empty());

  std::map<std::pair<std::string, std::string>, const Conocido*> pendientes;
  for (const auto& c : conocidos) pendientes[{c.factura, c.campo}] = &c;

  const auto campos = Facturas{}.Campos({});
  int correctos = 0, total = 0;
  std::string informe, nuevos;
  for (const auto& f : todas) {
    auto leidos = Facturas{}.Extraer(f.paginas, {}, f.idioma);
    std::string bloque;
    for (const auto& c : campos) {
      auto e = f.esperado.find(c.Nombre);
      if (e == f.esperado.end()) {
        ADD_FAILURE() << f.nombre << ": falta el campo esperado " << c.Nombre;
        continue;
      }
      auto r = leidos.contains(c.Nombre) ? leidos.at(c.Nombre) : extract::Resultado{};
      ++total;
      std::string m = fallo(c.Nombre, e->second, r);
      auto k = pendientes.find({f.nombre, c.Nombre});
      if (m.empty()) {
        ++correctos;
        continue;
      }
      std::string linea = "  " + c.Nombre + ": " + m;
      if (k != pendientes.end()) {
        linea += "  [conocido: " + std::string(k->second->motivo) + "]";
        pendientes.erase(k);
      } else {
        nuevos += f.nombre + " / " + c.Nombre + ": " + m + "\n";
      }
      bloque += linea + "\n";
    }
    if (!bloque.empty()) informe += f.nombre + " — " + f.descripcion + "\n" + bloque;
  }
  std::cout << informe << "Campos correctos: " << correctos << " de " << total << " ("
            << todas.size() << " facturas)\n";
  EXPECT_TRUE(nuevos.empty()) << "Campos mal leídos que no están en la lista de conocidos:\n"
                              << nuevos;
  for (const auto& [clave, c] : pendientes) {
    ADD_FAILURE() << "El fallo conocido " << clave.first << " / " << clave.second
                  << " ya no ocurre (o no existe): quitarlo de la lista";
  }
}

TEST(PrecisionFacturas, ImportesSeComparanPorValor) {
  struct Caso {
    const char *esperado, *leido;
    bool igual;
  } casos[] = {
      {"1749,00", "1.749,00", true}, {"1512,50", "1,512.50", true}, {"-180,00", "-180,00", true},
      {"1749,00", "1749,0", false},  {"1749,00", "1.749", false},   {"-180,00", "180,00", false},
      {"", "0,00", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.esperado) + " / " + c.leido);
    EXPECT_EQ(mismoValor("Total", c.esperado, c.leido), c.igual);
  }
  EXPECT_FALSE(mismoValor("Nº factura", "1749,00", "1.749,00"));
}

}  // namespace
}  // namespace lecturnia::perfil
