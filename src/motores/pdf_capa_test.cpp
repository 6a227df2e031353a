#include "motores/pdf_capa.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "base/proceso.h"
#include "base/prueba.h"
#include "motores/codec.h"
#include "motores/pdf.h"
#include "motores/prueba_pdf.h"

namespace lecturnia::pdf {
namespace {

namespace fs = std::filesystem;
using prueba::EscritorPDF;

// A scanned letter page: one 850 × 1100 grey JPEG (100 dpi) filling 612 × 792
// points, with a black square at pixels 100–199 × 100–199.
std::string Jpeg() {
  codec::Imagen img{850, 1100, 1, std::vector<uint8_t>(850 * 1100, 235)};
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 200; ++x) img.Pixeles[size_t(y) * 850 + x] = 0;
  auto j = codec::CodificarJPEG(img, 70);
  return std::string(j->begin(), j->end());
}

std::string Desinflado(const std::string& s) {
  uLongf n = compressBound(uLong(s.size()));
  std::string r(n, '\0');
  compress2(reinterpret_cast<Bytef*>(r.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            uLong(s.size()), 9);
  r.resize(n);
  return r;
}

// Page 1 the scan; page 2 digital text in a compressed stream.
std::string PDFEscaneado(const std::string& jpeg) {
  EscritorPDF w;
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
  w.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /XObject << /Im0 5 0 R >> >> >>");
  w.Objeto(4, EscritorPDF::Flujo("", "q 612 0 0 792 0 0 cm /Im0 Do Q"));
  w.Objeto(5, EscritorPDF::Flujo("/Type /XObject /Subtype /Image /Width 850 /Height 1100 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                 jpeg));
  w.Objeto(6,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
           "/Resources << /Font << /F1 8 0 R >> >> >>");
  w.Objeto(7, EscritorPDF::Flujo(
                  "/Filter /FlateDecode",
                  Desinflado("BT /F1 14 Tf 72 700 Td (Contenido digital intacto) Tj ET")));
  w.Objeto(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return w.Terminar();
}

motor::Word Palabra(std::string t, int l, int top, int w, int h) {
  motor::Word p;
  p.Text = std::move(t);
  p.Left = l, p.Top = top, p.Width = w, p.Height = h;
  p.Block = p.Par = p.Line = 1;
  return p;
}

proceso::Ejecucion Ejecutar(const std::string& programa, std::vector<std::string> args) {
  return proceso::Ejecutar(Contexto(), {programa, std::move(args), {}, {}, {}});
}

// The review image of the scan turned `angulo` degrees clockwise: its size, and
// where a point of the scan lands on it.
struct Lienzo {
  double angulo;
  int ancho, alto;
  std::pair<double, double> punto(double x, double y) const {
    const double r = angulo * std::numbers::pi / 180, dx = x - 425, dy = y - 550;
    return {ancho / 2.0 + dx * std::cos(r) - dy * std::sin(r),
            alto / 2.0 + dx * std::sin(r) + dy * std::cos(r)};
  }
};
Lienzo LienzoDe(double angulo) {
  const double r = angulo * std::numbers::pi / 180, c = std::abs(std::cos(r)),
               s = std::abs(std::sin(r));
  return {angulo, int(std::lround(850 * c + 1100 * s)), int(std::lround(850 * s + 1100 * c))};
}

// The scanned page keeps its JPEG bytes, is turned as it was read, and carries
// the words where the review image had them; the digital page is untouched.
TEST(PdfCapa, EscaneoConservaSuImagenYSeEnderezaConLasPalabrasEncima) {
  prueba::Carpeta dir;
  const std::string jpeg = Jpeg();
  const std::string origen = dir / "escaneo.pdf";
  prueba::Escribir(origen, PDFEscaneado(jpeg));
  auto limpio = LeeLimpio(origen);
  ASSERT_TRUE(limpio && *limpio);
  for (double angulo : {0.0, 3.0, -90.0}) {
    SCOPED_TRACE(angulo);
    const Lienzo l = LienzoDe(angulo);
    auto [cx, cy] = l.punto(150, 150);  // centre of the square
    const std::string destino = dir / "salida.pdf";
    std::vector<PaginaCapa> paginas(2);
    paginas[0] = {
        true, {Palabra("Cuadrado", int(cx) - 50, int(cy) - 50, 100, 100)}, l.ancho, l.alto, angulo};
    ASSERT_TRUE(EscribirConCapa(origen, paginas, destino));

    EXPECT_EQ(Ejecutar("qpdf", {"--check", destino}).codigo, 0);
    EXPECT_TRUE(*LeeLimpio(destino));
    const std::string salida = prueba::Leer(destino);
    EXPECT_NE(salida.find(jpeg), std::string::npos) << "the JPEG was re-encoded";
    EXPECT_LT(salida.size(), prueba::Leer(origen).size() + 4000);
    const std::string texto = Ejecutar("pdftotext", {destino, "-"}).salida;
    EXPECT_NE(texto.find("Cuadrado"), std::string::npos);
    EXPECT_NE(texto.find("Contenido digital intacto"), std::string::npos);

    // At 100 dpi a pixel of the rendering is a pixel of the review image.
    prueba::Carpeta render;
    auto imgs = Compartido()->Paginas(Contexto(), destino, render.ruta(), 100);
    ASSERT_TRUE(imgs) << imgs.error().Texto();
    auto img = codec::Cargar((*imgs)[0]);
    ASSERT_TRUE(img);
    EXPECT_NEAR(img->Ancho, l.ancho, 1);
    EXPECT_NEAR(img->Alto, l.alto, 1);
    auto gris = [&](double x, double y) {
      return img->Pixeles[(size_t(y) * img->Ancho + size_t(x)) * img->Canales];
    };
    EXPECT_LT(gris(cx, cy), 60) << "the square is not where the words are";
    auto [fx, fy] = l.punto(425, 800);
    EXPECT_GT(gris(fx, fy), 200);
    // The word's box on the page, from pdftotext, is the square's.
    const std::string cajas =
        Ejecutar("pdftotext", {"-bbox", "-f", "1", "-l", "1", destino, "-"}).salida;
    const auto p = cajas.find("xMin=\"");
    ASSERT_NE(p, std::string::npos) << cajas;
    EXPECT_NEAR(std::stod(cajas.substr(p + 6)), (cx - 50) * 0.72, 2);
  }
}

// Damaged inputs come out rebuilt and valid, with their text, or are refused in
// Spanish; nothing is left behind either way.
TEST(PdfCapa, DanadosSeReescribenValidosOSeRechazan) {
  const std::string bueno = PDFEscaneado(Jpeg());
  const size_t flujo = bueno.find("stream\n", bueno.find("/FlateDecode")) + 7;
  const size_t xref = bueno.rfind("\nxref\n") + 1;
  auto voltear = [&](std::vector<size_t> posiciones) {
    std::string s = bueno;
    for (size_t p : posiciones) s[p] = char(s[p] ^ 0x5A);
    return s;
  };
  std::string mentirosa = bueno;  // every offset of the table seven bytes late
  for (size_t p = mentirosa.find("0000000000 65535 f \n") + 20;
       p + 20 <= mentirosa.size() && mentirosa[p] != 't'; p += 20) {
    mentirosa.replace(p, 10, fmt::format("{:010d}", std::stoul(mentirosa.substr(p, 10)) + 7));
  }
  std::string largo = bueno;  // a stream whose /Length runs past its end
  largo.replace(largo.find("/Length ", largo.find("/FlateDecode")), 10, "/Length 99");
  struct Caso {
    const char* nombre;
    std::string datos;
  };
  const std::vector<Caso> casos = {
      {"sin tabla", bueno.substr(0, xref)},
      {"cortado a la mitad", bueno.substr(0, bueno.size() / 2)},
      {"cortado al final", bueno.substr(0, bueno.size() - 40)},
      {"tabla mentirosa", mentirosa},
      {"flujo comprimido roto", voltear({flujo + 5, flujo + 9, flujo + 14})},
      {"longitud falsa", largo},
      {"bytes volteados en la tabla", voltear({xref + 30, xref + 51, xref + 77})},
      {"cabecera rota", voltear({1, 2, 3})},
      {"solo la cabecera", bueno.substr(0, 40)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Carpeta dir;
    const std::string origen = dir / "roto.pdf", destino = dir / "salida.pdf";
    prueba::Escribir(origen, c.datos);
    auto limpio = LeeLimpio(origen);
    auto tipos = Compartido()->TiposPaginas(Contexto(), origen);
    if (tipos && tipos->empty()) continue;  // no pages: the pipeline refuses it before writing
    if (!limpio || !tipos) {
      const std::string e = !limpio ? limpio.error().Texto() : tipos.error().Texto();
      EXPECT_NE(e.find("el PDF está dañado: no se puede leer \"roto.pdf\""), std::string::npos)
          << e;
      continue;
    }
    std::vector<PaginaCapa> paginas(tipos->size());
    paginas[0] = {true, {Palabra("Legible", 100, 100, 300, 60)}, 850, 1100, 0};
    auto r = EscribirConCapa(origen, paginas, destino);
    EXPECT_FALSE(*limpio) << "a damaged file reads clean";
    if (!r) {
      EXPECT_TRUE(r.error().Texto().starts_with("el PDF está dañado")) << r.error().Texto();
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.ruta()), {}), 1);
      continue;
    }
    auto check = Ejecutar("qpdf", {"--check", destino});
    EXPECT_EQ(check.codigo, 0) << check.salida << check.errores;
    EXPECT_NE(Ejecutar("pdftotext", {destino, "-"}).salida.find("Legible"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.ruta()), {}), 2);
  }
}

TEST(PdfCapa, ImagenQueNoEsLaPaginaSeRechaza) {
  prueba::Carpeta dir;
  const std::string origen = dir / "escaneo.pdf";
  prueba::Escribir(origen, PDFEscaneado(Jpeg()));
  std::vector<PaginaCapa> paginas(2);
  paginas[0] = {true, {}, 1100, 850, 0};  // landscape image for a portrait page
  auto r = EscribirConCapa(origen, paginas, dir / "salida.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "la imagen de la página 1 no corresponde a la página del PDF");
  EXPECT_FALSE(EscribirConCapa(origen, {PaginaCapa{}}, dir / "salida.pdf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.ruta()), {}), 1);
}

}  // namespace
}  // namespace lecturnia::pdf
