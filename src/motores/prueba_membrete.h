// Test helper: a digital invoice page whose letterhead (issuer name, address
// and NIF) is a picture with no text layer, or whose only picture is a small
// logo. The picture is drawn by ImageMagick, the page written by hand with
// the body as Helvetica text. Test-only.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/prueba.h"
#include "motores/codec.h"
#include "motores/prueba_motores.h"
#include "motores/prueba_pdf.h"
#include "motores/prueba_qr.h"

namespace lecturnia::prueba {

inline constexpr char kEmisorMembrete[] = "Talleres Ruiz S.L.";
inline constexpr char kNIFMembrete[] = "B12345674";

enum class Membrete {
  kImagen,  // name, address and NIF only in a 300 x 75 pt picture at the top
  kLogo,    // a 24 x 24 pt logo; name and NIF in the text layer
  kQR,      // a 70 x 70 pt QR code; name and NIF in the text layer
};

namespace membrete {

// Picture `lineas` at 300 dpi, `ancho` x `alto` points, as a colour JPEG.
inline std::string Dibujo(const std::string& ruta, double ancho, double alto,
                          const std::vector<std::pair<double, std::string>>& lineas) {
  std::vector<std::string> a = {"-size",
                                fmt::format("{:.0f}x{:.0f}", ancho * 300 / 72, alto * 300 / 72),
                                "xc:white",
                                "-density",
                                "300",
                                "-font",
                                "DejaVu-Sans-Bold",
                                "-fill",
                                "rgb(20,40,110)"};
  double y = 0;
  for (const auto& [puntos, texto] : lineas) {
    y += puntos * 1.4;
    a.insert(a.end(), {"-pointsize", fmt::format("{}", puntos), "-annotate",
                       fmt::format("+30+{:.0f}", y * 300 / 72), texto});
  }
  a.insert(a.end(), {"-type", "TrueColor", "-quality", "90", ruta});
  return Convert(a) ? Leer(ruta) : std::string();
}

struct Linea {
  double x, y, puntos;  // y from the top, to the baseline
  std::string texto;
};

inline std::string Cuerpo(Membrete m) {
  std::vector<Linea> l = {
      {400, 60, 18, "FACTURA"},
      {400, 130, 10, "Factura n: 2024-117"},
      {400, 145, 10, "Fecha: 12/03/2024"},
      {50, 180, 10, "Cliente: Comercial Norte S.A."},
      {50, 195, 10, "Avenida del Puerto 8, 46001 Valencia"},
      {50, 260, 10, "Concepto"},
      {480, 260, 10, "Importe"},
      {50, 280, 10, "Revision de compresor"},
      {480, 280, 10, "100,00"},
      {380, 600, 10, "Base imponible 100,00"},
      {380, 615, 10, "IVA 21% 21,00"},
      {380, 630, 10, "Total 121,00"},
  };
  if (m != Membrete::kImagen) {
    l.push_back({140, 50, 14, kEmisorMembrete});
    l.push_back({140, 66, 9, std::string("NIF ") + kNIFMembrete});
  }
  std::string s;
  for (const auto& x : l) {
    s += fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", x.puntos, x.x, 842 - x.y, x.texto);
  }
  return s;
}

}  // namespace membrete

// Writes the page to `pdf`; false when the picture could not be drawn.
inline bool FacturaConMembrete(const std::filesystem::path& pdf, Membrete m) {
  const double w = m == Membrete::kImagen ? 300 : m == Membrete::kLogo ? 24 : 70;
  const double h = m == Membrete::kImagen ? 75 : w, x = 50, top = 30;
  const auto ruta = pdf.string() + ".jpg";
  std::string jpeg;
  if (m == Membrete::kQR) {
    if (Qrencode("https://ejemplo.es/verifactu?nif=B12345674", 8, ruta + ".png") &&
        Convert({ruta + ".png", "-type", "TrueColor", "-quality", "90", ruta})) {
      jpeg = Leer(ruta);
    }
    std::filesystem::remove(ruta + ".png");
  } else if (m == Membrete::kLogo) {
    jpeg = membrete::Dibujo(ruta, w, h, {{10, "TR"}});
  } else {
    jpeg = membrete::Dibujo(ruta, w, h,
                            {{16, kEmisorMembrete},
                             {8, "Calle Mayor 3, 28001 Madrid"},
                             {8, std::string("NIF ") + kNIFMembrete}});
  }
  auto t = codec::LeerTamano(ruta);
  std::filesystem::remove(ruta);
  if (jpeg.empty() || !t) return false;
  EscritorPDF p;
  p.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.Objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R /Resources "
           "<< /Font << /F1 4 0 R >> /XObject << /Im1 6 0 R >> >> >>");
  p.Objeto(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  p.Objeto(5, EscritorPDF::Flujo("", fmt::format("q {} 0 0 {} {} {} cm /Im1 Do Q\n{}", w, h, x,
                                                 842 - top - h, membrete::Cuerpo(m))));
  p.Objeto(6, EscritorPDF::Flujo(fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                             "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                             "/Filter /DCTDecode",
                                             t->Ancho, t->Alto),
                                 jpeg));
  Escribir(pdf.string(), p.Terminar());
  return true;
}

}  // namespace lecturnia::prueba
