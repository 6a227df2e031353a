/*
 * Merges PDFs by grafting the pages of each input onto one new document, which is saved only after
 * the last input is in. MuPDF reports failures by jumping to the nearest fz_catch: the helper
 * releases its own objects and rethrows, and the outer catch turns the message into the returned
 * state.
 */
#include "escritores/unirpdf.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <fmt/format.h>

namespace lecturnia::unirpdf {
namespace {

// Copies every page of `ruta` to the end of `destino`.
void Anadir(fz_context* ctx, pdf_document* destino, const std::string& ruta) {
  // Opened before the try: if this fails there is nothing to release yet, and the caller's catch
  // takes over.
  pdf_document* src = pdf_open_document(ctx, ruta.c_str());
  pdf_graft_map* mapa = nullptr;
  fz_try(ctx) {
    // One map for the whole source, so objects its pages share, such as fonts, are copied once.
    mapa = pdf_new_graft_map(ctx, destino);
    int n = pdf_count_pages(ctx, src);
    for (int i = 0; i < n; ++i) pdf_graft_mapped_page(ctx, mapa, -1, src, i);
  }
  fz_always(ctx) {
    pdf_drop_graft_map(ctx, mapa);
    pdf_drop_document(ctx, src);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

Estado Unir(const std::vector<std::string>& entradas, const std::string& salida) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return Falla("iniciando MuPDF: sin memoria");
  fz_set_warning_callback(
      ctx, [](void*, const char*) {}, nullptr);
  fz_set_error_callback(
      ctx, [](void*, const char*) {}, nullptr);
  pdf_document* doc = nullptr;
  std::string error;
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    for (const auto& e : entradas) Anadir(ctx, doc, e);
    pdf_write_options opciones = pdf_default_write_options;
    pdf_save_document(ctx, doc, salida.c_str(), &opciones);
  }
  fz_always(ctx) { pdf_drop_document(ctx, doc); }
  // Copied into a string because the message belongs to the context dropped next.
  fz_catch(ctx) { error = fz_caught_message(ctx); }
  fz_drop_context(ctx);
  if (!error.empty()) return Falla(error);
  return {};
}

}  // namespace lecturnia::unirpdf
