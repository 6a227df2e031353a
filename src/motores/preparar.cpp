#include "motores/preparar.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/texto.h"
#include "motores/orientar.h"

namespace lecturnia::preparar {

using codec::Imagen;

namespace {

uint16_t leer16(const uint8_t* p, bool ii) { return ii ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
uint32_t leer32(const uint8_t* p, bool ii) {
  return ii ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24
            : static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The orientation tag of IFD0 of an EXIF block ("Exif\0\0" then a TIFF header).
int orientacionTIFF(std::span<const uint8_t> t) {
  if (t.size() < 8 || !((t[0] == 'I' && t[1] == 'I') || (t[0] == 'M' && t[1] == 'M'))) return 1;
  const bool ii = t[0] == 'I';
  const uint32_t ifd = leer32(&t[4], ii);
  if (ifd > t.size() - 2) return 1;
  const uint16_t n = leer16(&t[ifd], ii);
  for (uint32_t k = 0; k < n; ++k) {
    const size_t e = ifd + 2 + static_cast<size_t>(k) * 12;
    if (e + 12 > t.size()) break;
    if (leer16(&t[e], ii) == 0x0112 && leer16(&t[e + 2], ii) == 3) {
      const int o = leer16(&t[e + 8], ii);
      return o >= 1 && o <= 8 ? o : 1;
    }
  }
  return 1;
}

// Turned clockwise by `cuartos` quarter turns, or mirrored: where each output
// pixel (x, y) of the w' x h' result comes from in the source.
template <typename Origen>
Imagen remapear(const Imagen& img, bool cambia, Origen origen) {
  const int w = cambia ? img.Alto : img.Ancho, h = cambia ? img.Ancho : img.Alto;
  const int c = img.Canales;
  Imagen r{w, h, c, std::vector<uint8_t>(img.Pixeles.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto [sx, sy] = origen(x, y);
      const uint8_t* s = &img.Pixeles[(static_cast<size_t>(sy) * img.Ancho + sx) * c];
      std::copy(s, s + c, &r.Pixeles[(static_cast<size_t>(y) * w + x) * c]);
    }
  }
  return r;
}

Imagen aplanar(Imagen img) {
  if (img.Canales != 4) return img;
  Imagen r{img.Ancho, img.Alto, 3,
           std::vector<uint8_t>(static_cast<size_t>(img.Ancho) * img.Alto * 3)};
  for (size_t i = 0, j = 0; i < img.Pixeles.size(); i += 4, j += 3) {
    const unsigned a = img.Pixeles[i + 3];
    for (int k = 0; k < 3; ++k) {
      r.Pixeles[j + k] =
          static_cast<uint8_t>((img.Pixeles[i + k] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return r;
}

// ---- Cleaning ----
// The page's 8-bit samples are read twice (the quarter-size lighting, then
// the division) and its levels kept once, as 16 bits, for the stretch.

struct Plano {
  int w = 0, h = 0;
  std::vector<float> v;
  float* fila(int y) { return &v[static_cast<size_t>(y) * w]; }
};

// Average of the source pixels that fall in each cell of the smaller grid.
Plano reducir(const Imagen& g, int w, int h) {
  Plano r{w, h, std::vector<float>(static_cast<size_t>(w) * h)};
  std::vector<int> x0(w), x1(w);
  for (int x = 0; x < w; ++x) {
    x0[x] = static_cast<int>(static_cast<int64_t>(x) * g.Ancho / w);
    x1[x] = std::max(static_cast<int>(static_cast<int64_t>(x + 1) * g.Ancho / w), x0[x] + 1);
  }
  std::vector<uint32_t> suma(w);
  for (int y = 0; y < h; ++y) {
    const int y0 = static_cast<int>(static_cast<int64_t>(y) * g.Alto / h);
    const int y1 = std::max(static_cast<int>(static_cast<int64_t>(y + 1) * g.Alto / h), y0 + 1);
    std::fill(suma.begin(), suma.end(), 0u);
    for (int sy = y0; sy < y1; ++sy) {
      const uint8_t* p = &g.Pixeles[static_cast<size_t>(sy) * g.Ancho];
      for (int x = 0; x < w; ++x) {
        uint32_t s = 0;
        for (int sx = x0[x]; sx < x1[x]; ++sx) s += p[sx];
        suma[x] += s;
      }
    }
    float* f = r.fila(y);
    for (int x = 0; x < w; ++x)
      f[x] = static_cast<float>(suma[x]) / static_cast<float>((y1 - y0) * (x1[x] - x0[x]));
  }
  return r;
}

std::vector<float> nucleo(double sigma, int radio) {
  std::vector<float> k(2 * radio + 1);
  float total = 0;
  for (int i = -radio; i <= radio; ++i)
    total += k[i + radio] = std::exp(-i * i / (2 * sigma * sigma));
  for (auto& v : k) v /= total;
  return k;
}

// a += k * b over n values; the rows never overlap, so the loop vectorizes.
void sumar(float* __restrict a, const float* __restrict b, float k, int n) {
  for (int x = 0; x < n; ++x) a[x] += k * b[x];
}

// Separable Gaussian; the edges repeat their last pixel. Rows through a
// padded copy; each tap is added to a whole row at once, in tap order.
void desenfocar(Plano& p, double sigma) {
  const int radio = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  const std::vector<float> k = nucleo(sigma, radio);
  std::vector<float> borde(p.w + 2 * radio);
  Plano tmp{p.w, p.h, std::vector<float>(p.v.size())};
  for (int y = 0; y < p.h; ++y) {
    const float* de = p.fila(y);
    std::fill_n(borde.begin(), radio, de[0]);
    std::copy_n(de, p.w, borde.begin() + radio);
    std::fill_n(borde.begin() + radio + p.w, radio, de[p.w - 1]);
    float* a = tmp.fila(y);
    std::fill_n(a, p.w, 0.f);
    for (int d = 0; d <= 2 * radio; ++d) sumar(a, &borde[d], k[d], p.w);
  }
  for (int y = 0; y < p.h; ++y) {
    float* a = p.fila(y);
    std::fill_n(a, p.w, 0.f);
    for (int d = -radio; d <= radio; ++d)
      sumar(a, tmp.fila(std::clamp(y + d, 0, p.h - 1)), k[d + radio], p.w);
  }
}

// Bilinear weights of each full-size coordinate in the small grid.
struct Muestra {
  int a, b;
  float t;
};
std::vector<Muestra> muestras(int grande, int pequeno) {
  std::vector<Muestra> m(grande);
  const double escala = static_cast<double>(pequeno) / grande;
  for (int i = 0; i < grande; ++i) {
    const double s = std::clamp((i + 0.5) * escala - 0.5, 0.0, pequeno - 1.0);
    const int a = static_cast<int>(s);
    m[i] = {a, std::min(a + 1, pequeno - 1), static_cast<float>(s - a)};
  }
  return m;
}

// One row of page over lighting, 0..65535, written branch-free so that
// it vectorizes.
void cociente(const uint8_t* __restrict p, const float* __restrict fondo, uint16_t* __restrict out,
              int n) {
  for (int x = 0; x < n; ++x) {
    const float d = p[x], s = fondo[x];
    const float oscuro = d == 0 ? 0.f : 1.f;  // no lighting to divide by
    const float v = s < 1e-3f ? oscuro : std::min(1.f, d / std::max(s, 1e-3f));
    // v is never negative, so adding a half rounds; lround would stop the vectorizer.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    out[x] = static_cast<uint16_t>(static_cast<int>(v * 65535.f + 0.5f));
  }
}

// Page over blurred lighting, 0..65535, as the division composite gives it,
// with the histogram of those levels.
std::unique_ptr<uint16_t[]> dividir(const Imagen& g, Plano& fondo, std::vector<uint32_t>& hist) {
  const auto mx = muestras(g.Ancho, fondo.w), my = muestras(g.Alto, fondo.h);
  auto q = std::make_unique_for_overwrite<uint16_t[]>(g.Pixeles.size());
  std::vector<float> vertical(fondo.w), fila(g.Ancho);
  for (int y = 0; y < g.Alto; ++y) {
    const Muestra& m = my[y];
    const float *arriba = fondo.fila(m.a), *abajo = fondo.fila(m.b);
    for (int x = 0; x < fondo.w; ++x) vertical[x] = arriba[x] + m.t * (abajo[x] - arriba[x]);
    for (int x = 0; x < g.Ancho; ++x) {
      const Muestra& n = mx[x];
      fila[x] = vertical[n.a] + n.t * (vertical[n.b] - vertical[n.a]);
    }
    const size_t base = static_cast<size_t>(y) * g.Ancho;
    cociente(&g.Pixeles[base], fila.data(), &q[base], g.Ancho);
    // Paper is most of a page: counting its level apart keeps the count
    // from waiting on one memory cell pixel after pixel.
    uint32_t papel = 0;
    for (int x = 0; x < g.Ancho; ++x) {
      const uint16_t v = q[base + x];
      if (v == 65535) {
        ++papel;
      } else {
        ++hist[v];
      }
    }
    hist[65535] += papel;
  }
  return q;
}

// Stretches the levels between the darkest 0.15 % and the lightest 0.05 %
// of the pixels to the full range, into `r`.
void normalizar(const uint16_t* q, const std::vector<uint32_t>& hist, Imagen& r) {
  const size_t total = r.Pixeles.size();
  const double n = static_cast<double>(total);
  double acumulado = 0;
  int negro = 0;
  for (; negro < 65535; ++negro) {
    acumulado += hist[negro];
    if (acumulado > 0.0015 * n) break;
  }
  acumulado = 0;
  int blanco = 65535;
  for (; blanco > 0; --blanco) {
    acumulado += hist[blanco];
    if (acumulado > n - 0.9995 * n) break;
  }
  std::vector<uint8_t> tabla(65536);
  for (int i = 0; i < 65536; ++i) {
    double v = i < negro         ? 0
               : i > blanco      ? 255
               : negro == blanco ? i / 257.0
                                 : 255.0 * (i - negro) / (blanco - negro);
    tabla[i] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
  }
  for (size_t i = 0; i < total; ++i) r.Pixeles[i] = tabla[q[i]];
}

// The page's grain: the median step between a pixel and the mean of its four
// neighbours, on every fourth row. Most of a page is flat paper, so the median
// is the noise there, not the ink's edges.
int grano(const Imagen& g) {
  std::array<uint32_t, 256> hist{};
  uint64_t n = 0;
  for (int y = 1; y + 1 < g.Alto; y += 4) {
    const uint8_t* f = &g.Pixeles[static_cast<size_t>(y) * g.Ancho];
    for (int x = 1; x + 1 < g.Ancho; ++x) {
      const int vecinos = f[x - 1] + f[x + 1] + f[x - g.Ancho] + f[x + g.Ancho];
      ++hist[std::abs(4 * f[x] - vecinos) / 4];
      ++n;
    }
  }
  uint64_t acumulado = 0;
  for (int i = 0; i < 256; ++i) {
    acumulado += hist[i];
    if (2 * acumulado >= n) return i;
  }
  return 0;
}

// A phone photo in dim light has a grain that the contrast stretch turns into
// specks around thin strokes, and the OCR engine then reads nothing where the
// page is mostly blank: a one-pixel Gaussian takes the grain out first. Flatbed
// scans stay below this step and are left sharp.
constexpr int kGranoDeFoto = 5;

void suavizar(Imagen& g) {
  Plano p{g.Ancho, g.Alto, std::vector<float>(g.Pixeles.begin(), g.Pixeles.end())};
  desenfocar(p, 1.0);
  for (size_t i = 0; i < g.Pixeles.size(); ++i) {
    g.Pixeles[i] = static_cast<uint8_t>(std::clamp(std::lround(p.v[i]), 0L, 255L));
  }
}

// ---- The table around a photographed page ----
// A phone photo shows the page on a darker table. Its edges are the longest
// lines of ink once the lighting is divided out (the page is then read on its
// side) and the table's grain is the darkest of the picture (the stretch leaves
// the print grey). It is found on the quarter-size page, before the lighting:
// the cells reached from the picture's edge through dark cells without
// crossing a step as sharp as the page's edge.

// Steps between neighbouring cells that belong to one surface: light falls
// off over the whole picture, the page's edge in one or two cells.
constexpr float kPasoDeMesa = 12;

struct Mesa {
  std::vector<uint8_t> celdas;  // 1 where the table is, on the quarter-size grid
  float papel = 255;            // the page's median level, the table's new colour
};

// The cells reached from the edge; empty unless the table rings the page on
// all four sides and the page is most of the picture.
std::vector<uint8_t> inundar(const Plano& p, float umbral) {
  std::vector<uint8_t> m(p.v.size(), 0);
  std::vector<int> cola;
  const auto entrar = [&](int i, float desde) {
    if (m[i] == 0 && p.v[i] < umbral && std::abs(p.v[i] - desde) < kPasoDeMesa) {
      m[i] = 1;
      cola.push_back(i);
    }
  };
  for (int x = 0; x < p.w; ++x) {
    entrar(x, p.v[x]);
    entrar((p.h - 1) * p.w + x, p.v[(p.h - 1) * p.w + x]);
  }
  for (int y = 0; y < p.h; ++y) {
    entrar(y * p.w, p.v[y * p.w]);
    entrar(y * p.w + p.w - 1, p.v[y * p.w + p.w - 1]);
  }
  while (!cola.empty()) {
    const int i = cola.back(), x = i % p.w, y = i / p.w;
    cola.pop_back();
    if (x > 0) entrar(i - 1, p.v[i]);
    if (x + 1 < p.w) entrar(i + 1, p.v[i]);
    if (y > 0) entrar(i - p.w, p.v[i]);
    if (y + 1 < p.h) entrar(i + p.w, p.v[i]);
  }
  return m;
}

// Whether the flooded cells ring the page: every side of the picture has
// some, they are a small part of it, and they mostly end at a sharp step up
// (the page's edge; light that falls off towards a corner ends gently).
bool rodea(const std::vector<uint8_t>& m, const Plano& p) {
  const int w = p.w, h = p.h;
  int arriba = 0, abajo = 0, izquierda = 0, derecha = 0;
  for (int x = 0; x < w; ++x) arriba += m[x], abajo += m[(h - 1) * w + x];
  for (int y = 0; y < h; ++y) izquierda += m[y * w], derecha += m[y * w + w - 1];
  int64_t nitidos = 0, bordes = 0;
  for (int y = 0; y + 1 < h; ++y) {
    for (int x = 0; x + 1 < w; ++x) {
      const int i = y * w + x;
      for (const int j : {i + 1, i + w}) {
        if (m[i] == m[j]) continue;
        ++bordes;
        nitidos += std::abs(p.v[i] - p.v[j]) >= kPasoDeMesa;
      }
    }
  }
  const auto total = static_cast<size_t>(std::count(m.begin(), m.end(), 1));
  const bool lados = std::min(arriba, abajo) * 4 >= w && std::min(izquierda, derecha) * 4 >= h;
  return lados && total * 50 >= m.size() && total * 2 <= m.size() && 3 * nitidos >= 2 * bordes;
}

// The table, grown by two cells (a cell on the page's edge averages both).
Mesa mesaDe(const Plano& p) {
  if (p.w < 16 || p.h < 16) return {};
  std::vector<int64_t> hist(256, 0);
  for (float v : p.v) ++hist[std::clamp(static_cast<int>(v), 0, 255)];
  const int umbral = orientar::otsu(hist, static_cast<int64_t>(p.v.size()));
  std::vector<uint8_t> m = inundar(p, static_cast<float>(umbral));
  if (!rodea(m, p)) return {};
  std::vector<float> papel;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == 0) papel.push_back(p.v[i]);
  }
  std::nth_element(papel.begin(), papel.begin() + static_cast<std::ptrdiff_t>(papel.size() / 2),
                   papel.end());
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    std::vector<uint8_t> g = m;
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const int i = y * p.w + x;
        if (m[i] == 0) continue;
        if (x > 0) g[i - 1] = 1;
        if (x + 1 < p.w) g[i + 1] = 1;
        if (y > 0) g[i - p.w] = 1;
        if (y + 1 < p.h) g[i + p.w] = 1;
      }
    }
    m = std::move(g);
  }
  return {std::move(m), papel[papel.size() / 2]};
}

// The table painted in the paper's level, on the page and on its quarter-size
// copy: the division then makes it white like the paper.
void taparMesa(const Mesa& mesa, Imagen& g, Plano& p) {
  const auto nivel = static_cast<uint8_t>(std::clamp(std::lround(mesa.papel), 0L, 255L));
  for (int y = 0; y < g.Alto; ++y) {
    const int cy = std::min(p.h - 1, static_cast<int>(static_cast<int64_t>(y) * p.h / g.Alto));
    uint8_t* f = &g.Pixeles[static_cast<size_t>(y) * g.Ancho];
    for (int x = 0; x < g.Ancho; ++x) {
      const int cx = std::min(p.w - 1, static_cast<int>(static_cast<int64_t>(x) * p.w / g.Ancho));
      if (mesa.celdas[static_cast<size_t>(cy) * p.w + cx] != 0) f[x] = nivel;
    }
  }
  for (size_t i = 0; i < p.v.size(); ++i) {
    if (mesa.celdas[i] != 0) p.v[i] = mesa.papel;
  }
}

}  // namespace

int OrientacionExif(std::span<const uint8_t> d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return 1;
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    const uint8_t marca = d[i + 1];
    if (marca == 0xDA || marca == 0xD9) break;  // image data: no metadata after it
    const size_t largo = static_cast<size_t>(d[i + 2]) << 8 | d[i + 3];
    if (largo < 2 || i + 2 + largo > d.size()) break;
    static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (marca == 0xE1 && largo >= 8 && std::equal(kExif, kExif + 6, &d[i + 4])) {
      return orientacionTIFF(d.subspan(i + 10, largo - 8));
    }
    i += 2 + largo;
  }
  return 1;
}

Imagen Orientar(const Imagen& img, int o) {
  const int W = img.Ancho, H = img.Alto;
  using P = std::pair<int, int>;
  switch (o) {
    case 2:
      return remapear(img, false, [&](int x, int y) { return P{W - 1 - x, y}; });
    case 3:
      return remapear(img, false, [&](int x, int y) { return P{W - 1 - x, H - 1 - y}; });
    case 4:
      return remapear(img, false, [&](int x, int y) { return P{x, H - 1 - y}; });
    case 5:
      return remapear(img, true, [&](int x, int y) { return P{y, x}; });
    case 6:
      return remapear(img, true, [&](int x, int y) { return P{y, H - 1 - x}; });
    case 7:
      return remapear(img, true, [&](int x, int y) { return P{W - 1 - y, H - 1 - x}; });
    case 8:
      return remapear(img, true, [&](int x, int y) { return P{W - 1 - y, x}; });
    default:
      return img;
  }
}

namespace {

// `ruta` names the file in the out-of-memory message, when there is one.
Resultado<Imagen> pagina(std::vector<uint8_t> datos, const std::string& ruta) {
  const int o = codec::Detectar(datos) == codec::Formato::kJPEG ? OrientacionExif(datos) : 1;
  auto img = codec::Decodificar(std::move(datos));
  if (!img) return Falla(img.error());
  try {
    return aplanar(o == 1 ? std::move(*img) : Orientar(*img, o));
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para preparar la imagen" +
                 (ruta.empty() ? "" : " " + texto::Q(ruta)));
  }
}

}  // namespace

Resultado<Imagen> Decodificar(std::vector<uint8_t> datos) { return pagina(std::move(datos), ""); }

Resultado<Imagen> Cargar(const std::string& ruta) {
  auto datos = codec::Leer(ruta);
  if (!datos) return Falla(datos.error());
  return pagina(std::move(*datos), ruta);
}

Imagen SinColor(Imagen img) {
  if (img.Canales != 3) return img;
  const uint8_t* p = img.Pixeles.data();
  const uint8_t* fin = p + img.Pixeles.size();
  for (; p != fin; p += 3) {
    if (p[0] != p[1] || p[1] != p[2]) return img;
  }
  return Gris(std::move(img));
}

Imagen Gris(Imagen img) {
  if (img.Canales == 1) return img;
  const size_t n = static_cast<size_t>(img.Ancho) * img.Alto;
  Imagen r{img.Ancho, img.Alto, 1, std::vector<uint8_t>(n)};
  const uint8_t* p = img.Pixeles.data();
  for (size_t i = 0; i < n; ++i, p += img.Canales) {
    r.Pixeles[i] =
        static_cast<uint8_t>((13937u * p[0] + 46868u * p[1] + 4731u * p[2] + 32768u) >> 16);
  }
  return r;
}

bool Bitonal(const Imagen& img) {
  const int c = img.Canales;
  if (c < 1) return false;
  const uint8_t* p = img.Pixeles.data();
  const uint8_t* fin = p + img.Pixeles.size();
  if (c == 1) {
    // Branch-free, so the compiler vectorizes the scan.
    uint8_t otro = 0;
    for (; p != fin; ++p) otro |= static_cast<uint8_t>(*p != 0 && *p != 255);
    return otro == 0;
  }
  for (; p != fin; p += c) {
    if (p[0] != 0 && p[0] != 255) return false;
    if (c >= 3 && (p[1] != p[0] || p[2] != p[0])) return false;
    if (c == 4 && p[3] != 255) return false;
  }
  return true;
}

Imagen Umbral(Imagen gris, bool bitonal) {
  if (!bitonal || gris.Canales != 1) return gris;
  for (auto& v : gris.Pixeles) v = v < 128 ? 0 : 255;
  return gris;
}

void BorrarPix::operator()(::Pix* p) const { pixDestroy(&p); }

PixPropio UnBit(const uint8_t* gris, int ancho, int alto, int umbral) {
  PixPropio pix(pixCreate(ancho, alto, 1));
  if (!pix) return pix;
  l_uint32* datos = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < alto; ++y) {
    l_uint32* fila = datos + static_cast<ptrdiff_t>(y) * wpl;
    const uint8_t* origen = gris + static_cast<size_t>(y) * ancho;
    for (int x = 0; x < ancho; ++x) {
      if (origen[x] < umbral) SET_DATA_BIT(fila, x);
    }
  }
  return pix;
}

Imagen Limpiar(Imagen gris) {
  if (Bitonal(gris)) return gris;
  if (grano(gris) >= kGranoDeFoto) suavizar(gris);
  const int lado = std::max(gris.Ancho, gris.Alto);
  // A quarter of the size, rounded as the resize command rounds it.
  const int w = std::max(1, static_cast<int>(std::floor(gris.Ancho * 0.25 + 0.5)));
  const int h = std::max(1, static_cast<int>(std::floor(gris.Alto * 0.25 + 0.5)));
  Plano fondo = reducir(gris, w, h);
  if (const Mesa mesa = mesaDe(fondo); !mesa.celdas.empty()) taparMesa(mesa, gris, fondo);
  // The blur radius the command line passes, with its one decimal.
  desenfocar(fondo, std::round(2.5 * std::max(8.0, lado / 160.0)) / 10);
  std::vector<uint32_t> hist(65536, 0);
  const auto niveles = dividir(gris, fondo, hist);
  normalizar(niveles.get(), hist, gris);  // the grey page is read no more
  return gris;
}

}  // namespace lecturnia::preparar
