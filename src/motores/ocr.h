// The OCR engine: Tesseract's library in this process (LSTM recognizer, 300 dpi,
// one thread per reading), its language models loaded once and reused page
// after page; its TSV word table turned into words; the installed languages.
// Thread-safe: each reading takes a loaded engine of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"
#include "motores/codec.h"
#include "vocabulario/motor.h"

namespace lecturnia::ocr {

// Empty `idioma` means "spa+cat+eus+glg+eng"; `psm` 0 means 3. The reading
// stops soon after `ctx` ends, with its reason.
Resultado<std::vector<motor::Word>> Run(const Contexto& ctx, const std::string& imagen,
                                        const std::string& idioma, int psm);

// The same on pixels already in memory: 1 (grey) or 3 (RGB) channels.
Resultado<std::vector<motor::Word>> LeerPixeles(const Contexto& ctx, const codec::Imagen& img,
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
