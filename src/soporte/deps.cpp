/*
 * Finds out which reading components are missing and, when downloads are on, fetches the language
 * data and puts it in place. One table of steps, each with its own check, drives both the list of
 * missing names and the preparation. A missing language step runs through a retry loop into a
 * per-step manager, which asks a client for the address, writes the body to a .part file, checks
 * its length and digest, and only then renames it. A missing program ends the preparation with an
 * error. Progress leaves through the caller's callback.
 */
#include "soporte/deps.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/mensajes.h"
#include "soporte/integridad.h"
#include "soporte/logx.h"

namespace lecturnia::deps {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each code must have its file in tessdata for the language step to count as complete, so adding
// one here makes existing folders incomplete. A downloaded file also needs its digest in the
// manifest.
constexpr const char* kIdiomas[] = {"spa", "eng", "cat", "eus", "glg", "osd"};
constexpr size_t kTrozo = 64 * 1024;

// A folder or an empty file is as good as absent.
bool existe(const fs::path& p) {
  std::error_code ec;
  // file_size gives a huge value on failure, which would pass the > 0 test, so ec is read last.
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

fs::path idioma(const Ubicacion& u, std::string_view codigo) {
  return fs::path(u.tessdata) / (std::string(codigo) + ".traineddata");
}

bool faltanIdiomas(const Ubicacion& u) {
  // The TSV setting belongs to the language step: without it the step runs even if all language
  // files are there.
  if (!existe(fs::path(u.tessdata) / "configs" / "tsv")) return true;
  for (const char* c : kIdiomas) {
    if (!existe(idioma(u, c))) return true;
  }
  return false;
}

// The tool-path rules give back the bare name when they found nothing.
bool faltaPrograma(const std::string& programa) {
  // A name without a slash is rejected before touching the disk, so a file of that name in the
  // working folder does not count.
  return programa.find('/') == std::string::npos || !existe(programa);
}

std::string ultimoElemento(std::string_view url) {
  return std::string(url.substr(url.find_last_of('/') + 1));
}

// With a mirror every address becomes the mirror's file of the same name.
std::string resolverURL(const std::string& url) {
  const char* env = std::getenv("LECTURNIA_MIRROR");
  // A variable that is set but empty counts as unset and falls back to the build's default.
  std::string mirror = env && *env ? env : LECTURNIA_MIRROR_DEFECTO;
  if (mirror.empty()) return url;
  while (!mirror.empty() && mirror.back() == '/') mirror.pop_back();
  // The slashes trimmed above keep the join single: mirror "/m/" gives "/m/eus.traineddata".
  return mirror + "/" + ultimoElemento(url);
}

// The expected digest of a published file: the language data are checked
// against the same digests as the integrity check uses.
std::string sumaEsperada(const std::string& nombre) {
  for (const auto& [suma, relativa] : integridad::Entradas(integridad::Manifiesto())) {
    if (relativa == "tessdata/" + nombre) return suma;
  }
  return "";
}

// Local folders and file:// addresses (a mirror on disk), else HTTP(S).
class ClientePorDefecto : public Cliente {
 public:
  lecturnia::Estado Get(const Contexto& ctx, const std::string& url,
                        const std::function<bool(int, int64_t)>& cabecera,
                        const std::function<bool(std::string_view)>& parte) override {
    if (url.starts_with("file://")) return local(ctx, url.substr(7), cabecera, parte);
    // An address without a scheme is a path on disk, which is how a mirror given as a plain folder
    // arrives here.
    if (url.find("://") == std::string::npos) return local(ctx, url, cabecera, parte);
    try {
      return http(ctx, url, cabecera, parte);
    } catch (const std::exception& e) {
      return Falla(fmt::format("{}: {}", url, e.what()));
    }
  }

 private:
  static lecturnia::Estado local(const Contexto& ctx, const std::string& ruta,
                                 const std::function<bool(int, int64_t)>& cabecera,
                                 const std::function<bool(std::string_view)>& parte) {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec)) {
      // A missing file is reported as a 404 through the callback and the call itself succeeds, so
      // the caller handles disk and HTTP mirrors alike.
      cabecera(404, -1);
      return {};
    }
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::unexpected(mensajes::Sistema("abriendo", ruta, errno));
    if (!cabecera(200, static_cast<int64_t>(fs::file_size(ruta, ec)))) return {};
    std::string buf(kTrozo, '\0');
    while (f && !ctx.Terminado()) {
      f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read usually comes up short and sets the stream's fail state, yet gcount still
      // tells how much arrived. A 100000-byte file gives pieces of 65536 and 34464 bytes.
      auto n = static_cast<size_t>(f.gcount());
      if (n > 0 && !parte(std::string_view(buf.data(), n))) return {};
    }
    if (f.bad()) return Falla("leyendo " + ruta);
    // The loop also stops when the context ends; this turns that case into an error instead of a
    // short success.
    return ctx.Comprobar();
  }

  static lecturnia::Estado http(const Contexto& ctx, const std::string& url,
                                const std::function<bool(int, int64_t)>& cabecera,
                                const std::function<bool(std::string_view)>& parte) {
    size_t barra = url.find('/', url.find("://") + 3);
    httplib::Client c(url.substr(0, barra));
    c.set_follow_location(true);
    c.set_connection_timeout(30s);
    c.set_read_timeout(60s);
    auto r = c.Get(
        barra == std::string::npos ? "/" : url.substr(barra),
        [&](const httplib::Response& res) {
          int64_t n = -1;
          std::string l = res.get_header_value("Content-Length");
          // from_chars leaves n untouched when there are no digits, so a missing header keeps -1.
          std::from_chars(l.data(), l.data() + l.size(), n);
          return cabecera(res.status, n);
        },
        [&](const char* d, size_t n) {
          return !ctx.Terminado() && parte({d, n});
        });
    // An ended context also stops the body callback and shows up as Canceled, so it is checked
    // first to report the real cause.
    if (auto fin = ctx.Comprobar(); !fin) return fin;
    // Canceled here means a callback returned false. The caller already knows why, so it is not a
    // failure of the fetch.
    if (!r && r.error() != httplib::Error::Canceled) {
      return Falla(fmt::format("{}: {}", url, httplib::to_string(r.error())));
    }
    return {};
  }
};

// The download manager of one step.
struct Gestor {
  const Contexto& ctx;
  Cliente& cliente;
  const Avisar& avisar;
  int peso, base, total;
  // Starts at the clock's epoch, so the first piece of a step is normally reported at once.
  std::chrono::steady_clock::time_point ultimo{};

  lecturnia::Estado descargar(const std::string& direccion, const fs::path& destino,
                              const std::string& etiqueta);
  void avisarProgreso(const std::string& etiqueta, int64_t recibido, int64_t anunciado);
};

void Gestor::avisarProgreso(const std::string& etiqueta, int64_t recibido, int64_t anunciado) {
  auto ahora = std::chrono::steady_clock::now();
  // Limits notices to one every 250 ms, however small the pieces are.
  if (ahora - ultimo < 250ms) return;
  ultimo = ahora;
  double fraccion = anunciado > 0 ? static_cast<double>(recibido) / anunciado : 0;
  // Scales the file's fraction to the step's weight and adds the weight of finished steps. With
  // peso 15, base 0 and total 45, half a file gives 7 * 100 / 45 = 15. An unknown length counts as
  // fraction 0.
  int pct = (static_cast<int>(fraccion * peso) + base) * 100 / total;
  avisar({fmt::format("Descargando {}… {} MB", etiqueta, recibido >> 20), pct, false, ""});
}

lecturnia::Estado Gestor::descargar(const std::string& direccion, const fs::path& destino,
                                    const std::string& etiqueta) {
  std::error_code ec;
  fs::create_directories(destino.parent_path(), ec);
  std::string url = resolverURL(direccion);
  // Same folder as the destination, so the final rename stays within one file system and never
  // exposes a half-written file.
  fs::path parcial = destino.string() + ".part";
  std::ofstream out;
  int estado = 0;
  int64_t anunciado = -1, recibido = 0;
  std::optional<Error> fallo;
  auto r = cliente.Get(
      ctx, url,
      [&](int st, int64_t n) {
        estado = st, anunciado = n;
        // Stops before the .part file is opened, so an error page never reaches the disk.
        if (st != 200) return false;
        out.open(parcial, std::ios::binary | std::ios::trunc);
        if (!out) fallo = mensajes::Sistema("creando", parcial.string(), errno);
        return !fallo;
      },
      [&](std::string_view d) {
        if (!out.write(d.data(), static_cast<std::streamsize>(d.size()))) {
          fallo = Error("escribiendo " + parcial.string());
          return false;
        }
        recibido += static_cast<int64_t>(d.size());
        avisarProgreso(etiqueta, recibido, anunciado);
        return true;
      });
  // Buffered data may fail to reach the disk only at flush or close, so both count. It is false
  // when the file was never opened.
  bool escrito = out.is_open() && out.flush() && (out.close(), !out.fail());
  // Must come before the check of escrito: with another status no file was opened, and the failure
  // would be reported as a write error. For the same reason there is nothing to remove.
  if (r && !fallo && estado != 200) return Falla(fmt::format("HTTP {} en {}", estado, url));
  auto abandonar = [&](Error e) {
    fs::remove(parcial, ec);
    return std::unexpected(std::move(e));
  };
  if (!r) return abandonar(r.error());
  if (fallo) return abandonar(*fallo);
  if (!escrito) return abandonar(Error("escribiendo " + parcial.string()));
  // Skipped when no length was announced (-1). With 10 bytes announced and 5 received, the
  // download is dropped before any digest is computed.
  if (anunciado >= 0 && recibido != anunciado) {
    return abandonar(
        Error(fmt::format("descarga incompleta ({} de {} bytes)", recibido, anunciado)));
  }
  auto suma = integridad::Huella(parcial.string());
  // The name is taken from the address before the mirror was applied, and the digest comes from
  // the manifest, so a mirror's copy must match it too.
  if (!suma || *suma != sumaEsperada(ultimoElemento(direccion))) {
    return abandonar(Error(fmt::format("SHA-256 no coincide para {}", url)));
  }
  fs::rename(parcial, destino, ec);
  // The error is built from ec before abandonar runs, whose remove overwrites ec.
  if (ec) return abandonar(mensajes::Sistema("renombrando", parcial.string(), ec));
  return {};
}

// tessdata/configs/tsv: what makes Tesseract write TSV.
lecturnia::Estado escribirConfigTSV(const Ubicacion& u) {
  fs::path dir = fs::path(u.tessdata) / "configs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path p = dir / "tsv";
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  constexpr std::string_view kTSV = "tessedit_create_tsv 1\n";
  // A partial write counts as a failure, and the descriptor is closed below in either case.
  bool ok = fd >= 0 && ::write(fd, kTSV.data(), kTSV.size()) == static_cast<ssize_t>(kTSV.size());
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) return std::unexpected(mensajes::Sistema("escribiendo", p.string(), errno));
  return {};
}

lecturnia::Estado obtenerIdiomas(Gestor& g, const Ubicacion& u, const std::string& plantilla) {
  if (auto r = escribirConfigTSV(u); !r) return r;
  for (const char* c : kIdiomas) {
    // Files already in place are skipped, so a retry goes on from the first language still
    // missing.
    if (existe(idioma(u, c))) continue;
    std::string url = plantilla;
    if (size_t p = url.find("%s"); p != std::string::npos) url.replace(p, 2, c);
    if (auto r = g.descargar(url, idioma(u, c), std::string("Idioma ") + c); !r) return r;
  }
  return {};
}

// A step of the preparation. falta is a plain function pointer, so its lambdas cannot capture
// anything.
struct Paso {
  const char* nombre;
  int peso;  // share of the progress bar
  bool (*falta)(const Ubicacion&);
  bool descargable;  // the programs come from the system's packages
};

// The order here is both the order of preparation and the order of the names given by Faltan.
// Weights count only for missing steps: languages and one program make a total of 15 + 30 = 45.
const Paso kPasos[] = {
    {"Idiomas de OCR", 15, faltanIdiomas, true},
    {"ImageMagick (limpieza de imagen)", 30,
     [](const Ubicacion& u) { return faltaPrograma(u.magick); }, false},
    {"Tesseract (motor OCR)", 30, [](const Ubicacion& u) { return faltaPrograma(u.tesseract); },
     false},
};

// Up to three attempts, 2 s and then 4 s apart, unless the context ends.
lecturnia::Estado conReintentos(const Contexto& ctx, const std::function<lecturnia::Estado()>& f) {
  constexpr std::chrono::seconds kEsperas[] = {2s, 4s};
  for (int i = 0;; ++i) {
    auto r = f();
    // The third attempt (i == 2) returns before kEsperas is indexed past its two entries. The
    // result is that of the last attempt, even when the wait is cut short.
    if (r || i == 2 || ctx.Terminado() || !ctx.Dormir(kEsperas[i])) return r;
  }
}

lecturnia::Estado descargarFaltantes(const Contexto& ctx, const Ubicacion& u, const Avisar& avisar,
                                     const Descargas& d) {
  ClientePorDefecto porDefecto;
  std::string plantilla = d.plantilla.empty() ? LECTURNIA_IDIOMAS_URL : d.plantilla;
  int total = 0;
  for (const auto& p : kPasos) total += p.falta(u) ? p.peso : 0;
  int base = 0;
  for (const auto& p : kPasos) {
    // The check runs again because the state may have changed since the sum. A total of 0 skips
    // everything, which also protects the division below.
    if (total == 0 || !p.falta(u)) continue;
    avisar({fmt::format("Descargando {}…", p.nombre), base * 100 / total, false, ""});
    // A new manager for each step, shared by its retries. It holds references, so the default
    // client and the template must outlive the loop.
    Gestor g{ctx, d.cliente ? *d.cliente : porDefecto, avisar, p.peso, base, total};
    // Programs fail at once, without retries. As they come after the languages, missing language
    // data is fetched before that failure.
    auto r = p.descargable ? conReintentos(ctx, [&] { return obtenerIdiomas(g, u, plantilla); })
                           : Falla("se instala con el sistema operativo; no se descarga");
    if (!r) {
      // The step's name is put in front of the text. The log gets Registro() and the page gets
      // Texto().
      Error e = Error::Envolver(fmt::format("{}: {}", p.nombre, r.error().Texto()), r.error());
      logx::Error("descarga fallida: {}", e.Registro());
      avisar({fmt::format("No se pudo descargar {}", p.nombre), 0, false, e.Texto()});
      return std::unexpected(e);
    }
    logx::Info("recurso listo: {}", p.nombre);
    base += p.peso;
  }
  // Also sent when nothing was missing, so a successful run with downloads on ends with Listo set.
  avisar({"Todo listo", 100, true, ""});
  return {};
}

}  // namespace

bool DescargasDelPrograma() { return std::string_view(LECTURNIA_EMPAQUETADO) != "1"; }

void to_json(nlohmann::json& j, const Estado& e) {
  j = nlohmann::json{{"texto", e.Texto}, {"pct", e.Pct}, {"listo", e.Listo}};
  if (!e.Error.empty()) j["error"] = e.Error;
}

std::vector<std::string> Faltan(const Ubicacion& u) {
  std::vector<std::string> r;
  for (const auto& p : kPasos) {
    if (p.falta(u)) r.push_back(p.nombre);
  }
  return r;
}

lecturnia::Estado Asegurar(const Contexto& ctx, const Ubicacion& u, const Avisar& avisar,
                           const Descargas& d) {
  // An empty callback is replaced by one that does nothing, since calling an empty std::function
  // throws. The branch without downloads sends no notices.
  if (d.activas)
    return descargarFaltantes(
        ctx, u, avisar ? avisar : [](const Estado&) {}, d);
  auto faltan = Faltan(u);
  if (faltan.empty()) return {};
  return Falla(fmt::format("faltan componentes de Lecturnia ({}): reinstala la aplicacion",
                           fmt::join(faltan, ", ")));
}

}  // namespace lecturnia::deps
