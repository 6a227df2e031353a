#include "base/ficheros.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "base/archivos.h"
#include "base/cripto.h"
#include "base/texto.h"

namespace lecturnia::ficheros {

namespace fs = std::filesystem;

namespace {

constexpr auto kEdadSinTerminar = std::chrono::hours(72);

std::string raizPorDefecto(const std::string& raiz) {
  if (!raiz.empty()) return raiz;
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ((ec ? fs::path("/tmp") : t) / "lecturnia-trabajo").string();
}

bool terminado(const fs::path& lote) {
  std::error_code ec;
  return fs::exists(lote / "completo", ec);
}

bool esLote(const fs::directory_entry& e) {
  std::error_code ec;
  return e.path().filename().string().starts_with("p-") && e.is_directory(ec);
}

// Modification time of the entry itself (a link is not followed).
bool modificado(const fs::path& p, std::time_t& t) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  t = st.st_mtime;
  return true;
}

std::string_view ultimoElemento(std::string_view ruta) {
  while (ruta.size() > 1 && ruta.back() == '/') ruta.remove_suffix(1);
  size_t barra = ruta.find_last_of('/');
  return barra == std::string_view::npos || ruta.size() == 1 ? ruta : ruta.substr(barra + 1);
}

// From the last "." on; a name without "." keeps everything.
std::string_view sinExtension(std::string_view nombre) {
  return nombre.substr(0, nombre.find_last_of('.'));
}

}  // namespace


Resultado<std::unique_ptr<Espacio>> AbrirEspacio(const std::string& raiz) {
  std::string base = raizPorDefecto(raiz);
  if (auto e = archivos::CrearCarpetas(base); !e) return std::unexpected(e.error());
  // The real path: Contiene compares real paths, and the temporary folder may
  // be reached through a link.
  std::error_code ec;
  if (auto real = fs::canonical(base, ec); !ec) base = real.string();
  LimpiarAntiguos(base, std::chrono::hours(24));
  std::string dir =
      (fs::path(base) / fmt::format("s-{}-{}", std::time(nullptr), ::getpid())).string();
  if (auto e = archivos::CrearCarpetas(dir); !e) return std::unexpected(e.error());
  return std::make_unique<Espacio>(dir, base);
}

int LimpiarAntiguos(const std::string& raiz, std::chrono::seconds maxEdad) {
  std::error_code ec;
  fs::directory_iterator it(raiz, ec);
  if (ec) return 0;
  std::time_t ahora = std::time(nullptr);
  int borrados = 0;
  for (const auto& e : it) {
    std::time_t ref;
    if (!modificado(e.path(), ref)) continue;
    auto limite = maxEdad;
    if (e.path().filename().string().starts_with("p-")) {
      modificado(e.path() / "lote.jsonl", ref);  // the journal, when there is one
      if (!terminado(e.path()) && limite < kEdadSinTerminar) limite = kEdadSinTerminar;
    }
    if (std::chrono::seconds(ahora - ref) < limite) continue;
    if (fs::remove_all(e.path(), ec) > 0 && !ec) ++borrados;
  }
  return borrados;
}

Estado vaciar(const std::string& carpeta) {
  std::error_code ec;
  fs::directory_iterator it(carpeta, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(archivos::ErrorSistema("listando", carpeta, ec.value()));
  for (const auto& e : it) {
    fs::remove_all(e.path(), ec);
    if (ec) return std::unexpected(archivos::ErrorSistema("borrando", e.path().string(), ec.value()));
  }
  return {};
}

std::string Espacio::DirLote(std::string_view clave) {
  std::string ruta = (fs::path(base) / ("p-" + std::string(clave))).string();
  (void)archivos::CrearCarpetas(ruta);  // the journal reports a folder it cannot use
  std::lock_guard l(mu);
  if (std::find(pendient.begin(), pendient.end(), ruta) == pendient.end()) {
    pendient.push_back(ruta);
  }
  return ruta;
}

Estado Espacio::NuevoLote() {
  auto vaciado = vaciar(dir);
  auto creado = archivos::CrearCarpetas(dir);
  return vaciado ? creado : vaciado;
}

void Espacio::SoltarTerminados(const std::string& actual) {
  std::lock_guard l(mu);
  std::erase_if(pendient, [&](const std::string& lote) {
    if (lote == actual || !terminado(lote)) return false;
    std::error_code ec;
    fs::remove_all(lote, ec);
    return true;
  });
}

bool Espacio::Contiene(const std::string& ruta) {
  std::vector<std::string> raices{dir};
  {
    std::lock_guard l(mu);
    raices.insert(raices.end(), pendient.begin(), pendient.end());
  }
  fs::path limpia = fs::path(ruta).lexically_normal();
  for (const auto& r : raices) {
    fs::path rel = limpia.lexically_relative(fs::path(r).lexically_normal());
    if (rel.empty() || rel.is_absolute()) continue;
    if (*rel.begin() == "..") continue;
    return true;
  }
  return false;
}

Estado Espacio::Cerrar() {
  {
    std::lock_guard l(mu);
    for (const auto& lote : pendient) {
      std::error_code ec;
      if (terminado(lote)) fs::remove_all(lote, ec);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(archivos::ErrorSistema("borrando", dir, ec.value()));
  return {};
}

Resultado<std::string> aleatorio() {
  auto bytes = cripto::Aleatorio(4);
  if (!bytes) return std::unexpected(bytes.error());
  return cripto::Hex(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

Estado GuardarAtomico(const std::string& final,
                      const std::function<Estado(const std::string& temporal)>& escribir) {
  fs::path destino(final);
  fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  if (auto e = archivos::CrearCarpetas(carpeta.string()); !e) return e;
  auto azar = aleatorio();
  if (!azar) return std::unexpected(azar.error());
  std::string temporal = (carpeta / (".~" + *azar + "-" + destino.filename().string())).string();
  std::error_code ec;
  Estado escrito;
  try {
    escrito = escribir(temporal);
  } catch (...) {
    fs::remove(temporal, ec);
    throw;
  }
  if (!escrito) {
    fs::remove(temporal, ec);
    return escrito;
  }
  if (::rename(temporal.c_str(), final.c_str()) != 0) {
    int codigo = errno;
    fs::remove(temporal, ec);
    return std::unexpected(archivos::ErrorSistema("renombrando a", final, codigo));
  }
  return {};
}

Estado EscribirAtomico(const std::string& final, std::string_view datos) {
  return GuardarAtomico(final, [datos](const std::string& temporal) {
    return archivos::Escribir(temporal, datos, 0644);
  });
}

std::string NombreSeguro(std::string_view nombre) {
  constexpr std::u32string_view kProhibidos = U"<>:\"/\\|?*";
  std::u32string runas;
  for (size_t i = 0; i < nombre.size();) {
    char32_t c = texto::Siguiente(nombre, i);
    runas += (c < 32 || kProhibidos.find(c) != std::u32string_view::npos) ? U'_' : c;
  }
  std::string r(texto::Recortar(texto::Codificar(runas)));
  while (!r.empty() && (r.back() == '.' || r.back() == ' ')) r.pop_back();
  if (texto::ContarRunas(r) > 120) r = texto::Codificar(texto::Decodificar(r).substr(0, 120));
  if (r.empty()) return "documento";
  std::string raiz = texto::Mayusculas(r.substr(0, r.find('.')));
  bool reservado = raiz == "CON" || raiz == "PRN" || raiz == "AUX" || raiz == "NUL" ||
                   (raiz.size() == 4 && (raiz.starts_with("COM") || raiz.starts_with("LPT")) &&
                    raiz[3] >= '1' && raiz[3] <= '9');
  return reservado ? "_" + r : r;
}

std::vector<std::string> NombresUnicos(const std::vector<std::string>& rutas) {
  std::unordered_map<std::string, int> usos;  // by lower-cased name
  std::vector<std::string> r;
  r.reserve(rutas.size());
  for (const auto& ruta : rutas) {
    std::string nombre = NombreSeguro(sinExtension(ultimoElemento(ruta)));
    std::string elegido = nombre;
    if (int& cuenta = usos[texto::Minusculas(nombre)]; ++cuenta > 1) {
      // A suffix must not repeat a name already handed out, whether an
      // input's own name or an earlier suffix.
      elegido = fmt::format("{}_{}", nombre, cuenta);
      while (usos.contains(texto::Minusculas(elegido))) {
        elegido = fmt::format("{}_{}", nombre, ++cuenta);
      }
      ++usos[texto::Minusculas(elegido)];
    }
    r.push_back(std::move(elegido));
  }
  return r;
}

std::string NeutralizarCSV(std::string_view texto) {
  constexpr std::string_view kFormula = "=+-@\t\r";
  if (!texto.empty() && kFormula.find(texto.front()) != std::string_view::npos) {
    return "'" + std::string(texto);
  }
  return std::string(texto);
}

int ContarPendientes(const std::string& raiz) {
  std::error_code ec;
  fs::directory_iterator it(raizPorDefecto(raiz), ec);
  if (ec) return 0;
  int n = 0;
  for (const auto& e : it) n += esLote(e) ? 1 : 0;
  return n;
}

std::pair<int, Estado> DescartarPendientes(const std::string& raiz) {
  std::error_code ec;
  fs::directory_iterator it(raizPorDefecto(raiz), ec);
  if (ec) return {0, {}};
  int borrados = 0;
  Estado primero;
  for (const auto& e : it) {
    if (!esLote(e)) continue;
    auto quitados = fs::remove_all(e.path(), ec);
    if (!ec) {
      borrados += quitados > 0 ? 1 : 0;
    } else if (primero) {
      primero = std::unexpected(archivos::ErrorSistema("borrando", e.path().string(), ec.value()));
    }
  }
  return {borrados, primero};
}

}  // namespace lecturnia::ficheros
