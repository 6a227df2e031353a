#include "motores/pdf_adjuntos.h"

#include <fmt/format.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/texto.h"
#include "motores/mupdf_propio.h"

namespace lecturnia::adjuntos {

namespace {

bool esNombreDeFactura(std::string_view nombre) {
  static const std::array<std::string_view, 3> kNombres = {"factur-x.xml", "zugferd-invoice.xml",
                                                           "xrechnung.xml"};
  const std::string n = texto::Minusculas(nombre);
  return std::find(kNombres.begin(), kNombres.end(), n) != kNombres.end();
}

// The embedded-file entries a PDF lists: /AF of the catalog first (what
// Factur-X requires), then the EmbeddedFiles name tree.
std::vector<pdf_obj*> entradasAdjuntas(fz_context* c, pdf_document* doc) {
  std::vector<pdf_obj*> r;
  pdf_obj* raiz = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
  pdf_obj* af = pdf_dict_gets(c, raiz, "AF");  // no predefined name in this MuPDF
  for (int i = 0, n = pdf_array_len(c, af); i < n; ++i) r.push_back(pdf_array_get(c, af, i));
  pdf_obj* arbol = pdf_load_name_tree(c, doc, PDF_NAME(EmbeddedFiles));
  for (int i = 0, n = pdf_dict_len(c, arbol); i < n; ++i) {
    // The tree's dictionary is dropped below; its values stay owned by the document.
    r.push_back(pdf_dict_get_val(c, arbol, i));
  }
  pdf_drop_obj(c, arbol);
  return r;
}

std::string nombreDe(fz_context* c, pdf_obj* fs) {
  for (pdf_obj* clave : {PDF_NAME(UF), PDF_NAME(F)}) {
    if (const char* s = pdf_dict_get_text_string(c, fs, clave); s != nullptr && *s != '\0')
      return s;
  }
  return "";
}

// The embedded stream, decoded, stopping past `limite` so that a small
// compressed file cannot expand without bound.
std::string contenido(fz_context* c, pdf_obj* fs, std::size_t limite, bool& excedido) {
  pdf_obj* ef = pdf_dict_get(c, fs, PDF_NAME(EF));
  pdf_obj* flujo = pdf_dict_get(c, ef, PDF_NAME(UF));
  if (!flujo) flujo = pdf_dict_get(c, ef, PDF_NAME(F));
  if (!pdf_is_stream(c, flujo)) fz_throw(c, FZ_ERROR_GENERIC, "sin datos");
  fz_stream* stm = pdf_open_stream(c, flujo);
  std::string datos;
  fz_try(c) {
    std::array<unsigned char, 65536> buf;
    while (size_t n = fz_read(c, stm, buf.data(), buf.size())) {
      datos.append(reinterpret_cast<const char*>(buf.data()), n);
      if (datos.size() > limite) break;
    }
  }
  fz_always(c) { fz_drop_stream(c, stm); }
  fz_catch(c) { fz_rethrow(c); }
  excedido = datos.size() > limite;
  return datos;
}

}  // namespace

Resultado<std::optional<Adjunto>> FacturaIncrustada(const std::string& pdf, std::size_t limite) {
  mupdf::Contexto m;
  fz_context* c = m.fz();
  if (c == nullptr) return Falla("no se pudo crear el contexto de MuPDF");
  pdf_document* volatile doc = nullptr;
  std::optional<Adjunto> hallado;
  bool excedido = false;
  std::string nombre;
  fz_try(c) {
    doc = pdf_open_document(c, pdf.c_str());
    if (!pdf_needs_password(c, doc)) {
      for (pdf_obj* fs : entradasAdjuntas(c, doc)) {
        nombre = nombreDe(c, fs);
        if (!esNombreDeFactura(nombre)) continue;
        hallado = Adjunto{nombre, contenido(c, fs, limite, excedido)};
        break;
      }
    }
  }
  fz_always(c) { pdf_drop_document(c, doc); }
  fz_catch(c) {
    if (nombre.empty())
      return Falla(std::string("no se pudo leer el PDF: ") + fz_caught_message(c));
    return Falla(fmt::format("no se pudo leer la factura incrustada {}: {}", texto::Q(nombre, 80),
                             fz_caught_message(c)));
  }
  if (excedido) {
    return Falla(fmt::format("la factura incrustada {} es demasiado grande (mas de {} MB)",
                             texto::Q(nombre, 80), (limite + (1u << 20) - 1) >> 20));
  }
  return hallado;
}

}  // namespace lecturnia::adjuntos
