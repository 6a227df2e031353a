#include "motores/pdf_dibujo.h"

#include <fmt/format.h>
#include <mupdf/pdf.h>

#include <cstdio>
#include <filesystem>

#include "base/mensajes.h"
#include "base/texto.h"
#include "motores/mupdf_propio.h"
#include "soporte/logx.h"

namespace lecturnia::dibujo {

namespace {

// A PDF string in the fonts' WinAnsi encoding, with its delimiters escaped.
std::string cadenaPDF(std::string_view utf8) {
  std::string r = "(";
  for (char32_t u : texto::Decodificar(utf8)) {
    int b = fz_windows_1252_from_unicode(static_cast<int>(u));
    if (b <= 0) b = '?';
    if (b == '(' || b == ')' || b == '\\') r += '\\';
    if (b < 32) b = ' ';
    r += static_cast<char>(b);
  }
  return r + ")";
}

std::string contenido(const std::vector<Texto>& textos) {
  std::string s;
  for (const auto& t : textos) {
    s += fmt::format("BT /{} {:.1f} Tf {:.1f} {:.1f} Td {} Tj ET\n", t.negrita ? "F2" : "F1",
                     t.puntos, t.x, kAltoA4 - t.y, cadenaPDF(t.texto));
  }
  return s;
}

pdf_obj* fuente(fz_context* c, pdf_document* doc, const char* nombre) {
  fz_font* f = fz_new_base14_font(c, nombre);
  pdf_obj* obj = nullptr;
  fz_try(c) { obj = pdf_add_simple_font(c, doc, f, PDF_SIMPLE_ENCODING_LATIN); }
  fz_always(c) { fz_drop_font(c, f); }
  fz_catch(c) { fz_rethrow(c); }
  return obj;
}

}  // namespace

Estado PaginaPDF(const std::string& ruta, const std::vector<Texto>& textos) {
  mupdf::Contexto m;
  fz_context* c = m.fz();
  if (c == nullptr) return Falla("no se pudo crear el contexto de MuPDF");
  const std::string temporal = ruta + ".tmp";
  const std::string flujo = contenido(textos);
  pdf_document* volatile doc = nullptr;
  fz_buffer* volatile buf = nullptr;
  pdf_obj* volatile recursos = nullptr;
  fz_try(c) {
    doc = pdf_create_document(c);
    recursos = pdf_new_dict(c, doc, 1);
    pdf_obj* fuentes = pdf_dict_put_dict(c, recursos, PDF_NAME(Font), 2);
    pdf_dict_puts_drop(c, fuentes, "F1", fuente(c, doc, "Helvetica"));
    pdf_dict_puts_drop(c, fuentes, "F2", fuente(c, doc, "Helvetica-Bold"));
    buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(flujo.data()),
                                         flujo.size());
    pdf_obj* pagina = pdf_add_page(c, doc, fz_make_rect(0, 0, kAnchoA4, kAltoA4), 0, recursos, buf);
    pdf_insert_page(c, doc, -1, pagina);
    pdf_drop_obj(c, pagina);
    pdf_write_options op = pdf_default_write_options;
    op.do_compress = 1;
    pdf_save_document(c, doc, temporal.c_str(), &op);
  }
  fz_always(c) {
    pdf_drop_obj(c, recursos);
    fz_drop_buffer(c, buf);
    pdf_drop_document(c, doc);
  }
  fz_catch(c) {
    std::remove(temporal.c_str());
    logx::Error("MuPDF al dibujar una página: no se pudo (la biblioteca dice {})",
                texto::Q(fz_caught_message(c)));
    return Falla("no se pudo dibujar la página");
  }
  std::error_code ec;
  std::filesystem::rename(temporal, ruta, ec);
  if (ec) {
    std::remove(temporal.c_str());
    return Falla("no se pudo guardar la página dibujada: " + mensajes::Motivo(ec));
  }
  return {};
}

}  // namespace lecturnia::dibujo
