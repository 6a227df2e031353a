/*
 * Reads page images in five formats into plain 8-bit pixel buffers, and writes them back as JPEG,
 * PNG or PNM. The format is detected from the first bytes, never from the file name, and selects a
 * size reader or a decoder; the decoders check the pixel count before they allocate the picture.
 * Library failures become error values marked as damaged, which the path-based functions turn into
 * messages that name the file. Saving encodes first and then goes through one atomic writer, so a
 * failed encoding leaves the target alone. The end of the file replaces libjpeg's message printer
 * for the whole process.
 */
#include "motores/codec.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/mensajes.h"
#include "base/texto.h"
#include "vocabulario/motor.h"
#include "soporte/logx.h"

namespace lecturnia::codec {
namespace {

using Bytes = std::span<const uint8_t>;

// A file the image libraries could not read.
const Marca kDanada{"imagen dañada"};

// What the user reads names the file; the library's own words go to the log.
template <typename T>
Resultado<T> nombrarDanada(Resultado<T> r, const std::string& ruta) {
  if (r) return r;
  const std::string nombre = std::filesystem::path(ruta).filename().string();
  // The library's text is logged and replaced by a readable message. The mark is put on again,
  // because callers up the line can then still tell a damaged image from other failures.
  if (r.error().Es(kDanada)) {
    logx::Error("{}: {} (la biblioteca dice {})", logx::Nombre(ruta),
                mensajes::Frase(mensajes::Libreria::kImagen, r.error().Texto()),
                texto::Q(r.error().Texto()));
    return Falla(mensajes::DeLibreria(mensajes::Libreria::kImagen, ruta, r.error().Texto())
                     .Marcado(kDanada));
  }
  // Messages that already quote the file name pass unchanged; the others, such as an unrecognised
  // format, get the name appended.
  if (r.error().Texto().find(nombre) != std::string::npos) return r;
  return Falla(Error::Envolver(r.error().Texto() + ": " + texto::Q(nombre), r.error()));
}

// ---- files ----

std::string sistema() { return mensajes::Motivo(errno); }

// Up to `max` bytes from the start of the file (all of it when max is 0), in
// one read of the size the file reports: page images are megabytes.
Resultado<std::vector<uint8_t>> leerFichero(const std::string& ruta, size_t max) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string motivo = sistema();
    if (fd >= 0) ::close(fd);
    return Falla("no se pudo leer la imagen " + texto::Q(ruta) + ": " + motivo);
  }
  std::vector<uint8_t> datos;
  size_t hecho = 0;
  ssize_t n = 0;
  try {
    const size_t tam = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
    datos.resize(max > 0 ? std::min(max, tam) : tam);
    // Stops at the wanted size, at end of file or on a real error. A read interrupted by a signal
    // gives -1 with EINTR and is tried again, adding nothing to the count.
    while (hecho < datos.size() &&
           ((n = ::read(fd, datos.data() + hecho, datos.size() - hecho)) > 0 ||
            (n < 0 && errno == EINTR))) {
      hecho += static_cast<size_t>(std::max<ssize_t>(n, 0));
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return Falla("no hay memoria para leer la imagen " + texto::Q(ruta));
  }
  // A negative count here is a real error, since EINTR stays in the loop. The reason is saved
  // before close can change errno.
  const std::string motivo = n < 0 ? sistema() : "";
  ::close(fd);
  if (n < 0) return Falla("no se pudo leer la imagen " + texto::Q(ruta) + ": " + motivo);
  datos.resize(hecho);  // a file cut while read gives what it had
  return datos;
}

// Writes the parts in order through a new file beside `ruta`, renamed over it
// once complete.
Estado escribirAtomico(const std::string& ruta, std::initializer_list<Bytes> partes) {
  // Process id and counter together keep threads and processes from sharing a temporary name, and
  // O_EXCL refuses one that exists. The name extends the target path, so both lie in one directory
  // and the rename does not cross file systems.
  static std::atomic<unsigned> contador{0};
  std::string tmp = fmt::format("{}.{}-{}.tmp", ruta, getpid(), contador++);
  // Every image written here is a working file: owner only, whatever the umask.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Falla("no se pudo escribir la imagen " + texto::Q(ruta) + ": " + sistema());
  bool completo = true;
  for (Bytes datos : partes) {
    size_t hecho = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (hecho < datos.size()) {
      ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      hecho += static_cast<size_t>(n);
    }
    completo = completo && hecho == datos.size();
  }
  std::string fallo = completo ? "" : sistema();
  // close can report a write error that was held back until then, so its result counts as part of
  // the write. An earlier reason is kept.
  if (::close(fd) != 0 && fallo.empty()) fallo = sistema();
  // rename swaps the file in one step: a reader sees the old image or the complete new one, never
  // a half-written one.
  if (fallo.empty() && ::rename(tmp.c_str(), ruta.c_str()) != 0) fallo = sistema();
  if (fallo.empty()) return {};
  ::unlink(tmp.c_str());
  return Falla("no se pudo escribir la imagen " + texto::Q(ruta) + ": " + fallo);
}

// ---- JPEG (TurboJPEG never exits; errors come back as return codes) ----

using Tj = std::unique_ptr<void, int (*)(tjhandle)>;

Error errorJPEG(tjhandle h) {
  return Error(kDanada, std::string("la imagen JPEG está dañada: ") + tjGetErrorStr2(h));
}

// A stream cut before its frame header "succeeds" with a size of 0.
Estado cabeceraJPEG(tjhandle h, Bytes d, int& w, int& a, int& cs) {
  // The call demands a place for the chroma subsampling; nothing here uses it.
  int sub = 0;
  if (h == nullptr || tjDecompressHeader3(h, d.data(), d.size(), &w, &a, &sub, &cs) != 0) {
    return Falla(errorJPEG(h));
  }
  if (w < 1 || a < 1)
    return Falla(Error(kDanada, "la imagen JPEG está dañada: no tiene cabecera de imagen"));
  return {};
}

// Reads the header without decoding, so the pixel limit is not applied here.
Resultado<Tamano> tamanoJPEG(Bytes d) {
  Tj h(tjInitDecompress(), tjDestroy);
  int w = 0, a = 0, cs = 0;
  if (auto ok = cabeceraJPEG(h.get(), d, w, a, cs); !ok) return Falla(ok.error());
  return Tamano{w, a, Formato::kJPEG};
}

// Adobe CMYK JPEGs store inverted inks: the channel value is already 255 - ink.
void cmykARGB(const std::vector<uint8_t>& cmyk, std::vector<uint8_t>& rgb) {
  rgb.resize(cmyk.size() / 4 * 3);
  for (size_t i = 0, j = 0; i < cmyk.size(); i += 4, j += 3) {
    unsigned k = cmyk[i + 3];
    // With 255 meaning no ink, light through colour and black multiplies: a channel of 200 under a
    // black value of 128 gives 200 × 128 / 255 = 100.
    for (int c = 0; c < 3; ++c) rgb[j + c] = static_cast<uint8_t>(cmyk[i + c] * k / 255);
  }
}

// `gris`: a colour (not CMYK) picture is decoded from its luma alone.
Resultado<Imagen> decodificarJPEG(Bytes d, bool gris = false) {
  Tj h(tjInitDecompress(), tjDestroy);
  int w = 0, a = 0, cs = 0;
  if (auto ok = cabeceraJPEG(h.get(), d, w, a, cs); !ok) return Falla(ok.error());
  // Must come before the buffer below is sized, because the sides are whatever the header claims.
  if (auto ok = motor::ComprobarPixeles(w, a); !ok) return Falla(ok.error());
  bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  // Grey sources stay grey, and colour is reduced to grey on request. CMYK and YCCK are decoded to
  // four inks whatever `gris` says, and converted to RGB afterwards.
  int pf = cs == TJCS_GRAY || (gris && !cmyk) ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  Imagen img{w, a, pf == TJPF_GRAY ? 1 : 3, {}};
  // The cast comes first so that the product is computed in size_t and cannot overflow int.
  std::vector<uint8_t> crudo(static_cast<size_t>(w) * a * tjPixelSize[pf]);
  // A warning (a truncated scan, say) still leaves a usable picture.
  if (tjDecompress2(h.get(), d.data(), d.size(), crudo.data(), w, 0, a, pf, 0) != 0 &&
      tjGetErrorCode(h.get()) != TJERR_WARNING) {
    return Falla(errorJPEG(h.get()));
  }
  if (cmyk) {
    cmykARGB(crudo, img.Pixeles);
  } else {
    img.Pixeles = std::move(crudo);
  }
  return img;
}

// ---- PNG (the simplified API keeps libpng's errors to itself) ----

Resultado<Tamano> tamanoPNG(Bytes d) {
  // The simplified API requires a zeroed structure with its version set before the first call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, d.data(), d.size())) {
    return Falla(Error(kDanada, std::string("la imagen PNG está dañada: ") + img.message));
  }
  Tamano t{static_cast<int>(img.width), static_cast<int>(img.height), Formato::kPNG};
  // The read was begun but will not be finished, so its state has to be released by hand.
  png_image_free(&img);
  return t;
}

Resultado<Imagen> decodificarPNG(Bytes d) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, d.data(), d.size())) {
    return Falla(Error(kDanada, std::string("la imagen PNG está dañada: ") + png.message));
  }
  // Sides above INT_MAX are capped instead of turning negative, so the pixel check sees a huge
  // image and not a nonsensical one.
  auto lado = [](png_uint_32 v) { return static_cast<int>(std::min<png_uint_32>(v, INT_MAX)); };
  Imagen img{lado(png.width), lado(png.height), 1, {}};
  if (auto ok = motor::ComprobarPixeles(img.Ancho, img.Alto); !ok) {
    // Leaving between begin and finish would leak libpng's state.
    png_image_free(&png);
    return Falla(ok.error());
  }
  // Setting the format asks libpng to convert to it, so palettes and 16-bit samples also arrive as
  // 8-bit channels. Any transparency gives RGBA, even on a grey picture.
  if (png.format & PNG_FORMAT_FLAG_ALPHA) {
    png.format = PNG_FORMAT_RGBA;
    img.Canales = 4;
  } else if (png.format & PNG_FORMAT_FLAG_COLOR) {
    png.format = PNG_FORMAT_RGB;
    img.Canales = 3;
  } else {
    png.format = PNG_FORMAT_GRAY;
  }
  // The size depends on the format chosen above, so the order matters.
  img.Pixeles.resize(PNG_IMAGE_SIZE(png));
  // On failure the simplified API frees its own state.
  if (!png_image_finish_read(&png, nullptr, img.Pixeles.data(), 0, nullptr)) {
    return Falla(Error(kDanada, std::string("la imagen PNG está dañada: ") + png.message));
  }
  return img;
}

// Shared by the write and error callbacks of one encoding: where the bytes go, and the text of the
// error that stopped it.
struct EscrituraPNG {
  std::vector<uint8_t>* bytes;
  char mensaje[128];
};

// libpng delivers the file in pieces, which are appended in order to the caller's vector.
void escribirPNG(png_structp p, png_bytep datos, size_t n) {
  auto* e = static_cast<EscrituraPNG*>(png_get_io_ptr(p));
  try {
    e->bytes->insert(e->bytes->end(), datos, datos + n);
  } catch (const std::bad_alloc&) {
    png_error(p, "sin memoria");
  }
}

// libpng does not allow an error handler to return. The message is copied, cut to fit the array,
// and control jumps back to the setjmp in codificarPNG.
void errorPNG(png_structp p, png_const_charp mensaje) {
  auto* e = static_cast<EscrituraPNG*>(png_get_error_ptr(p));
  std::snprintf(e->mensaje, sizeof e->mensaje, "%s", mensaje);
  png_longjmp(p, 1);
}

void avisoPNG(png_structp, png_const_charp) {}

// Plain C state only between setjmp and the end: longjmp skips destructors.
bool codificarPNG(const Imagen& img, EscrituraPNG& e) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, errorPNG, avisoPNG);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 on the first pass; an error in a later libpng call comes back here with 1, and
  // the structures are destroyed. A null `info` takes the same way out.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &e, escribirPNG, nullptr);
  // Level 1 is the fastest deflate setting, paid for with larger files.
  png_set_compression_level(png, 1);
  // The last case stands for four channels; CodificarPNG has already refused counts other than 1,
  // 3 and 4.
  int tipo = img.Canales == 1   ? PNG_COLOR_TYPE_GRAY
             : img.Canales == 3 ? PNG_COLOR_TYPE_RGB
                                : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, img.Ancho, img.Alto, 8, tipo, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  size_t fila = static_cast<size_t>(img.Ancho) * img.Canales;
  for (int y = 0; y < img.Alto; ++y) {
    png_write_row(png, img.Pixeles.data() + fila * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- TIFF (handlers per handle; the global ones are silenced once) ----

struct Memoria {
  // A view, not a copy: the image bytes must stay alive while the TIFF handle is in use.
  Bytes d;
  uint64_t pos = 0;
  std::string error;  // libtiff's first error message
};

tmsize_t leerMem(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memoria*>(h);
  // A seek may leave the position past the end; then nothing remains and the read returns 0.
  uint64_t resto = m->pos < m->d.size() ? m->d.size() - m->pos : 0;
  uint64_t k = std::min<uint64_t>(resto, static_cast<uint64_t>(n));
  std::memcpy(buf, m->d.data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
// The handle is opened for reading, so writes report that nothing was stored.
tmsize_t escribirMem(thandle_t, void*, tmsize_t) { return 0; }
// Offsets count from the start, the current position or the end. The sum is unsigned, so a
// negative offset wraps round to the right place: position 100 with offset -20 gives 80.
toff_t buscarMem(thandle_t h, toff_t off, int desde) {
  auto* m = static_cast<Memoria*>(h);
  uint64_t base = desde == SEEK_CUR ? m->pos : desde == SEEK_END ? m->d.size() : 0;
  m->pos = base + off;
  return m->pos;
}
int cerrarMem(thandle_t) { return 0; }
toff_t tamanoMem(thandle_t h) { return static_cast<Memoria*>(h)->d.size(); }

int alErrorTIFF(TIFF*, void* datos, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<Memoria*>(datos);
  if (m->error.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = buf;
  }
  return 1;  // handled: libtiff prints nothing
}
int alAvisoTIFF(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CerrarTIFF {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, CerrarTIFF>;

// `m` must outlive the handle.
Tiff abrirTIFF(Memoria& m) {
  static std::once_flag silencio;
  std::call_once(silencio, [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
  // The options carry this handle's own error handler and its Memoria, so images read at the same
  // time on different threads do not mix their messages.
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(o, alErrorTIFF, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(o, alAvisoTIFF, &m);
  // The "m" turns off memory mapping, which fits the two null mapping callbacks: reads go through
  // leerMem.
  Tiff t(TIFFClientOpenExt("imagen", "rm", &m, leerMem, escribirMem, buscarMem, cerrarMem,
                           tamanoMem, nullptr, nullptr, o));
  TIFFOpenOptionsFree(o);
  return t;
}

Error errorTIFF(const Memoria& m) {
  return Error(kDanada,
               "la imagen TIFF está dañada: " + (m.error.empty() ? "no se puede leer" : m.error));
}

Resultado<Tamano> tamanoTIFF(Bytes d) {
  Memoria m{d, 0, {}};
  Tiff t = abrirTIFF(m);
  uint32_t w = 0, a = 0;
  // `t` is tested first, because a failed open leaves no handle to ask. A directory without a
  // width or a length counts as damaged.
  if (!t || !TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &a)) {
    return Falla(errorTIFF(m));
  }
  // Capped for the same reason as the PNG sides: a 32-bit value must not become a negative int.
  auto lado = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT32_MAX)); };
  return Tamano{lado(w), lado(a), Formato::kTIFF};
}

bool esGrisTIFF(TIFF* t) {
  uint16_t foto = 0, spp = 1;
  // The defaulted call fills in the standard's value when the tag is absent.
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &foto)) return false;
  // A palette image also has one sample per pixel, but its photometric tag differs, so it is kept
  // in colour.
  return spp == 1 && (foto == PHOTOMETRIC_MINISBLACK || foto == PHOTOMETRIC_MINISWHITE);
}

// libtiff hands back premultiplied RGBA; pages are flattened onto white.
Resultado<Imagen> decodificarTIFF(Bytes d) {
  // The size is read through a handle of its own and checked before the RGBA buffer, four bytes
  // per pixel, is allocated. Decoding then starts again with a fresh position.
  auto tam = tamanoTIFF(d);
  if (!tam) return Falla(tam.error());
  if (auto ok = motor::ComprobarPixeles(tam->Ancho, tam->Alto); !ok) return Falla(ok.error());
  Memoria m{d, 0, {}};
  Tiff t = abrirTIFF(m);
  if (!t) return Falla(errorTIFF(m));
  std::vector<uint32_t> rgba(static_cast<size_t>(tam->Ancho) * tam->Alto);
  // Asks for the top row first, whatever the file's own orientation. The final 1 makes libtiff
  // stop at the first error, so a broken strip fails the whole image.
  if (!TIFFReadRGBAImageOriented(t.get(), tam->Ancho, tam->Alto, rgba.data(), ORIENTATION_TOPLEFT,
                                 1)) {
    return Falla(errorTIFF(m));
  }
  Imagen img{tam->Ancho, tam->Alto, esGrisTIFF(t.get()) ? 1 : 3, {}};
  img.Pixeles.resize(rgba.size() * img.Canales);
  uint8_t* p = img.Pixeles.data();
  for (uint32_t px : rgba) {
    // In premultiplied form a channel does not exceed its alpha, so adding 255 - alpha stays
    // within 255. Red 100 with alpha 128 becomes 100 + 127 = 227; opaque pixels gain 0.
    unsigned blanco = 255 - TIFFGetA(px);
    // In a grey picture the three colours are equal, so red alone serves.
    if (img.Canales == 1) {
      *p++ = static_cast<uint8_t>(TIFFGetR(px) + blanco);
    } else {
      *p++ = static_cast<uint8_t>(TIFFGetR(px) + blanco);
      *p++ = static_cast<uint8_t>(TIFFGetG(px) + blanco);
      *p++ = static_cast<uint8_t>(TIFFGetB(px) + blanco);
    }
  }
  return img;
}

// ---- WebP ----

Resultado<Tamano> tamanoWebP(Bytes d) {
  int w = 0, a = 0;
  // Looks at the header alone, so damage further on shows up only when decoding.
  if (!WebPGetInfo(d.data(), d.size(), &w, &a))
    return Falla(Error(kDanada, "la imagen WebP está dañada"));
  return Tamano{w, a, Formato::kWebP};
}

Resultado<Imagen> decodificarWebP(Bytes d) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(d.data(), d.size(), &f) != VP8_STATUS_OK) {
    return Falla(Error(kDanada, "la imagen WebP está dañada"));
  }
  if (auto ok = motor::ComprobarPixeles(f.width, f.height); !ok) return Falla(ok.error());
  Imagen img{f.width, f.height, f.has_alpha ? 4 : 3, {}};
  img.Pixeles.resize(static_cast<size_t>(f.width) * f.height * img.Canales);
  // Both decoders share one signature, so the choice fits in a pointer. The buffer size and row
  // stride passed below must match the channel count chosen above.
  auto decodificar = f.has_alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (decodificar(d.data(), d.size(), img.Pixeles.data(), img.Pixeles.size(),
                  f.width * img.Canales) == nullptr)
    return Falla(Error(kDanada, "la imagen WebP está dañada"));
  return img;
}

// ---- PNM (binary P5 / P6, maximum value 255) ----

struct CabeceraPNM {
  int ancho = 0, alto = 0, canales = 0;
  size_t datos = 0;  // offset of the first sample
};

// Reads the header's fields, skipping blanks and comments; a field above
// the side limit is refused before it can overflow.
Resultado<CabeceraPNM> cabeceraPNM(Bytes d) {
  CabeceraPNM c;
  // Relies on Detectar having accepted "P5" or "P6"; anything but '6' is read as grey.
  c.canales = d.size() >= 2 && d[1] == '6' ? 3 : 1;
  size_t i = 2;
  // Width, height and maximum value, in the order the file gives them.
  int campos[3] = {0, 0, 0};
  for (int& campo : campos) {
    while (i < d.size() && (std::isspace(d[i]) || d[i] == '#')) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else {
        ++i;
      }
    }
    // An empty field or an early end is refused. PNM errors carry no damage mark, so nombrarDanada
    // appends the file name to them and logs nothing.
    if (i >= d.size() || !std::isdigit(d[i])) return Falla("la imagen PNM está dañada");
    for (; i < d.size() && std::isdigit(d[i]); ++i) {
      campo = campo * 10 + (d[i] - '0');
      // The check runs after each digit, so the next step computes at most 1000000 × 10 + 9, well
      // inside an int.
      if (campo > 1000000) return Falla("la imagen PNM está dañada");
    }
  }
  // Exactly one blank separates the maximum value from the samples. Skipping more would eat pixels
  // whose values happen to look like blanks.
  if (i >= d.size() || !std::isspace(d[i]) || campos[0] < 1 || campos[1] < 1) {
    return Falla("la imagen PNM está dañada");
  }
  if (campos[2] != 255) return Falla("la imagen PNM no tiene muestras de 8 bits");
  c.ancho = campos[0];
  c.alto = campos[1];
  c.datos = i + 1;
  return c;
}

// The samples stay in the file's buffer, moved down over the header: a
// prepared page is read whole several times, and a copy would double it.
Resultado<Imagen> decodificarPNM(std::vector<uint8_t>&& d) {
  auto c = cabeceraPNM(d);
  if (!c) return Falla(c.error());
  if (auto ok = motor::ComprobarPixeles(c->ancho, c->alto); !ok) return Falla(ok.error());
  const size_t n = static_cast<size_t>(c->ancho) * c->alto * c->canales;
  // The header check guarantees that the offset does not pass the end, so the subtraction cannot
  // wrap.
  if (d.size() - c->datos < n) return Falla("la imagen PNM está cortada");
  d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(c->datos));
  // Drops bytes after the last sample, so the buffer length is exactly width × height × channels.
  d.resize(n);
  return Imagen{c->ancho, c->alto, c->canales, std::move(d)};
}

// The encoders walk raw pointers over the pixels, so the buffer must match the stated sides and
// channels exactly before they run.
Estado comprobarImagen(const Imagen& img) {
  bool ok = img.Ancho > 0 && img.Alto > 0 &&
            (img.Canales == 1 || img.Canales == 3 || img.Canales == 4) &&
            img.Pixeles.size() == static_cast<size_t>(img.Ancho) * img.Alto * img.Canales;
  if (!ok) return Falla("imagen no válida para codificar");
  return {};
}

}  // namespace

Formato Detectar(Bytes d) {
  // Compares a signature at an offset, and answers no when the data is too short to hold it.
  auto empieza = [&](std::string_view firma, size_t en = 0) {
    return d.size() >= en + firma.size() &&
           std::memcmp(d.data() + en, firma.data(), firma.size()) == 0;
  };
  if (empieza("\xFF\xD8\xFF")) return Formato::kJPEG;
  if (empieza("\x89PNG\r\n\x1A\n")) return Formato::kPNG;
  // These signatures contain a zero byte, so their length is given; a plain literal would end at
  // it. The '+' forms are BigTIFF.
  if (empieza(std::string_view("II*\0", 4)) || empieza(std::string_view("MM\0*", 4)) ||
      empieza(std::string_view("II+\0", 4)) || empieza(std::string_view("MM\0+", 4))) {
    return Formato::kTIFF;
  }
  // RIFF is a general container: four bytes of length follow the tag, and its kind stands at
  // offset 8.
  if (empieza("RIFF") && empieza("WEBP", 8)) return Formato::kWebP;
  // The blank after the number is required, so that ordinary text starting with "P5" is not taken
  // for an image.
  if ((empieza("P5") || empieza("P6")) && d.size() > 2 && std::isspace(d[2])) return Formato::kPNM;
  return Formato::kDesconocido;
}

// Gives the sides the header states without decoding pixels or applying the pixel limit; the
// decoders do that.
Resultado<Tamano> TamanoDe(Bytes d) {
  if (d.empty()) return Falla("la imagen está vacía");
  switch (Detectar(d)) {
    case Formato::kJPEG:
      return tamanoJPEG(d);
    case Formato::kPNG:
      return tamanoPNG(d);
    case Formato::kTIFF:
      return tamanoTIFF(d);
    case Formato::kWebP:
      return tamanoWebP(d);
    case Formato::kPNM: {
      auto c = cabeceraPNM(d);
      if (!c) return Falla(c.error());
      return Tamano{c->ancho, c->alto, Formato::kPNM};
    }
    case Formato::kDesconocido:
      break;
  }
  return Falla("formato de imagen no reconocido");
}

Resultado<Tamano> LeerTamano(const std::string& ruta) {
  // The header sits at the start, except a TIFF's directory and a JPEG
  // frame behind large metadata: those fall back to the whole file.
  constexpr size_t kCabecera = 256 * 1024;
  auto datos = leerFichero(ruta, kCabecera);
  if (!datos) return Falla(datos.error());
  auto t = TamanoDe(*datos);
  // The first answer stands if it succeeded, if the prefix was already the whole file, or if the
  // format is unknown, which more bytes would not change. Otherwise a full prefix may have cut the
  // header short, and the whole file is read.
  if (t || datos->size() < kCabecera || Detectar(*datos) == Formato::kDesconocido) {
    return nombrarDanada(std::move(t), ruta);
  }
  datos = leerFichero(ruta, 0);
  if (!datos) return Falla(datos.error());
  return nombrarDanada(TamanoDe(*datos), ruta);
}

namespace {

// `propios` is the buffer `d` lies in when the caller gives it up.
Resultado<Imagen> decodificar(Bytes d, std::vector<uint8_t>* propios) {
  if (d.empty()) return Falla("la imagen está vacía");
  try {
    switch (Detectar(d)) {
      case Formato::kJPEG:
        return decodificarJPEG(d);
      case Formato::kPNG:
        return decodificarPNG(d);
      case Formato::kTIFF:
        return decodificarTIFF(d);
      case Formato::kWebP:
        return decodificarWebP(d);
      case Formato::kPNM:
        // An owned buffer is moved and reused in place; a borrowed view has to be copied, because
        // the PNM decoder cuts the header off its input.
        return decodificarPNM(propios ? std::move(*propios)
                                      : std::vector<uint8_t>(d.begin(), d.end()));
      case Formato::kDesconocido:
        break;
    }
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para decodificar la imagen");
  }
  return Falla("formato de imagen no reconocido");
}

}  // namespace

Resultado<Imagen> Decodificar(Bytes d) { return decodificar(d, nullptr); }
// The view and the pointer refer to the same vector. The caller must not count on its contents
// afterwards, since the PNM path moves them out.
Resultado<Imagen> Decodificar(std::vector<uint8_t>&& d) { return decodificar(d, &d); }

Resultado<std::vector<uint8_t>> Leer(const std::string& ruta) { return leerFichero(ruta, 0); }

Resultado<Imagen> Cargar(const std::string& ruta) {
  auto datos = leerFichero(ruta, 0);
  if (!datos) return Falla(datos.error());
  return nombrarDanada(Decodificar(std::move(*datos)), ruta);
}

Resultado<Imagen> CargarGris(const std::string& ruta) {
  auto datos = leerFichero(ruta, 0);
  if (!datos) return Falla(datos.error());
  // JPEG takes a shorter way: the luma is already stored apart, so a colour picture need not be
  // converted to RGB and back.
  if (Detectar(*datos) == Formato::kJPEG) return nombrarDanada(decodificarJPEG(*datos, true), ruta);
  auto img = nombrarDanada(Decodificar(std::move(*datos)), ruta);
  if (!img || img->Canales == 1) return img;
  const size_t n = static_cast<size_t>(img->Ancho) * img->Alto;
  Imagen g{img->Ancho, img->Alto, 1, std::vector<uint8_t>(n)};
  const uint8_t* p = img->Pixeles.data();
  // The step is the channel count, so an alpha byte is passed over without being blended.
  for (size_t i = 0; i < n; ++i, p += img->Canales) {
    // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (299 × 255 + 500) /
    // 1000 = 76.
    g.Pixeles[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
  return g;
}

Resultado<std::vector<uint8_t>> CodificarJPEG(const Imagen& img, int calidad) {
  if (auto ok = comprobarImagen(img); !ok) return Falla(ok.error());
  Tj h(tjInitCompress(), tjDestroy);
  int pf = img.Canales == 1 ? TJPF_GRAY : img.Canales == 3 ? TJPF_RGB : TJPF_RGBA;
  // Colour is stored with chroma at half resolution in both directions; grey has no chroma to
  // reduce.
  int sub = img.Canales == 1 ? TJSAMP_GRAY : TJSAMP_420;
  // A null buffer makes TurboJPEG allocate the output itself. It has to be released with tjFree,
  // on failure as well, once the bytes have been copied out.
  unsigned char* buf = nullptr;
  unsigned long n = 0;
  if (!h || tjCompress2(h.get(), img.Pixeles.data(), img.Ancho, 0, img.Alto, pf, &buf, &n, sub,
                        std::clamp(calidad, 1, 100), 0) != 0) {
    tjFree(buf);
    return Falla(std::string("no se pudo codificar la imagen JPEG: ") + tjGetErrorStr2(h.get()));
  }
  std::vector<uint8_t> r(buf, buf + n);
  tjFree(buf);
  return r;
}

Resultado<std::vector<uint8_t>> CodificarPNG(const Imagen& img) {
  if (auto ok = comprobarImagen(img); !ok) return Falla(ok.error());
  std::vector<uint8_t> bytes;
  // The initial text is what gets reported if libpng cannot even create its structures, since then
  // no error callback has filled the message.
  EscrituraPNG e{&bytes, "sin memoria"};
  if (!codificarPNG(img, e)) {
    return Falla(std::string("no se pudo codificar la imagen PNG: ") + e.mensaje);
  }
  return bytes;
}

Estado GuardarJPEG(const Imagen& img, const std::string& ruta, int calidad) {
  // The whole file is built in memory first, so an encoding error returns before the disk is
  // touched.
  auto bytes = CodificarJPEG(img, calidad);
  if (!bytes) return Falla(bytes.error());
  return escribirAtomico(ruta, {*bytes});
}

namespace {

// Rows per band. It sizes both the caller's buffer and the row pointer array, so the two must keep
// using the same constant.
constexpr int kFilasBanda = 64;

// `mgr` must stay the first member: libjpeg hands back a pointer to it, and saltarLibjpeg casts
// that to the whole structure to find the jump buffer.
struct ErrorLibjpeg {
  jpeg_error_mgr mgr;
  std::jmp_buf salto;
};

// libjpeg's default exit handler would end the process; this one returns to the setjmp in
// comprimirPorBandas instead.
[[noreturn]] void saltarLibjpeg(j_common_ptr c) {
  std::longjmp(reinterpret_cast<ErrorLibjpeg*>(c->err)->salto, 1);
}

struct SalidaJPEG {
  unsigned char* buf = nullptr;
  unsigned long n = 0;
  char mensaje[JMSG_LENGTH_MAX] = "";
};

// libjpeg's compressor, fed a band at a time into `banda` (kFilasBanda rows).
// Plain C state only between setjmp and the end: longjmp skips destructors.
bool comprimirPorBandas(int ancho, int alto, int canales, int calidad, uint8_t* banda,
                        const Bandas& filas, SalidaJPEG& s) {
  jpeg_compress_struct c;
  ErrorLibjpeg e;
  // This resolves to the jpeg_std_error at the end of the file, so warnings go to the log. The
  // exit handler is replaced after it, because the call fills in the defaults.
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = saltarLibjpeg;
  if (setjmp(e.salto)) {
    c.err->format_message(reinterpret_cast<j_common_ptr>(&c), s.mensaje);
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // libjpeg allocates the output buffer and may replace it as it grows. It lives in `s`, outside
  // this function, and the caller must free it.
  jpeg_mem_dest(&c, &s.buf, &s.n);
  c.image_width = static_cast<JDIMENSION>(ancho);
  c.image_height = static_cast<JDIMENSION>(alto);
  c.input_components = canales;
  c.in_color_space = canales == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from the colour space and component count, so those must be set
  // first, and the quality after.
  jpeg_set_defaults(&c);  // 4:2:0 for colour, as the other encoder writes it
  jpeg_set_quality(&c, std::clamp(calidad, 1, 100), TRUE);
  jpeg_start_compress(&c, TRUE);
  JSAMPROW punteros[kFilasBanda];
  // next_scanline moves on as rows are written, so it serves as the loop counter. An image 150
  // rows high is asked for in bands of 64, 64 and 22.
  while (c.next_scanline < c.image_height) {
    const int desde = static_cast<int>(c.next_scanline);
    const int n = std::min(kFilasBanda, alto - desde);
    // The callback must fill `n` rows from row `desde`, packed without padding, as the pointers
    // below assume.
    filas(desde, n, banda);
    for (int i = 0; i < n; ++i) punteros[i] = banda + static_cast<size_t>(i) * ancho * canales;
    jpeg_write_scanlines(&c, punteros, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

Estado GuardarJPEGPorBandas(const std::string& ruta, int ancho, int alto, int canales, int calidad,
                            const Bandas& filas) {
  // JPEG has no alpha channel, so four channels are refused here instead of being reduced.
  if (ancho < 1 || alto < 1 || (canales != 1 && canales != 3)) {
    return Falla("no se pudo codificar la imagen JPEG: imagen no válida");
  }
  if (auto ok = motor::ComprobarPixeles(ancho, alto); !ok) return Falla(ok.error());
  std::vector<uint8_t> banda;
  try {
    // Uncompressed pixels never take more than this one band: 64 rows of a picture 2000 wide in
    // RGB are 384000 bytes.
    banda.resize(static_cast<size_t>(ancho) * canales * kFilasBanda);
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para escribir la imagen " + texto::Q(ruta));
  }
  SalidaJPEG s;
  const bool ok = comprimirPorBandas(ancho, alto, canales, calidad, banda.data(), filas, s);
  // Takes ownership before the result is looked at, so the buffer is freed on failure too. libjpeg
  // obtains it with malloc, hence free.
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes(s.buf, &std::free);
  if (!ok) return Falla(std::string("no se pudo codificar la imagen JPEG: ") + s.mensaje);
  return escribirAtomico(ruta, {Bytes(s.buf, s.n)});
}

Estado GuardarPNG(const Imagen& img, const std::string& ruta) {
  auto bytes = CodificarPNG(img);
  if (!bytes) return Falla(bytes.error());
  return escribirAtomico(ruta, {*bytes});
}

Estado GuardarPNM(const Imagen& img, const std::string& ruta) {
  if (auto ok = comprobarImagen(img); !ok) return Falla(ok.error());
  // PNM has no alpha, so four channels are written as three.
  const int c = img.Canales == 1 ? 1 : 3;
  // A 2 × 1 colour image gets "P6", "2 1" and "255" on three lines. The final line break is the
  // single blank that cabeceraPNM expects before the samples.
  const std::string cabecera =
      fmt::format("P{}\n{} {}\n255\n", c == 1 ? 5 : 6, img.Ancho, img.Alto);
  const auto bytes = [](std::string_view t) {
    return Bytes(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  };
  // Header and pixels go out as separate parts, so the picture is not copied just to put a header
  // before it.
  if (img.Canales == c) return escribirAtomico(ruta, {bytes(cabecera), img.Pixeles});
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(img.Pixeles.size() / 4 * 3);
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para escribir la imagen " + texto::Q(ruta));
  }
  // Alpha is dropped, not blended: each pixel keeps its colour bytes as they are.
  for (size_t i = 0, j = 0; i < img.Pixeles.size(); i += 4, j += 3)
    std::copy_n(&img.Pixeles[i], 3, &rgb[j]);
  return escribirAtomico(ruta, {bytes(cabecera), rgb});
}

}  // namespace lecturnia::codec

// ---- libjpeg's warnings ----

// MuPDF decodes a PDF's JPEG images with the system libjpeg and keeps its
// default printer: a damaged image would print libjpeg's English on the
// terminal. Every libjpeg error manager of this process sends it to the log.
extern "C" jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err) {
  using Original = jpeg_error_mgr* (*)(jpeg_error_mgr*);
  // This definition hides the library's function of the same name, and RTLD_NEXT finds that one
  // further along the search order. Being static, the lookup happens once.
  static const auto original = reinterpret_cast<Original>(::dlsym(RTLD_NEXT, "jpeg_std_error"));
  if (original == nullptr) std::abort();  // only called where libjpeg is loaded
  // The library's version runs first to fill in the complete table; only the printer is then
  // replaced, so error_exit and the rest keep their defaults.
  original(err);
  // A lambda without captures converts to the plain C function pointer libjpeg expects.
  err->output_message = [](j_common_ptr c) {
    char texto[JMSG_LENGTH_MAX];
    c->err->format_message(c, texto);
    lecturnia::logx::Error("libjpeg: {}", texto);
  };
  return err;
}
