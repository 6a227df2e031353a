// The whole reading of one document from arbitrary bytes, as a PDF and as an
// image: the input's analysis, splitting and rendering, page preparation and
// orientation, the quality grade, and the conversion's writers (searchable
// PDF with its text layer over the PDF's own pages, text, Word). The OCR
// engine answers with a fixed line of words: the real one takes seconds a page.
// A document must end converted or named in an error, never anything else.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "conversion/convertir.h"
#include "motores/imagen.h"
#include "motores/pdf.h"
#include "vocabulario/motor.h"

namespace {

namespace fs = std::filesystem;
using namespace lecturnia;

class OCRFijo final : public motor::OCR {
 public:
  Resultado<std::vector<motor::Word>> Leer(const Contexto&, const std::string&, const std::string&,
                                           int) override {
    std::vector<motor::Word> v;
    for (int i = 0; i < 8; ++i) {
      v.push_back({i % 2 ? "Total" : "Factura", 10 + 60 * i, 20, 55, 18, 90, 1, 1, 1, i + 1, 0});
    }
    return v;
  }
};

struct Entorno {
  fs::path raiz;
  motor::Motores motores;
  Entorno() {
    std::string p = (fs::temp_directory_path() / "lecturnia-fuzz-XXXXXX").string();
    raiz = ::mkdtemp(p.data()) ? p : "";
    motores.Pdf = pdf::Compartido();
    motores.Ocr = std::make_shared<OCRFijo>();
    motores.Img = std::make_shared<imagen::Magick>();
  }
  ~Entorno() {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
};

void convertirComo(const Entorno& e, const uint8_t* datos, size_t n, const char* nombre) {
  std::error_code ec;
  fs::remove_all(e.raiz / "entrada", ec);
  fs::remove_all(e.raiz / "salida", ec);
  fs::create_directories(e.raiz / "entrada");
  const fs::path doc = e.raiz / "entrada" / nombre;
  std::ofstream(doc, std::ios::binary).write(reinterpret_cast<const char*>(datos), n);

  const Contexto ctx;
  (void)convertir::Analizar(ctx, doc.string(), false, e.motores);
  convertir::Opciones o;
  o.Entrada = doc.string();
  o.Salida = (e.raiz / "salida").string();
  o.Formatos = {"pdf", "txt", "word"};
  o.Sobrescribir = true;
  convertir::Informe inf;
  auto r = convertir::Ejecutar(ctx, std::make_shared<pipeline::Control>(), e.motores, o,
                               (e.raiz / "trabajo").string(), nullptr, inf);
  if (!r) return;  // refused before reading: the reason is the error
  bool nombrado = false;
  for (const auto& l : inf.Errores) {
    nombrado = nombrado || l.starts_with(nombre);
    // A caught exception is a fault all the same: the pipeline only hides it.
    if (l.find("fallo interno") != std::string::npos) __builtin_trap();
  }
  if (inf.Convertidos + (nombrado ? 1 : 0) != 1) __builtin_trap();  // lost without a word
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static const Entorno e;
  if (e.raiz.empty()) return 0;
  convertirComo(e, datos, n, "documento.pdf");
  convertirComo(e, datos, n, "imagen.jpg");
  return 0;
}
