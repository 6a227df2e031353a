#include "motores/imagen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>

#include "base/mensajes.h"
#include "base/proceso.h"
#include "base/texto.h"
#include "motores/codec.h"
#include "motores/preparar.h"
#include "motores/rotacion.h"
#include "motores/toolpath.h"
#include "soporte/logx.h"

namespace lecturnia::imagen {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxPaginas = 500;

constexpr std::string_view kPolitica =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<policymap>\n"
    "  <policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>\n"
    "  <policy domain=\"resource\" name=\"map\" value=\"2GiB\"/>\n"
    "  <policy domain=\"resource\" name=\"disk\" value=\"4GiB\"/>\n"
    "  <policy domain=\"resource\" name=\"area\" value=\"128MP\"/>\n"
    "  <policy domain=\"resource\" name=\"width\" value=\"30KP\"/>\n"
    "  <policy domain=\"resource\" name=\"height\" value=\"30KP\"/>\n"
    "  <policy domain=\"resource\" name=\"time\" value=\"300\"/>\n"
    "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
    "  <policy domain=\"coder\" rights=\"read|write\" "
    "pattern=\"{JPEG,JPG,PNG,TIFF,TIF,BMP,WEBP,PGM,PPM,PNM}\"/>\n"
    "  <policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>\n"
    "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
    "  <policy domain=\"path\" rights=\"none\" pattern=\"|*\"/>\n"
    "</policymap>\n";

const std::vector<std::string> kLimites = {"-limit", "memory", "2GiB",  "-limit", "map",    "2GiB",
                                           "-limit", "disk",   "4GiB",  "-limit", "area",   "128MP",
                                           "-limit", "width",  "30000", "-limit", "height", "30000",
                                           "-limit", "time",   "300"};

// The folder's lock, held for the life of the process (the descriptor is
// never closed): a later run knows a folder nobody holds is a leftover.
bool retener(const std::string& carpeta) {
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  ::close(fd);
  return false;
}

std::string crearPolitica() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return "";
  LimpiarPoliticasHuerfanas(tmp.string());
  std::string plantilla = (tmp / "lecturnia-magick-XXXXXX").string();
  if (::mkdtemp(plantilla.data()) == nullptr) return "";
  std::string fichero = plantilla + "/policy.xml";
  int fd = ::open(fichero.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::write(fd, kPolitica.data(), kPolitica.size()) ==
                           static_cast<ssize_t>(kPolitica.size());
  ok = (fd < 0 || ::close(fd) == 0) && ok && retener(plantilla);
  if (!ok) fs::remove_all(plantilla, ec);
  return ok ? plantilla : "";
}

// The policy folder lives as long as the process; removed at exit so runs do
// not pile folders up in the temporary folder (a killed run's folder goes at
// the next run's start).
struct Politica {
  const std::string dir = crearPolitica();
  ~Politica() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Made once per process, the first time any command needs it; empty when it
// could not be made, and then no command runs.
const std::string& dirPolitica() {
  static const Politica politica;
  return politica.dir;
}

// Runs ImageMagick with the limits and the policy; output and errors together.
proceso::Ejecucion ejecutar(const Contexto& ctx, const std::vector<std::string>& args) {
  const std::string& politica = dirPolitica();
  if (politica.empty()) {
    proceso::Ejecucion e;
    e.error = Error(
        "no se pudo preparar la politica de seguridad de ImageMagick: no se ejecuta sin ella");
    return e;
  }
  proceso::Orden orden;
  orden.programa = toolpath::ProgramaMagick();
  orden.argumentos = kLimites;
  orden.entorno = {"MAGICK_CONFIGURE_PATH=" + politica, "MAGICK_TEMPORARY_PATH=" + politica};
  orden.salidas = proceso::Salidas::kJuntas;
  orden.argumentos.insert(orden.argumentos.end(), args.begin(), args.end());
  return proceso::Ejecutar(ctx, orden);
}

// What the user reads when ImageMagick fails on `entrada`. A run that ended
// with an error code speaks of the image in the program's words, its own
// output going to the log; a run that could not start, was killed or was
// cancelled says so, keeping the cause.
Estado fallo(const proceso::Ejecucion& e, std::string_view accion, const std::string& entrada) {
  if (!e.error) return {};
  if (e.codigo > 0) {
    logx::Error("magick al {} {}: {} (el programa dice {})", accion, logx::Nombre(entrada),
                mensajes::Frase(mensajes::Libreria::kImagen, e.salida),
                texto::Q(texto::Recortar(e.salida)));
    return Falla(Error::Envolver(
        mensajes::DeLibreria(mensajes::Libreria::kImagen, entrada, e.salida), *e.error));
  }
  std::string mensaje =
      fmt::format("magick falló al {} {}: {}", accion, texto::Q(entrada), e.error->Texto());
  return Falla(Error::Envolver(std::move(mensaje), *e.error));
}

// ImageMagick creates its outputs under the umask; they are working files,
// owner only. A failed run leaves nothing worth guarding.
Estado privados(Estado ok, std::initializer_list<std::string> salidas) {
  if (ok) {
    for (const auto& s : salidas) ::chmod(s.c_str(), 0600);
  }
  return ok;
}

std::string extension(const std::string& ruta) {
  return texto::Minusculas(fs::path(ruta).extension().string());
}

// The input with an explicit format, so ImageMagick never guesses one.
Resultado<std::string> entradaSegura(const std::string& ruta) {
  std::string ext = extension(ruta);
  const char* prefijo = ext == ".jpg" || ext == ".jpeg"                   ? "jpeg:"
                        : ext == ".png"                                   ? "png:"
                        : ext == ".tif" || ext == ".tiff"                 ? "tiff:"
                        : ext == ".bmp"                                   ? "bmp:"
                        : ext == ".webp"                                  ? "webp:"
                        : ext == ".pgm" || ext == ".ppm" || ext == ".pnm" ? "pnm:"
                                                                          : nullptr;
  if (prefijo == nullptr) {
    return Falla("formato de imagen no admitido: " + texto::Q(fs::path(ruta).filename().string()));
  }
  return prefijo + ruta;
}

// Below this a rotation is a copy in the output's format.
constexpr double kGiroMinimo = 0.05;
// ImageMagick keeps a JPEG's quality when it writes one; the colour pages
// rotated here are written at 90.
constexpr int kCalidadJPEG = 90;

// Whether a rotation runs here rather than in ImageMagick: an input our codec
// decodes and a PNG or JPEG output. Several times faster than a child process.
bool propia(const std::string& entrada, const std::string& salida) {
  static const std::set<std::string> decodificables = {".jpg",  ".jpeg", ".png", ".tif", ".tiff",
                                                       ".webp", ".pgm",  ".ppm", ".pnm"};
  static const std::set<std::string> escribibles = {".jpg", ".jpeg", ".png",
                                                    ".pgm", ".ppm",  ".pnm"};
  return decodificables.contains(extension(entrada)) && escribibles.contains(extension(salida));
}

bool esPNM(const std::string& ruta) {
  const std::string ext = extension(ruta);
  return ext == ".pgm" || ext == ".ppm" || ext == ".pnm";
}

// A rotation too small to move a pixel between files of one format is a copy
// of the bytes: no decoding, and no second JPEG generation.
bool mismoFormato(const std::string& a, const std::string& b) {
  auto familia = [](const std::string& r) {
    const std::string ext = extension(r);
    return ext == ".jpeg" ? std::string(".jpg") : esPNM(r) ? std::string(".pnm") : ext;
  };
  return familia(a) == familia(b);
}

Estado copiar(const std::string& entrada, const std::string& salida) {
  std::error_code ec;
  const std::string tmp = salida + ".copia.tmp";
  fs::copy_file(entrada, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, salida, ec);
  if (!ec) return {};
  std::error_code otro;
  fs::remove(tmp, otro);
  return Falla("no se pudo copiar la imagen " + texto::Q(entrada) + ": " + mensajes::Motivo(ec));
}

// The angle as ImageMagick would receive it: with two decimals.
double dosDecimales(double grados) {
  std::string t = texto::Fijo(grados, 2);
  std::from_chars(t.data(), t.data() + t.size(), grados);
  return grados;
}

// In the output's format: PNG, or JPEG at the quality ImageMagick would keep.
Estado guardar(const codec::Imagen& img, const std::string& salida) {
  if (esPNM(salida)) return codec::GuardarPNM(img, salida);
  return extension(salida) == ".png" ? codec::GuardarPNG(img, salida)
                                     : codec::GuardarJPEG(img, salida, kCalidadJPEG);
}

bool esJPEG(const std::string& ruta) {
  const std::string ext = extension(ruta);
  return ext == ".jpg" || ext == ".jpeg";
}

// A turned JPEG (the review image) is encoded as it is turned, a band at a
// time: the turned page, as large as the colour page, never sits in memory.
Estado rotarAJPEG(const codec::Imagen& img, const std::string& salida, double grados,
                  rotacion::Color fondo, const std::string& accion) {
  auto r = rotacion::PorBandas::Crear(img, grados, fondo);
  if (!r) return Falla(accion, r.error());
  auto ok = codec::GuardarJPEGPorBandas(
      salida, r->Tam().Ancho, r->Tam().Alto, r->Canales(), kCalidadJPEG,
      [&](int desde, int n, uint8_t* destino) { r->Filas(desde, n, destino); });
  if (!ok) return Falla(accion, ok.error());
  return {};
}

// Decodes, rotates and writes with our own codec; the output is written whole
// or not at all.
Estado rotarAqui(const Contexto& ctx, const std::string& entrada, const std::string& salida,
                 double grados, rotacion::Color fondo) {
  const std::string accion = "falló al rotar " + texto::Q(entrada) + ": ";
  if (auto ok = ctx.Comprobar(); !ok) return Falla(accion, ok.error());
  if (std::abs(grados) < kGiroMinimo && mismoFormato(entrada, salida)) {
    if (auto ok = copiar(entrada, salida); !ok) return Falla(accion, ok.error());
    return {};
  }
  auto img = codec::Cargar(entrada);
  if (!img) return Falla(accion, img.error());
  if (std::abs(grados) >= kGiroMinimo && esJPEG(salida) && img->Canales != 4) {
    return rotarAJPEG(*img, salida, dosDecimales(grados), fondo, accion);
  }
  if (std::abs(grados) >= kGiroMinimo) {
    // A bilevel page stays bilevel: the OCR engine reads it a good deal faster.
    const bool bitonal = img->Canales == 1 && preparar::Bitonal(*img);
    img = rotacion::Rotar(*img, dosDecimales(grados), fondo);
    if (img) img = preparar::Umbral(std::move(*img), bitonal);
  }
  if (!img) return Falla(accion, img.error());
  if (auto ok = guardar(*img, salida); !ok) return Falla(accion, ok.error());
  return {};
}

// Sigma of the lighting blur, at a quarter of the page size.
std::string sigma(int lado) {
  double base = lado > 0 ? std::max(8.0, lado / 160.0) : 25.0;
  return "0x" + texto::Fijo(0.25 * base, 1);
}

// An upright JPEG input is already the colour page: its bytes are copied,
// neither encoded again nor worsened by a second generation.
bool jpegTalCual(std::span<const uint8_t> datos, const std::string& color) {
  const std::string ext = extension(color);
  return (ext == ".jpg" || ext == ".jpeg") && codec::Detectar(datos) == codec::Formato::kJPEG &&
         preparar::OrientacionExif(datos) == 1;
}

// The cleaning done here: decoded once, both pages written straight from
// memory. False when our codec cannot decode the input (ImageMagick may).
Resultado<bool> normalizarAqui(const Contexto& ctx, const std::string& entrada,
                               const std::string& color, const std::string& gris) {
  if (!propia(entrada, color) || !propia(entrada, gris)) return false;
  auto datos = codec::Leer(entrada);
  if (!datos) return false;
  const bool copia = jpegTalCual(*datos, color);
  auto img = preparar::Decodificar(std::move(*datos));
  if (!img) return false;
  const std::string accion = "falló al preparar " + texto::Q(entrada) + ": ";
  if (auto ok = ctx.Comprobar(); !ok) return Falla(accion, ok.error());
  *img = preparar::SinColor(std::move(*img));
  Estado ok = copia ? privados(copiar(entrada, color), {color})
                    : codec::GuardarJPEG(*img, color, kCalidadJPEG);
  if (ok) ok = guardar(preparar::Limpiar(preparar::Gris(std::move(*img))), gris);
  if (!ok) return Falla(accion, ok.error());
  return true;
}

}  // namespace

Estado Magick::Normalizar(const Contexto& ctx, const std::string& entrada, const std::string& color,
                          const std::string& gris) {
  auto in = entradaSegura(entrada);
  if (!in) return Falla(in.error());
  auto aqui = normalizarAqui(ctx, entrada, color, gris);
  if (!aqui) return Falla(aqui.error());
  if (*aqui) return {};
  auto e = ejecutar(ctx, {*in + "[0]",   "-auto-orient", "+repage",
                          "-background", "white",        "-alpha",
                          "remove",      "-alpha",       "off",
                          "-quality",    "90",           "-write",
                          color,         "-colorspace",  "Gray",
                          "(",           "+clone",       "-resize",
                          "25%",         "-blur",        sigma(LadoMayor(entrada)),
                          "-resize",     "400%",         ")",
                          "-compose",    "Divide_Src",   "-composite",
                          "-normalize",  "-depth",       "8",
                          gris});
  return privados(fallo(e, "preparar", entrada), {color, gris});
}

Estado Magick::Rotar(const Contexto& ctx, const std::string& entrada, const std::string& salida,
                     double grados, const std::string& fondo) {
  auto in = entradaSegura(entrada);
  if (!in) return Falla(in.error());
  if (auto color = rotacion::ColorDe(fondo); color && propia(entrada, salida)) {
    return rotarAqui(ctx, entrada, salida, grados, *color);
  }
  std::vector<std::string> args = {*in, salida};
  if (std::abs(grados) >= kGiroMinimo) {
    args = {*in,       "-background",          fondo.empty() ? "white" : fondo,
            "-rotate", texto::Fijo(grados, 2), "+repage",
            salida};
  }
  return privados(fallo(ejecutar(ctx, args), "rotar", entrada), {salida});
}

Estado Magick::Ampliar(const Contexto& ctx, const std::string& entrada, const std::string& salida,
                       double factor) {
  auto in = entradaSegura(entrada);
  if (!in) return Falla(in.error());
  auto pct = fmt::format("{}%", static_cast<long long>(factor * 100));
  auto e = ejecutar(ctx, {*in, "-filter", "Lanczos", "-resize", pct, salida});
  return privados(fallo(e, "ampliar", entrada), {salida});
}

Resultado<std::vector<std::string>> Magick::PaginasTIFF(const Contexto& ctx,
                                                        const std::string& ruta,
                                                        const std::string& carpeta) {
  auto in = entradaSegura(ruta);
  if (!in) return Falla(in.error());
  int n = ContarPaginasTIFF(ruta);
  if (n < 2) return std::vector<std::string>{};
  if (n > kMaxPaginas) {
    return Falla(fmt::format("el TIFF tiene demasiadas páginas ({}; máximo {}): divídelo antes", n,
                             kMaxPaginas));
  }
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec)
    return Falla("no se pudo crear la carpeta " + texto::Q(carpeta) + ": " + mensajes::Motivo(ec));
  std::vector<std::string> paginas;
  for (int i = 0; i < n; ++i) {
    if (auto ok = ctx.Comprobar(); !ok) return Falla(ok.error());
    motor::Pulsar(ctx);
    std::string salida = (fs::path(carpeta) / fmt::format("pag-{:04d}.png", i)).string();
    auto e = ejecutar(ctx, {fmt::format("{}[{}]", *in, i), "-background", "white", "-alpha",
                            "remove", "-alpha", "off", "png:" + salida});
    auto ok = privados(fallo(e, fmt::format("separar la página {} de", i + 1), ruta), {salida});
    if (!ok && e.codigo > 0) return Falla(fmt::format("página {} del TIFF: ", i + 1), ok.error());
    if (!ok) return Falla(ok.error());
    if (auto t = codec::LeerTamano(salida)) {
      if (auto ok = motor::ComprobarPixeles(t->Ancho, t->Alto); !ok) {
        fs::remove(salida, ec);
        return Falla(fmt::format("página {} del TIFF: ", i + 1), ok.error());
      }
    }
    paginas.push_back(std::move(salida));
  }
  return paginas;
}

rotacion::Lienzo LienzoDeRotar(int ancho, int alto, double grados) {
  if (std::abs(grados) < kGiroMinimo) return {ancho, alto};
  return rotacion::LienzoRotado(ancho, alto, dosDecimales(grados));
}

int LadoMayor(const std::string& ruta) {
  auto t = codec::LeerTamano(ruta);
  return t ? std::max(t->Ancho, t->Alto) : 0;
}

// ---- TIFF header walk: reads at absolute offsets, never trusts a size ----

namespace {

class LectorTIFF {
 public:
  explicit LectorTIFF(const std::string& ruta) : fd_(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~LectorTIFF() {
    if (fd_ >= 0) ::close(fd_);
  }
  LectorTIFF(const LectorTIFF&) = delete;
  LectorTIFF& operator=(const LectorTIFF&) = delete;

  // Reads the byte order, the version and the first directory's offset.
  bool Cabecera() {
    uint8_t b[8];
    if (!Leer(0, b, 8)) return false;
    if (b[0] == 'I' && b[1] == 'I') {
      le_ = true;
    } else if (!(b[0] == 'M' && b[1] == 'M')) {
      return false;
    }
    uint16_t version = static_cast<uint16_t>(Entero(b + 2, 2));
    if (version == 42) {
      primero = Entero(b + 4, 4);
      return true;
    }
    if (version != 43) return false;
    big = true;
    uint8_t o[8];
    if (!Leer(8, o, 8)) return false;
    primero = Entero(o, 8);
    return true;
  }

  // An unsigned value of `n` bytes (2, 4 or 8) at `off`.
  std::optional<uint64_t> Valor(uint64_t off, size_t n) {
    uint8_t b[8];
    if (!Leer(off, b, n)) return std::nullopt;
    return Entero(b, n);
  }
  size_t TamCuenta() const { return big ? 8 : 2; }
  size_t TamEntrada() const { return big ? 20 : 12; }
  size_t TamOffset() const { return big ? 8 : 4; }

  // Exactly `n` bytes at `off`, or false.
  bool Leer(uint64_t off, uint8_t* b, size_t n) {
    if (fd_ < 0 || off > static_cast<uint64_t>(LLONG_MAX) - n) return false;
    return ::pread(fd_, b, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
  }
  // An unsigned value of `n` bytes in the file's byte order.
  uint64_t Entero(const uint8_t* b, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[le_ ? i : n - 1 - i]) << (8 * i);
    return v;
  }

  bool big = false;
  uint64_t primero = 0;

 private:
  int fd_;
  bool le_ = false;
};

}  // namespace

int ContarPaginasTIFF(const std::string& ruta) {
  LectorTIFF t(ruta);
  if (!t.Cabecera()) return 0;
  int paginas = 0;
  std::set<uint64_t> vistos;
  for (uint64_t off = t.primero; off != 0 && !vistos.contains(off) && paginas <= kMaxPaginas;) {
    vistos.insert(off);
    auto cuenta = t.Valor(off, t.TamCuenta());
    if (!cuenta || *cuenta > 1048576) break;
    ++paginas;
    auto siguiente = t.Valor(off + t.TamCuenta() + *cuenta * t.TamEntrada(), t.TamOffset());
    if (!siguiente) break;
    off = *siguiente;
  }
  return paginas;
}

std::optional<Dimensiones> DimensionesTIFF(const std::string& ruta) {
  LectorTIFF t(ruta);
  if (!t.Cabecera() || t.primero == 0) return std::nullopt;
  auto cuenta = t.Valor(t.primero, t.TamCuenta());
  if (!cuenta || *cuenta < 1 || *cuenta > 4096) return std::nullopt;
  // Capped at INT_MAX: sizes are ints everywhere else, and a wrapped value
  // would slip past the pixel limits.
  auto lado = [](uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT_MAX)); };
  Dimensiones d;
  for (uint64_t i = 0; i < *cuenta; ++i) {
    std::array<uint8_t, 20> e;
    if (!t.Leer(t.primero + t.TamCuenta() + i * t.TamEntrada(), e.data(), t.TamEntrada())) break;
    uint64_t etiqueta = t.Entero(e.data(), 2), tipo = t.Entero(e.data() + 2, 2);
    if (etiqueta != 256 && etiqueta != 257) continue;
    const uint8_t* v = e.data() + (t.big ? 12 : 8);
    size_t n = tipo == 3 ? 2 : tipo == 4 ? 4 : (tipo == 16 && t.big) ? 8 : 0;
    if (n == 0) continue;
    (etiqueta == 256 ? d.Ancho : d.Alto) = lado(t.Entero(v, n));
  }
  if (d.Ancho <= 0 || d.Alto <= 0) return std::nullopt;
  return d;
}

int LimpiarPoliticasHuerfanas(const std::string& tmp) {
  // A folder just made is not locked yet: only older ones can be leftovers.
  const auto limite = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  int borradas = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    const std::string ruta = e.path().string();
    struct stat st;
    if (!e.path().filename().string().starts_with("lecturnia-magick-") ||
        ::lstat(ruta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      continue;
    }
    std::error_code ef;
    if (fs::last_write_time(e.path(), ef) > limite || ef) continue;
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) borradas += fs::remove_all(e.path(), ef) > 0;
    ::close(fd);
  }
  return borradas;
}

}  // namespace lecturnia::imagen
