#include "motores/orientar.h"

#include <fmt/format.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <numbers>

#include "base/mensajes.h"
#include "base/texto.h"
#include "motores/imagen.h"
#include "motores/ocr.h"
#include "motores/preparar.h"
#include "motores/releer.h"
#include "motores/rotacion.h"
#include "soporte/logx.h"

namespace lecturnia::orientar {

namespace fs = std::filesystem;
using motor::Word;

// ---- Word scores ----

double Puntaje(const std::vector<Word>& palabras) {
  double total = 0;
  for (const auto& w : palabras) {
    if (w.Conf < 60) continue;
    size_t a = 0, n = 0;
    for (char32_t c : texto::Decodificar(w.Text)) {
      ++n;
      if (texto::EsLetra(c) || texto::EsDigito(c)) ++a;
    }
    if (a >= 2 && a * 3 >= 2 * n) total += static_cast<double>(a) * w.Conf / 100;
  }
  return total;
}

bool lecturaClara(const std::vector<Word>& palabras) {
  int n = 0;
  double suma = 0;
  for (const auto& w : palabras) {
    if (w.Conf >= 60 && texto::ContarRunas(texto::Recortar(w.Text)) > 2) {
      ++n;
      suma += w.Conf;
    }
  }
  return n > 24 && suma / n >= 85;
}

int alturaMedianaTexto(const std::vector<Word>& palabras) {
  std::vector<int> alturas;
  for (const auto& w : palabras) {
    if (w.Conf >= 50 && texto::ContarRunas(w.Text) > 1) alturas.push_back(w.Height);
  }
  if (alturas.size() < 3) return 0;
  std::sort(alturas.begin(), alturas.end());
  return alturas[alturas.size() / 2];
}

// ---- Angles ----

double normalizarAngulo(double x) {
  double m = std::fmod(x, 360.0);
  if (m > 180) m -= 360;
  if (m <= -180) m += 360;
  return m;
}

std::vector<double> dedupeAngulos(const std::vector<double>& angulos) {
  std::vector<double> vistos;
  for (double a : angulos) {
    bool cerca = std::any_of(vistos.begin(), vistos.end(),
                             [a](double k) { return std::abs(normalizarAngulo(a - k)) < 3; });
    if (!cerca) vistos.push_back(a);
  }
  return vistos;
}

// ---- Ink ----

int otsu(const std::vector<int64_t>& h, int64_t n) {
  double suma = 0;
  for (int i = 0; i < 256; ++i) suma += static_cast<double>(i) * static_cast<double>(h[i]);
  double sumaB = 0, mejor = -1;
  int64_t wB = 0;
  int umbral = 0;
  for (int i = 0; i < 256; ++i) {
    wB += h[i];
    if (wB == 0) continue;
    const int64_t wF = n - wB;
    if (wF == 0) break;
    sumaB += static_cast<double>(i) * static_cast<double>(h[i]);
    const double mB = sumaB / static_cast<double>(wB);
    const double mF = (suma - sumaB) / static_cast<double>(wF);
    const double entre = static_cast<double>(wB) * static_cast<double>(wF) * (mB - mF) * (mB - mF);
    if (entre >= mejor) {  // the last of equal maxima wins
      mejor = entre;
      umbral = i;
    }
  }
  return umbral;
}

namespace {

struct muestra {
  int x, y;
  uint8_t l;
};

// Luma 0..255 from the 16-bit forms of the 8-bit channels.
uint8_t luma(const codec::Imagen& img, int x, int y) {
  const uint8_t* p = &img.Pixeles[(static_cast<size_t>(y) * img.Ancho + x) * img.Canales];
  const uint32_t r = p[0] * 257u;
  const uint32_t g = img.Canales >= 3 ? p[1] * 257u : r;
  const uint32_t b = img.Canales >= 3 ? p[2] * 257u : r;
  return static_cast<uint8_t>((299 * r + 587 * g + 114 * b) / 256000);
}

}  // namespace

std::vector<punto> pixelesDeTinta(const codec::Imagen& img) {
  const int mx = img.Ancho / 20, my = img.Alto / 20;
  const int x0 = mx, x1 = img.Ancho - mx, y0 = my, y1 = img.Alto - my;
  const int lado = std::max(x1 - x0, y1 - y0);
  const int k = lado <= 1000 ? 1 : (lado + 999) / 1000;
  std::vector<muestra> muestras;
  std::vector<int64_t> hist(256, 0);
  for (int y = y0; y < y1; y += k) {
    for (int x = x0; x < x1; x += k) {
      // The jitter breaks the grid's alignment with ruled lines and text rows.
      const uint32_t j =
          k == 1
              ? 0
              : ((static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u)) %
                    static_cast<uint32_t>(k);
      const int yy = y + static_cast<int>(j) < y1 ? y + static_cast<int>(j) : y;
      const uint8_t l = luma(img, x, yy);
      ++hist[l];
      muestras.push_back({x, yy, l});
    }
  }
  const int t = otsu(hist, static_cast<int64_t>(muestras.size()));
  std::vector<punto> tinta;
  for (const auto& m : muestras) {
    if (m.l < t) tinta.push_back({static_cast<double>(m.x), static_cast<double>(m.y)});
  }
  return tinta;
}

// ---- Projections ----

double puntaje(const std::vector<punto>& p, double grados) {
  if (p.empty()) return 0;
  const double rad = grados * std::numbers::pi / 180;
  const double s = std::sin(rad), c = std::cos(rad);
  std::vector<double> v(p.size());
  for (size_t i = 0; i < p.size(); ++i) v[i] = p[i].x * s + p[i].y * c;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double bajo = *lo, ancho = *hi - *lo;
  if (ancho <= 0) return 0;
  const size_t nb = static_cast<size_t>(ancho / 3) + 1;  // bins of 3 pixels
  std::vector<int64_t> bins(nb, 0);
  for (double x : v) ++bins[std::min(static_cast<size_t>((x - bajo) / 3), nb - 1)];
  std::vector<int64_t> orden = bins;
  const auto decil = orden.begin() + static_cast<std::ptrdiff_t>(0.9 * nb);
  std::nth_element(orden.begin(), decil, orden.end());
  // The cap keeps a few very dark rows (rules, photos) from dominating.
  const int64_t tope = std::max<int64_t>(3 * *decil, 1);
  double total = 0;
  for (int64_t b : bins) {
    const double m = static_cast<double>(std::min(b, tope));
    total += m * m;
  }
  return total;
}

double refinarPico(const std::vector<punto>& p, double angulo, double s) {
  double mejor = angulo, mejorS = s;
  for (double d = angulo - 1.47; d <= angulo + 1.5; d += 0.1) {
    const double sd = puntaje(p, d);
    if (sd > mejorS) {
      mejor = d;
      mejorS = sd;
    }
  }
  return mejor;
}

std::vector<double> picosDeAngulo(const std::vector<punto>& p, int n) {
  std::vector<double> s(181);
  for (int i = 0; i <= 180; ++i) s[i] = puntaje(p, i - 89.5);
  std::vector<pico> picos;
  for (int i = 0; i <= 180; ++i) {
    const bool sube = i == 0 || s[i] > s[i - 1];
    const bool baja = i == 180 || s[i] > s[i + 1];
    if (sube && baja && std::abs(i - 89.5) < 89) picos.push_back({i - 89.5, s[i]});
  }
  // Equal scores keep the lower angle first.
  std::stable_sort(picos.begin(), picos.end(),
                   [](const pico& a, const pico& b) { return a.puntaje > b.puntaje; });
  std::vector<double> tomados;
  for (const auto& pk : picos) {
    if (static_cast<int>(tomados.size()) >= n) break;
    bool cerca = std::any_of(tomados.begin(), tomados.end(), [&](double t) {
      return std::abs(normalizarAngulo(pk.angulo - t)) < 15;
    });
    if (!cerca) tomados.push_back(refinarPico(p, pk.angulo, pk.puntaje));
  }
  return tomados;
}

std::vector<double> candidatosDeAngulo(const std::vector<punto>& p) {
  std::vector<double> base = {0, 90, 180, -90};
  if (p.size() < 50) return base;
  auto picos = picosDeAngulo(p, 4);
  base.insert(base.end(), picos.begin(), picos.end());
  return dedupeAngulos(base);
}

// Below this a page is read as it lies: a turn this small changes no reading.
constexpr double kInclinacionMinima = 0.3;
// How much more the ink must gather along the lines than across them for the
// page to show lines of text.
constexpr double kLineasClaras = 1.25;

// The projection score against that of ink spread evenly over as many bins:
// 1 for no structure, whatever the page's shape; text lines give several.
double concentracion(const std::vector<punto>& p, double grados) {
  const double rad = grados * std::numbers::pi / 180;
  const double s = std::sin(rad), c = std::cos(rad);
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (const auto& q : p) {
    const double v = q.x * s + q.y * c;
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  const double n = static_cast<double>(p.size());
  return p.empty() || hi <= lo ? 0 : puntaje(p, grados) * (std::floor((hi - lo) / 3) + 1) / (n * n);
}

Lineas lineasDe(const std::vector<punto>& p) {
  if (p.size() < 50) return {};
  double grueso = 0, s = -1;
  for (int a = -45; a < 135; ++a) {
    const double sa = puntaje(p, a);
    if (sa > s) {
      grueso = a;
      s = sa;
    }
  }
  double angulo = refinarPico(p, grueso, s);
  const double cuarto = 90 * std::round(angulo / 90);
  if (std::abs(angulo - cuarto) < kInclinacionMinima) angulo = cuarto;
  return {angulo, concentracion(p, angulo) > kLineasClaras * concentracion(p, angulo + 90)};
}

// ---- The page ----

namespace {

template <typename... A>
void depurar(fmt::format_string<A...> formato, A&&... args) {
  const char* v = std::getenv("LECTURNIA_DEBUG");
  if (v == nullptr || *v == '\0') return;
  std::cerr << fmt::format(formato, std::forward<A>(args)...) + "\n";
}

struct Lectura {
  double angulo = 0;
  std::string imagen;
  std::vector<Word> palabras;
  double escala = 1;
  double puntaje = -1;
};

struct Pagina {
  const Contexto& ctx;
  const std::string& entrada;
  fs::path carpeta;
  const std::string& idioma;
  motor::OCR& ocr;
  motor::Imagen& img;
  size_t candidatos = 0;  // numbers the "cand%d" files
  int lecturas = 0;       // readings of the whole page
};

// The prepared grey page, uncompressed: the OCR engine reads it at disk speed.
constexpr const char* kGris = "gris.pgm";

Estado comprobarTamano(const std::string& ruta) {
  const std::string ext = texto::Minusculas(fs::path(ruta).extension().string());
  if (ext == ".tif" || ext == ".tiff") {
    auto d = imagen::DimensionesTIFF(ruta);
    if (d) return motor::ComprobarPixeles(d->Ancho, d->Alto);
    return {};
  }
  auto t = codec::LeerTamano(ruta);
  if (!t) return {};  // unreadable headers are left to the image tool
  return motor::ComprobarPixeles(t->Ancho, t->Alto);
}

// The prepared grey page; an empty image when it cannot be read (the search
// then reads every turn).
codec::Imagen grisDe(const std::string& gris) {
  auto t = codec::LeerTamano(gris);
  if (!t || !motor::ComprobarPixeles(t->Ancho, t->Alto)) return {};
  auto img = codec::Cargar(gris);
  return img ? std::move(*img) : codec::Imagen{};
}

// The uncompressed working images are large; only the review image stays
// (and everything, for whoever debugs the orientation).
void limpiar(const fs::path& carpeta, const std::string& conservar) {
  const char* v = std::getenv("LECTURNIA_DEBUG");
  if (v != nullptr && *v != '\0') return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    if (e.path().extension() == ".pgm" && e.path().string() != conservar) fs::remove(e.path(), ec);
  }
}

// Back to the page's scale from an image enlarged by `factor`. Dividing
// rather than multiplying by 1 / factor keeps exact quotients exact.
std::vector<Word> escalar(std::vector<Word> palabras, double factor) {
  if (factor == 1) return palabras;
  for (auto& w : palabras) {
    w.Left = static_cast<int>(w.Left / factor);
    w.Top = static_cast<int>(w.Top / factor);
    w.Width = static_cast<int>(w.Width / factor);
    w.Height = static_cast<int>(w.Height / factor);
  }
  return palabras;
}

// Tesseract reads the lines of a page turned a quarter to the right as
// vertical text, confidently: words standing on end (a box half again as tall
// as wide for three or more characters) do not count towards a reading, so the
// upright turn wins. Upright words that long are always wider than tall.
std::vector<Word> tumbadas(const std::vector<Word>& palabras) {
  std::vector<Word> r;
  for (const auto& w : palabras) {
    if (texto::ContarRunas(texto::Recortar(w.Text)) < 3 || 2 * w.Height < 3 * w.Width)
      r.push_back(w);
  }
  return r;
}

double puntajeLectura(const std::vector<Word>& palabras) { return Puntaje(tumbadas(palabras)); }
bool lecturaClaraDe(const std::vector<Word>& palabras) { return lecturaClara(tumbadas(palabras)); }

bool resuelta(const Lectura& l) { return lecturaClaraDe(l.palabras) || l.puntaje >= 400; }

// Reads each candidate rotation of the grey page until one reads clearly;
// the best reading so far is in `mejor`.
Estado buscar(Pagina& p, const std::vector<double>& angulos, Lectura& mejor) {
  const std::string gris = (p.carpeta / kGris).string();
  const std::string nombre = fs::path(p.entrada).filename().string();
  for (double a : angulos) {
    const size_t k = p.candidatos++;
    if (auto e = p.ctx.Comprobar(); !e) return Falla(e.error());
    std::string imagen = gris;
    if (std::abs(a) >= 0.05) {
      imagen = (p.carpeta / fmt::format("cand{}.pgm", k)).string();
      if (!p.img.Rotar(p.ctx, gris, imagen, a, "")) continue;
    }
    auto palabras = p.ocr.Leer(p.ctx, imagen, p.idioma, 3);
    if (!palabras) return Falla(palabras.error());
    ++p.lecturas;
    const double s = puntajeLectura(*palabras);
    depurar("{} cand {:.1f} -> puntaje {:.1f} ({} palabras)", nombre, a, s, palabras->size());
    Lectura esta{a, imagen, std::move(*palabras), 1, s};
    const bool clara = resuelta(esta);
    if (s > mejor.puntaje) mejor = std::move(esta);
    if (clara) break;
  }
  return {};
}

// The band of `alto` rows of `g` with the most ink.
int bandaConTinta(const codec::Imagen& g, int alto) {
  std::vector<int64_t> filas(g.Alto, 0);
  for (int y = 0; y < g.Alto; ++y) {
    const uint8_t* f = &g.Pixeles[static_cast<size_t>(y) * g.Ancho * g.Canales];
    for (int x = 0; x < g.Ancho; ++x) filas[y] += f[static_cast<size_t>(x) * g.Canales] < 128;
  }
  int64_t suma = 0, mejor = -1;
  int y0 = 0;
  for (int y = 0; y < g.Alto; ++y) {
    suma += filas[y] - (y >= alto ? filas[y - alto] : 0);
    if (y + 1 >= alto && suma > mejor) {
      mejor = suma;
      y0 = y + 1 - alto;
    }
  }
  return y0;
}

// The band of the page with the most ink, an eighth of its height (at least
// 64 rows), and where it starts.
struct Franja {
  codec::Imagen img;
  int y0 = 0;
};
std::optional<Franja> franjaDe(const codec::Imagen& g) {
  if (g.Alto < 8) return std::nullopt;
  const int alto = std::max(g.Alto / 8, std::min(g.Alto, 64));
  const int y0 = bandaConTinta(g, alto);
  const size_t fila = static_cast<size_t>(g.Ancho) * g.Canales;
  return Franja{
      {g.Ancho, alto, g.Canales,
       std::vector<uint8_t>(g.Pixeles.begin() + static_cast<std::ptrdiff_t>(y0 * fila),
                            g.Pixeles.begin() + static_cast<std::ptrdiff_t>((y0 + alto) * fila))},
      y0};
}

// The score of a band read turned by `grados`; negative when it cannot be read.
double puntajeFranja(Pagina& p, const codec::Imagen& franja, double grados) {
  auto girada = rotacion::Rotar(franja, grados);
  const std::string tira = (p.carpeta / "tira.pgm").string();
  if (!girada || !codec::GuardarPNM(*girada, tira)) return -1;
  auto r = p.ocr.Leer(p.ctx, tira, p.idioma, 3);
  return r ? puntajeLectura(*r) : -1;
}

// The cheap test before a second full reading: a band of the page read turned
// half round. True when it reads clearly better than the same band did.
bool medioGiroLeeMejor(Pagina& p, const Lectura& l) {
  auto g = codec::Cargar(l.imagen);
  if (!g) return false;
  auto f = franjaDe(*g);
  if (!f) return false;
  const double girado = puntajeFranja(p, f->img, 180);
  std::vector<Word> dentro;
  for (const auto& w : l.palabras) {
    const int centro = w.Top + w.Height / 2;
    if (centro >= f->y0 && centro < f->y0 + f->img.Alto) dentro.push_back(w);
  }
  const double recto = puntajeLectura(dentro);
  depurar("{} franja a 180 -> puntaje {:.1f} frente a {:.1f}",
          fs::path(p.entrada).filename().string(), girado, recto);
  return girado > std::max(2 * recto, 10.0);
}

// For a page standing on end, with no side more likely up: its band with the
// most ink, laid level by `nivel`, read both ways up. True when the half turn
// reads better.
bool franjaPideMedioGiro(Pagina& p, const codec::Imagen& g, double nivel) {
  auto nivelada = rotacion::Rotar(g, nivel);
  if (!nivelada) return false;
  auto f = franjaDe(*nivelada);
  if (!f) return false;
  const double derecha = puntajeFranja(p, f->img, 0), vuelta = puntajeFranja(p, f->img, 180);
  depurar("{} franjas a {:.1f} -> puntaje {:.1f} frente a {:.1f} a media vuelta",
          fs::path(p.entrada).filename().string(), nivel, derecha, vuelta);
  return vuelta > derecha;
}

// Leptonica's count of ascenders against descenders in the page's print
// (black below half grey), at about 150 dpi: `arriba` is positive for an
// upright page and negative for one upside down; `izquierda` positive for a
// page lying on its left side and negative for one on its right. Near zero:
// unsure. The 2x reduction keeps pixels set in two of four, which also drops
// the specks of a noisy scan.
struct Trazos {
  double arriba = 0, izquierda = 0;
};
Trazos trazosDe(const codec::Imagen& g) {
  if (g.Ancho < 32 || g.Alto < 32) return {};
  std::vector<uint8_t> lumas;  // a grey sample is its own luma
  if (g.Canales != 1) {
    lumas.reserve(static_cast<size_t>(g.Ancho) * g.Alto);
    for (int y = 0; y < g.Alto; ++y) {
      for (int x = 0; x < g.Ancho; ++x) lumas.push_back(luma(g, x, y));
    }
  }
  preparar::PixPropio pix =
      preparar::UnBit(g.Canales == 1 ? g.Pixeles.data() : lumas.data(), g.Ancho, g.Alto, 128);
  if (!pix) return {};
  if (std::max(g.Ancho, g.Alto) >= 2000) pix.reset(pixReduceRankBinary2(pix.get(), 2, nullptr));
  l_float32 arriba = 0, izquierda = 0;
  if (!pix || pixOrientDetect(pix.get(), &arriba, &izquierda, 0, 0) != 0) return {};
  return {arriba, izquierda};
}

// Leptonica's own threshold for a sure up-or-down call.
constexpr double kTrazosSeguros = 8;
// Half of it is enough to tell lines running across from lines on end, when
// the count along one axis is also more than twice the other's (or sure
// where the other's is not), and to lean towards a half turn.
constexpr double kTrazosEje = 4;

// The turn to read first. The ink gives the axis of the lines and the skew;
// the letters' ascenders and descenders say which way is up. Where the
// letters clearly point to the other axis (ruled columns can outweigh the
// text lines in the ink), they win. Across, the page is read upright unless
// the letters lean half as far as a sure count the other way; on end, the
// side they point to when they are sure, else the one a band of the page
// reads better. (Tesseract's own orientation detection decided no more
// invoice scans, cost more and kept a second model loaded.)
double primerGiro(Pagina& p, const codec::Imagen& g, const Lineas& l) {
  const std::string nombre = fs::path(p.entrada).filename().string();
  const Trazos t = trazosDe(g);
  const auto domina = [](double a, double b) {
    const bool seguro = std::abs(a) >= kTrazosSeguros && std::abs(b) < kTrazosSeguros;
    return std::abs(a) >= kTrazosEje && (std::abs(a) > 2 * std::abs(b) || seguro);
  };
  const bool dePieTinta = std::abs(l.angulo - 90) < 45;
  const bool dePieLetras = domina(t.izquierda, t.arriba) && std::abs(t.izquierda) >= kTrazosSeguros;
  const bool dePie = dePieLetras || (dePieTinta && !domina(t.arriba, t.izquierda));
  depurar("{} trazos {:.1f} arriba, {:.1f} izquierda (de pie: {})", nombre, t.arriba, t.izquierda,
          dePie);
  const double resto = l.angulo - 90 * std::round(l.angulo / 90);
  if (!dePie) return normalizarAngulo(resto + (t.arriba <= -kTrazosEje ? 180 : 0));
  if (std::abs(t.izquierda) >= kTrazosSeguros) {
    return normalizarAngulo(resto + (t.izquierda > 0 ? 90 : -90));
  }
  const double derecha = normalizarAngulo(resto + 90);
  return franjaPideMedioGiro(p, g, derecha) ? normalizarAngulo(resto - 90) : derecha;
}

// The turn chosen by `primerGiro` is read first, and its half turn only when
// that reading is unclear and a band of the page reads better the other way
// up. When the ink shows no clear lines and neither reads clearly, every
// quarter turn (with the page's skew) and every other skew peak is read,
// until one reads clearly.
Estado buscarGiro(Pagina& p, const codec::Imagen& g, Lectura& mejor) {
  const std::vector<punto> tinta = pixelesDeTinta(g);
  const Lineas l = lineasDe(tinta);
  depurar("{} lineas a {:.2f} grados{}", fs::path(p.entrada).filename().string(), l.angulo,
          l.claras ? "" : " (dudosas)");
  std::vector<double> leidos = {tinta.size() >= 50 ? primerGiro(p, g, l) : 0};
  if (auto e = buscar(p, leidos, mejor); !e) return e;
  if (mejor.puntaje > 0 && !resuelta(mejor) && medioGiroLeeMejor(p, mejor)) {
    leidos.push_back(normalizarAngulo(leidos[0] + 180));
    if (auto e = buscar(p, {leidos[1]}, mejor); !e) return e;
  }
  if (l.claras || resuelta(mejor)) return {};
  const double d = l.angulo - 90 * std::round(l.angulo / 90);
  std::vector<double> angulos = leidos;
  for (double giro : {0, 90, 180, -90}) angulos.push_back(normalizarAngulo(d + giro));
  if (tinta.size() >= 50) {
    auto picos = picosDeAngulo(tinta, 4);
    angulos.insert(angulos.end(), picos.begin(), picos.end());
  }
  angulos = dedupeAngulos(angulos);
  angulos.erase(angulos.begin(), angulos.begin() + static_cast<std::ptrdiff_t>(leidos.size()));
  return buscar(p, angulos, mejor);
}

// Small print: read an enlarged copy; keep it when it scores 5% better.
void ampliar(Pagina& p, Lectura& b) {
  const int h = alturaMedianaTexto(b.palabras);
  const bool pequena = h >= 1 && h <= 21;
  if (!pequena && !(h == 0 && b.palabras.empty() && imagen::LadoMayor(b.imagen) < 2600)) return;
  const int factor = h >= 1 && h <= 11 ? 3 : 2;
  const std::string salida = (p.carpeta / "ampliada.png").string();
  if (auto e = p.img.Ampliar(p.ctx, b.imagen, salida, factor); !e) {
    if (!EsCancelacion(e.error())) logx::Error("ampliar imagen fallo: {}", e.error().Registro());
    return;
  }
  auto r = p.ocr.Leer(p.ctx, salida, p.idioma, 3);
  ++p.lecturas;
  if (!r) {
    if (!EsCancelacion(r.error())) {
      logx::Error("OCR sobre imagen ampliada fallo: {}", r.error().Registro());
    }
    return;
  }
  const double s = puntajeLectura(*r);
  depurar("ampliada x{}: {:.0f} frente a {:.0f}", factor, s, b.puntaje);
  if (s > 1.05 * b.puntaje) {
    b = {b.angulo, salida, escalar(std::move(*r), factor), static_cast<double>(factor), s};
  }
}

// Weak reading: try sparse-text mode; keep it when it scores 15% better.
void dispersa(Pagina& p, Lectura& b) {
  if (lecturaClaraDe(b.palabras) || b.puntaje >= 400) return;
  auto r = p.ocr.Leer(p.ctx, b.imagen, p.idioma, 11);
  ++p.lecturas;
  if (!r) {
    if (!EsCancelacion(r.error())) {
      logx::Error("OCR en modo disperso fallo: {}", r.error().Registro());
    }
    return;
  }
  const double s = puntajeLectura(*r);
  depurar("dispersa: {:.0f} frente a {:.0f}", s, b.puntaje);
  if (s > 1.15 * b.puntaje) {
    b.palabras = escalar(std::move(*r), b.escala);
    b.puntaje = s;
  }
}

}  // namespace

lecturnia::Resultado<Resultado> Procesar(const Contexto& ctx, const std::string& entrada,
                                         const std::string& carpeta, const std::string& idioma,
                                         std::optional<double> angulo,
                                         const motor::Motores& motores, bool vista) {
  std::shared_ptr<motor::OCR> ocr = motores.Ocr ? motores.Ocr : std::make_shared<ocr::Tesseract>();
  std::shared_ptr<motor::Imagen> img =
      motores.Img ? motores.Img : std::make_shared<imagen::Magick>();
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) {
    return std::unexpected(mensajes::Sistema("creando la carpeta", carpeta, ec));
  }
  fs::permissions(carpeta, fs::perms(0700), ec);  // page text and images are private
  if (auto e = comprobarTamano(entrada); !e) return Falla(e.error());
  Pagina p{ctx, entrada, carpeta, idioma, *ocr, *img};
  const std::string color = (p.carpeta / "color.jpg").string();
  const std::string gris = (p.carpeta / kGris).string();
  if (auto e = img->Normalizar(ctx, entrada, color, gris); !e) return Falla(e.error());

  Lectura mejor;
  auto buscado =
      angulo ? buscar(p, {normalizarAngulo(*angulo)}, mejor) : buscarGiro(p, grisDe(gris), mejor);
  if (!buscado) return Falla(buscado.error());
  if (mejor.puntaje < 0) {
    return Falla(fmt::format("no se pudo preparar la imagen {} para OCR", texto::Q(entrada)));
  }
  // The page as turned, before any enlargement: the words' frame.
  const std::string girada = mejor.imagen;
  ampliar(p, mejor);
  dispersa(p, mejor);
  mejor.palabras = releer::Releer(ctx, *ocr, girada, carpeta, idioma, std::move(mejor.palabras));

  std::string muestra = color;
  if (vista) {
    const std::string preview = (p.carpeta / "preview.jpg").string();
    muestra = img->Rotar(ctx, color, preview, mejor.angulo, "white") ? preview : girada;
  }
  Resultado r{muestra, std::move(mejor.palabras), mejor.angulo, mejor.puntaje, p.lecturas};
  limpiar(p.carpeta, r.RutaPreview);
  return r;
}

}  // namespace lecturnia::orientar
