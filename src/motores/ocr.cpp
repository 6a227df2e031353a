#include "motores/ocr.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/texto.h"
#include "motores/preparar.h"
#include "motores/toolpath.h"

namespace lecturnia::ocr {
namespace {

constexpr size_t kMaxLinea = 64 * 1024;
constexpr int kColumnas = 12;

// A whole-field decimal integer; 0 when it does not parse.
int entero(std::string_view s) {
  int v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && fin == s.data() + s.size() ? v : 0;
}

double decimal(std::string_view s) {
  double v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && fin == s.data() + s.size() ? v : 0;
}

std::vector<std::string_view> columnas(std::string_view linea) {
  std::vector<std::string_view> r;
  while (true) {
    size_t tab = linea.find('\t');
    r.push_back(linea.substr(0, tab));
    if (tab == std::string_view::npos) return r;
    linea.remove_prefix(tab + 1);
  }
}

// A row of level 5 (word) with a text that is not blank.
std::optional<motor::Word> palabra(std::string_view linea) {
  auto c = columnas(linea);
  if (c.size() < kColumnas || c[0] != "5" || texto::Recortar(c[11]).empty()) return std::nullopt;
  motor::Word w;
  w.Block = entero(c[2]);
  w.Par = entero(c[3]);
  w.Line = entero(c[4]);
  w.Num = entero(c[5]);
  w.Left = entero(c[6]);
  w.Top = entero(c[7]);
  w.Width = entero(c[8]);
  w.Height = entero(c[9]);
  w.Conf = decimal(c[10]);
  w.Text = std::string(c[11]);
  return w;
}

}  // namespace

namespace {

// Tesseract's TSV lines; `cabecera` when the first one must be its header.
LecturaTSV leerTSV(std::string_view salida, bool cabecera) {
  LecturaTSV r;
  for (bool primera = cabecera; !salida.empty(); primera = false) {
    size_t fin = salida.find('\n');
    std::string_view linea = salida.substr(0, fin);
    salida.remove_prefix(fin == std::string_view::npos ? salida.size() : fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (linea.size() > kMaxLinea) {
      r.error = Error("salida de tesseract ilegible: una linea pasa de 64 KiB");
      return r;
    }
    if (primera) {
      if (!linea.starts_with("level\t")) {
        r.error = Error("tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): " +
                        texto::Q(linea, 80));
        return r;
      }
      continue;
    }
    if (auto w = palabra(linea)) r.palabras.push_back(std::move(*w));
  }
  return r;
}

using tesseract::TessBaseAPI;

// A loaded engine and what it was loaded with (data folder and languages).
struct Cargado {
  std::string clave;
  std::unique_ptr<TessBaseAPI> api;
};

// Engines loaded and idle, kept for the next page: loading the language
// models is a good part of reading one page. As many exist as pages have
// been read at once; a language set no longer asked for is let go.
class Reserva {
 public:
  std::optional<Cargado> tomar(const std::string& clave) {
    std::lock_guard l(mu_);
    auto it = std::find_if(libres_.begin(), libres_.end(),
                           [&](const Cargado& c) { return c.clave == clave; });
    if (it == libres_.end()) return std::nullopt;
    Cargado c = std::move(*it);
    libres_.erase(it);
    return c;
  }

  void devolver(Cargado c) {
    std::vector<Cargado> otros;  // unloaded outside the lock
    std::lock_guard l(mu_);
    for (auto& o : libres_) {
      if (o.clave != c.clave) otros.push_back(std::move(o));
    }
    std::erase_if(libres_, [](const Cargado& o) { return !o.api; });
    libres_.push_back(std::move(c));
  }

 private:
  std::mutex mu_;  // guards libres_
  std::vector<Cargado> libres_;
};

Reserva& reserva() {
  static auto* r = new Reserva();  // never destroyed: readers may outlive exit
  return *r;
}

Resultado<std::unique_ptr<TessBaseAPI>> cargar(const std::string& tessdata,
                                               const std::string& idiomas) {
  std::vector<std::string_view> faltan;
  std::string_view resto = idiomas;
  while (!resto.empty()) {
    const std::string_view codigo = resto.substr(0, resto.find('+'));
    resto.remove_prefix(std::min(resto.size(), codigo.size() + 1));
    std::error_code ec;
    const auto fichero = std::filesystem::path(tessdata) / (std::string(codigo) + ".traineddata");
    if (!std::filesystem::is_regular_file(fichero, ec)) faltan.push_back(codigo);
  }
  if (!faltan.empty()) {
    return Falla(fmt::format("faltan los datos del idioma {} en {}",
                             texto::Q(fmt::format("{}", fmt::join(faltan, "+"))),
                             texto::Q(tessdata)));
  }
  auto api = std::make_unique<TessBaseAPI>();
  // Told 300 dpi whatever the image says; its messages go nowhere.
  std::vector<std::string> nombres = {"user_defined_dpi", "debug_file"};
  std::vector<std::string> valores = {"300", "/dev/null"};
  if (api->Init(tessdata.c_str(), idiomas.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &nombres,
                &valores, false) != 0) {
    return Falla(fmt::format("no se pudieron cargar los datos del idioma {} de {}",
                             texto::Q(idiomas), texto::Q(tessdata)));
  }
  return api;
}

bool terminado(void* ctx, int) { return static_cast<const Contexto*>(ctx)->Terminado(); }

Resultado<std::vector<motor::Word>> reconocer(const Contexto& ctx, TessBaseAPI& api,
                                              const codec::Imagen& img, int psm) {
  // The library's parallel loops would take more cores than the pipeline
  // hands out: each reading keeps to its own thread.
  omp_set_max_active_levels(0);
  api.SetPageSegMode(static_cast<tesseract::PageSegMode>(psm == 0 ? 3 : psm));
  // A bilevel page goes in as one bit per pixel: the engine then skips its
  // own thresholding and reads it a sixth faster, with the same words.
  const bool bitonal = img.Canales == 1 && preparar::Bitonal(img);
  preparar::PixPropio bits(bitonal ? preparar::UnBit(img.Pixeles.data(), img.Ancho, img.Alto, 128)
                                   : nullptr);
  if (bits) {
    api.SetImage(bits.get());
  } else {
    api.SetImage(img.Pixeles.data(), img.Ancho, img.Alto, img.Canales, img.Ancho * img.Canales);
  }
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = terminado;  // polled between words
  monitor.cancel_this = const_cast<Contexto*>(&ctx);
  const int r = api.Recognize(&monitor);
  std::unique_ptr<char[]> tsv(r == 0 && !ctx.Terminado() ? api.GetTSVText(0) : nullptr);
  api.Clear();  // the page's results go; the models stay
  if (auto e = ctx.Comprobar(); !e) return Falla(e.error());
  if (r != 0 || !tsv) return Falla("el reconocimiento no terminó");
  LecturaTSV l = leerTSV(tsv.get(), false);
  if (l.error) return Falla(*l.error);
  return std::move(l.palabras);
}

}  // namespace

LecturaTSV parseTSV(std::string_view salida) { return leerTSV(salida, true); }

Resultado<std::vector<motor::Word>> LeerPixeles(const Contexto& ctx, const codec::Imagen& img,
                                                const std::string& idioma, int psm) {
  if (auto e = ctx.Comprobar(); !e) return Falla(e.error());
  if (img.Canales != 1 && img.Canales != 3) return Falla("imagen sin aplanar");
  const std::string idiomas = idioma.empty() ? "spa+cat+eus+glg+eng" : idioma;
  const std::string tessdata = toolpath::Tessdata();
  const std::string clave = tessdata + '\n' + idiomas;
  std::optional<Cargado> m = reserva().tomar(clave);
  if (!m) {
    auto api = cargar(tessdata, idiomas);
    if (!api) return Falla(api.error());
    m = Cargado{clave, std::move(*api)};
  }
  Resultado<std::vector<motor::Word>> r;
  try {
    r = reconocer(ctx, *m->api, img, psm);
  } catch (const std::exception& e) {
    // The engine's state is unknown after a throw: it is not kept.
    return Falla(fmt::format("error interno del motor: {}", e.what()));
  }
  reserva().devolver(std::move(*m));
  return r;
}

Resultado<std::vector<motor::Word>> Run(const Contexto& ctx, const std::string& imagen,
                                        const std::string& idioma, int psm) {
  const std::string prefijo = fmt::format("tesseract falló sobre {}: ", texto::Q(imagen));
  if (auto e = ctx.Comprobar(); !e) return Falla(prefijo, e.error());
  auto img = preparar::Cargar(imagen);
  if (!img) return Falla(prefijo, img.error());
  auto r = LeerPixeles(ctx, *img, idioma, psm);
  if (!r) return Falla(prefijo, r.error());
  return r;
}

std::vector<std::string> IdiomasInstalados() {
  namespace fs = std::filesystem;
  constexpr std::string_view kSufijo = ".traineddata";
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(toolpath::Tessdata(), ec), fin; !ec && it != fin;
       it.increment(ec)) {
    std::string nombre = it->path().filename().string();
    if (nombre.ends_with(kSufijo) && nombre != "osd.traineddata") r.push_back(nombre);
  }
  std::sort(r.begin(), r.end());  // by file name, before the suffix goes
  for (auto& n : r) n.resize(n.size() - kSufijo.size());
  return r;
}

}  // namespace lecturnia::ocr
