// Test-only engines for the pipeline's tests: what real engines cannot show
// (stalls, crashes, exact failures on chosen pages). The image tool copies
// files; the OCR engine answers through a function the test chooses.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "motores/codec.h"
#include "vocabulario/motor.h"

namespace lecturnia::prueba {

namespace fs = std::filesystem;

// `n` confident words of ordinary height: a clear reading, no fallback pass.
inline std::vector<motor::Word> PalabrasClaras(int n = 30) {
  std::vector<motor::Word> v;
  for (int i = 0; i < n; ++i) {
    v.push_back({"palabra", 10 + 100 * (i % 5), 50 * (i / 5 + 1), 90, 40, 95, 1, 1, i / 5 + 1,
                 i % 5 + 1, 0});
  }
  return v;
}

// A PNG of `ancho` x `alto` grey pixels of level `gris`, with `oscuros` black
// pixels spread over it.
inline std::string ImagenPrueba(const fs::path& ruta, int ancho = 60, int alto = 80,
                                uint8_t gris = 255, int oscuros = 0) {
  codec::Imagen img{ancho, alto, 1, std::vector<uint8_t>(static_cast<size_t>(ancho) * alto, gris)};
  for (int i = 0; i < oscuros; ++i)
    img.Pixeles[(static_cast<size_t>(i) * 7919) % img.Pixeles.size()] = 0;
  fs::create_directories(ruta.parent_path());
  if (!codec::GuardarPNG(img, ruta.string())) throw std::runtime_error("no se pudo escribir");
  return ruta.string();
}

class OCRFalso final : public motor::OCR {
 public:
  using Funcion = std::function<Resultado<std::vector<motor::Word>>(
      const Contexto&, const std::string& imagen, int psm)>;
  explicit OCRFalso(Funcion f = nullptr) : f_(std::move(f)) {}

  Resultado<std::vector<motor::Word>> Leer(const Contexto& ctx, const std::string& imagen,
                                           const std::string&, int psm) override {
    ++llamadas;
    {
      std::lock_guard l(mu);
      lecturas.push_back(fmt::format("{} {}", fs::path(imagen).filename().string(), psm));
    }
    if (!f_) return PalabrasClaras();
    return f_(ctx, imagen, psm);
  }

  std::atomic<int> llamadas{0};
  std::mutex mu;
  std::vector<std::string> lecturas;  // "<image file name> <psm>", in call order

 private:
  Funcion f_;
};

// Copies instead of cleaning, rotating and enlarging; splits a TIFF into
// `paginasTIFF` copies of the input.
class ImagenFalsa final : public motor::Imagen, public motor::TIFFMultipagina {
 public:
  Estado Ampliar(const Contexto&, const std::string& e, const std::string& s, double) override {
    return copiar(e, s);
  }
  Estado Normalizar(const Contexto&, const std::string& e, const std::string& color,
                    const std::string& gris) override {
    if (normalizarFalla) return Falla("magick falló al preparar \"x\"");
    if (auto r = copiar(e, color); !r) return r;
    return copiar(e, gris);
  }
  Estado Rotar(const Contexto&, const std::string& e, const std::string& s, double grados,
               const std::string&) override {
    {
      std::lock_guard l(mu);
      giros.push_back(grados);
    }
    if (rotarFalla) return Falla("magick falló al rotar");
    return copiar(e, s);
  }
  Resultado<std::vector<std::string>> PaginasTIFF(const Contexto&, const std::string& ruta,
                                                  const std::string& carpeta) override {
    if (paginasTIFF < 2) return std::vector<std::string>{};
    std::vector<std::string> v;
    fs::create_directories(carpeta);
    for (int i = 0; i < paginasTIFF; ++i) {
      auto destino = (fs::path(carpeta) / fmt::format("pag-{:04d}.png", i)).string();
      auto origen = i < static_cast<int>(fuentes.size()) ? fuentes[i] : ruta;
      if (auto r = copiar(origen, destino); !r) return Falla(r.error());
      v.push_back(destino);
    }
    return v;
  }

  bool normalizarFalla = false;
  bool rotarFalla = false;
  int paginasTIFF = 0;
  std::vector<std::string> fuentes;  // page images by index; else the TIFF itself
  std::mutex mu;
  std::vector<double> giros;

 private:
  static Estado copiar(const std::string& e, const std::string& s) {
    std::error_code ec;
    fs::copy_file(e, s, fs::copy_options::overwrite_existing, ec);
    if (ec) return Falla("copia fallida: " + ec.message());
    return {};
  }
};

// A PDF engine whose pages are copies of `imagen`, with the given native words.
class PDFFalso final : public motor::PDF, public motor::PDFTexto {
 public:
  Resultado<std::vector<std::string>> Paginas(const Contexto&, const std::string&,
                                              const std::string& carpeta, int) override {
    std::vector<std::string> v;
    for (size_t i = 0; i < palabras.size(); ++i) v.push_back(pagina(carpeta, i, ".png"));
    return v;
  }
  Resultado<std::vector<motor::PaginaPDF>> PaginasConTexto(const Contexto&, const std::string&,
                                                           const std::string& carpeta,
                                                           int) override {
    std::vector<motor::PaginaPDF> v;
    for (size_t i = 0; i < palabras.size(); ++i) {
      v.push_back({pagina(carpeta, i, palabras[i].empty() ? ".png" : ".jpg"), palabras[i]});
    }
    return v;
  }

  std::string imagen;
  std::vector<std::vector<motor::Word>> palabras;  // one list per page

 private:
  std::string pagina(const std::string& carpeta, size_t i, const char* ext) {
    fs::create_directories(carpeta);
    auto destino = (fs::path(carpeta) / fmt::format("doc-{:04d}{}", i + 1, ext)).string();
    fs::copy_file(imagen, destino, fs::copy_options::overwrite_existing);
    return destino;
  }
};

// Eight lines of a real-looking page, for tests that let Tesseract read a
// drawn page.
inline constexpr char kTexto[] =
    "Factura numero 2024 emitida por Ferreteria Lopez\n"
    "Calle Mayor doce de Valladolid Castilla\n"
    "Importe total con impuestos incluidos\n"
    "Forma de pago transferencia bancaria\n"
    "Vencimiento treinta dias desde emision\n"
    "Gracias por confiar en nuestra empresa\n"
    "Servicio tecnico disponible todos los dias\n"
    "Entrega realizada en el almacen central";

}  // namespace lecturnia::prueba
