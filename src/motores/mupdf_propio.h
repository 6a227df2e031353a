// A MuPDF context of one's own, for short jobs outside the PDF engine's pool
// (reading a PDF's attachments, drawing a page). Silent: MuPDF's messages
// become error values at the caller. One thread at a time per object.
#pragma once

#include <mupdf/fitz.h>

namespace lecturnia::mupdf {

class Contexto {
 public:
  Contexto() : c_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
    if (c_ == nullptr) return;
    fz_set_warning_callback(
        c_, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        c_, [](void*, const char*) {}, nullptr);
  }
  ~Contexto() { fz_drop_context(c_); }
  Contexto(const Contexto&) = delete;
  Contexto& operator=(const Contexto&) = delete;
  fz_context* fz() const { return c_; }  // null when MuPDF could not start

 private:
  fz_context* c_;
};

}  // namespace lecturnia::mupdf
