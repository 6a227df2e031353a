#include "soporte/logx.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/anonimo.h"
#include "base/archivos.h"
#include "base/texto.h"
#include "soporte/instalacion.h"

namespace lecturnia::logx {

namespace fs = std::filesystem;

namespace {

constexpr off_t kTope = 2621440;                            // 2.5 MiB: rotate past this size
constexpr auto kCaducidad = std::chrono::seconds(2592000);  // 30 days
constexpr const char* kRotados[] = {".1", ".2", ".3"};

std::string carpetaTemporal() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : t.string();
}

std::string entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? v : "";
}

// Installed, the log is the user's own state (nothing beside the program);
// from the build tree it sits beside the program as it always did.
std::vector<std::string> candidatosSistema() {
  std::string programa = instalacion::CarpetaPrograma();
  std::vector<std::string> c;
  if (instalacion::Instalada(programa)) {
    if (auto estado = instalacion::CarpetaEstado(); !estado.empty()) c.push_back(estado);
  } else {
    c.push_back((fs::path(programa) / "logs").string());
    if (auto pd = entorno("ProgramData"); !pd.empty()) {
      c.push_back((fs::path(pd) / "Lecturnia" / "logs").string());
    }
    if (auto st = entorno("XDG_STATE_HOME"); !st.empty()) {
      c.push_back((fs::path(st) / "Lecturnia" / "logs").string());
    } else if (auto home = entorno("HOME"); !home.empty()) {
      c.push_back((fs::path(home) / ".local" / "state" / "Lecturnia" / "logs").string());
    }
  }
  c.push_back((fs::path(carpetaTemporal()) / "Lecturnia-logs").string());
  return c;
}

int abrirParaAnadir(const std::string& ruta) {
  return ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void purgar(const std::string& ruta) {
  auto ahora = fs::file_time_type::clock::now();
  for (const char* sufijo : kRotados) {
    std::error_code ec;
    auto t = fs::last_write_time(ruta + sufijo, ec);
    if (!ec && ahora - t > kCaducidad) fs::remove(ruta + sufijo, ec);
  }
}

void rotar(const std::string& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0 || st.st_size <= kTope) return;
  std::error_code ec;  // a failed rename leaves the files as they were
  fs::rename(ruta + ".2", ruta + ".3", ec);
  fs::rename(ruta + ".1", ruta + ".2", ec);
  fs::rename(ruta, ruta + ".1", ec);
}

std::string marcaHora() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// Never destroyed: threads may still log while the process exits.
Registro& global() {
  static Registro* r = new Registro(candidatosSistema());
  return *r;
}

}  // namespace

const std::string& Registro::resolver() {
  if (!ruta_.empty()) return ruta_;
  for (const auto& c : candidatos_) {
    if (!archivos::CrearCarpetas(c)) continue;
    std::string ruta = (fs::path(c) / "lecturnia.log").string();
    int fd = abrirParaAnadir(ruta);
    if (fd < 0) continue;
    ::close(fd);
    ruta_ = ruta;
    purgar(ruta_);
    return ruta_;
  }
  ruta_ = (fs::path(carpetaTemporal()) / "lecturnia.log").string();
  return ruta_;
}

std::string Registro::Ruta() {
  std::lock_guard l(mu_);
  return resolver();
}

void Registro::Escribir(Nivel nivel, std::string_view mensaje) {
  std::string texto = limpiar(mensaje);
  std::lock_guard l(mu_);
  const std::string& ruta = resolver();
  rotar(ruta);
  int fd = abrirParaAnadir(ruta);
  if (fd < 0) return;
  std::string linea =
      fmt::format("{} {:<5} {}\n", marcaHora(), nivel == Nivel::Info ? "INFO" : "ERROR", texto);
  for (size_t hecho = 0; hecho < linea.size();) {
    ssize_t n = ::write(fd, linea.data() + hecho, linea.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hecho += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::vector<std::string> Registro::Ultimas(size_t n) {
  std::ifstream f(Ruta(), std::ios::binary);
  std::ostringstream todo;
  if (!f || !(todo << f.rdbuf())) return {};
  std::string s = todo.str();
  std::string texto;
  texto.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    texto += s[i];
  }
  while (!texto.empty() && texto.back() == '\n') texto.pop_back();
  if (texto.empty()) return {};
  std::vector<std::string> lineas;
  for (size_t ini = 0;;) {
    size_t fin = texto.find('\n', ini);
    lineas.push_back(texto.substr(ini, fin - ini));
    if (fin == std::string::npos) break;
    ini = fin + 1;
  }
  if (lineas.size() > n) lineas.erase(lineas.begin(), lineas.end() - static_cast<ptrdiff_t>(n));
  for (auto& l : lineas) l = limpiar(l);
  return lineas;
}

int Registro::Borrar() {
  std::lock_guard l(mu_);
  const std::string& ruta = resolver();
  int hechas = 0;
  for (const char* sufijo : kRotados) {
    std::error_code ec;
    if (fs::remove(ruta + sufijo, ec)) ++hechas;
  }
  if (::truncate(ruta.c_str(), 0) == 0) ++hechas;
  return hechas;
}

namespace {

// Latin-1 mode: every pattern is ASCII, and a byte that is not valid UTF-8 (a
// Linux file name may hold any bytes) must still count as part of a path
// rather than end it.
struct Patrones {
  RE2 correo{R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", RE2::Latin1};
  RE2 nif{R"((?i)\b[XYZKLM]?\d{7,8}[A-Z]\b|\b[ABCDEFGHJNPQRSUVW]\d{7}[0-9A-J]\b)", RE2::Latin1};
  RE2 windowsFichero{R"((?:[A-Za-z]:[\\/]|\\\\)[^"'\r\n]*?\.[A-Za-z0-9]{2,5}\b)", RE2::Latin1};
  RE2 windowsRuta{R"((?:[A-Za-z]:[\\/]|\\\\)(?:[^\\/"'\r\n]+[\\/])+[^\s\\/"']*)", RE2::Latin1};
  RE2 raiz{R"((?:^|[\s(=])/(?:[^"'\r\n]*?\.[A-Za-z0-9]{2,5}\b|(?:[^/"'\r\n]+/)+[^\s/"']*))",
           RE2::Latin1};
  RE2 citado{R"([`'"]([^`'"\r\n]*[\\/][^`'"\r\n]*)[`'"])", RE2::Latin1};
  RE2 palabra{R"([^\s"']*[\\/][^\s"']*)", RE2::Latin1};
  RE2 inocua{R"((?i)^(?:[0-9]{1,4}/[0-9]{1,2}/[0-9]{1,4}|[0-9%.,-]+/[0-9%.,-]+|)"
             R"([0-9%.,-]+/(?:irpf|iva|igic)|(?:irpf|iva|igic)/[0-9%.,-]+|)"
             R"(n/a|s/n|y/o|e/o|iva/irpf|irpf/iva)$)",
             RE2::Latin1};
};

const Patrones& patrones() {
  static const Patrones p;
  return p;
}

// Replaces every match of `re` in `s` by `f(match, group 1)`.
template <typename F>
std::string reemplazar(const std::string& s, const RE2& re, F f) {
  re2::StringPiece m[2];
  int grupos = std::min(2, 1 + re.NumberOfCapturingGroups());
  std::string r;
  size_t pos = 0;
  while (pos <= s.size() && re.Match(s, pos, s.size(), RE2::UNANCHORED, m, grupos)) {
    size_t ini = static_cast<size_t>(m[0].data() - s.data());
    size_t fin = ini + m[0].size();
    r.append(s, pos, ini - pos);
    r += f(std::string_view(m[0].data(), m[0].size()),
           grupos > 1 ? std::string_view(m[1].data(), m[1].size()) : std::string_view());
    if (fin == ini) {  // never loop on an empty match
      if (fin < s.size()) r += s[fin];
      ++fin;
    }
    pos = fin;
  }
  if (pos < s.size()) r.append(s, pos);
  return r;
}

std::string ficha(std::string_view ruta) { return anonimo::Ficha(ruta); }
std::string fichaEntera(std::string_view m, std::string_view) { return ficha(m); }

}  // namespace

std::string limpiar(std::string_view entrada) {
  const Patrones& p = patrones();
  std::string s(entrada);
  RE2::GlobalReplace(&s, p.correo, "<correo>");
  RE2::GlobalReplace(&s, p.nif, "<NIF>");
  s = reemplazar(s, p.windowsFichero, fichaEntera);
  s = reemplazar(s, p.windowsRuta, fichaEntera);
  s = reemplazar(s, p.raiz, [](std::string_view m, std::string_view) {
    if (m.front() == '/') return ficha(m);
    return std::string(1, m.front()) + ficha(m.substr(1));
  });
  s = reemplazar(s, p.citado, [](std::string_view m, std::string_view dentro) {
    return m.front() + ficha(dentro) + m.back();
  });
  return reemplazar(s, p.palabra, [&p](std::string_view m, std::string_view) {
    std::string_view recortada = m;
    while (!recortada.empty() &&
           std::string_view(".,;:)").find(recortada.back()) != std::string_view::npos) {
      recortada.remove_suffix(1);
    }
    re2::StringPiece pieza(recortada.data(), recortada.size());
    if (RE2::PartialMatch(pieza, p.inocua)) return std::string(m);
    return ficha(m);
  });
}

void Escribir(Nivel nivel, std::string_view mensaje) { global().Escribir(nivel, mensaje); }
std::string Ruta() { return global().Ruta(); }
std::string Nombre(std::string_view ruta) { return texto::Q(anonimo::Ficha(ruta)); }
std::vector<std::string> Ultimas(size_t n) { return global().Ultimas(n); }
int Borrar() { return global().Borrar(); }

}  // namespace lecturnia::logx
