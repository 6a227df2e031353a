#include "motores/preparar.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "base/texto.h"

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
  Imagen r{img.Ancho, img.Alto, 3, std::vector<uint8_t>(static_cast<size_t>(img.Ancho) * img.Alto * 3)};
  for (size_t i = 0, j = 0; i < img.Pixeles.size(); i += 4, j += 3) {
    const unsigned a = img.Pixeles[i + 3];
    for (int k = 0; k < 3; ++k) {
      r.Pixeles[j + k] = static_cast<uint8_t>((img.Pixeles[i + k] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return r;
}

// ---- Cleaning ----

struct Plano {
  int w = 0, h = 0;
  std::vector<float> v;
  float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
};

// Average of the source pixels that fall in each cell of the smaller grid.
Plano reducir(const Imagen& g, int w, int h) {
  Plano r{w, h, std::vector<float>(static_cast<size_t>(w) * h, 0)};
  std::vector<int> fila(w + 1), col(h + 1);
  for (int x = 0; x <= w; ++x) fila[x] = static_cast<int>(static_cast<int64_t>(x) * g.Ancho / w);
  for (int y = 0; y <= h; ++y) col[y] = static_cast<int>(static_cast<int64_t>(y) * g.Alto / h);
  std::vector<float> suma(w);
  for (int y = 0; y < h; ++y) {
    std::fill(suma.begin(), suma.end(), 0.f);
    const int y0 = col[y], y1 = std::max(col[y + 1], y0 + 1);
    for (int sy = y0; sy < y1; ++sy) {
      const uint8_t* p = &g.Pixeles[static_cast<size_t>(sy) * g.Ancho];
      for (int x = 0; x < w; ++x) {
        const int x1 = std::max(fila[x + 1], fila[x] + 1);
        for (int sx = fila[x]; sx < x1; ++sx) suma[x] += p[sx];
      }
    }
    for (int x = 0; x < w; ++x) {
      const int area = (y1 - y0) * (std::max(fila[x + 1], fila[x] + 1) - fila[x]);
      r.at(x, y) = suma[x] / static_cast<float>(area);
    }
  }
  return r;
}

// Separable Gaussian; the edges repeat their last pixel.
void desenfocar(Plano& p, double sigma) {
  const int radio = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<float> k(2 * radio + 1);
  float total = 0;
  for (int i = -radio; i <= radio; ++i) total += k[i + radio] = std::exp(-i * i / (2 * sigma * sigma));
  for (auto& v : k) v /= total;
  std::vector<float> tmp(p.v.size());
  auto pasada = [&](const std::vector<float>& de, std::vector<float>& a, int n, int m, size_t paso,
                    size_t salto) {
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < n; ++i) {
        float s = 0;
        for (int d = -radio; d <= radio; ++d) {
          const int q = std::clamp(i + d, 0, n - 1);
          s += k[d + radio] * de[j * salto + q * paso];
        }
        a[j * salto + i * paso] = s;
      }
    }
  };
  pasada(p.v, tmp, p.w, p.h, 1, p.w);
  pasada(tmp, p.v, p.h, p.w, p.w, 1);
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

// Page over blurred lighting, 0..65535, as the division composite gives it.
std::vector<uint16_t> dividir(const Imagen& g, Plano& fondo) {
  const auto mx = muestras(g.Ancho, fondo.w), my = muestras(g.Alto, fondo.h);
  std::vector<uint16_t> q(g.Pixeles.size());
  std::vector<float> fila(g.Ancho);
  for (int y = 0; y < g.Alto; ++y) {
    const Muestra& m = my[y];
    for (int x = 0; x < g.Ancho; ++x) {
      const Muestra& n = mx[x];
      const float arriba = fondo.at(n.a, m.a) + n.t * (fondo.at(n.b, m.a) - fondo.at(n.a, m.a));
      const float abajo = fondo.at(n.a, m.b) + n.t * (fondo.at(n.b, m.b) - fondo.at(n.a, m.b));
      fila[x] = arriba + m.t * (abajo - arriba);
    }
    const size_t base = static_cast<size_t>(y) * g.Ancho;
    for (int x = 0; x < g.Ancho; ++x) {
      const float d = g.Pixeles[base + x], s = fila[x];
      const float v = s < 1e-3f ? (d == 0 ? 0.f : 1.f) : std::min(1.f, d / s);
      q[base + x] = static_cast<uint16_t>(v * 65535.f + 0.5f);
    }
  }
  return q;
}

// Stretches the levels between the darkest 0.15 % and the lightest 0.05 %
// of the pixels to the full range.
Imagen normalizar(const std::vector<uint16_t>& q, int w, int h) {
  std::vector<uint32_t> hist(65536, 0);
  for (uint16_t v : q) ++hist[v];
  const double n = static_cast<double>(q.size());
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
    double v = i < negro ? 0 : i > blanco ? 255 : negro == blanco ? i / 257.0
                                                 : 255.0 * (i - negro) / (blanco - negro);
    tabla[i] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
  }
  Imagen r{w, h, 1, std::vector<uint8_t>(q.size())};
  for (size_t i = 0; i < q.size(); ++i) r.Pixeles[i] = tabla[q[i]];
  return r;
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
    case 2: return remapear(img, false, [&](int x, int y) { return P{W - 1 - x, y}; });
    case 3: return remapear(img, false, [&](int x, int y) { return P{W - 1 - x, H - 1 - y}; });
    case 4: return remapear(img, false, [&](int x, int y) { return P{x, H - 1 - y}; });
    case 5: return remapear(img, true, [&](int x, int y) { return P{y, x}; });
    case 6: return remapear(img, true, [&](int x, int y) { return P{y, H - 1 - x}; });
    case 7: return remapear(img, true, [&](int x, int y) { return P{W - 1 - y, H - 1 - x}; });
    case 8: return remapear(img, true, [&](int x, int y) { return P{W - 1 - y, x}; });
    default: return img;
  }
}

Resultado<Imagen> Cargar(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::vector<uint8_t> datos;
  try {
    datos.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para leer la imagen " + texto::Q(ruta));
  }
  if (!f.good() && !f.eof()) return Falla("no se pudo leer la imagen " + texto::Q(ruta));
  auto img = codec::Decodificar(datos);
  if (!img) return Falla(img.error());
  const int o = codec::Detectar(datos) == codec::Formato::kJPEG ? OrientacionExif(datos) : 1;
  try {
    return aplanar(Orientar(*img, o));
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria para preparar la imagen " + texto::Q(ruta));
  }
}

Imagen Gris(const Imagen& img) {
  if (img.Canales == 1) return img;
  const size_t n = static_cast<size_t>(img.Ancho) * img.Alto;
  Imagen r{img.Ancho, img.Alto, 1, std::vector<uint8_t>(n)};
  const uint8_t* p = img.Pixeles.data();
  for (size_t i = 0; i < n; ++i, p += img.Canales) {
    r.Pixeles[i] = static_cast<uint8_t>((13937u * p[0] + 46868u * p[1] + 4731u * p[2] + 32768u) >> 16);
  }
  return r;
}

Imagen Limpiar(const Imagen& gris) {
  const int lado = std::max(gris.Ancho, gris.Alto);
  // A quarter of the size, rounded as the resize command rounds it.
  const int w = std::max(1, static_cast<int>(std::floor(gris.Ancho * 0.25 + 0.5)));
  const int h = std::max(1, static_cast<int>(std::floor(gris.Alto * 0.25 + 0.5)));
  Plano fondo = reducir(gris, w, h);
  // The blur radius the command line passes, with its one decimal.
  desenfocar(fondo, std::round(2.5 * std::max(8.0, lado / 160.0)) / 10);
  return normalizar(dividir(gris, fondo), gris.Ancho, gris.Alto);
}

}  // namespace lecturnia::preparar
