#include "motores/pdf_imagen.h"

#include <cmath>
#include <span>

#include "base/archivos.h"
#include "base/ficheros.h"
#include "motores/codec.h"
#include "motores/preparar.h"
#include "vocabulario/motor.h"

namespace lecturnia::pdf {

namespace {

// A device that only watches: the one image drawn, and whether anything
// else shows.
struct Vigia {
  fz_device super;
  fz_rect pagina;
  fz_image* imagen;
  fz_matrix ctm;
  int imagenes;
  int otros;
};

Vigia* de(fz_device* d) { return reinterpret_cast<Vigia*>(d); }
void marcar(fz_device* d) { ++de(d)->otros; }

fz_device* nuevoVigia(fz_context* c, fz_rect pagina) {
  auto* v = static_cast<Vigia*>(static_cast<void*>(fz_new_device_of_size(c, sizeof(Vigia))));
  v->pagina = pagina;
  fz_device& d = v->super;
  d.drop_device = [](fz_context* c, fz_device* d) { fz_drop_image(c, de(d)->imagen); };
  d.fill_image = [](fz_context* c, fz_device* d, fz_image* img, fz_matrix m, float alpha,
                    fz_color_params) {
    Vigia* v = de(d);
    if (++v->imagenes > 1 || alpha < 1) return marcar(d);
    v->imagen = fz_keep_image(c, img);
    v->ctm = m;
  };
  // A clip around the whole page hides nothing; any other may.
  d.clip_path = [](fz_context* c, fz_device* d, const fz_path* p, int, fz_matrix m, fz_rect) {
    const fz_rect caja = fz_expand_rect(fz_bound_path(c, p, nullptr, m), 1);
    if (!fz_contains_rect(caja, de(d)->pagina)) marcar(d);
  };
  d.fill_path = [](fz_context*, fz_device* d, const fz_path*, int, fz_matrix, fz_colorspace*,
                   const float*, float, fz_color_params) { marcar(d); };
  d.stroke_path = [](fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*, fz_matrix,
                     fz_colorspace*, const float*, float, fz_color_params) { marcar(d); };
  d.clip_stroke_path = [](fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*,
                          fz_matrix, fz_rect) { marcar(d); };
  d.fill_text = [](fz_context*, fz_device* d, const fz_text*, fz_matrix, fz_colorspace*,
                   const float*, float, fz_color_params) { marcar(d); };
  d.stroke_text = [](fz_context*, fz_device* d, const fz_text*, const fz_stroke_state*, fz_matrix,
                     fz_colorspace*, const float*, float, fz_color_params) { marcar(d); };
  d.clip_text = [](fz_context*, fz_device* d, const fz_text*, fz_matrix, fz_rect) { marcar(d); };
  d.clip_stroke_text = [](fz_context*, fz_device* d, const fz_text*, const fz_stroke_state*,
                          fz_matrix, fz_rect) { marcar(d); };
  d.fill_shade = [](fz_context*, fz_device* d, fz_shade*, fz_matrix, float, fz_color_params) {
    marcar(d);
  };
  d.fill_image_mask = [](fz_context*, fz_device* d, fz_image*, fz_matrix, fz_colorspace*,
                         const float*, float, fz_color_params) { marcar(d); };
  d.clip_image_mask = [](fz_context*, fz_device* d, fz_image*, fz_matrix, fz_rect) { marcar(d); };
  d.begin_mask = [](fz_context*, fz_device* d, fz_rect, int, fz_colorspace*, const float*,
                    fz_color_params) { marcar(d); };
  d.begin_group = [](fz_context*, fz_device* d, fz_rect, fz_colorspace*, int, int, int, float) {
    marcar(d);
  };
  d.begin_tile = [](fz_context*, fz_device* d, fz_rect, fz_rect, float, float, fz_matrix, int) {
    marcar(d);
    return 0;
  };
  return &v->super;
}

// The page's one image when nothing else shows; null otherwise (or when
// MuPDF fails: the page is then drawn, and the drawing says why).
fz_image* unicaImagen(fz_context* c, fz_page* pagina, const fz_rect& limites, fz_matrix& ctm) {
  fz_device* volatile dev = nullptr;
  fz_image* volatile img = nullptr;
  fz_try(c) {
    dev = nuevoVigia(c, limites);
    fz_run_page_contents(c, pagina, dev, fz_identity, nullptr);
    fz_close_device(c, dev);
    const Vigia* v = de(dev);
    if (v->imagenes == 1 && v->otros == 0) {
      img = fz_keep_image(c, v->imagen);
      ctm = v->ctm;
    }
  }
  fz_always(c) { fz_drop_device(c, dev); }
  fz_catch(c) { return nullptr; }
  return img;
}

// Upright (no turn, no mirror) over the whole page, each edge within 1 %.
bool cubre(fz_matrix m, fz_rect p) {
  const float w = p.x1 - p.x0, h = p.y1 - p.y0;
  if (m.a <= 0 || m.d <= 0 || std::abs(m.b) > 1e-3f * w || std::abs(m.c) > 1e-3f * h) return false;
  const fz_rect r = fz_transform_rect(fz_unit_rect, m);
  return std::abs(r.x0 - p.x0) <= 0.01f * w && std::abs(r.x1 - p.x1) <= 0.01f * w &&
         std::abs(r.y0 - p.y0) <= 0.01f * h && std::abs(r.y1 - p.y1) <= 0.01f * h;
}

// The JPEG bytes when they decode to the image as the page shows it: grey or
// RGB, 8 bits, no colour transform of the PDF's own, no EXIF turn.
std::optional<std::span<const uint8_t>> jpegTalCual(fz_context* c, fz_image* img) {
  fz_compressed_buffer* cb = fz_compressed_image_buffer(c, img);
  if (cb == nullptr || cb->params.type != FZ_IMAGE_JPEG ||
      cb->params.u.jpeg.color_transform != -1 || img->bpc != 8 ||
      !(fz_colorspace_is_gray(c, img->colorspace) || fz_colorspace_is_rgb(c, img->colorspace))) {
    return std::nullopt;
  }
  unsigned char* d = nullptr;
  const size_t n = fz_buffer_storage(c, cb->buffer, &d);
  std::span<const uint8_t> bytes(d, n);
  auto t = codec::TamanoDe(bytes);
  if (!t || t->Tipo != codec::Formato::kJPEG || t->Ancho != img->w || t->Alto != img->h ||
      preparar::OrientacionExif(bytes) != 1) {
    return std::nullopt;
  }
  return bytes;
}

// The image decoded at its own size, as grey or RGB pixels.
std::optional<codec::Imagen> decodificar(fz_context* c, fz_image* img) {
  fz_pixmap* volatile pix = nullptr;
  fz_pixmap* volatile rgb = nullptr;
  std::optional<codec::Imagen> r;
  fz_try(c) {
    pix = fz_get_pixmap_from_image(c, img, nullptr, nullptr, nullptr, nullptr);
    const bool gris = pix->n == 1 && fz_colorspace_is_gray(c, pix->colorspace);
    if (!gris)
      rgb =
          fz_convert_pixmap(c, pix, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params, 0);
    const fz_pixmap* p = gris ? pix : rgb;
    codec::Imagen i{p->w, p->h, p->n, std::vector<uint8_t>(size_t(p->w) * p->h * p->n)};
    const size_t fila = size_t(p->w) * p->n;
    for (int y = 0; y < p->h; ++y) {
      std::copy_n(p->samples + size_t(y) * p->stride, fila, i.Pixeles.data() + y * fila);
    }
    r = std::move(i);
  }
  fz_always(c) {
    fz_drop_pixmap(c, rgb);
    fz_drop_pixmap(c, pix);
  }
  fz_catch(c) { return std::nullopt; }
  return r;
}

// Whole or not at all, and private like every working image.
Estado guardar(const std::string& ruta, std::span<const uint8_t> bytes) {
  std::string_view datos(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return ficheros::GuardarAtomico(ruta, [datos](const std::string& temporal) {
    return archivos::Escribir(temporal, datos, 0600);
  });
}

Resultado<std::optional<ImagenPropia>> escribir(fz_context* c, fz_image* img,
                                                const std::string& base, int dpi) {
  if (auto jpeg = jpegTalCual(c, img)) {
    if (auto e = guardar(base + ".jpg", *jpeg); !e) return Falla(e.error());
    return ImagenPropia{base + ".jpg", dpi};
  }
  auto pixeles = decodificar(c, img);
  if (!pixeles) return std::nullopt;
  if (auto e = codec::GuardarPNG(*pixeles, base + ".png"); !e) return Falla(e.error());
  return ImagenPropia{base + ".png", dpi};
}

// A device that keeps the largest picture drawn: its area on the page and
// its pixels.
struct Mayor {
  fz_device super;
  fz_rect pagina;
  double area;
  double pixeles;
};

fz_device* nuevoMayor(fz_context* c, fz_rect pagina) {
  auto* m = static_cast<Mayor*>(static_cast<void*>(fz_new_device_of_size(c, sizeof(Mayor))));
  m->pagina = pagina;
  m->super.fill_image = [](fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, float,
                           fz_color_params) {
    auto* m = reinterpret_cast<Mayor*>(d);
    // The unit square's image, whatever its turn: |det| is its area.
    const double area = std::abs(double(ctm.a) * ctm.d - double(ctm.b) * ctm.c);
    const fz_rect r = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), m->pagina);
    if (fz_is_empty_rect(r) || area <= m->area) return;
    m->area = area;
    m->pixeles = double(img->w) * img->h;
  };
  return &m->super;
}

}  // namespace

double ResolucionImagen(fz_context* c, fz_page* pagina, fz_rect limites) {
  fz_device* volatile dev = nullptr;
  volatile double dpi = 0;
  fz_try(c) {
    dev = nuevoMayor(c, limites);
    fz_run_page_contents(c, pagina, dev, fz_identity, nullptr);
    fz_close_device(c, dev);
    const Mayor* m = reinterpret_cast<const Mayor*>(dev);
    const double pagina = double(limites.x1 - limites.x0) * (limites.y1 - limites.y0);
    if (m->area > 0 && 2 * m->area >= pagina) dpi = 72 * std::sqrt(m->pixeles / m->area);
  }
  fz_always(c) { fz_drop_device(c, dev); }
  fz_catch(c) { return 0; }
  return dpi;
}

Resultado<std::optional<ImagenPropia>> ExtraerImagen(fz_context* c, fz_page* pagina,
                                                     const std::string& base, int dpi) {
  fz_rect limites = fz_empty_rect;
  fz_try(c) { limites = fz_bound_page(c, pagina); }
  fz_catch(c) { return std::nullopt; }
  fz_matrix ctm{};
  fz_image* img = unicaImagen(c, pagina, limites, ctm);
  if (img == nullptr) return std::nullopt;
  const double dpiX = img->w * 72.0 / (limites.x1 - limites.x0);
  const double dpiY = img->h * 72.0 / (limites.y1 - limites.y0);
  const bool util = cubre(ctm, limites) && !img->imagemask && img->mask == nullptr &&
                    !img->use_colorkey && !img->use_decode && img->orientation <= 1 &&
                    std::abs(dpiX - dpiY) <= 0.02 * dpiX && 2 * dpiX >= dpi &&
                    3 * dpiX <= 4.0 * dpi && motor::ComprobarPixeles(img->w, img->h);
  Resultado<std::optional<ImagenPropia>> r = std::nullopt;
  if (util) r = escribir(c, img, base, static_cast<int>(std::lround(dpiX)));
  fz_drop_image(c, img);
  return r;
}

}  // namespace lecturnia::pdf
