#include "motores/qr.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>

namespace lecturnia::qr {

namespace {

ZXing::ImageFormat formatoDe(int canales) {
  switch (canales) {
    case 1:
      return ZXing::ImageFormat::Lum;
    case 3:
      return ZXing::ImageFormat::RGB;
    default:
      return ZXing::ImageFormat::RGBX;
  }
}

ZXing::Results buscar(const codec::Imagen& img, ZXing::Binarizer b) {
  ZXing::DecodeHints h;
  h.setFormats(ZXing::BarcodeFormat::QRCode);
  h.setTryHarder(true);
  h.setTryRotate(true);
  h.setBinarizer(b);
  ZXing::ImageView vista(img.Pixeles.data(), img.Ancho, img.Alto, formatoDe(img.Canales));
  return ZXing::ReadBarcodes(vista, h);
}

}  // namespace

std::vector<std::string> LeerImagen(const codec::Imagen& img) {
  if (img.Ancho <= 0 || img.Alto <= 0 || img.Canales < 1 || img.Canales > 4 ||
      img.Pixeles.size() < static_cast<size_t>(img.Ancho) * img.Alto * img.Canales) {
    return {};
  }
  // The local binarizer copes with shadows and blur; a clean print that it
  // misses is usually found by the global histogram.
  auto rs = buscar(img, ZXing::Binarizer::LocalAverage);
  if (rs.empty()) rs = buscar(img, ZXing::Binarizer::GlobalHistogram);
  std::sort(rs.begin(), rs.end(), [](const ZXing::Result& a, const ZXing::Result& b) {
    return a.position().topLeft().y < b.position().topLeft().y;
  });
  std::vector<std::string> textos;
  for (const auto& r : rs) {
    if (!r.isValid()) continue;
    std::string t = r.text();
    if (std::find(textos.begin(), textos.end(), t) == textos.end()) textos.push_back(std::move(t));
  }
  return textos;
}

// Codes are read from luma: a grey page is all the search looks at.
Resultado<std::vector<std::string>> Leer(const std::string& imagen) {
  auto img = codec::CargarGris(imagen);
  if (!img) return Falla("no se pudo leer la imagen para buscar codigos QR: ", img.error());
  try {
    return LeerImagen(*img);
  } catch (const std::exception& e) {
    return Falla(std::string("no se pudieron buscar codigos QR: ") + e.what());
  }
}

}  // namespace lecturnia::qr
