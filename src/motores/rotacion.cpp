#include "motores/rotacion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "vocabulario/motor.h"

namespace lecturnia::rotacion {
namespace {

using codec::Imagen;

// The angle split as ImageMagick splits it: clockwise quarter turns (0 to 3)
// and the rest, in [-45, 45] degrees.
struct Giro {
  int cuartos = 0;
  double resto = 0;
};

Giro descomponer(double grados) {
  double a = std::fmod(grados, 360.0);
  while (a < -45.0) a += 360.0;
  int cuartos = 0;
  for (; a > 45.0; ++cuartos) a -= 90.0;
  if (std::abs(a) < 1e-10) a = 0;  // a rest this small moves no pixel
  return {cuartos % 4, a};
}

double radianes(double grados) { return grados * std::numbers::pi / 180.0; }

// The canvas of a rotation that is not a quarter turn: its top-left corner in
// the source's frame (pixel edges at whole numbers) and its size.
struct Marco {
  double x0 = 0, y0 = 0;
  Lienzo tam;
};

Marco marco(int ancho, int alto, double grados) {
  const double a = radianes(std::fmod(grados, 360.0));
  const double c = std::cos(a), s = std::sin(a), cx = ancho / 2.0, cy = alto / 2.0;
  double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
  for (auto [px, py] : {std::pair{0, 0}, {ancho, 0}, {0, alto}, {ancho, alto}}) {
    const double x = cx + c * (px - cx) - s * (py - cy), y = cy + s * (px - cx) + c * (py - cy);
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  Marco m{std::floor(minX - 0.5), std::floor(minY - 0.5), {}};
  m.tam = {static_cast<int>(std::ceil(maxX - m.x0 + 0.5)),
           static_cast<int>(std::ceil(maxY - m.y0 + 0.5))};
  return m;
}

bool valida(const Imagen& img) {
  return img.Ancho > 0 && img.Alto > 0 &&
         (img.Canales == 1 || img.Canales == 3 || img.Canales == 4) &&
         img.Pixeles.size() == static_cast<size_t>(img.Ancho) * img.Alto * img.Canales;
}

// Exact quarter turns clockwise: every output pixel is one source pixel.
Imagen girarCuartos(const Imagen& src, int cuartos) {
  const int w = src.Ancho, h = src.Alto, n = src.Canales;
  Imagen out{cuartos % 2 ? h : w, cuartos % 2 ? w : h, n, {}};
  out.Pixeles.resize(src.Pixeles.size());
  auto origen = [&](int x, int y) -> std::pair<int, int> {
    switch (cuartos) {
      case 1:
        return {y, h - 1 - x};
      case 2:
        return {w - 1 - x, h - 1 - y};
      default:
        return {w - 1 - y, x};
    }
  };
  // Tiles, so the source columns walked by an output row stay in cache.
  constexpr int kBloque = 64;
  for (int by = 0; by < out.Alto; by += kBloque) {
    for (int bx = 0; bx < out.Ancho; bx += kBloque) {
      for (int y = by; y < std::min(by + kBloque, out.Alto); ++y) {
        for (int x = bx; x < std::min(bx + kBloque, out.Ancho); ++x) {
          auto [sx, sy] = origen(x, y);
          std::memcpy(&out.Pixeles[(static_cast<size_t>(y) * out.Ancho + x) * n],
                      &src.Pixeles[(static_cast<size_t>(sy) * w + sx) * n], n);
        }
      }
    }
  }
  return out;
}

// Source coordinates in fixed point: 24 fraction bits keep the drift along a
// 40000-pixel row far below a pixel.
constexpr int kBits = 24;
constexpr double kUno = static_cast<double>(int64_t{1} << kBits);

template <int N>
inline void mezclar(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10, const uint8_t* p11,
                    int fx, int fy, uint8_t* out) {
  for (int c = 0; c < N; ++c) {
    const int arriba = p00[c] * (256 - fx) + p01[c] * fx;
    const int abajo = p10[c] * (256 - fx) + p11[c] * fx;
    out[c] = static_cast<uint8_t>((arriba * (256 - fy) + abajo * fy + 32768) >> 16);
  }
}

// Turns `t` by `resto` degrees about its centre onto the canvas `m` (in the
// frame of the image before its quarter turns, centred at cx, cy). Pixel
// centres sit at half coordinates; neighbours outside `t` are the background.
template <int N>
void rotarResto(const Imagen& t, int desde, int n, int ancho, uint8_t* destino, double x0,
                double y0, double cx, double cy, double resto, const uint8_t* fondo) {
  const double c = std::cos(radianes(resto)), s = std::sin(radianes(resto));
  const int64_t du = std::llround(c * kUno), dv = std::llround(-s * kUno);
  const int64_t w = t.Ancho, h = t.Alto;
  const size_t fila = static_cast<size_t>(w) * N;
  auto pixel = [&](int64_t x, int64_t y) -> const uint8_t* {
    return x >= 0 && x < w && y >= 0 && y < h ? &t.Pixeles[y * fila + x * N] : fondo;
  };
  for (int j = desde; j < desde + n; ++j) {
    const double dx = x0 + 0.5 - cx, dy = y0 + j + 0.5 - cy;
    int64_t u = std::llround((w / 2.0 + c * dx + s * dy - 0.5) * kUno);
    int64_t v = std::llround((h / 2.0 - s * dx + c * dy - 0.5) * kUno);
    uint8_t* o = destino + static_cast<size_t>(j - desde) * ancho * N;
    for (int i = 0; i < ancho; ++i, u += du, v += dv, o += N) {
      const int64_t x = u >> kBits, y = v >> kBits;
      const int fx = static_cast<int>((u >> (kBits - 8)) & 255);
      const int fy = static_cast<int>((v >> (kBits - 8)) & 255);
      if (static_cast<uint64_t>(x) < static_cast<uint64_t>(w - 1) &&
          static_cast<uint64_t>(y) < static_cast<uint64_t>(h - 1)) {
        const uint8_t* p = &t.Pixeles[y * fila + x * N];
        mezclar<N>(p, p + N, p + fila, p + fila + N, fx, fy, o);
      } else if (x >= -1 && x < w && y >= -1 && y < h) {
        mezclar<N>(pixel(x, y), pixel(x + 1, y), pixel(x, y + 1), pixel(x + 1, y + 1), fx, fy, o);
      } else {
        std::memcpy(o, fondo, N);
      }
    }
  }
}

}  // namespace

std::optional<Color> ColorDe(std::string_view nombre) {
  if (nombre.empty() || nombre == "white") return Color{};
  if (nombre == "black") return Color{0, 0, 0, 255};
  return std::nullopt;
}

Lienzo LienzoRotado(int ancho, int alto, double grados) {
  const Giro g = descomponer(grados);
  if (g.resto != 0) return marco(ancho, alto, grados).tam;
  return g.cuartos % 2 ? Lienzo{alto, ancho} : Lienzo{ancho, alto};
}

Resultado<PorBandas> PorBandas::Crear(const Imagen& img, double grados, Color fondo) {
  if (!valida(img)) return Falla("imagen no válida para rotar");
  const Giro g = descomponer(grados);
  PorBandas r;
  r.src_ = &img;
  r.resto_ = g.resto;
  r.tam_ = LienzoRotado(img.Ancho, img.Alto, grados);
  if (g.resto != 0) {
    const Marco m = marco(img.Ancho, img.Alto, grados);
    r.x0_ = m.x0, r.y0_ = m.y0;
    if (auto ok = motor::ComprobarPixeles(r.tam_.Ancho, r.tam_.Alto); !ok) return Falla(ok.error());
  }
  const uint8_t gris = static_cast<uint8_t>((299 * fondo.R + 587 * fondo.G + 114 * fondo.B) / 1000);
  r.fondo_ = img.Canales == 1 ? std::array<uint8_t, 4>{gris}
                              : std::array{fondo.R, fondo.G, fondo.B, fondo.A};
  try {
    if (g.cuartos != 0) r.girada_ = girarCuartos(img, g.cuartos);
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para rotar la imagen");
  }
  return r;
}

void PorBandas::Filas(int desde, int n, uint8_t* destino) const {
  const Imagen& t = girada_ ? *girada_ : *src_;
  const int c = t.Canales;
  if (resto_ == 0) {
    const size_t fila = static_cast<size_t>(t.Ancho) * c;
    std::memcpy(destino, &t.Pixeles[static_cast<size_t>(desde) * fila],
                static_cast<size_t>(n) * fila);
    return;
  }
  // The centre is the source's, before any quarter turn.
  const double cx = src_->Ancho / 2.0, cy = src_->Alto / 2.0;
  const int w = tam_.Ancho;
  if (c == 1) rotarResto<1>(t, desde, n, w, destino, x0_, y0_, cx, cy, resto_, fondo_.data());
  if (c == 3) rotarResto<3>(t, desde, n, w, destino, x0_, y0_, cx, cy, resto_, fondo_.data());
  if (c == 4) rotarResto<4>(t, desde, n, w, destino, x0_, y0_, cx, cy, resto_, fondo_.data());
}

Resultado<Imagen> Rotar(const Imagen& img, double grados, Color fondo) {
  if (!valida(img)) return Falla("imagen no válida para rotar");
  const Giro g = descomponer(grados);
  try {
    if (g.resto == 0) return g.cuartos == 0 ? img : girarCuartos(img, g.cuartos);
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para rotar la imagen");
  }
  auto r = PorBandas::Crear(img, grados, fondo);
  if (!r) return Falla(r.error());
  try {
    Imagen out{r->Tam().Ancho, r->Tam().Alto, img.Canales, {}};
    out.Pixeles.resize(static_cast<size_t>(out.Ancho) * out.Alto * out.Canales);
    r->Filas(0, out.Alto, out.Pixeles.data());
    return out;
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para rotar la imagen");
  }
}

}  // namespace lecturnia::rotacion
