#include "motores/recuadros.h"

#include <leptonica/allheaders.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

#include "motores/codec.h"
#include "motores/preparar.h"
#include "vocabulario/motor.h"

namespace lecturnia::recuadros {

namespace {

using Pix = preparar::PixPropio;

// A page in grey at a working resolution of about 150 dpi on A4: the lines
// of a frame survive it and the morphology stays within a few milliseconds.
struct Gris {
  int ancho = 0, alto = 0;
  int escala = 1;  // image pixels per working pixel, along each side
  std::vector<uint8_t> px;
};

constexpr int kLadoMinimo = 1400;

int escalaPara(int ancho, int alto) {
  int e = 1;
  while (e < 8 && std::max(ancho, alto) / (2 * e) >= kLadoMinimo) e *= 2;
  return e;
}

// JPEG pages (the pipeline's previews) are decoded straight into grey at the
// reduced size, which costs a fraction of a full decoding. None for what
// TurboJPEG cannot give in grey (CMYK) or cannot read.
std::optional<Gris> jpegReducido(const std::vector<uint8_t>& d) {
  std::unique_ptr<void, int (*)(tjhandle)> h(tjInitDecompress(), tjDestroy);
  int w = 0, a = 0, sub = 0, cs = 0;
  if (!h || tjDecompressHeader3(h.get(), d.data(), d.size(), &w, &a, &sub, &cs) != 0 || w < 1 ||
      a < 1 || !motor::ComprobarPixeles(w, a) || cs == TJCS_CMYK || cs == TJCS_YCCK) {
    return std::nullopt;
  }
  Gris g;
  g.escala = escalaPara(w, a);
  const tjscalingfactor f{1, g.escala};
  g.ancho = TJSCALED(w, f);
  g.alto = TJSCALED(a, f);
  g.px.resize(static_cast<size_t>(g.ancho) * g.alto);
  if (tjDecompress2(h.get(), d.data(), d.size(), g.px.data(), g.ancho, 0, g.alto, TJPF_GRAY, 0) !=
          0 &&
      tjGetErrorCode(h.get()) != TJERR_WARNING) {
    return std::nullopt;
  }
  return g;
}

// Other images: each working pixel is the darkest of the pixels it stands
// for, so a one-pixel line keeps its ink.
Gris reducido(const codec::Imagen& img) {
  Gris g;
  g.escala = escalaPara(img.Ancho, img.Alto);
  g.ancho = (img.Ancho + g.escala - 1) / g.escala;
  g.alto = (img.Alto + g.escala - 1) / g.escala;
  g.px.assign(static_cast<size_t>(g.ancho) * g.alto, 255);
  const int c = img.Canales;
  for (int y = 0; y < img.Alto; ++y) {
    uint8_t* fila = &g.px[static_cast<size_t>(y / g.escala) * g.ancho];
    for (int x = 0; x < img.Ancho; ++x) {
      const uint8_t* p = &img.Pixeles[(static_cast<size_t>(y) * img.Ancho + x) * c];
      int luma = c >= 3 ? (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000 : p[0];
      uint8_t& destino = fila[x / g.escala];
      destino = std::min<uint8_t>(destino, static_cast<uint8_t>(luma));
    }
  }
  return g;
}

Resultado<Gris> leer(const std::string& ruta) {
  auto datos = codec::Leer(ruta);
  if (!datos) return Falla(datos.error());
  if (codec::Detectar(*datos) == codec::Formato::kJPEG) {
    if (auto g = jpegReducido(*datos)) return std::move(*g);
  }
  auto img = codec::Decodificar(std::move(*datos));
  if (!img) return Falla(img.error());
  return reducido(*img);
}

// Darker than this is ink: a grey or coloured frame counts too, and a
// one-pixel line reduced to half its size stays about half grey.
constexpr int kTinta = 200;

// How far the line mask is grown to seal the gaps of a scanned frame and
// its corners, in working pixels.
constexpr int kSellado = 5;

// The straight runs of ink at least `largo` long, horizontal and vertical;
// a line tilted by a residual skew still holds together, as each run is
// looked for within a band three pixels wide.
Pix lineas(PIX* t, int largo) {
  Pix h(pixDilateBrickDwa(nullptr, t, 1, 3));
  if (h) h.reset(pixOpenCompBrickDwa(nullptr, h.get(), largo, 1));
  Pix v(pixDilateBrickDwa(nullptr, t, 3, 1));
  if (v) v.reset(pixOpenCompBrickDwa(nullptr, v.get(), 1, largo));
  if (!h || !v) return nullptr;
  Pix r(pixOr(nullptr, h.get(), v.get()));
  if (r) r.reset(pixDilateBrickDwa(nullptr, r.get(), kSellado, kSellado));
  return r;
}

struct Hueco {
  int x, y, w, h;
  bool rectangular;  // the lines leave no notch in it
};

// The regions of paper that the lines within `caja` (one connected
// drawing) close in. Only the drawing's own box is searched: filling the
// paper of the whole page would cost ten times more.
std::vector<Hueco> huecos(PIX* lineasPix, BOX* caja) {
  l_int32 cx = 0, cy = 0, cw = 0, ch = 0;
  boxGetGeometry(caja, &cx, &cy, &cw, &ch);
  Pix recorte(pixClipRectangle(lineasPix, caja, nullptr));
  Pix fondo(recorte ? pixInvert(nullptr, recorte.get()) : nullptr);
  BOXA* cajas = fondo ? pixConnComp(fondo.get(), nullptr, 4) : nullptr;
  if (!cajas) return {};
  std::vector<Hueco> hs;
  for (int i = 0; i < boxaGetCount(cajas); ++i) {
    Hueco h{};
    boxaGetBoxGeometry(cajas, i, &h.x, &h.y, &h.w, &h.h);
    if (h.x == 0 || h.y == 0 || h.x + h.w >= cw || h.y + h.h >= ch)
      continue;  // outside the drawing
    BOX* b = boxCreate(h.x, h.y, h.w, h.h);
    l_int32 n = 0;
    pixCountPixelsInRect(fondo.get(), b, &n, nullptr);
    boxDestroy(&b);
    h.rectangular = n >= 0.9 * h.w * h.h;
    h.x += cx;
    h.y += cy;
    hs.push_back(h);
  }
  boxaDestroy(&cajas);
  return hs;
}

// Regions that touch across a line; one that holds `a` (the paper inside a
// border round the page) is no neighbour.
bool vecinos(const Hueco& a, const Hueco& b, int holgura) {
  bool contiene = b.x <= a.x && b.y <= a.y && b.x + b.w >= a.x + a.w && b.y + b.h >= a.y + a.h;
  return !contiene && a.x - holgura < b.x + b.w && b.x - holgura < a.x + a.w &&
         a.y - holgura < b.y + b.h && b.y - holgura < a.y + a.h;
}

// Frames large enough for a block of text, neither the page's own border
// nor a cell of a grid: a region beside two others is a table's cell.
void recuadrosDe(const std::vector<Hueco>& hs, const Gris& g, int largo,
                 std::vector<caja::Caja>& r) {
  const int holgura = 2 * kSellado;
  for (const auto& h : hs) {
    if (!h.rectangular || h.w < g.ancho / 8 || h.h < largo ||
        2.0 * h.w * h.h > static_cast<double>(g.ancho) * g.alto) {
      continue;
    }
    auto n = std::count_if(hs.begin(), hs.end(),
                           [&](const Hueco& o) { return &o != &h && vecinos(h, o, holgura); });
    if (n > 1) continue;
    // Back out to the frame's lines, then to the image's pixels.
    const int m = kSellado / 2 + 2;
    int x0 = std::max(h.x - m, 0), y0 = std::max(h.y - m, 0);
    int x1 = std::min(h.x + h.w + m, g.ancho), y1 = std::min(h.y + h.h + m, g.alto);
    r.push_back({x0 * g.escala, y0 * g.escala, (x1 - x0) * g.escala, (y1 - y0) * g.escala});
  }
}

// Every drawing of lines large enough to frame a block of text.
std::vector<caja::Caja> recuadrosDe(PIX* lineasPix, const Gris& g, int largo) {
  std::vector<caja::Caja> r;
  BOXA* dibujos = pixConnComp(lineasPix, nullptr, 8);
  if (!dibujos) return r;
  for (int i = 0; i < boxaGetCount(dibujos); ++i) {
    BOX* b = boxaGetBox(dibujos, i, L_CLONE);
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxGetGeometry(b, &x, &y, &w, &h);
    if (w >= g.ancho / 8 && h >= largo) recuadrosDe(huecos(lineasPix, b), g, largo, r);
    boxDestroy(&b);
  }
  boxaDestroy(&dibujos);
  std::sort(r.begin(), r.end(), [](const caja::Caja& a, const caja::Caja& b) {
    return std::tie(a.Top, a.Left, a.Width, a.Height) < std::tie(b.Top, b.Left, b.Width, b.Height);
  });
  // A frame inside another drawing's box (a border round the page) is seen from both.
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r;
}

}  // namespace

Resultado<std::vector<caja::Caja>> Buscar(const std::string& ruta) {
  auto g = leer(ruta);
  if (!g) return Falla(g.error());
  if (g->ancho < 64 || g->alto < 64) return std::vector<caja::Caja>{};
  // A frame's side is longer than a letter's stroke: about 7 mm on A4.
  const int largo = std::max(15, g->ancho / 30);
  Pix t = preparar::UnBit(g->px.data(), g->ancho, g->alto, kTinta);
  Pix ls = t ? lineas(t.get(), largo) : nullptr;
  if (!ls) return Falla("no hay memoria para buscar recuadros en " + ruta);
  return recuadrosDe(ls.get(), *g, largo);
}

}  // namespace lecturnia::recuadros
