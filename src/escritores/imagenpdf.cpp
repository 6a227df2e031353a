#include "escritores/imagenpdf.h"

#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/texto.h"
#include "motores/codec.h"
#include "motores/preparar.h"
#include "vocabulario/motor.h"

namespace lecturnia::pdfbuscable {
namespace fs = std::filesystem;

namespace {

constexpr int kCalidadPorDefecto = 85;

long Redondear(double v) { return std::lround(v); }  // halves away from zero

// The source columns [x0, x1) of each new column: from ⌊x ÷ escala⌋ to the
// larger of ⌊(x+1) ÷ escala⌋ and that plus one, cut at the edge.
std::vector<std::pair<int, int>> cajas(int nuevo, int tope, double escala) {
  std::vector<std::pair<int, int>> r(static_cast<size_t>(nuevo));
  for (int i = 0; i < nuevo; ++i) {
    const int a = static_cast<int>(std::floor(i / escala));
    const int b = std::max(static_cast<int>(std::floor((i + 1) / escala)), a + 1);
    r[static_cast<size_t>(i)] = {std::min(a, tope), std::min(b, tope)};
  }
  return r;
}

// Box filter over 16-bit values (a sample v counts v × 257; RGBA is
// premultiplied, as compositing over black); the result is grey for a grey
// source, else opaque RGBA. The rows of each box are summed per source
// column first, so every source pixel is read once.
codec::Imagen reducirImagen(const codec::Imagen& src, double escala, int ancho, int alto) {
  codec::Imagen r;
  r.Ancho = ancho;
  r.Alto = alto;
  r.Canales = src.Canales == 1 ? 1 : 4;
  r.Pixeles.assign(static_cast<size_t>(r.Ancho) * r.Alto * r.Canales, 0);
  const int planos = src.Canales == 1 ? 1 : 3;
  const auto cx = cajas(r.Ancho, src.Ancho, escala), cy = cajas(r.Alto, src.Alto, escala);
  std::vector<uint64_t> columnas(static_cast<size_t>(src.Ancho) * planos);
  for (int y = 0; y < r.Alto; ++y) {
    const auto [y0, y1] = cy[static_cast<size_t>(y)];
    std::fill(columnas.begin(), columnas.end(), 0);
    for (int sy = y0; sy < y1; ++sy) {
      const uint8_t* p = &src.Pixeles[static_cast<size_t>(sy) * src.Ancho * src.Canales];
      uint64_t* c = columnas.data();
      for (int sx = 0; sx < src.Ancho; ++sx, p += src.Canales, c += planos) {
        for (int k = 0; k < planos; ++k) {
          uint32_t v = p[k] * 257u;
          if (src.Canales == 4) v = v * p[3] / 255;
          c[k] += v;
        }
      }
    }
    for (int x = 0; x < r.Ancho; ++x) {
      const auto [x0, x1] = cx[static_cast<size_t>(x)];
      const uint64_t n = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      if (n == 0) continue;
      uint64_t suma[3] = {0, 0, 0};
      for (int sx = x0; sx < x1; ++sx) {
        for (int k = 0; k < planos; ++k) suma[k] += columnas[static_cast<size_t>(sx) * planos + k];
      }
      uint8_t* d = &r.Pixeles[(static_cast<size_t>(y) * r.Ancho + x) * r.Canales];
      if (r.Canales == 1) {
        d[0] = static_cast<uint8_t>((suma[0] / n) >> 8);
      } else {
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((suma[k] / n) >> 8);
        d[3] = 255;
      }
    }
  }
  return r;
}

using Descompresor = std::unique_ptr<void, int (*)(tjhandle)>;

// Whether the whole stream decodes without a warning (cut short, corrupt
// data): at an eighth of the size every bit is still read, cheaply.
bool decodificaLimpio(tjhandle h, std::span<const uint8_t> datos, int w, int hh, bool gris) {
  const tjscalingfactor octavo{1, 8};
  const int w8 = TJSCALED(w, octavo), h8 = TJSCALED(hh, octavo);
  std::vector<uint8_t> px(size_t(w8) * size_t(h8) * (gris ? 1 : 3));
  return tjDecompress2(h, datos.data(), static_cast<unsigned long>(datos.size()), px.data(), w8, 0,
                       h8, gris ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) == 0;
}

// Grey and YCbCr JPEGs can go into a PDF as they are; CMYK ones cannot, nor
// damaged ones, which readers complain of: those are decoded as far as they
// go and encoded anew.
bool JPEGConservable(std::span<const uint8_t> datos, bool& gris) {
  Descompresor h(tjInitDecompress(), tjDestroy);
  if (h == nullptr) return false;
  int w = 0, hh = 0, sub = 0, espacio = 0;
  const auto n = static_cast<unsigned long>(datos.size());
  if (tjDecompressHeader3(h.get(), datos.data(), n, &w, &hh, &sub, &espacio) != 0) return false;
  gris = espacio == TJCS_GRAY;
  if (espacio != TJCS_GRAY && espacio != TJCS_YCbCr) return false;
  return decodificaLimpio(h.get(), datos, w, hh, gris);
}

// ---- Bilevel pictures: CCITT G4 through libtiff, else one bit per pixel with Flate ----

struct CerrarTIFF {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

int callarTIFF(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF file in memory, for libtiff's encoder.
struct MemoriaTIFF {
  std::vector<uint8_t> b;
  uint64_t pos = 0;
};
MemoriaTIFF& mem(thandle_t h) { return *static_cast<MemoriaTIFF*>(h); }
tmsize_t leerMem(thandle_t h, void* d, tmsize_t n) {
  auto& m = mem(h);
  const auto k = static_cast<tmsize_t>(
      std::min<uint64_t>(uint64_t(n), m.b.size() - std::min<uint64_t>(m.pos, m.b.size())));
  if (k > 0) std::memcpy(d, m.b.data() + m.pos, size_t(k));
  m.pos += uint64_t(k);
  return k;
}
tmsize_t escribirMem(thandle_t h, void* d, tmsize_t n) {
  auto& m = mem(h);
  if (m.pos + uint64_t(n) > m.b.size()) m.b.resize(size_t(m.pos) + size_t(n));
  std::memcpy(m.b.data() + m.pos, d, size_t(n));
  m.pos += uint64_t(n);
  return n;
}
toff_t buscarMem(thandle_t h, toff_t off, int desde) {
  auto& m = mem(h);
  m.pos = desde == SEEK_SET ? off : desde == SEEK_CUR ? m.pos + off : m.b.size() + off;
  return m.pos;
}
int cerrarMem(thandle_t) { return 0; }
toff_t tamanoMem(thandle_t h) { return mem(h).b.size(); }
int mapearMem(thandle_t, void**, toff_t*) { return 0; }
void soltarMem(thandle_t, void*, toff_t) {}

std::unique_ptr<TIFF, CerrarTIFF> abrirTIFF(const char* nombre, const char* modo, MemoriaTIFF* m) {
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(o, callarTIFF, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(o, callarTIFF, nullptr);
  std::unique_ptr<TIFF, CerrarTIFF> t(
      m != nullptr ? TIFFClientOpenExt(nombre, modo, m, leerMem, escribirMem, buscarMem, cerrarMem,
                                       tamanoMem, mapearMem, soltarMem, o)
                   : TIFFOpenExt(nombre, modo, o));
  TIFFOpenOptionsFree(o);
  return t;
}

// The picture's rows packed one bit per pixel, 1 = black, rows padded to bytes.
std::vector<uint8_t> empaquetar(const codec::Imagen& img) {
  const size_t fila = (static_cast<size_t>(img.Ancho) + 7) / 8;
  std::vector<uint8_t> bits(fila * static_cast<size_t>(img.Alto), 0);
  for (int y = 0; y < img.Alto; ++y) {
    for (int x = 0; x < img.Ancho; ++x) {
      if (img.Pixeles[(static_cast<size_t>(y) * img.Ancho + x) * img.Canales] == 0) {
        bits[static_cast<size_t>(y) * fila + static_cast<size_t>(x) / 8] |=
            uint8_t(0x80 >> (x % 8));
      }
    }
  }
  return bits;
}

std::optional<std::vector<uint8_t>> codificarG4(const codec::Imagen& img,
                                                std::vector<uint8_t>& bits) {
  MemoriaTIFF m;
  auto t = abrirTIFF("g4", "w", &m);
  if (!t) return std::nullopt;
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, uint32_t(img.Ancho));
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, uint32_t(img.Alto));
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, uint32_t(img.Alto));
  if (TIFFWriteEncodedStrip(t.get(), 0, bits.data(), tmsize_t(bits.size())) < 0)
    return std::nullopt;
  const uint64_t desde = TIFFGetStrileOffset(t.get(), 0), tam = TIFFGetStrileByteCount(t.get(), 0);
  if (tam == 0 || desde + tam > m.b.size()) return std::nullopt;
  return std::vector<uint8_t>(m.b.begin() + long(desde), m.b.begin() + long(desde + tam));
}

// G4 is usually a fraction of Flate on text, but not on speckled pages: the
// smaller of the two.
Resultado<ImagenPDF> unBit(const codec::Imagen& img) {
  std::vector<uint8_t> bits = empaquetar(img);
  auto g4 = codificarG4(img, bits);
  for (auto& b : bits) b = uint8_t(~b);  // DeviceGray: 1 is white
  uLongf n = compressBound(static_cast<uLong>(bits.size()));
  ImagenPDF r;
  r.ancho = img.Ancho;
  r.alto = img.Alto;
  r.datos.resize(n);
  // Level 9 takes many times longer than the default on speckled pages for
  // a few per cent.
  if (compress2(r.datos.data(), &n, bits.data(), static_cast<uLong>(bits.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return Falla("no se pudo comprimir la imagen");
  }
  r.datos.resize(n);
  r.dicc = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode";
  if (g4 && g4->size() < r.datos.size()) {
    r.datos = std::move(*g4);
    r.dicc = fmt::format(
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
        "/Columns {} /Rows {} >>",
        img.Ancho, img.Alto);
  }
  return r;
}

Resultado<ImagenPDF> comoJPEG(codec::Imagen img, int lado_max, int calidad) {
  ImagenPDF r;
  const int lado = std::max(img.Ancho, img.Alto);
  if (lado_max > 0 && lado_max < lado) {
    r.escala = static_cast<double>(lado_max) / lado;
    img = reducirImagen(img, r.escala, std::max(1L, Redondear(img.Ancho * r.escala)),
                        std::max(1L, Redondear(img.Alto * r.escala)));
  }
  auto jpeg = codec::CodificarJPEG(img, calidad > 0 ? calidad : kCalidadPorDefecto);
  if (!jpeg) return Falla(jpeg.error());
  r.datos = std::move(*jpeg);
  r.dicc = fmt::format("/ColorSpace /{} /BitsPerComponent 8 /Filter /DCTDecode",
                       img.Canales == 1 ? "DeviceGray" : "DeviceRGB");
  r.ancho = img.Ancho;
  r.alto = img.Alto;
  return r;
}

// A JPEG too large for the page, decoded at the smallest of the codec's n/8
// scales that leaves both sides at least as large as the reduced picture
// (most of the decoding is then skipped), and box-reduced from there.
Resultado<ImagenPDF> jpegReducido(std::span<const uint8_t> datos, const codec::Tamano& t, bool gris,
                                  int lado_max, int calidad) {
  const double escala = static_cast<double>(lado_max) / std::max(t.Ancho, t.Alto);
  const int ancho = std::max(1L, Redondear(t.Ancho * escala));
  const int alto = std::max(1L, Redondear(t.Alto * escala));
  int n = 0;
  const tjscalingfactor* f = tjGetScalingFactors(&n);
  tjscalingfactor mejor{1, 1};
  for (int i = 0; f != nullptr && i < n; ++i) {
    const int w = TJSCALED(t.Ancho, f[i]), h = TJSCALED(t.Alto, f[i]);
    if (f[i].num <= f[i].denom && w >= ancho && h >= alto && w < TJSCALED(t.Ancho, mejor))
      mejor = f[i];
  }
  codec::Imagen img{TJSCALED(t.Ancho, mejor), TJSCALED(t.Alto, mejor), gris ? 1 : 3, {}};
  img.Pixeles.resize(static_cast<size_t>(img.Ancho) * img.Alto * img.Canales);
  tjhandle h = tjInitDecompress();
  const int r = h == nullptr
                    ? -1
                    : tjDecompress2(h, datos.data(), static_cast<unsigned long>(datos.size()),
                                    img.Pixeles.data(), img.Ancho, 0, img.Alto,
                                    gris ? TJPF_GRAY : TJPF_RGB, 0);
  if (h != nullptr) tjDestroy(h);
  if (r != 0) return Falla("imagen JPEG ilegible");
  // The boxes are those of the whole picture, carried to the decoded scale.
  auto jpeg = codec::CodificarJPEG(reducirImagen(img, escala * t.Ancho / img.Ancho, ancho, alto),
                                   calidad > 0 ? calidad : kCalidadPorDefecto);
  if (!jpeg) return Falla(jpeg.error());
  ImagenPDF p;
  p.datos = std::move(*jpeg);
  p.dicc = fmt::format("/ColorSpace /{} /BitsPerComponent 8 /Filter /DCTDecode",
                       gris ? "DeviceGray" : "DeviceRGB");
  p.ancho = ancho;
  p.alto = alto;
  p.escala = escala;
  return p;
}

// Bilevel pictures stay bilevel at every level: as JPEG they grow many times.
Resultado<ImagenPDF> deImagen(codec::Imagen img, int lado_max, int calidad) {
  if (preparar::Bitonal(img)) return unBit(img);
  return comoJPEG(std::move(img), lado_max, calidad);
}

// ---- TIFF: any page; a single-strip CCITT G4 page goes in as it is ----

uint8_t invertirBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

std::optional<ImagenPDF> g4(TIFF* t, uint32_t w, uint32_t h) {
  uint16_t comp = 0, bps = 1, spp = 1, foto = PHOTOMETRIC_MINISWHITE, orden = FILLORDER_MSB2LSB;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &foto);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &orden);
  if (comp != COMPRESSION_CCITTFAX4 || bps != 1 || spp != 1 || TIFFNumberOfStrips(t) != 1 ||
      TIFFIsTiled(t)) {
    return std::nullopt;
  }
  uint64_t* tamanos = nullptr;
  if (!TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &tamanos) || tamanos == nullptr ||
      tamanos[0] == 0 || tamanos[0] > (uint64_t(1) << 31)) {
    return std::nullopt;
  }
  ImagenPDF r;
  r.datos.resize(static_cast<size_t>(tamanos[0]));
  tmsize_t n = TIFFReadRawStrip(t, 0, r.datos.data(), static_cast<tmsize_t>(r.datos.size()));
  if (n <= 0) return std::nullopt;
  r.datos.resize(static_cast<size_t>(n));
  if (orden == FILLORDER_LSB2MSB) {
    for (auto& b : r.datos) b = invertirBits(b);
  }
  // CCITT codes say white and black runs; a TIFF that calls 0 black reads inverted.
  r.dicc = fmt::format(
      "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
      "/Columns {} /Rows {} >>{}",
      w, h, foto == PHOTOMETRIC_MINISBLACK ? " /Decode [1 0]" : "");
  r.ancho = static_cast<int>(w);
  r.alto = static_cast<int>(h);
  return r;
}

Resultado<ImagenPDF> deTIFF(const std::string& ruta, int pagina, int lado_max, int calidad) {
  auto t = abrirTIFF(ruta.c_str(), "r", nullptr);
  const auto danada = [&] {
    return Falla(
        fmt::format("la imagen está dañada: {}", texto::Q(fs::path(ruta).filename().string())));
  };
  if (!t || !TIFFSetDirectory(t.get(), static_cast<tdir_t>(pagina))) return danada();
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return danada();
  }
  const auto lado = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT32_MAX)); };
  if (auto c = motor::ComprobarPixeles(lado(w), lado(h)); !c) return Falla(c.error());
  if (auto r = g4(t.get(), w, h)) return std::move(*r);
  codec::Imagen img{int(w), int(h), 4, {}};
  img.Pixeles.resize(size_t(w) * h * 4);
  if (!TIFFReadRGBAImageOriented(t.get(), w, h, reinterpret_cast<uint32_t*>(img.Pixeles.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    return danada();
  }
  return deImagen(std::move(img), lado_max, calidad);
}

}  // namespace

bool JPEGDanado(const std::string& ruta) {
  auto datos = codec::Leer(ruta);
  if (!datos || codec::Detectar(*datos) != codec::Formato::kJPEG) return false;
  Descompresor h(tjInitDecompress(), tjDestroy);
  int w = 0, hh = 0, sub = 0, espacio = 0;
  if (h == nullptr ||
      tjDecompressHeader3(h.get(), datos->data(), static_cast<unsigned long>(datos->size()), &w,
                          &hh, &sub, &espacio) != 0) {
    return false;
  }
  return !decodificaLimpio(h.get(), *datos, w, hh, espacio == TJCS_GRAY);
}

Resultado<ImagenPDF> prepararImagen(const std::string& ruta, int pagina, int lado_max,
                                    int calidad) {
  auto leidos = codec::Leer(ruta);
  if (!leidos) return Falla(leidos.error());
  std::vector<uint8_t>& datos = *leidos;
  auto tam = codec::TamanoDe(datos);
  if (!tam) {
    return Falla(fmt::format("imagen ilegible {}: ", texto::Q(fs::path(ruta).filename().string())),
                 tam.error());
  }
  if (tam->Tipo == codec::Formato::kTIFF) return deTIFF(ruta, pagina, lado_max, calidad);
  if (auto r = motor::ComprobarPixeles(tam->Ancho, tam->Alto); !r) return Falla(r.error());
  const bool reducir = lado_max > 0 && lado_max < std::max(tam->Ancho, tam->Alto);
  bool gris = false;
  const bool conservable = tam->Tipo == codec::Formato::kJPEG && JPEGConservable(datos, gris);
  ImagenPDF original;
  if (conservable) {
    original.dicc = fmt::format("/ColorSpace /{} /BitsPerComponent 8 /Filter /DCTDecode",
                                gris ? "DeviceGray" : "DeviceRGB");
    original.ancho = tam->Ancho;
    original.alto = tam->Alto;
    if (!reducir) {
      original.datos = std::move(datos);
      return original;
    }
  }
  auto r =
      conservable ? jpegReducido(datos, *tam, gris, lado_max, calidad) : Resultado<ImagenPDF>();
  if (!conservable || !r) {
    auto img = codec::Decodificar(datos);
    if (!img) return Falla(img.error());
    r = deImagen(std::move(*img), lado_max, calidad);
  }
  // A reduced JPEG that came out bigger than the original is not worth it.
  if (r && conservable && r->datos.size() >= datos.size()) {
    original.datos = std::move(datos);
    return original;
  }
  return r;
}

}  // namespace lecturnia::pdfbuscable
