#include "motores/pdf_capa.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/archivos.h"
#include "base/cripto.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "motores/capatexto.h"
#include "motores/pdf.h"

namespace lecturnia::pdf {
namespace fs = std::filesystem;

namespace {

void callar(void*, const char*) {}
void contar(void* n, const char*) { ++*static_cast<int*>(n); }

// A MuPDF context of its own that counts the library's warnings (damage it
// worked around) instead of printing them.
struct Mupdf {
  fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  int avisos = 0;
  Mupdf() {
    if (c == nullptr) return;
    fz_set_warning_callback(c, contar, &avisos);
    fz_set_error_callback(c, callar, nullptr);
  }
  ~Mupdf() { fz_drop_context(c); }
  Mupdf(const Mupdf&) = delete;
};

// How the page's own content lands on the straightened page (points, y up)
// and that page's size. Null when the review image is not this page.
struct Giro {
  fz_matrix m;
  double ancho, alto;  // points
  double s;            // points per pixel of the review image
};

std::optional<Giro> giroDe(fz_rect caja, const PaginaCapa& p) {
  const double pw = caja.x1 - caja.x0, ph = caja.y1 - caja.y0;
  const auto k = capatexto::PixelesPorUnidad(pw, ph, p.Ancho, p.Alto, p.Angulo);
  if (!k) return std::nullopt;
  const auto [co, si] = capatexto::CosSen(p.Angulo);
  Giro g{fz_identity, p.Ancho / *k, p.Alto / *k, 1 / *k};
  // Page frame (y down) about its centre, turned clockwise, onto the canvas, then y up.
  fz_matrix m = fz_translate(-(caja.x0 + pw / 2), -(caja.y0 + ph / 2));
  m = fz_concat(m, fz_matrix{float(co), float(si), float(-si), float(co), 0, 0});
  m = fz_concat(m, fz_translate(float(g.ancho / 2), float(g.alto / 2)));
  g.m = fz_concat(m, fz_matrix{1, 0, 0, -1, 0, float(g.alto)});
  return g;
}

pdf_obj* nuevoFlujo(fz_context* c, pdf_document* doc, const std::string& datos, pdf_obj* dicc) {
  fz_buffer* buf = fz_new_buffer_from_copied_data(
      c, reinterpret_cast<const unsigned char*>(datos.data()), datos.size());
  pdf_obj* r = nullptr;
  fz_try(c) { r = pdf_add_stream(c, doc, buf, dicc, 0); }
  fz_always(c) { fz_drop_buffer(c, buf); }
  fz_catch(c) { fz_rethrow(c); }
  return r;
}

// The words as a form of their own: its font name cannot clash with the page's.
pdf_obj* formaTexto(fz_context* c, pdf_document* doc, pdf_obj* fuente, const Giro& g,
                    const std::vector<motor::Word>& palabras) {
  std::string flujo = "BT 3 Tr\n";
  capatexto::escribirTexto(flujo, palabras, g.s, g.s, g.alto);
  flujo += "ET\n";
  pdf_obj* d = pdf_new_dict(c, doc, 4);
  pdf_obj* r = nullptr;
  fz_try(c) {
    pdf_dict_put(c, d, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(c, d, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put_rect(c, d, PDF_NAME(BBox), fz_make_rect(0, 0, float(g.ancho), float(g.alto)));
    pdf_obj* fuentes =
        pdf_dict_put_dict(c, pdf_dict_put_dict(c, d, PDF_NAME(Resources), 1), PDF_NAME(Font), 1);
    pdf_dict_puts(c, fuentes, "F1", fuente);
    r = nuevoFlujo(c, doc, flujo, d);
  }
  fz_always(c) { pdf_drop_obj(c, d); }
  fz_catch(c) { fz_rethrow(c); }
  return r;
}

// A resource name the page does not use yet.
std::string nombreLibre(fz_context* c, pdf_obj* dicc) {
  std::string n = "LecturniaTexto";
  for (int i = 2; pdf_dict_gets(c, dicc, n.c_str()) != nullptr; ++i)
    n = fmt::format("LecturniaTexto{}", i);
  return n;
}

void cambiarPagina(fz_context* c, pdf_document* doc, pdf_obj* pagina, pdf_obj* fuente,
                   const Giro& g, const PaginaCapa& p) {
  pdf_obj* recursos = pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources));
  recursos = recursos ? pdf_copy_dict(c, recursos) : pdf_new_dict(c, doc, 1);
  pdf_dict_put_drop(c, pagina, PDF_NAME(Resources), recursos);
  pdf_obj* xo = pdf_dict_get(c, recursos, PDF_NAME(XObject));
  xo = xo ? pdf_copy_dict(c, xo) : pdf_new_dict(c, doc, 1);
  pdf_dict_put_drop(c, recursos, PDF_NAME(XObject), xo);
  const std::string nombre = nombreLibre(c, xo);
  pdf_dict_puts_drop(c, xo, nombre.c_str(), formaTexto(c, doc, fuente, g, p.Palabras));

  const fz_matrix& m = g.m;
  pdf_obj* contenidos = pdf_new_array(c, doc, 3);
  pdf_obj* antes = pdf_dict_get(c, pagina, PDF_NAME(Contents));
  const auto n = [](float v) { return texto::Fijo(v, 5); };
  const std::string cm =
      fmt::format("q {} {} {} {} {} {} cm\n", n(m.a), n(m.b), n(m.c), n(m.d), n(m.e), n(m.f));
  pdf_array_push_drop(c, contenidos, nuevoFlujo(c, doc, cm, nullptr));
  if (pdf_is_array(c, antes)) {
    for (int i = 0; i < pdf_array_len(c, antes); ++i)
      pdf_array_push(c, contenidos, pdf_array_get(c, antes, i));
  } else if (antes != nullptr) {
    pdf_array_push(c, contenidos, antes);
  }
  pdf_array_push_drop(c, contenidos,
                      nuevoFlujo(c, doc, fmt::format("\nQ\nq /{} Do Q\n", nombre), nullptr));
  pdf_dict_put_drop(c, pagina, PDF_NAME(Contents), contenidos);

  pdf_dict_put_rect(c, pagina, PDF_NAME(MediaBox),
                    fz_make_rect(0, 0, float(g.ancho), float(g.alto)));
  for (pdf_obj* k : {PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox), PDF_NAME(ArtBox)})
    pdf_dict_del(c, pagina, k);
  pdf_dict_put_int(c, pagina, PDF_NAME(Rotate), 0);
}

pdf_obj* fuenteHelvetica(fz_context* c, pdf_document* doc) {
  pdf_obj* f = pdf_new_dict(c, doc, 4);
  pdf_obj* r = nullptr;
  fz_try(c) {
    pdf_dict_put(c, f, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(c, f, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(c, f, PDF_NAME(BaseFont), "Helvetica");
    pdf_dict_put(c, f, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    r = pdf_add_object(c, doc, f);
  }
  fz_always(c) { pdf_drop_obj(c, f); }
  fz_catch(c) { fz_rethrow(c); }
  return r;
}

// Streams other than images and fonts are decoded and compressed again, so a
// damaged one comes out decoded as far as it went; unused objects go.
pdf_write_options opcionesGuardar() {
  pdf_write_options o = pdf_default_write_options;
  o.do_garbage = 1;
  o.do_compress = 1;
  o.do_compress_images = 1;
  o.do_compress_fonts = 1;
  o.do_decompress = 1;
  return o;
}

// Skips white space at `i`; true when `palabra` follows. `i` may lie past
// the end: an offset or a length read from the file can.
bool sigue(std::string_view datos, size_t& i, std::string_view palabra) {
  if (i > datos.size()) return false;
  while (i < datos.size() && std::isspace(static_cast<unsigned char>(datos[i]))) ++i;
  if (datos.substr(i, palabra.size()) != palabra) return false;
  i += palabra.size();
  return true;
}

// Object `num` parsed (its stream's offset is known after); null when MuPDF fails.
// A function of its own: no loop variable lives across the jump of a failure.
const pdf_xref_entry* leerObjeto(fz_context* c, pdf_document* doc, int num) {
  const pdf_xref_entry* volatile leida = nullptr;
  fz_try(c) { leida = pdf_cache_object(c, doc, num); }
  fz_catch(c) { return nullptr; }
  return leida;
}

// The table's offsets and the streams' lengths are what the file holds: MuPDF
// reads past small lies that other readers reject.
bool tablaFiel(fz_context* c, pdf_document* doc, std::string_view datos) {
  for (int num = 1; num < pdf_xref_len(c, doc); ++num) {
    const pdf_xref_entry* e = pdf_get_xref_entry(c, doc, num);
    if (e == nullptr || e->type != 'n') continue;
    size_t i = static_cast<size_t>(e->ofs);
    if (e->ofs < 0 || !sigue(datos, i, fmt::format("{}", num)) ||
        !sigue(datos, i, fmt::format("{}", e->gen)) || !sigue(datos, i, "obj")) {
      return false;
    }
    const pdf_xref_entry* leida = leerObjeto(c, doc, num);
    if (leida == nullptr) return false;
    if (leida->stm_ofs <= 0) continue;
    const int64_t largo = pdf_dict_get_int(c, leida->obj, PDF_NAME(Length));
    if (largo < 0 || largo > static_cast<int64_t>(datos.size())) return false;
    size_t fin = static_cast<size_t>(leida->stm_ofs + largo);
    if (!sigue(datos, fin, "endstream")) return false;
  }
  return true;
}

// Every page is a page and every stream decodes without a complaint.
bool todoSeLee(fz_context* c, pdf_document* doc, const int& avisos) {
  const int n = pdf_count_pages(c, doc);
  for (int i = 0; i < n; ++i) {
    if (!pdf_name_eq(c, pdf_dict_get(c, pdf_lookup_page_obj(c, doc, i), PDF_NAME(Type)),
                     PDF_NAME(Page))) {
      return false;
    }
  }
  const int antes = avisos;
  for (int num = 1; num < pdf_xref_len(c, doc); ++num) {
    if (!pdf_obj_num_is_stream(c, doc, num)) continue;
    fz_buffer* volatile b = nullptr;
    volatile bool mal = false;
    fz_try(c) { b = pdf_load_stream_number(c, doc, num); }
    fz_always(c) { fz_drop_buffer(c, b); }
    fz_catch(c) { mal = true; }
    if (mal) return false;
  }
  return avisos == antes;
}

enum class Falta { kNada, kPaginas, kGiro };

}  // namespace

Resultado<bool> LeeLimpio(const std::string& ruta) {
  Mupdf x;
  if (x.c == nullptr) return Falla("iniciando MuPDF: sin memoria");
  fz_context* c = x.c;
  pdf_document* volatile doc = nullptr;
  volatile bool limpio = false;
  std::string error;
  auto datos = archivos::Leer(ruta);
  if (!datos) return Falla(datos.error());
  fz_try(c) {
    doc = pdf_open_document(c, ruta.c_str());
    pdf_count_pages(c, doc);  // a broken page tree is repaired on first count
    limpio = !pdf_was_repaired(c, doc) && x.avisos == 0 && tablaFiel(c, doc, *datos) &&
             todoSeLee(c, doc, x.avisos);
  }
  fz_always(c) { pdf_drop_document(c, doc); }
  fz_catch(c) { error = fz_caught_message(c); }
  if (!error.empty()) return Falla(ErrorDanado(ruta, error));
  return limpio;
}

Estado EscribirConCapa(const std::string& origen, const std::vector<PaginaCapa>& paginas,
                       const std::string& destino, Origen origenLeido) {
  Mupdf x;
  if (x.c == nullptr) return Falla("iniciando MuPDF: sin memoria");
  fz_context* c = x.c;
  const fs::path carpeta =
      fs::path(destino).parent_path().empty() ? fs::path(".") : fs::path(destino).parent_path();
  auto azar = cripto::Aleatorio(6);
  if (!azar) return Falla(azar.error());
  const std::string temporal =
      (carpeta /
       (".pdf-" + cripto::Hex(reinterpret_cast<const uint8_t*>(azar->data()), azar->size())))
          .string();
  pdf_document* volatile doc = nullptr;
  std::string error;
  volatile Falta falta = Falta::kNada;
  volatile int mala = 0;
  fz_try(c) {
    doc = pdf_open_document(c, origen.c_str());
    const int n = pdf_count_pages(c, doc);
    if (n != static_cast<int>(paginas.size())) {
      falta = Falta::kPaginas;
      fz_throw(c, FZ_ERROR_GENERIC, "paginas");
    }
    pdf_obj* fuente = fuenteHelvetica(c, doc);
    for (int i = 0; i < n; ++i) {
      const PaginaCapa& p = paginas[static_cast<size_t>(i)];
      if (!p.Leida) continue;
      pdf_obj* obj = pdf_lookup_page_obj(c, doc, i);
      fz_rect caja;
      fz_matrix ctm;
      pdf_page_obj_transform(c, obj, &caja, &ctm);
      auto g = giroDe(fz_transform_rect(caja, ctm), p);
      if (!g) {
        falta = Falta::kGiro;
        mala = i + 1;
        fz_throw(c, FZ_ERROR_GENERIC, "giro");
      }
      g->m = fz_concat(ctm, g->m);
      cambiarPagina(c, doc, obj, fuente, *g, p);
    }
    pdf_drop_obj(c, fuente);
    pdf_write_options o = opcionesGuardar();
    pdf_save_document(c, doc, temporal.c_str(), &o);
  }
  fz_always(c) { pdf_drop_document(c, doc); }
  fz_catch(c) { error = fz_caught_message(c); }
  // What was written must read cleanly, or it is no better than the input.
  // Reading it back decodes every stream again, images included: a clean
  // input's copy is spared that.
  if (error.empty() && origenLeido != Origen::kLimpio) {
    auto limpio = LeeLimpio(temporal);
    if (!limpio || !*limpio) error = "la copia reescrita sigue dañada";
  }
  std::error_code ec;
  if (error.empty()) {
    fs::rename(temporal, destino, ec);
    if (!ec) return {};
    const std::string motivo = mensajes::Motivo(ec);
    fs::remove(temporal, ec);
    return Falla(fmt::format("no se pudo guardar {}: {}", texto::Q(destino), motivo));
  }
  fs::remove(temporal, ec);
  switch (falta) {
    case Falta::kPaginas:
      return Falla("el PDF cambió mientras se convertía: el número de páginas no coincide");
    case Falta::kGiro:
      return Falla(
          fmt::format("la imagen de la página {} no corresponde a la página del PDF", mala));
    case Falta::kNada:
      break;
  }
  return Falla(ErrorDanado(origen, error));
}

}  // namespace lecturnia::pdf
