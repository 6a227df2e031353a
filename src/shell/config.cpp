#include "shell/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/archivos.h"
#include "base/ficheros.h"

namespace lecturnia::config {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kCorrupto = "config.json.corrupto-";

fs::path carpeta() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Lecturnia";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "Lecturnia";
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : t) / "Lecturnia";
}

std::string ruta() { return (carpeta() / "config.json").string(); }

// The whole file; nothing when it cannot be read (missing, a folder, no access).
std::optional<std::string> leerTodo(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string datos;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    datos.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return datos;
}

// The settings folder's damaged copies.
std::vector<fs::path> glob() {
  std::vector<fs::path> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta(), ec)) {
    if (e.path().filename().string().starts_with(kCorrupto)) r.push_back(e.path());
  }
  return r;
}

// Strict readers: a value of the wrong type makes the whole file unusable, a
// missing or null value keeps the default.
void tomar(const json& o, const char* clave, std::string& destino) {
  auto it = o.find(clave);
  if (it != o.end() && !it->is_null()) destino = it->get<std::string>();
}

void tomar(const json& o, const char* clave, int& destino) {
  auto it = o.find(clave);
  if (it == o.end() || it->is_null()) return;
  if (!it->is_number_integer()) throw std::invalid_argument("ejercicio no entero");
  bool fuera = it->is_number_unsigned()
                   ? it->get<unsigned long long>() > INT_MAX
                   : it->get<long long>() < INT_MIN || it->get<long long>() > INT_MAX;
  if (fuera) throw std::out_of_range("ejercicio fuera de rango");
  destino = it->get<int>();
}

// The elements of the array under `clave` (none when missing or null).
const json& lista(const json& o, const char* clave) {
  static const json vacia = json::array();
  auto it = o.find(clave);
  if (it == o.end() || it->is_null()) return vacia;
  if (!it->is_array()) throw std::invalid_argument("se esperaba una lista");
  return *it;
}

const json& objeto(const json& v) {
  static const json vacio = json::object();
  if (v.is_null()) return vacio;
  if (!v.is_object()) throw std::invalid_argument("se esperaba un objeto");
  return v;
}

// The object under `clave` (an empty one when missing or null).
const json& objeto(const json& o, const char* clave) {
  static const json nulo;
  auto it = o.find(clave);
  return objeto(it == o.end() ? nulo : *it);
}

Config decodificar(const std::string& bytes) {
  json documento = json::parse(bytes);
  const json& raiz = objeto(documento);
  Config c;
  tomar(raiz, "idioma", c.Idioma);
  tomar(raiz, "registro", c.Registro);
  const json& aeat = objeto(raiz, "aeat");
  tomar(aeat, "ejercicio", c.AEAT.Ejercicio);
  tomar(aeat, "nif", c.AEAT.NIF);
  tomar(aeat, "nombre", c.AEAT.Nombre);
  tomar(aeat, "tipoLibro", c.AEAT.TipoLibro);
  for (const json& jp : lista(raiz, "plantillas")) {
    Plantilla p;
    tomar(objeto(jp), "nombre", p.Nombre);
    for (const json& jc : lista(objeto(jp), "campos")) {
      CampoPlantilla campo;
      tomar(objeto(jc), "nombre", campo.Nombre);
      tomar(objeto(jc), "palabraClave", campo.PalabraClave);
      tomar(objeto(jc), "tipo", campo.Tipo);
      p.Campos.push_back(std::move(campo));
    }
    c.Plantillas.push_back(std::move(p));
  }
  return c;
}

void apartarDanado(const std::string& ruta, const std::string& bytes) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char sello[32];
  std::strftime(sello, sizeof sello, "%Y%m%d-%H%M%S", &local);
  (void)archivos::Escribir(ruta + ".corrupto-" + sello, bytes, 0600);
}

}  // namespace

Config Cargar() {
  std::string r = ruta();
  auto leido = leerTodo(r);
  if (!leido) return Config{};
  Config c;
  try {
    c = decodificar(*leido);
  } catch (const std::exception&) {
    apartarDanado(r, *leido);
    return Config{};
  }
  bool conocido = false;
  for (const auto& i : IdiomasOCR) conocido = conocido || i.Codigo == c.Idioma;
  if (!conocido) c.Idioma = "spa";
  return c;
}

Estado Guardar(const Config& c) {
  if (auto e = archivos::CrearCarpetas(carpeta().string()); !e) return e;
  std::string bytes;
  try {
    bytes = nlohmann::ordered_json(c).dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Falla(std::string("codificando la configuracion: ") + e.what());
  }
  return ficheros::GuardarAtomico(ruta(), [&](const std::string& temporal) {
    return archivos::Escribir(temporal, bytes, 0600);
  });
}

int BorrarTodo() {
  std::string r = ruta();
  std::vector<fs::path> objetivos{r, r + ".tmp"};  // ".tmp": older versions' temporary
  for (auto& p : glob()) objetivos.push_back(std::move(p));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta(), ec)) {
    if (ficheros::EsTemporalDe(e.path().filename().string(), fs::path(r).filename().string())) {
      objetivos.push_back(e.path());
    }
  }
  int borrados = 0;
  for (const auto& p : objetivos) {
    std::error_code ec;
    if (fs::remove(p, ec)) ++borrados;
  }
  return borrados;
}

}  // namespace lecturnia::config
