// Test helper: an invoice page drawn with ImageMagick that carries a QR code
// made by qrencode, at a chosen resolution and with chosen damage. Test-only.
#pragma once

#include <string>
#include <vector>

#include "base/proceso.h"
#include "motores/prueba_motores.h"

namespace lecturnia::prueba {

// How a drawn page is spoiled, as a scanner or a phone would.
struct Dano {
  int dpi = 300;
  double desenfoque = 0;  // Gaussian sigma in pixels at 300 dpi
  int calidadJPEG = 0;    // 0: PNG
  double giro = 0;        // degrees
};

inline bool Qrencode(const std::string& texto, int modulo, const std::string& png) {
  proceso::Orden o;
  o.programa = "/usr/bin/qrencode";
  o.argumentos = {"-l", "M", "-m", "4", "-s", std::to_string(modulo), "-o", png, texto};
  return !proceso::Ejecutar(Contexto(), o).error;
}

// An A4 page with a few invoice lines and the code in the top-left corner,
// about 35 mm wide. Returns the path of the image written in `carpeta`.
inline std::string PaginaConQR(const std::string& carpeta, const std::string& texto, const Dano& d,
                               const std::string& nombre = "pagina") {
  const std::string qr = carpeta + "/" + nombre + "-qr.png";
  if (!Qrencode(texto, 8, qr)) return "";
  std::vector<std::string> a = {"-size",      "2480x3508", "xc:white", "-font", "DejaVu-Sans",
                                "-pointsize", "48",        "-fill",    "black"};
  const std::vector<std::string> lineas = {
      "FACTURA N. A-2025/0042", "Fecha: 14/03/2025", "Ferreteria Ejemplo S.L.  CIF: B12345674",
      "Base imponible 100,00",  "IVA 21% 21,00",     "TOTAL 121,00 EUR"};
  int y = 700;
  for (const auto& l : lineas) {
    a.insert(a.end(), {"-annotate", "+200+" + std::to_string(y), l});
    y += 120;
  }
  a.insert(a.end(), {qr, "-geometry", "+150+150", "-composite"});
  if (d.desenfoque > 0) a.insert(a.end(), {"-blur", "0x" + std::to_string(d.desenfoque)});
  if (d.giro != 0) a.insert(a.end(), {"-background", "white", "-rotate", std::to_string(d.giro)});
  if (d.dpi != 300) a.insert(a.end(), {"-resize", std::to_string(d.dpi * 100 / 300) + "%"});
  std::string salida = carpeta + "/" + nombre + (d.calidadJPEG > 0 ? ".jpg" : ".png");
  if (d.calidadJPEG > 0) a.insert(a.end(), {"-quality", std::to_string(d.calidadJPEG)});
  a.push_back(salida);
  return Convert(a) ? salida : "";
}

}  // namespace lecturnia::prueba
