// Test helper: a Factur-X style PDF built with MuPDF, a drawn page with an XML
// file embedded under a chosen name, listed in the catalog's /AF array, in the
// EmbeddedFiles name tree, or both. Test-only.
#pragma once

#include <mupdf/pdf.h>

#include <string>

#include "motores/mupdf_propio.h"
#include "motores/pdf_dibujo.h"

namespace lecturnia::prueba {

enum class Lista { kAF, kArbol, kAmbas };

inline bool FacturX(const std::string& salida, const std::string& xml, const std::string& nombre,
                    Lista lista = Lista::kAmbas) {
  const std::string base = salida + ".base.pdf";
  if (!dibujo::PaginaPDF(base,
                         {{50, 80, 14, true, "FACTURA"}, {50, 110, 10, false, "Total 1,00"}})) {
    return false;
  }
  mupdf::Contexto m;
  fz_context* c = m.fz();
  pdf_document* volatile doc = nullptr;
  fz_buffer* volatile buf = nullptr;
  volatile bool ok = true;
  fz_try(c) {
    doc = pdf_open_document(c, base.c_str());
    buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(xml.data()),
                                         xml.size());
    pdf_obj* fs = pdf_add_embedded_file(c, doc, nombre.c_str(), "text/xml", buf, 0, 0, 0);
    pdf_dict_puts_drop(c, fs, "AFRelationship", pdf_new_name(c, "Alternative"));
    pdf_obj* raiz = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    if (lista != Lista::kArbol) {
      pdf_obj* af = pdf_new_array(c, doc, 1);
      pdf_array_push(c, af, fs);
      pdf_dict_puts_drop(c, raiz, "AF", af);
    }
    if (lista != Lista::kAF) {
      pdf_obj* nombres = pdf_new_array(c, doc, 2);
      pdf_array_push_drop(c, nombres, pdf_new_text_string(c, nombre.c_str()));
      pdf_array_push(c, nombres, fs);
      pdf_dict_putp_drop(c, raiz, "Names/EmbeddedFiles/Names", nombres);
    }
    pdf_drop_obj(c, fs);
    pdf_save_document(c, doc, salida.c_str(), &pdf_default_write_options);
  }
  fz_always(c) {
    fz_drop_buffer(c, buf);
    pdf_drop_document(c, doc);
  }
  fz_catch(c) { ok = false; }
  std::remove(base.c_str());
  return ok;
}

}  // namespace lecturnia::prueba
