// The OCR engine: runs the Tesseract program on one image (LSTM recognizer, TSV
// output, one thread per process) and turns its output into words; lists the
// installed languages. No shared state; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"
#include "pipeline/motor.h"

namespace lecturnia::ocr {

// Empty `idioma` means "spa+cat+eus+glg+eng"; `psm` 0 means 3.
Resultado<std::vector<motor::Word>> Run(const Contexto& ctx, const std::string& imagen,
                                        const std::string& idioma, int psm);

class Tesseract : public motor::OCR {
 public:
  Resultado<std::vector<motor::Word>> Leer(const Contexto& ctx, const std::string& imagen,
                                           const std::string& idioma, int psm) override {
    return Run(ctx, imagen, idioma, psm);
  }
};

// Codes of the language files in the tessdata folder, in name order, without
// "osd"; empty when the folder cannot be read.
std::vector<std::string> IdiomasInstalados();

// The words of Tesseract's TSV output. A line beyond 64 KiB stops the reading:
// `error` is set and `palabras` holds the words before it.
struct LecturaTSV {
  std::vector<motor::Word> palabras;
  std::optional<Error> error;
};
LecturaTSV parseTSV(std::string_view salida);

}  // namespace lecturnia::ocr
