#include "base/ficheros.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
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

const Marca kLoteEnUso{"lote en uso"};

namespace {

constexpr auto kEdadSinTerminar = std::chrono::hours(72);
constexpr size_t kNombreMax = 255;  // bytes in one file name (ext4, tmpfs, btrfs)

std::atomic<int> sesionesAbiertas{0};  // session folders this process has made

// The root without trailing separators: a trailing "/" would make the checks
// below follow a link.
std::string sinBarraFinal(std::string ruta) {
  while (ruta.size() > 1 && ruta.back() == '/') ruta.pop_back();
  return ruta;
}

std::string raizPorDefecto(const std::string& raiz) {
  return sinBarraFinal(raiz.empty() ? RaizPorDefecto() : raiz);
}

bool terminado(const fs::path& lote) {
  std::error_code ec;
  return fs::exists(lote / "completo", ec);
}

// A real folder (a link to one does not count).
bool esCarpeta(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool esLote(const fs::directory_entry& e) {
  return e.path().filename().string().starts_with("p-") && esCarpeta(e.path());
}

// Modification time of the entry itself (a link is not followed).
bool modificado(const fs::path& p, std::time_t& t) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  t = st.st_mtime;
  return true;
}

int abrirCarpeta(int dirfd, const char* nombre) {
  return ::openat(dirfd, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int borrarEn(int dirfd, const char* nombre);

// Deletes everything inside the open folder `fd`; the first errno, 0 when all went.
int borrarDentro(int fd) {
  int copia = ::dup(fd);
  DIR* d = copia < 0 ? nullptr : ::fdopendir(copia);
  if (d == nullptr) {
    int e = errno;
    if (copia >= 0) ::close(copia);
    return e;
  }
  ::rewinddir(d);
  std::vector<std::string> nombres;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") nombres.emplace_back(n);
  }
  ::closedir(d);
  int primero = 0;
  for (const auto& n : nombres) {
    if (int r = borrarEn(fd, n.c_str()); r != 0 && primero == 0) primero = r;
  }
  return primero;
}

// Deletes the entry `nombre` of the open folder `dirfd`: a folder with
// everything inside, a link itself and never what it points to.
int borrarEn(int dirfd, const char* nombre) {
  struct stat st;
  if (::fstatat(dirfd, nombre, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    int fd = abrirCarpeta(dirfd, nombre);
    if (fd < 0) return errno;
    int r = borrarDentro(fd);
    ::close(fd);
    if (r != 0) return r;
  }
  if (::unlinkat(dirfd, nombre, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) return 0;
  return errno == ENOENT ? 0 : errno;
}

// `ruta` with everything inside, without following any link; the errno.
int borrarArbol(const std::string& ruta) {
  fs::path p(sinBarraFinal(ruta));
  std::string padre = p.has_parent_path() ? p.parent_path().string() : ".";
  int fd = ::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int r = borrarEn(fd, p.filename().c_str());
  ::close(fd);
  return r;
}

// Opens the folder `ruta` and locks it for this open; -1 with errno set
// (EWOULDBLOCK: a live run holds it).
int tomar(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

// Deletes the folder `ruta` unless a live run holds it: 0 when it went,
// EWOULDBLOCK when it is held, else the errno.
int borrarSiLibre(const std::string& ruta) {
  int fd = tomar(ruta);
  if (fd < 0) return errno;
  int r = borrarDentro(fd);
  if (r == 0 && ::rmdir(ruta.c_str()) != 0) r = errno;
  ::close(fd);
  return r;
}

// Holds the batch folder `ruta`, making it when missing.
Resultado<int> tomarLote(const std::string& ruta) {
  for (int intento = 0; intento < 3; ++intento) {
    if (::mkdir(ruta.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(archivos::ErrorSistema("creando la carpeta", ruta, errno));
    }
    int fd = tomar(ruta);
    if (fd < 0 && errno == EWOULDBLOCK) {
      return std::unexpected(
          Error(kLoteEnUso,
                "este lote ya se está leyendo en otra ventana u orden de Lecturnia: espera a que "
                "termine o ciérrala y vuelve a intentarlo"));
    }
    if (fd < 0 && errno == ENOENT) continue;  // purged meanwhile
    if (fd < 0) return std::unexpected(archivos::ErrorSistema("abriendo la carpeta", ruta, errno));
    struct stat tomado, ahora;
    if (::fstat(fd, &tomado) == 0 && ::lstat(ruta.c_str(), &ahora) == 0 &&
        tomado.st_ino == ahora.st_ino && tomado.st_dev == ahora.st_dev) {
      ::fchmod(fd, 0700);  // folders of older versions were readable by all
      return fd;
    }
    ::close(fd);  // purged while we locked it: make it again
  }
  return std::unexpected(Error("no se pudo preparar la carpeta del lote " + texto::Q(ruta)));
}

// The root must be this user's own folder and not a link; it is made private.
Estado prepararRaiz(const std::string& base) {
  fs::path p(base);
  if (p.has_parent_path()) {
    if (auto e = archivos::CrearCarpetas(p.parent_path().string()); !e) return e;
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(archivos::ErrorSistema("creando la carpeta", base, errno));
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    return Falla(
        fmt::format("la carpeta de trabajo {} no es una carpeta propia (es un enlace o un "
                    "archivo): no se usa",
                    texto::Q(base)));
  }
  if (fd < 0) return std::unexpected(archivos::ErrorSistema("abriendo la carpeta", base, errno));
  struct stat st;
  int r = ::fstat(fd, &st) != 0 ? errno : 0;
  if (r == 0 && st.st_uid != ::geteuid()) {
    ::close(fd);
    return Falla(
        fmt::format("la carpeta de trabajo {} es de otro usuario: no se usa", texto::Q(base)));
  }
  if (r == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) r = errno;
  ::close(fd);
  if (r != 0) return std::unexpected(archivos::ErrorSistema("protegiendo la carpeta", base, r));
  return {};
}

// A root of this run alone, for when the user's root cannot be trusted.
Resultado<std::string> raizPropia() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  std::string plantilla =
      ((ec ? fs::path("/tmp") : t) / fmt::format("lecturnia-{}-XXXXXX", ::geteuid())).string();
  if (::mkdtemp(plantilla.data()) == nullptr) {
    return std::unexpected(archivos::ErrorSistema("creando la carpeta", plantilla, errno));
  }
  return plantilla;
}

// Whether `ruta` is still the folder `fd` holds (not removed by a cleaner
// between its opening and its lock).
bool sigueEnSuSitio(const std::string& ruta, int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(ruta.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Makes and holds this run's session folder.
Resultado<std::pair<std::string, int>> abrirSesion(const std::string& base) {
  const std::string nombre = fmt::format("s-{}-{}", std::time(nullptr), ::getpid());
  for (int intento = 0; intento < 100; ++intento) {
    int n = sesionesAbiertas++;
    std::string dir = (fs::path(base) / (n ? fmt::format("{}-{}", nombre, n) : nombre)).string();
    if (::mkdir(dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(archivos::ErrorSistema("creando la carpeta", dir, errno));
    }
    int fd = tomar(dir);
    // Another run cleaning the root may take or remove the folder before this
    // one holds it: it was never used, so another name will do.
    if (fd < 0 && (errno == ENOENT || errno == EWOULDBLOCK)) continue;
    if (fd < 0) return std::unexpected(archivos::ErrorSistema("abriendo la carpeta", dir, errno));
    if (!sigueEnSuSitio(dir, fd)) {
      ::close(fd);
      continue;
    }
    return std::pair{dir, fd};
  }
  return Falla("no se pudo crear la carpeta de la sesión en " + texto::Q(base));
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

std::string RaizPorDefecto() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return (fs::path(xdg) / "lecturnia-trabajo").string();
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ((ec ? fs::path("/tmp") : t) / fmt::format("lecturnia-{}", ::geteuid())).string();
}

Resultado<std::unique_ptr<Espacio>> AbrirEspacio(const std::string& raiz, std::string* aviso) {
  std::string base = raizPorDefecto(raiz);
  bool efimera = false;
  if (auto r = prepararRaiz(base); !r) {
    auto propia = raiz.empty() ? raizPropia() : Resultado<std::string>(std::unexpected(r.error()));
    if (!propia) return std::unexpected(r.error());
    if (aviso) *aviso = r.error().Texto() + "; se usa " + *propia + " (sin reanudar lotes)";
    base = *propia;
    efimera = true;
  }
  // The real path: Contiene compares real paths, and the temporary folder may
  // be reached through a link.
  std::error_code ec;
  if (auto real = fs::canonical(base, ec); !ec) base = real.string();
  LimpiarAntiguos(base, std::chrono::hours(24));
  auto sesion = abrirSesion(base);
  if (!sesion) return std::unexpected(sesion.error());
  return std::make_unique<Espacio>(sesion->first, base, sesion->second, efimera);
}

int LimpiarAntiguos(const std::string& raiz, std::chrono::seconds maxEdad) {
  std::error_code ec;
  fs::directory_iterator it(raiz, ec);
  if (ec) return 0;
  std::time_t ahora = std::time(nullptr);
  int borrados = 0;
  for (const auto& e : it) {
    const std::string nombre = e.path().filename().string();
    const bool carpeta = esCarpeta(e.path());
    if (nombre.starts_with("s-") && carpeta) {  // a run that ended holds it no more
      borrados += borrarSiLibre(e.path().string()) == 0 ? 1 : 0;
      continue;
    }
    std::time_t ref;
    if (!modificado(e.path(), ref)) continue;
    auto limite = maxEdad;
    if (nombre.starts_with("p-") && carpeta) {
      modificado(e.path() / "lote.jsonl", ref);  // the journal, when there is one
      if (!terminado(e.path()) && limite < kEdadSinTerminar) limite = kEdadSinTerminar;
    }
    if (std::chrono::seconds(ahora - ref) < limite) continue;
    int r = nombre.starts_with("p-") && carpeta ? borrarSiLibre(e.path().string())
                                                : borrarArbol(e.path().string());
    borrados += r == 0 ? 1 : 0;
  }
  return borrados;
}

Estado vaciar(const std::string& carpeta) {
  int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return {};
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    return Falla(fmt::format("{} no es una carpeta (¿un enlace?): no se vacía", texto::Q(carpeta)));
  }
  if (fd < 0) return std::unexpected(archivos::ErrorSistema("abriendo la carpeta", carpeta, errno));
  int r = borrarDentro(fd);
  ::close(fd);
  if (r != 0) return std::unexpected(archivos::ErrorSistema("vaciando", carpeta, r));
  return {};
}

Estado CrearCarpetaPrivada(const std::string& ruta) {
  fs::path p(sinBarraFinal(ruta));
  if (p.has_parent_path()) {
    if (auto e = archivos::CrearCarpetas(p.parent_path().string()); !e) return e;
  }
  if (::mkdir(p.c_str(), 0700) == 0 || (errno == EEXIST && esCarpeta(p))) return {};
  return std::unexpected(archivos::ErrorSistema("creando la carpeta", ruta, errno));
}

Espacio::~Espacio() {
  std::lock_guard l(mu);
  for (auto& t : pendient) ::close(t.fd);
  if (cerrojo >= 0) ::close(cerrojo);
}

void Espacio::soltar(Tomado& t, bool borrar) {
  if (borrar && borrarDentro(t.fd) == 0) ::rmdir(t.ruta.c_str());
  ::close(t.fd);
  t.fd = -1;
}

Resultado<std::string> Espacio::DirLote(std::string_view clave) {
  std::string ruta = (fs::path(base) / ("p-" + std::string(clave))).string();
  std::lock_guard l(mu);
  for (const auto& t : pendient) {
    if (t.ruta == ruta) return ruta;
  }
  auto fd = tomarLote(ruta);
  if (!fd) return std::unexpected(fd.error());
  pendient.push_back({ruta, *fd});
  return ruta;
}

Estado Espacio::NuevoLote() {
  auto vaciado = vaciar(dir);
  auto creado = CrearCarpetaPrivada(dir);
  return vaciado ? creado : vaciado;
}

void Espacio::SoltarTerminados(const std::string& actual) {
  std::lock_guard l(mu);
  std::erase_if(pendient, [&](Tomado& t) {
    if (t.ruta == actual || !terminado(t.ruta)) return false;
    soltar(t, true);
    return true;
  });
}

bool Espacio::Contiene(const std::string& ruta) {
  std::vector<std::string> raices{dir};
  {
    std::lock_guard l(mu);
    for (const auto& t : pendient) raices.push_back(t.ruta);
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
  std::lock_guard l(mu);
  for (auto& t : pendient) soltar(t, terminado(t.ruta));
  pendient.clear();
  if (cerrojo < 0) return {};  // closed already
  int r = borrarArbol(dir);
  ::close(cerrojo);
  cerrojo = -1;
  if (efimera) borrarArbol(base);
  if (r != 0) return std::unexpected(archivos::ErrorSistema("borrando", dir, r));
  return {};
}

Resultado<std::string> aleatorio() {
  auto bytes = cripto::Aleatorio(4);
  if (!bytes) return std::unexpected(bytes.error());
  return cripto::Hex(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

namespace {

void reemplazar(std::string& t, const std::string& de, const std::string& a) {
  for (size_t p = 0; !de.empty() && (p = t.find(de, p)) != std::string::npos; p += a.size())
    t.replace(p, de.size(), a);
}

// The user knows the file by its own name, never by the hidden temporary one.
Error conNombreFinal(const Error& e, const std::string& temporal, const std::string& final) {
  std::string t = e.Texto();
  reemplazar(t, temporal, final);
  reemplazar(t, fs::path(temporal).filename().string(), fs::path(final).filename().string());
  return t == e.Texto() ? e : Error::Envolver(std::move(t), e);
}

// A fresh temporary name for `final`, in its folder.
Resultado<std::string> Temporal(const std::string& final) {
  fs::path destino(final);
  fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  auto azar = aleatorio();
  if (!azar) return std::unexpected(azar.error());
  // A long final name is cut in the temporary one, which must fit the limit too.
  std::string nombre(RecortarBytes(".~" + *azar + "-" + destino.filename().string(), kNombreMax));
  return (carpeta / nombre).string();
}

}  // namespace

Estado GuardarAtomico(const std::string& final,
                      const std::function<Estado(const std::string& temporal)>& escribir) {
  fs::path destino(final);
  fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  if (auto e = archivos::CrearCarpetas(carpeta.string()); !e) return e;
  auto nuevo = Temporal(final);
  if (!nuevo) return std::unexpected(nuevo.error());
  const std::string& temporal = *nuevo;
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
    return std::unexpected(conNombreFinal(escrito.error(), temporal, final));
  }
  if (::rename(temporal.c_str(), final.c_str()) != 0) {
    int codigo = errno;
    fs::remove(temporal, ec);
    return std::unexpected(archivos::ErrorSistema("renombrando a", final, codigo));
  }
  return {};
}

std::vector<Estado> GuardarJuntos(
    const std::vector<std::string>& finales,
    const std::function<Estado(size_t i, const std::string& temporal)>& escribir) {
  std::vector<Estado> r(finales.size());
  std::vector<std::string> temporales(finales.size());
  bool todos = true;
  std::error_code ec;
  for (size_t i = 0; i < finales.size(); ++i) {
    auto t = Temporal(finales[i]);
    r[i] = t ? escribir(i, *t) : Estado(std::unexpected(t.error()));
    if (t) temporales[i] = *t;
    if (!r[i] && t) {
      fs::remove(*t, ec);  // its room may be what the others need
      r[i] = std::unexpected(conNombreFinal(r[i].error(), *t, finales[i]));
    }
    todos = todos && r[i];
  }
  for (size_t i = 0; i < finales.size(); ++i) {
    const std::string& t = temporales[i];
    if (t.empty() || !fs::exists(t, ec)) continue;  // nothing to write, or its error stands
    if (todos && ::rename(t.c_str(), finales[i].c_str()) == 0) continue;
    if (todos) r[i] = std::unexpected(archivos::ErrorSistema("renombrando a", finales[i], errno));
    fs::remove(t, ec);
  }
  return r;
}

Estado EscribirAtomico(const std::string& final, std::string_view datos) {
  return GuardarAtomico(final, [datos](const std::string& temporal) {
    return archivos::Escribir(temporal, datos, 0644);
  });
}

bool EsTemporalDe(std::string_view temporal, std::string_view nombre) {
  if (temporal.size() < 12 || !temporal.starts_with(".~") || temporal[10] != '-') return false;
  for (char c : temporal.substr(2, 8)) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  std::string_view resto = temporal.substr(11);
  if (resto == nombre) return true;
  return !resto.empty() && temporal.size() + 4 > kNombreMax && nombre.starts_with(resto);
}

std::string_view RecortarBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  while (max > 0 && (static_cast<unsigned char>(s[max]) & 0xC0) == 0x80) --max;
  return s.substr(0, max);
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
  // 120 characters of three or four bytes would pass the file system's 255
  // bytes: room is kept for an extension and a temporary prefix.
  r = std::string(RecortarBytes(r, 200));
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
  for (const auto& e : it) {
    if (!esLote(e)) continue;
    if (int fd = tomar(e.path().string()); fd >= 0) {
      ::close(fd);
      ++n;
    }
  }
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
    int r = borrarSiLibre(e.path().string());
    if (r == 0) {
      ++borrados;
    } else if (r != EWOULDBLOCK && primero) {  // a batch a live run holds stays
      primero = std::unexpected(archivos::ErrorSistema("borrando", e.path().string(), r));
    }
  }
  return {borrados, primero};
}

}  // namespace lecturnia::ficheros
