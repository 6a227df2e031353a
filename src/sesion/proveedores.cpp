// The supplier memory as the user sees it: listed, edited, forgotten, and
// carried between computers as a CSV file.
#include <filesystem>

#include <fmt/format.h>

#include "base/archivos.h"
#include "base/ficheros.h"
#include "base/texto.h"
#include "extraccion/fiscal.h"
#include "salida/export.h"
#include "sesion/sesion.h"
#include "soporte/logx.h"

namespace lecturnia::registro {

void to_json(nlohmann::ordered_json& j, const Proveedor& p) {
  j = nlohmann::ordered_json{{"nif", p.NIF}, {"nombre", p.Nombre}, {"origen", p.Origen}};
}

}  // namespace lecturnia::registro

namespace lecturnia::sesion {
namespace fs = std::filesystem;

namespace {

constexpr char kCabecera[] = "NIF;Nombre;Origen";
constexpr size_t kMaxCSV = 10 * 1024 * 1024;  // far beyond any supplier list

// The cells of one CSV line: ";" between them, double quotes around a cell
// that holds one, a doubled quote inside.
std::vector<std::string> celdas(std::string_view linea) {
  std::vector<std::string> r(1);
  bool comillas = false;
  for (size_t i = 0; i < linea.size(); ++i) {
    char c = linea[i];
    if (comillas && c == '"' && i + 1 < linea.size() && linea[i + 1] == '"') {
      r.back() += '"';
      ++i;
    } else if (c == '"') {
      comillas = !comillas;
    } else if (c == ';' && !comillas) {
      r.emplace_back();
    } else {
      r.back() += c;
    }
  }
  return r;
}

// A cell written with a leading apostrophe against formulas reads back without it.
std::string sinApostrofo(std::string s) {
  if (s.size() > 1 && s.front() == '\'' && std::string_view("=+-@").find(s[1]) != s.npos) {
    s.erase(0, 1);
  }
  return s;
}

// A supplier the user gives: a valid tax id, cleaned, and a name.
Resultado<registro::Proveedor> proveedor(const std::string& nif, const std::string& nombre) {
  auto id = fiscal::ValidarNIF(texto::Recortar(nif));
  if (!id.Valido) return Falla(fmt::format("NIF no válido: {}", texto::Q(nif)));
  std::string n(texto::Recortar(nombre));
  if (n.empty()) return Falla("el nombre del proveedor está vacío");
  return registro::Proveedor{id.Limpio, n, "usuario"};
}

}  // namespace

Resultado<std::shared_ptr<registro::Registro>> Sesion::registroDisponible() const {
  std::lock_guard l(mu);
  if (!reg) return Falla(avisoRegistro.empty() ? "no hay registro de facturas" : avisoRegistro);
  return reg;
}

Resultado<std::vector<registro::Proveedor>> Sesion::Proveedores() const {
  auto r = registroDisponible();
  if (!r) return std::unexpected(r.error());
  return (*r)->Proveedores();
}

Estado Sesion::GuardarProveedor(const std::string& nif, const std::string& nombre) {
  auto p = proveedor(nif, nombre);
  if (!p) return std::unexpected(p.error());
  auto r = registroDisponible();
  if (!r) return std::unexpected(r.error());
  return (*r)->GuardarProveedor(*p);
}

Estado Sesion::OlvidarProveedor(const std::string& nif) {
  auto r = registroDisponible();
  if (!r) return std::unexpected(r.error());
  return (*r)->OlvidarProveedor(fiscal::Limpiar(nif));
}

Estado Sesion::VaciarRegistro() {
  std::shared_ptr<registro::Registro> r;
  {
    std::lock_guard l(mu);
    r = reg;
    previas.clear();
  }
  if (!r) return {};
  return r->Vaciar();
}

Resultado<std::string> Sesion::ExportarProveedores(const std::string& carpeta) const {
  auto lista = Proveedores();
  if (!lista) return std::unexpected(lista.error());
  std::string csv = std::string("\xEF\xBB\xBF") + kCabecera + "\r\n";
  for (const auto& p : *lista) {
    csv += exportacion::celda(p.NIF) + ";" + exportacion::celda(p.Nombre) + ";" +
           exportacion::celda(p.Origen) + "\r\n";
  }
  if (auto e = archivos::CrearCarpetas(carpeta); !e) {
    return Falla("no se pudo crear carpeta de salida: ", e.error());
  }
  const std::string ruta = (fs::path(carpeta) / "proveedores.csv").string();
  if (auto e = ficheros::EscribirAtomico(ruta, csv); !e) return std::unexpected(e.error());
  return ruta;
}

Resultado<int> Sesion::ImportarProveedores(const std::string& ruta) {
  auto r = registroDisponible();
  if (!r) return std::unexpected(r.error());
  std::error_code ec;
  if (auto n = fs::file_size(ruta, ec); !ec && n > kMaxCSV) {
    return Falla("el archivo de proveedores es demasiado grande");
  }
  auto datos = archivos::Leer(ruta);
  if (!datos) return std::unexpected(datos.error());
  std::string_view t = *datos;
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  int leidos = 0;
  for (size_t inicio = 0; inicio < t.size();) {
    size_t fin = std::min(t.find('\n', inicio), t.size());
    std::string_view linea = t.substr(inicio, fin - inicio);
    inicio = fin + 1;
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    auto c = celdas(linea);
    if (c.size() < 2 || c[0] == "NIF") continue;  // the header, or no name
    // Lines that are no supplier are passed over: one bad line costs no file.
    auto p = proveedor(sinApostrofo(c[0]), sinApostrofo(c[1]));
    if (!p) continue;
    if (auto e = (*r)->GuardarProveedor(*p); !e) return std::unexpected(e.error());
    ++leidos;
  }
  logx::Info("proveedores importados: {}", leidos);
  return leidos;
}

}  // namespace lecturnia::sesion
