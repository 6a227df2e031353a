#include "motores/releer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fmt/format.h>
#include <utility>

#include "motores/codec.h"

namespace lecturnia::releer {

namespace {

namespace fs = std::filesystem;
using motor::Word;

// Below this confidence a word is a guess worth a second look.
constexpr double kConfDudosa = 60;
// The second readings a page may cost, and the share of the text's extent
// one may cover: the pass stays a small fraction of the page's reading.
constexpr size_t kMaxRegiones = 6;
constexpr double kMaxParteDePagina = 0.3;
// A region's words are replaced when the crop reads them this much surer.
constexpr double kMejoraMinima = 10;

int alfanumericos(const std::string& s) {
  return static_cast<int>(std::count_if(
      s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c >= 0x80; }));
}

bool dudosa(const Word& w) {
  return w.Conf < kConfDudosa && w.Height >= 6 && alfanumericos(w.Text) > 0;
}

caja::Caja unir(const caja::Caja& a, const caja::Caja& b) {
  const int l = std::min(a.Left, b.Left), t = std::min(a.Top, b.Top);
  const int r = std::max(a.Left + a.Width, b.Left + b.Width);
  const int d = std::max(a.Top + a.Height, b.Top + b.Height);
  return {l, t, r - l, d - t};
}

// Boxes that overlap across on consecutive lines: the gap between them is
// under the spacing of lines (a line's height would skip a sure line between).
bool vecinas(const caja::Caja& a, const caja::Caja& b, int alto) {
  const int cruce = std::min(a.Left + a.Width, b.Left + b.Width) - std::max(a.Left, b.Left);
  const int hueco = std::max(a.Top, b.Top) - std::min(a.Top + a.Height, b.Top + b.Height);
  return cruce > 0 && 5 * hueco <= 3 * alto;
}

struct Tramo {
  caja::Caja c;
  int letras = 0;
  int alto = 0;  // the tallest word's height: a line's
};

bool mismaLinea(const Word& a, const Word& b) {
  return a.Block == b.Block && a.Par == b.Par && a.Line == b.Line;
}

// Words closer than a gap between columns (a line's height and a half).
bool seguidas(const Word& a, const Word& b) {
  return b.Left - (a.Left + a.Width) < 3 * std::max(a.Height, b.Height) / 2;
}

// Runs of doubtful words on each of the engine's lines, grown over the words
// set close to them: a number the run cut in two is read whole again.
std::vector<Tramo> tramos(const std::vector<Word>& ps) {
  std::vector<Tramo> r;
  for (size_t i = 0; i < ps.size(); ++i) {
    if (!dudosa(ps[i])) continue;
    size_t a = i, b = i;
    while (b + 1 < ps.size() && mismaLinea(ps[b], ps[b + 1]) &&
           (dudosa(ps[b + 1]) || seguidas(ps[b], ps[b + 1])))
      ++b;
    while (a > 0 && mismaLinea(ps[a - 1], ps[a]) && seguidas(ps[a - 1], ps[a])) --a;
    Tramo t{caja::De(ps[a]), 0, 0};
    for (size_t k = a; k <= b; ++k) {
      t.c = unir(t.c, caja::De(ps[k]));
      t.alto = std::max(t.alto, ps[k].Height);
      if (dudosa(ps[k])) t.letras += alfanumericos(ps[k].Text);
    }
    r.push_back(t);
    i = b;
  }
  return r;
}

// Runs joined while any two are neighbours.
std::vector<Tramo> juntar(std::vector<Tramo> ts) {
  for (bool cambio = true; cambio;) {
    cambio = false;
    for (size_t i = 0; i < ts.size() && !cambio; ++i) {
      for (size_t j = i + 1; j < ts.size() && !cambio; ++j) {
        const int alto = std::max(ts[i].alto, ts[j].alto);
        if (!vecinas(ts[i].c, ts[j].c, alto)) continue;
        ts[i] = {unir(ts[i].c, ts[j].c), ts[i].letras + ts[j].letras, alto};
        ts.erase(ts.begin() + static_cast<std::ptrdiff_t>(j));
        cambio = true;
      }
    }
  }
  return ts;
}

bool dentro(const Word& w, const caja::Caja& c) {
  const int x = w.Left + w.Width / 2, y = w.Top + w.Height / 2;
  return x >= c.Left && x < c.Left + c.Width && y >= c.Top && y < c.Top + c.Height;
}

// Confidence of words weighted by their letters and digits, and that count.
std::pair<double, int> seguridad(const std::vector<Word>& ws) {
  double suma = 0;
  int letras = 0;
  for (const auto& w : ws) {
    const int n = alfanumericos(w.Text);
    suma += w.Conf * n;
    letras += n;
  }
  return {letras > 0 ? suma / letras : 0, letras};
}

// The crop of `c` grown by `margen`, clamped to the image, and its corner.
std::pair<codec::Imagen, caja::Caja> recorte(const codec::Imagen& img, const caja::Caja& c,
                                             int margen) {
  const int l = std::max(0, c.Left - margen), t = std::max(0, c.Top - margen);
  const int r = std::min(img.Ancho, c.Left + c.Width + margen);
  const int d = std::min(img.Alto, c.Top + c.Height + margen);
  if (r <= l || d <= t) return {};
  codec::Imagen out{r - l, d - t, img.Canales, {}};
  out.Pixeles.reserve(static_cast<size_t>(out.Ancho) * out.Alto * img.Canales);
  for (int y = t; y < d; ++y) {
    const auto fila =
        img.Pixeles.begin() +
        static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * img.Ancho + l) * img.Canales);
    out.Pixeles.insert(out.Pixeles.end(), fila,
                       fila + static_cast<std::ptrdiff_t>(out.Ancho) * img.Canales);
  }
  return std::make_pair(std::move(out), caja::Caja{l, t, r - l, d - t});
}

// The page's words with those inside `c` replaced by `nuevas`, where the
// first of them stood.
std::vector<Word> sustituir(const std::vector<Word>& ps, const caja::Caja& c,
                            const std::vector<Word>& nuevas) {
  std::vector<Word> r;
  bool puestas = false;
  for (const auto& w : ps) {
    if (!dentro(w, c)) {
      r.push_back(w);
    } else if (!puestas) {
      r.insert(r.end(), nuevas.begin(), nuevas.end());
      puestas = true;
    }
  }
  return r;
}

}  // namespace

std::vector<caja::Caja> Regiones(const std::vector<Word>& palabras) {
  if (palabras.empty()) return {};
  caja::Caja todo = caja::De(palabras[0]);
  for (const auto& w : palabras) todo = unir(todo, caja::De(w));
  std::vector<Tramo> ts = juntar(tramos(palabras));
  const double tope = kMaxParteDePagina * todo.Width * todo.Height;
  std::erase_if(ts, [&](const Tramo& t) {
    return t.letras < 3 || static_cast<double>(t.c.Width) * t.c.Height > tope;
  });
  std::stable_sort(ts.begin(), ts.end(),
                   [](const Tramo& a, const Tramo& b) { return a.letras > b.letras; });
  if (ts.size() > kMaxRegiones) ts.resize(kMaxRegiones);
  std::vector<caja::Caja> r;
  for (const auto& t : ts) r.push_back(t.c);
  std::sort(r.begin(), r.end(),
            [](const caja::Caja& a, const caja::Caja& b) { return a.Top < b.Top; });
  return r;
}

std::vector<Word> Releer(const Contexto& ctx, motor::OCR& ocr, const std::string& imagen,
                         const std::string& carpeta, const std::string& idioma,
                         std::vector<Word> palabras) {
  const std::vector<caja::Caja> regiones = Regiones(palabras);
  if (regiones.empty()) return palabras;
  auto img = codec::Cargar(imagen);
  if (!img) return palabras;
  for (size_t k = 0; k < regiones.size(); ++k) {
    const caja::Caja& c = regiones[k];
    auto [trozo, marco] = recorte(*img, c, 8);
    const std::string ruta = (fs::path(carpeta) / fmt::format("region{}.pgm", k)).string();
    if (trozo.Pixeles.empty() || !codec::GuardarPNM(trozo, ruta)) continue;
    auto leidas = ocr.Leer(ctx, ruta, idioma, 6);
    std::error_code ec;
    fs::remove(ruta, ec);
    if (!leidas) break;  // cancelled, or the engine failed: the first reading stands
    std::vector<Word> nuevas;
    for (auto w : *leidas) {
      w.Left += marco.Left;
      w.Top += marco.Top;
      w.Block += 1000 * static_cast<int>(k + 1);  // a block of its own, apart from the page's
      if (alfanumericos(w.Text) > 0) nuevas.push_back(std::move(w));
    }
    std::vector<Word> viejas;
    for (const auto& w : palabras) {
      if (dentro(w, c)) viejas.push_back(w);
    }
    const auto [antes, letrasAntes] = seguridad(viejas);
    const auto [despues, letrasDespues] = seguridad(nuevas);
    if (despues >= antes + kMejoraMinima && 5 * letrasDespues >= 3 * letrasAntes) {
      palabras = sustituir(palabras, c, nuevas);
    }
  }
  return palabras;
}

}  // namespace lecturnia::releer
