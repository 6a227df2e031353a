#include "motores/pdf.h"

#include <fmt/format.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <numbers>
#include <thread>

#include "base/archivos.h"
#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "motores/codec.h"
#include "motores/figuras.h"
#include "motores/pdf_escala.h"
#include "motores/pdf_imagen.h"
#include "motores/pdf_palabras.h"
#include "motores/qr.h"
#include "soporte/logx.h"

namespace lecturnia::pdf {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxBytes = 1073741824;
constexpr int kMaxPaginas = 5000;
constexpr int kDPITexto = 120;
constexpr int kDPIRaster = 300;
constexpr int kCalidadJPEG = 82;
constexpr auto kEspera = std::chrono::seconds(60);
// MuPDF keeps decoded images and fonts for reuse up to this size (its default,
// 256 MB, holds the decoded page image of every page of a scanned document).
constexpr size_t kAlmacen = 32 << 20;

void callar(void*, const char*) {}

// MuPDF prints its warnings and errors on the console unless told otherwise.
void silenciar(fz_context* c) {
  fz_set_warning_callback(c, callar, nullptr);
  fz_set_error_callback(c, callar, nullptr);
}

}  // namespace

Error ErrorDanado(const std::string& ruta, std::string_view libreria) {
  logx::Error("MuPDF: {} (la biblioteca dice {})",
              mensajes::Frase(mensajes::Libreria::kPDF, libreria), texto::Q(libreria));
  return mensajes::DeLibreria(mensajes::Libreria::kPDF, ruta, libreria);
}

// The MuPDF instances: one base context that owns the shared store and the
// locks, and up to `maximo` clones, each used by one document at a time.
struct Motor::Pool {
  std::array<std::mutex, FZ_LOCK_MAX> cerrojos;
  fz_locks_context locks{};
  fz_context* base = nullptr;
  int maximo = 1;

  std::mutex mu;  // guards libres, creadas and cerrado
  std::condition_variable cv;
  std::vector<fz_context*> libres;
  int creadas = 0;
  bool cerrado = false;

  ~Pool() {
    for (fz_context* c : libres) fz_drop_context(c);
    if (base != nullptr) fz_drop_context(base);
  }

  void devolver(fz_context* c) {
    {
      std::lock_guard l(mu);
      if (!cerrado) {
        libres.push_back(c);
        cv.notify_one();
        return;
      }
    }
    fz_drop_context(c);
  }

  void cerrar() {
    std::vector<fz_context*> sueltas;
    {
      std::lock_guard l(mu);
      cerrado = true;
      sueltas.swap(libres);
    }
    cv.notify_all();
    for (fz_context* c : sueltas) fz_drop_context(c);
  }
};

namespace {

using Pool = Motor::Pool;

fz_context* clonar(Pool& p) {
  fz_context* c = fz_clone_context(p.base);
  if (c != nullptr) silenciar(c);
  return c;
}

Resultado<std::shared_ptr<Pool>> crearPool() {
  auto p = std::make_shared<Pool>();
  p->locks.user = p.get();
  p->locks.lock = [](void* u, int n) { static_cast<Pool*>(u)->cerrojos[n].lock(); };
  p->locks.unlock = [](void* u, int n) { static_cast<Pool*>(u)->cerrojos[n].unlock(); };
  p->base = fz_new_context(nullptr, &p->locks, kAlmacen);
  if (p->base == nullptr) return Falla("no se pudo crear el contexto de MuPDF");
  silenciar(p->base);
  fz_context* primera = clonar(*p);
  if (primera == nullptr) return Falla("no se pudo crear una instancia de MuPDF");
  p->libres.push_back(primera);
  p->creadas = 1;
  p->maximo = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  return p;
}

// One instance taken from the pool; given back when destroyed.
class Instancia {
 public:
  Instancia(std::shared_ptr<Pool> p, fz_context* c) : pool_(std::move(p)), ctx_(c) {}
  Instancia(Instancia&& o) noexcept : pool_(std::move(o.pool_)), ctx_(o.ctx_) {}
  Instancia& operator=(Instancia&&) = delete;
  ~Instancia() {
    if (pool_) pool_->devolver(ctx_);
  }
  fz_context* fz() const { return ctx_; }

 private:
  std::shared_ptr<Pool> pool_;
  fz_context* ctx_;
};

// Waits up to kEspera for a free instance, creating one while fewer than the
// maximum exist. The wait ends early when `ctx` ends.
Resultado<Instancia> tomar(const std::shared_ptr<Pool>& p, const Contexto& ctx) {
  auto aviso = ctx.AlTerminar([&p] {
    std::lock_guard l(p->mu);
    p->cv.notify_all();
  });
  const auto limite = std::chrono::steady_clock::now() + kEspera;
  std::unique_lock l(p->mu);
  while (true) {
    if (p->cerrado) return Falla("MuPDF ocupado: ", Error("el motor PDF está cerrado"));
    if (!p->libres.empty()) {
      fz_context* c = p->libres.back();
      p->libres.pop_back();
      return Instancia(p, c);
    }
    if (p->creadas < p->maximo) {
      ++p->creadas;
      l.unlock();
      if (fz_context* c = clonar(*p)) return Instancia(p, c);
      l.lock();
      --p->creadas;
      return Falla("MuPDF ocupado: ", Error("no se pudo crear una instancia de MuPDF"));
    }
    if (auto e = ctx.Err()) return Falla("MuPDF ocupado: ", *e);
    if (p->cv.wait_until(l, limite) == std::cv_status::timeout && p->libres.empty()) {
      return Falla("MuPDF ocupado: ",
                   Error(fmt::format("ninguna instancia libre en {}", texto::Duracion(kEspera))));
    }
  }
}

Error errorSistema(std::string_view que, const std::string& ruta) {
  return archivos::ErrorSistema(que, ruta, errno);
}

// The whole file in memory: MuPDF reads it from there while the document is open.
Resultado<std::vector<unsigned char>> leerPDF(const std::string& ruta) {
  std::error_code ec;
  const uintmax_t tam = fs::file_size(ruta, ec);
  if (ec) return Falla(mensajes::Sistema("abriendo", ruta, ec));
  if (tam > kMaxBytes) {
    return Falla(fmt::format("el PDF es demasiado grande ({} MB; máximo {} MB)", tam / 1048576,
                             kMaxBytes / 1048576));
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(ruta.c_str(), "rb"), std::fclose);
  if (!f) return Falla(errorSistema("abriendo", ruta));
  std::vector<unsigned char> datos;
  try {
    datos.resize(tam);
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria suficiente para leer el PDF");
  }
  const size_t leidos = std::fread(datos.data(), 1, datos.size(), f.get());
  if (std::ferror(f.get())) return Falla(errorSistema("leyendo", ruta));
  datos.resize(leidos);
  return datos;
}

// An open document with what keeps it alive: its bytes and its instance.
// Members are destroyed in reverse order: document, then bytes, then instance.
struct Abierto {
  Instancia inst;
  std::vector<unsigned char> datos;
  std::string ruta;
  fz_document* doc = nullptr;
  int paginas = 0;

  Abierto(Instancia i, std::vector<unsigned char> d, std::string r)
      : inst(std::move(i)), datos(std::move(d)), ruta(std::move(r)) {}
  Abierto(const Abierto&) = delete;
  ~Abierto() { fz_drop_document(inst.fz(), doc); }
};

Estado abrirDocumento(Abierto& a) {
  fz_context* c = a.inst.fz();
  fz_stream* volatile stm = nullptr;
  pdf_document* volatile doc = nullptr;
  fz_try(c) {
    stm = fz_open_memory(c, a.datos.data(), a.datos.size());
    doc = pdf_open_document_with_stream(c, stm);
  }
  fz_always(c) { fz_drop_stream(c, stm); }
  fz_catch(c) { return Falla("abriendo PDF: ", ErrorDanado(a.ruta, fz_caught_message(c))); }
  a.doc = &doc->super;
  if (fz_needs_password(c, a.doc)) {
    return Falla("abriendo PDF: ", Error("el PDF está protegido con contraseña"));
  }
  fz_try(c) { a.paginas = fz_count_pages(c, a.doc); }
  fz_catch(c) { return Falla(ErrorDanado(a.ruta, fz_caught_message(c))); }
  return {};
}

// A document without pages is refused for conversion and listed as empty by
// the analysis; the page limit holds for both, as a lying page count costs
// the analysis one failed page load each.
enum class Limites { kComprobar, kAdmitirVacio };

// Reads, takes an instance and opens the document: the steps every call shares.
Resultado<std::unique_ptr<Abierto>> abrir(const std::shared_ptr<Pool>& pool, const Contexto& ctx,
                                          const std::string& ruta, Limites limites) {
  auto datos = leerPDF(ruta);
  if (!datos) return Falla(datos.error());
  auto inst = tomar(pool, ctx);
  if (!inst) return Falla(inst.error());
  auto a = std::make_unique<Abierto>(std::move(*inst), std::move(*datos), ruta);
  if (auto r = abrirDocumento(*a); !r) return Falla(r.error());
  if (a->paginas == 0 && limites == Limites::kComprobar) return Falla("el PDF no tiene páginas");
  if (a->paginas > kMaxPaginas) {
    return Falla(fmt::format("el PDF tiene demasiadas páginas ({}; máximo {}): divídelo antes",
                             a->paginas, kMaxPaginas));
  }
  return a;
}

// MuPDF checks the cookie while it draws, so a cancelled context stops a long
// page at once instead of at the next page.
struct Interruptor {
  fz_cookie cookie{};
  Contexto::Aviso aviso;
  explicit Interruptor(const Contexto& ctx) {
    aviso = ctx.AlTerminar([this] { cookie.abort = 1; });
  }
  Interruptor(const Interruptor&) = delete;
};

// One page of an open document; `page` is null when it could not be loaded.
struct Pagina {
  fz_context* ctx;
  const std::string& ruta;
  fz_page* page = nullptr;
  fz_rect limites{};
  std::optional<Error> err;

  Pagina(const Abierto& a, int i) : ctx(a.inst.fz()), ruta(a.ruta) {
    fz_page* volatile p = nullptr;
    fz_try(ctx) {
      p = fz_load_page(ctx, a.doc, i);
      limites = fz_bound_page(ctx, p);
    }
    fz_catch(ctx) {
      fz_drop_page(ctx, p);
      err = ErrorDanado(ruta, fz_caught_message(ctx));
      return;
    }
    page = p;
  }
  Pagina(const Pagina&) = delete;
  ~Pagina() { fz_drop_page(ctx, page); }

  // Page coordinates (points, y down) to the pixels of an image at `dpi`.
  fz_matrix matriz(int dpi) const {
    const float s = static_cast<float>(dpi) / 72.0f;
    return fz_concat(fz_translate(-limites.x0, -limites.y0), fz_scale(s, s));
  }
};

struct Tamano {
  int ancho = 0, alto = 0;
};

// Page size in pixels at `dpi`: points × dpi / 72, each rounded up.
Resultado<Tamano> tamanoPx(const Pagina& pag, int dpi) {
  if (!pag.page) return Falla(*pag.err);
  const double w = std::ceil(double(pag.limites.x1 - pag.limites.x0) * dpi / 72.0);
  const double h = std::ceil(double(pag.limites.y1 - pag.limites.y0) * dpi / 72.0);
  if (!(w >= 0 && h >= 0 && w < 1e9 && h < 1e9)) return Falla("tamaño de página no válido");
  return Tamano{static_cast<int>(w), static_cast<int>(h)};
}

// The resolution page `i` is drawn at: `pedida` unless that passes the image
// limits. Its own picture is only looked for then: that costs a pass over
// the page.
Resultado<Escala> escala(const Pagina& pag, int pedida, int i) {
  if (!pag.page) return Falla(*pag.err);
  const double w = pag.limites.x1 - pag.limites.x0, h = pag.limites.y1 - pag.limites.y0;
  const std::string nombre = texto::Q(fs::path(pag.ruta).filename().string());
  Escala e = EscalaPagina(w, h, pedida, 0, i + 1, nombre);
  if (e.DPI != pedida) {
    e = EscalaPagina(w, h, pedida, ResolucionImagen(pag.ctx, pag.page, pag.limites), i + 1, nombre);
  }
  if (e.DPI == 0) return Falla(e.Aviso);
  return e;
}

// Draws the page contents (no annotations or form fields) on white through
// `m` onto an image of ancho x alto pixels.
Resultado<codec::Imagen> dibujar(const Pagina& pag, fz_matrix m, int ancho, int alto,
                                 fz_cookie* cookie) {
  if (auto ok = motor::ComprobarPixeles(ancho, alto); !ok) return Falla(ok.error());
  codec::Imagen img{ancho, alto, 3, {}};
  try {
    img.Pixeles.assign(size_t(ancho) * alto * 3, 255);
  } catch (const std::bad_alloc&) {
    return Falla("no hay memoria suficiente para dibujar la página");
  }
  fz_context* c = pag.ctx;
  fz_pixmap* volatile pix = nullptr;
  fz_device* volatile dev = nullptr;
  fz_try(c) {
    pix = fz_new_pixmap_with_data(c, fz_device_rgb(c), img.Ancho, img.Alto, nullptr, 0,
                                  img.Ancho * 3, img.Pixeles.data());
    dev = fz_new_draw_device(c, fz_identity, pix);
    fz_run_page_contents(c, pag.page, dev, m, cookie);
    fz_close_device(c, dev);
  }
  fz_always(c) {
    fz_drop_device(c, dev);
    fz_drop_pixmap(c, pix);
  }
  fz_catch(c) { return Falla(ErrorDanado(pag.ruta, fz_caught_message(c))); }
  if (cookie->abort) return Falla("dibujo interrumpido");
  return img;
}

Resultado<codec::Imagen> rasterizar(const Pagina& pag, int dpi, fz_cookie* cookie) {
  auto t = tamanoPx(pag, dpi);
  if (!t) return Falla(t.error());
  return dibujar(pag, pag.matriz(dpi), t->ancho, t->alto, cookie);
}

// A page image this large costs hundreds of megabytes to clean and read.
constexpr double kPixelesGrandes = 40000000;
// Ink over less than this share of a page seen at kDPIVistazo: a few lines.
constexpr double kTintaEscasa = 0.01;
constexpr int kDPIVistazo = 20;

// Half of `dpi` for a very large page that is almost blank (a huge scan of a
// few lines): the same lines read at half the resolution, at a quarter of the
// memory. MuPDF decodes a JPEG picture reduced when drawing it smaller.
int aligerar(const Pagina& pag, int dpi, fz_cookie* cookie) {
  auto t = tamanoPx(pag, dpi);
  if (!t || double(t->ancho) * t->alto <= kPixelesGrandes) return dpi;
  auto vistazo = rasterizar(pag, kDPIVistazo, cookie);
  if (!vistazo) return dpi;
  const auto& px = vistazo->Pixeles;
  size_t oscuros = 0;
  for (size_t k = 0; k + 2 < px.size(); k += 3) oscuros += px[k] + px[k + 1] + px[k + 2] < 384;
  return oscuros < kTintaEscasa * (double(px.size()) / 3) ? dpi / 2 : dpi;
}

Estado renderizar(const Pagina& pag, int dpi, const std::string& ruta, fz_cookie* cookie) {
  auto img = rasterizar(pag, dpi, cookie);
  if (!img) return Falla(img.error());
  if (ruta.ends_with(".jpg")) return codec::GuardarJPEG(*img, ruta, kCalidadJPEG);
  return codec::GuardarPNG(*img, ruta);
}

std::string rutaImagen(const std::string& pdf, const std::string& carpeta, int i,
                       std::string_view ext) {
  // A long name is cut: the image's name (and the tools' own suffixes) must
  // stay within the file system's 255 bytes.
  const std::string raiz(ficheros::RecortarBytes(fs::path(pdf).stem().string(), 120));
  const std::string nombre = fmt::format("{}-{:04d}{}", raiz, i + 1, ext);
  return (fs::path(carpeta) / nombre).string();
}

int dpiRaster(int dpi) { return dpi < 1 ? kDPIRaster : dpi; }

// MuPDF's own lines are not line breaks: it splits one visual line at wide
// gaps, so characters go out in order and the baseline decides.
std::vector<carPDF> carsDe(const fz_stext_page* tp) {
  std::vector<carPDF> cars;
  for (const fz_stext_block* b = tp->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* ln = b->u.t.first_line; ln != nullptr; ln = ln->next) {
      double ang = std::atan2(ln->dir.y, ln->dir.x);
      if (ang < 0) ang += 2 * std::numbers::pi;
      for (const fz_stext_char* ch = ln->first_char; ch != nullptr; ch = ch->next) {
        const fz_rect r = fz_rect_from_quad(ch->quad);
        cars.push_back({ch->c,
                        ang,
                        {std::round(r.x0), std::round(r.y0), std::round(r.x1), std::round(r.y1)},
                        std::round(ch->size)});
      }
    }
  }
  return cars;
}

// Where pictures are drawn on the page, in the frame of `tp`.
std::vector<figuras::Caja> imagenesDe(const fz_stext_page* tp) {
  std::vector<figuras::Caja> r;
  for (const fz_stext_block* b = tp->first_block; b != nullptr; b = b->next) {
    if (b->type == FZ_STEXT_BLOCK_IMAGE)
      r.push_back({b->bbox.x0, b->bbox.y0, b->bbox.x1, b->bbox.y1});
  }
  return r;
}

// The page's words in the frame of its image at `dpi`; none when the text
// layer cannot be read. With `imagenes`, also where pictures are drawn (they
// come from the same pass: nothing is decoded).
std::vector<motor::Word> textoNativo(const Pagina& pag, int dpi,
                                     std::vector<figuras::Caja>* imagenes = nullptr) {
  if (!tamanoPx(pag, dpi)) return {};
  fz_context* c = pag.ctx;
  fz_stext_page* volatile tp = nullptr;
  fz_device* volatile dev = nullptr;
  fz_try(c) {
    const fz_matrix m = pag.matriz(dpi);
    tp = fz_new_stext_page(c, fz_transform_rect(pag.limites, m));
    fz_stext_options opciones{};
    if (imagenes != nullptr) opciones.flags = FZ_STEXT_PRESERVE_IMAGES;
    dev = fz_new_stext_device(c, tp, &opciones);
    fz_run_page_contents(c, pag.page, dev, m, nullptr);
    fz_close_device(c, dev);
  }
  fz_always(c) { fz_drop_device(c, dev); }
  fz_catch(c) {
    fz_drop_stext_page(c, tp);
    return {};
  }
  std::vector<carPDF> cars = carsDe(tp);
  if (imagenes != nullptr) *imagenes = imagenesDe(tp);
  fz_drop_stext_page(c, tp);
  return palabrasDe(cars);
}

// The most pixels a picture is drawn with: an A4 page at 300 dpi.
constexpr double kPixelesFigura = 8.7e6;

// A square picture may be a QR code, which holds no text to read. A wide
// one (a letterhead) is not looked at.
bool esCodigoQR(const codec::Imagen& img) {
  const double proporcion = double(img.Ancho) / std::max(1, img.Alto);
  if (proporcion < 0.8 || proporcion > 1.25) return false;
  try {
    return !qr::LeerImagen(img).empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The region `caja` (pixels at `dpi`) of the page drawn again at `dpiFigura`
// into `ruta`, for OCR: the page image is too coarse to read. Nothing for a
// QR code.
Resultado<std::optional<motor::FiguraPDF>> dibujarFigura(const Pagina& pag,
                                                         const figuras::Caja& caja, int dpi,
                                                         int dpiFigura, const std::string& ruta,
                                                         fz_cookie* cookie) {
  // A picture on a huge page is read coarser rather than drawn beyond what
  // an OCR reading of a page costs.
  const double pedidos =
      (caja.r - caja.l) * (caja.b - caja.t) * std::pow(double(dpiFigura) / dpi, 2);
  const double k = double(dpiFigura) / dpi * std::min(1.0, std::sqrt(kPixelesFigura / pedidos));
  const int x0 = int(std::floor(caja.l * k)), y0 = int(std::floor(caja.t * k));
  const int x1 = int(std::ceil(caja.r * k)), y1 = int(std::ceil(caja.b * k));
  const fz_matrix m = fz_concat(fz_concat(pag.matriz(dpi), fz_scale(float(k), float(k))),
                                fz_translate(float(-x0), float(-y0)));
  auto img = dibujar(pag, m, x1 - x0, y1 - y0, cookie);
  if (!img) return Falla(img.error());
  if (esCodigoQR(*img)) return std::nullopt;
  if (auto e = codec::GuardarPNG(*img, ruta); !e) return Falla(e.error());
  return motor::FiguraPDF{ruta, int(std::lround(x0 / k)), int(std::lround(y0 / k)), 1 / k};
}

// The pictures of a page with a usable text layer that may hold text the
// layer lacks, drawn for OCR. A picture that cannot be drawn is left out:
// the page still has its text layer.
Resultado<std::vector<motor::FiguraPDF>> figurasDe(const Pagina& pag, int dpi, int dpiFigura,
                                                   const std::vector<figuras::Caja>& imagenes,
                                                   const std::vector<motor::Word>& palabras,
                                                   const std::string& base, fz_cookie* cookie) {
  std::vector<motor::FiguraPDF> r;
  auto t = tamanoPx(pag, dpi);
  if (!t || imagenes.empty()) return r;
  const auto cajas = figuras::Elegir(imagenes, palabras, t->ancho, t->alto, dpi / 72.0);
  for (size_t k = 0; k < cajas.size(); ++k) {
    auto f = dibujarFigura(pag, cajas[k], dpi, dpiFigura,
                           fmt::format("{}-figura{}.png", base, k + 1), cookie);
    if (cookie->abort) return Falla("dibujo interrumpido");
    if (f && *f) r.push_back(std::move(**f));
  }
  return r;
}

// A page that draws nothing at all: nothing to read, so not worth rendering
// at the raster resolution nor reading.
bool sinMarcas(const Pagina& pag) {
  if (!pag.page) return false;
  fz_context* c = pag.ctx;
  fz_rect caja = fz_empty_rect;
  fz_device* volatile dev = nullptr;
  volatile bool vacia = false;
  fz_try(c) {
    dev = fz_new_bbox_device(c, &caja);
    fz_run_page_contents(c, pag.page, dev, fz_identity, nullptr);
    fz_close_device(c, dev);
    vacia = fz_is_empty_rect(fz_intersect_rect(caja, pag.limites));
  }
  fz_always(c) { fz_drop_device(c, dev); }
  fz_catch(c) { vacia = false; }
  return vacia;
}

using TrabajoPagina = std::function<Estado(const Pagina&, int, fz_cookie*)>;

// What the three calls share. With an output folder: it is created first and
// the page count is limited. Before each page the context is tested and the
// progress pulse given; a failed page fails the call.
Estado porPagina(const Resultado<std::shared_ptr<Pool>>& pool, const Contexto& ctx,
                 const std::string& ruta, const std::string* carpeta,
                 const TrabajoPagina& trabajo) {
  if (!pool) return Falla(pool.error());
  if (carpeta != nullptr) {
    if (auto r = archivos::CrearCarpetas(*carpeta); !r) return r;
  }
  auto a =
      abrir(*pool, ctx, ruta, carpeta != nullptr ? Limites::kComprobar : Limites::kAdmitirVacio);
  if (!a) return Falla(a.error());
  Interruptor corte(ctx);
  for (int i = 0; i < (*a)->paginas; ++i) {
    if (auto e = ctx.Comprobar(); !e) return e;
    motor::Pulsar(ctx);
    const Pagina pag(**a, i);
    // A page beyond reach at any useful resolution is refused as it is.
    if (carpeta != nullptr && pag.page) {
      if (auto r = escala(pag, kDPITexto, i); !r) return Falla(r.error());
    }
    if (auto r = trabajo(pag, i, &corte.cookie); !r) {
      if (auto e = ctx.Err()) return Falla(*e);
      return Falla(fmt::format("página {}: ", i + 1), r.error());
    }
  }
  return {};
}

}  // namespace

Motor::~Motor() { Cerrar(); }

Resultado<std::shared_ptr<Pool>> Motor::iniciar() {
  std::call_once(once_, [this] {
    auto p = crearPool();
    if (p) {
      pool_ = std::move(*p);
    } else {
      err_ = p.error();
    }
  });
  if (err_) return Falla("iniciando MuPDF: ", *err_);
  return pool_;
}

void Motor::Cerrar() {
  // Before first use this only marks the engine closed: nothing to free.
  std::call_once(once_, [this] { err_ = Error("el motor PDF está cerrado"); });
  if (pool_) pool_->cerrar();
}

Resultado<std::vector<motor::PaginaPDF>> Motor::PaginasConTexto(const Contexto& ctx,
                                                                const std::string& ruta,
                                                                const std::string& carpeta,
                                                                int dpi) {
  std::vector<motor::PaginaPDF> out;
  auto r =
      porPagina(iniciar(), ctx, ruta, &carpeta, [&](const Pagina& pag, int i, fz_cookie* corte) {
        // Words and image share one resolution, also when a huge page gets less.
        auto esc = escala(pag, kDPITexto, i);
        if (!esc) return Estado(Falla(esc.error()));
        const int d = esc->DPI;
        if (sinMarcas(pag)) {
          std::string img = rutaImagen(ruta, carpeta, i, ".jpg");
          if (auto e = renderizar(pag, d, img, corte); !e) return e;
          out.push_back({std::move(img), {}, true});
          return Estado();
        }
        std::vector<figuras::Caja> imagenes;
        std::vector<motor::Word> palabras = textoNativo(pag, d, &imagenes);
        const bool util = motor::TextoNativoUtil(palabras);
        if (util) {
          std::string img = rutaImagen(ruta, carpeta, i, ".jpg");
          if (auto e = renderizar(pag, d, img, corte); !e) return e;
          auto figs = figurasDe(pag, d, dpiRaster(dpi), imagenes, palabras,
                                rutaImagen(ruta, carpeta, i, ""), corte);
          if (!figs) return Estado(Falla(figs.error()));
          out.push_back({std::move(img), std::move(palabras), false, 0, {}, std::move(*figs)});
          return Estado();
        }
        auto r = escala(pag, dpiRaster(dpi), i);
        if (!r) return Estado(Falla(r.error()));
        r->DPI = aligerar(pag, r->DPI, corte);
        auto propia = ExtraerImagen(pag.ctx, pag.page, rutaImagen(ruta, carpeta, i, ""), r->DPI);
        if (!propia) return Estado(Falla(propia.error()));
        if (*propia) {
          out.push_back({(*propia)->Ruta, {}, false, (*propia)->DPI, r->Aviso});
          return Estado();
        }
        std::string img = rutaImagen(ruta, carpeta, i, ".png");
        if (auto e = renderizar(pag, r->DPI, img, corte); !e) return e;
        // A page drawn coarser than asked says at which resolution.
        const int propio = r->DPI == dpiRaster(dpi) ? 0 : r->DPI;
        out.push_back({std::move(img), {}, false, propio, r->Aviso});
        return Estado();
      });
  if (!r) return Falla(r.error());
  return out;
}

Resultado<std::vector<std::string>> Motor::Paginas(const Contexto& ctx, const std::string& ruta,
                                                   const std::string& carpeta, int dpi) {
  std::vector<std::string> out;
  auto r =
      porPagina(iniciar(), ctx, ruta, &carpeta, [&](const Pagina& pag, int i, fz_cookie* corte) {
        std::string img = rutaImagen(ruta, carpeta, i, ".png");
        auto r = escala(pag, dpiRaster(dpi), i);
        if (!r) return Estado(Falla(r.error()));
        if (auto e = renderizar(pag, r->DPI, img, corte); !e) return e;
        out.push_back(std::move(img));
        return Estado();
      });
  if (!r) return Falla(r.error());
  return out;
}

Resultado<std::vector<bool>> Motor::TiposPaginas(const Contexto& ctx, const std::string& ruta) {
  std::vector<bool> out;
  auto r = porPagina(iniciar(), ctx, ruta, nullptr, [&](const Pagina& pag, int, fz_cookie*) {
    out.push_back(motor::TextoNativoUtil(textoNativo(pag, kDPITexto)));
    return Estado();
  });
  if (!r) return Falla(r.error());
  return out;
}

std::shared_ptr<Motor> Compartido() {
  // Never destroyed: threads may still use it while the process exits.
  static auto* motor = new std::shared_ptr<Motor>(std::make_shared<Motor>());
  return *motor;
}

}  // namespace lecturnia::pdf
