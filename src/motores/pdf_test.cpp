#include "motores/pdf.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "base/prueba.h"
#include "motores/codec.h"
#include "motores/pdf_palabras.h"
#include "motores/prueba_pdf.h"

namespace lecturnia::pdf {
namespace {

namespace fs = std::filesystem;
using motor::Word;
using prueba::EscritorPDF;

// ---- PDFs written by hand: Helvetica as /F1, an 8×8 grey image as /Im1 ----

struct Hoja {
  std::string contenido;
  double ancho = 612, alto = 792;  // points
};

void Comunes(EscritorPDF& w) {
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string px;
  for (int i = 0; i < 64; ++i) px += static_cast<char>((i * 37) % 200 + 20);
  w.Objeto(4, EscritorPDF::Flujo("/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                 px));
}

std::string PaginaObj(const Hoja& h, int contenido) {
  return fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R "
      "/Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> >>",
      h.ancho, h.alto, contenido);
}

std::string HacerPDF(const std::vector<Hoja>& hojas) {
  EscritorPDF w;
  Comunes(w);
  std::string kids;
  for (size_t i = 0; i < hojas.size(); ++i) {
    const int n = 5 + 2 * int(i);
    w.Objeto(n, PaginaObj(hojas[i], n + 1));
    w.Objeto(n + 1, EscritorPDF::Flujo("", hojas[i].contenido));
    kids += fmt::format("{} 0 R ", n);
  }
  w.Objeto(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, hojas.size()));
  return w.Terminar();
}

// `n` pages that are all the same page object, listed `n` times.
std::string PDFRepetido(int n) {
  EscritorPDF w;
  Comunes(w);
  w.Objeto(5, PaginaObj({}, 6));
  w.Objeto(6, EscritorPDF::Flujo("", ""));
  std::string kids;
  for (int i = 0; i < n; ++i) kids += "5 0 R ";
  w.Objeto(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  return w.Terminar();
}

std::string Texto(double x, double y, const std::string& s, int tam = 12) {
  return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", tam, x, y, s);
}
// Text drawn with the matrix [a b c d x y].
std::string TextoGirado(const std::string& matriz, const std::string& s) {
  return fmt::format("BT /F1 12 Tf {} Tm ({}) Tj ET\n", matriz, s);
}
const std::string kDoce = "uno dos tres cuatro cinco seis siete ocho nueve diez once doce";
const std::string kOnce = "uno dos tres cuatro cinco seis siete ocho nueve diez once";
std::string Escaneo(const Hoja& h = {}) {
  return fmt::format("q {} 0 0 {} 0 0 cm /Im1 Do Q\n", h.ancho, h.alto);
}

// ---- Test fixture ----

class MotorPDF : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-pdf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    dir_ = plantilla;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Escribir(const std::string& nombre, const std::string& datos) const {
    const std::string ruta = (fs::path(dir_) / nombre).string();
    std::ofstream(ruta, std::ios::binary) << datos;
    return ruta;
  }
  std::string Salida() const { return (fs::path(dir_) / "salida").string(); }
  std::string EnSalida(const std::string& nombre) const {
    return (fs::path(Salida()) / nombre).string();
  }

  Motor& motor_ = *Compartido();
  std::string dir_;
};

std::pair<int, int> Medidas(const std::string& imagen) {
  auto t = codec::LeerTamano(imagen);
  EXPECT_TRUE(t) << (t ? "" : t.error().Texto());
  return t ? std::pair{t->Ancho, t->Alto} : std::pair{0, 0};
}

TEST_F(MotorPDF, PaginaDigitalDaPalabrasYJPEGA120) {
  const std::string ruta = Escribir("factura.pdf", HacerPDF({{Texto(72, 760, kDoce)}}));
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_TRUE(r) << r.error().Texto();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Imagen, EnSalida("factura-0001.jpg"));
  EXPECT_EQ(codec::LeerTamano((*r)[0].Imagen)->Tipo, codec::Formato::kJPEG);
  EXPECT_EQ(Medidas((*r)[0].Imagen), std::pair(1020, 1320));  // 8.5 × 11 in at 120 dpi
  const auto& w = (*r)[0].Palabras;
  ASSERT_EQ(w.size(), 12u);
  EXPECT_EQ(w[0].Text, "uno");
  EXPECT_EQ(w[11].Text, "doce");
  EXPECT_EQ(w[0].Left, 120);  // 72 pt
  // The baseline (32 pt from the top: 53 px) lies inside the box.
  EXPECT_LT(w[0].Top, 53);
  EXPECT_GT(w[0].Top + w[0].Height, 53);
  for (const Word& p : w) {
    EXPECT_EQ(p.Conf, 100);
    EXPECT_EQ(p.Line, 1);
    EXPECT_EQ(p.Rot, 0);
    EXPECT_EQ(p.Block, 1);
    EXPECT_EQ(p.Par, 1);
    EXPECT_EQ(p.Top, w[0].Top);
  }
}

// A label and its value on one baseline share a line even where MuPDF splits
// the line at a wide gap; a space decides between a small gap and no gap.
TEST_F(MotorPDF, TablaYTotalesConservanLasLineas) {
  const std::string contenido = Texto(72, 760, kDoce) + Texto(72, 700, "Concepto") +
                                Texto(400, 700, "Importe") + Texto(72, 680, "Servicio mensual") +
                                Texto(400, 680, "850,00") + Texto(300, 640, "Total factura:") +
                                Texto(480, 640, "996,70\\200") +
                                "BT /F1 20 Tf 72 600 Td [(A ) 178 (B)] TJ ET\n"
                                "BT /F1 20 Tf 300 600 Td [(C) -100 (D)] TJ ET\n";
  const std::string ruta = Escribir("tabla.pdf", HacerPDF({{contenido}}));
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_TRUE(r) << r.error().Texto();
  const auto& w = (*r)[0].Palabras;
  struct Esperada {
    const char* texto;
    int linea;
  };
  const std::vector<Esperada> esperadas = {
      {"Concepto", 2}, {"Importe", 2}, {"Servicio", 3}, {"mensual", 3}, {"850,00", 3}, {"Total", 4},
      {"factura:", 4}, {"996,70€", 4}, {"A", 5},        {"B", 5},       {"CD", 5}};
  ASSERT_EQ(w.size(), 12 + esperadas.size());
  for (size_t i = 0; i < w.size(); ++i) {
    SCOPED_TRACE(w[i].Text);
    EXPECT_EQ(w[i].Num, int(i) + 1);
    if (i < 12) {
      EXPECT_EQ(w[i].Line, 1);
    } else {
      EXPECT_EQ(w[i].Text, esperadas[i - 12].texto);
      EXPECT_EQ(w[i].Line, esperadas[i - 12].linea);
    }
  }
  EXPECT_EQ(w[13].Left, 667);  // "Importe" at 400 pt
  EXPECT_EQ(w[13].Top, w[12].Top);
}

TEST_F(MotorPDF, TextoGiradoVaDetrasYElInvertidoSeIgnora) {
  const std::string contenido =
      Texto(72, 760, kDoce) + TextoGirado("0 1 -1 0 500 100", "Sube hacia") +
      TextoGirado("0 -1 1 0 550 700", "Baja hacia") + TextoGirado("-1 0 0 -1 300 300", "Invertido");
  const std::string ruta = Escribir("girado.pdf", HacerPDF({{contenido}}));
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_TRUE(r) << r.error().Texto();
  const auto& w = (*r)[0].Palabras;
  ASSERT_EQ(w.size(), 16u);
  struct Esperada {
    const char* texto;
    int rot, linea;
  };
  const Esperada esperadas[] = {
      {"Sube", 270, 2}, {"hacia", 270, 2}, {"Baja", 90, 3}, {"hacia", 90, 3}};
  for (int i = 0; i < 4; ++i) {
    const Word& p = w[12 + i];
    SCOPED_TRACE(p.Text);
    EXPECT_EQ(p.Text, esperadas[i].texto);
    EXPECT_EQ(p.Rot, esperadas[i].rot);
    EXPECT_EQ(p.Line, esperadas[i].linea);
    EXPECT_EQ(p.Num, 13 + i);
    EXPECT_GT(p.Height, p.Width);  // upright image frame: a vertical word
  }
  // Reading upwards from (500, 100) pt: the baseline is x = 833 px and the
  // first word starts at y = 1153 px.
  EXPECT_LT(w[12].Left, 833);
  EXPECT_GE(w[12].Left + w[12].Width, 833);
  EXPECT_NEAR(w[12].Top + w[12].Height, 1153, 2);
  EXPECT_LT(w[13].Top, w[12].Top);
  // Reading downwards from (550, 700) pt: baseline x = 917 px, starts at y = 153 px.
  EXPECT_LE(w[14].Left, 917);
  EXPECT_GT(w[14].Left + w[14].Width, 917);
  EXPECT_NEAR(w[14].Top, 153, 2);
  EXPECT_GT(w[15].Top, w[14].Top);
}

TEST_F(MotorPDF, PaginaEscaneadaDaPNGALaResolucionPedida) {
  const Hoja h{"", 144, 216};
  const std::string ruta = Escribir("escaneo.pdf", HacerPDF({{Escaneo(h), h.ancho, h.alto}}));
  struct Caso {
    int dpi;
    std::pair<int, int> medidas;
  };
  for (const Caso& c : {Caso{150, {300, 450}}, Caso{0, {600, 900}}}) {
    SCOPED_TRACE(c.dpi);
    auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), c.dpi);
    ASSERT_TRUE(r) << r.error().Texto();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Imagen, EnSalida("escaneo-0001.png"));
    EXPECT_TRUE((*r)[0].Palabras.empty());
    EXPECT_EQ(codec::LeerTamano((*r)[0].Imagen)->Tipo, codec::Formato::kPNG);
    EXPECT_EQ(Medidas((*r)[0].Imagen), c.medidas);
  }
}

TEST_F(MotorPDF, DocumentoMixto) {
  const Hoja pequena{"", 144, 144};
  const std::string ruta =
      Escribir("mixto.v2.pdf", HacerPDF({{Texto(10, 100, kDoce, 4), 144, 144},
                                         {Escaneo(pequena), 144, 144},
                                         {Texto(10, 100, kOnce, 4), 144, 144}}));
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 100);
  ASSERT_TRUE(r) << r.error().Texto();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].Imagen, EnSalida("mixto.v2-0001.jpg"));
  EXPECT_EQ((*r)[0].Palabras.size(), 12u);
  EXPECT_EQ(Medidas((*r)[0].Imagen), std::pair(240, 240));
  // Eleven words are not a usable text layer: the page goes to OCR.
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*r)[i].Imagen, EnSalida(fmt::format("mixto.v2-000{}.png", i + 1)));
    EXPECT_TRUE((*r)[i].Palabras.empty());
    EXPECT_EQ(Medidas((*r)[i].Imagen), std::pair(200, 200));
  }

  auto tipos = motor_.TiposPaginas(Contexto(), ruta);
  ASSERT_TRUE(tipos) << tipos.error().Texto();
  EXPECT_EQ(*tipos, (std::vector<bool>{true, false, false}));

  auto paginas = motor_.Paginas(Contexto(), ruta, Salida(), 72);
  ASSERT_TRUE(paginas) << paginas.error().Texto();
  EXPECT_EQ(*paginas,
            (std::vector<std::string>{EnSalida("mixto.v2-0001.png"), EnSalida("mixto.v2-0002.png"),
                                      EnSalida("mixto.v2-0003.png")}));
  EXPECT_EQ(Medidas((*paginas)[0]), std::pair(144, 144));
}

// 2384 × 3370 pt at 300 dpi would be 139 493 228 pixels.
TEST_F(MotorPDF, PaginaA0SeDibujaA278) {
  const std::string ruta = Escribir("a0.pdf", HacerPDF({{"", 2384, 3370}}));
  auto r = motor_.Paginas(Contexto(), ruta, Salida(), 300);
  ASSERT_TRUE(r) << r.error().Texto();
  const int ancho = (2384 * 278 + 71) / 72, alto = (3370 * 278 + 71) / 72;
  EXPECT_EQ(Medidas((*r)[0]), std::pair(ancho, alto));
}

TEST_F(MotorPDF, LimiteDePaginas) {
  auto [cancelado, cancelar] = ConCancelar(Contexto());
  cancelar();
  // 5000 pages pass the count check and reach the page loop, which stops at once.
  auto r = motor_.Paginas(cancelado, Escribir("5000.pdf", PDFRepetido(5000)), Salida(), 300);
  ASSERT_FALSE(r);
  EXPECT_TRUE(EsCancelacion(r.error())) << r.error().Texto();

  const std::string demasiadas = Escribir("5001.pdf", PDFRepetido(5001));
  r = motor_.Paginas(Contexto(), demasiadas, Salida(), 300);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "el PDF tiene demasiadas páginas (5001; máximo 5000): divídelo antes");
  // The analysis too: a 600-byte file claiming a million pages held it for a minute.
  auto muchas = motor_.TiposPaginas(Contexto(), demasiadas);
  ASSERT_FALSE(muchas);
  EXPECT_EQ(muchas.error().Texto(), r.error().Texto());

  const std::string vacio = Escribir("vacio.pdf", PDFRepetido(0));
  auto t = motor_.PaginasConTexto(Contexto(), vacio, Salida(), 300);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Texto(), "el PDF no tiene páginas");
  auto tipos = motor_.TiposPaginas(Contexto(), vacio);
  ASSERT_TRUE(tipos) << tipos.error().Texto();
  EXPECT_TRUE(tipos->empty());
}

TEST_F(MotorPDF, ArchivoDeMasDe1024MBSeRechazaSinLeerlo) {
  const std::string ruta = Escribir("enorme.pdf", "");
  fs::resize_file(ruta, 1073741824ull + 1);  // sparse: costs no disk
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "el PDF es demasiado grande (1024 MB; máximo 1024 MB)");
  auto t = motor_.TiposPaginas(Contexto(), ruta);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Texto(), r.error().Texto());
}

TEST_F(MotorPDF, EntradasMalasDanErrorYNoImagenes) {
  const std::string bueno = HacerPDF({{Texto(72, 760, kDoce)}});
  std::ifstream cifrado(std::string(LECTURNIA_FIXTURES) + "/pdf/cifrado.pdf", std::ios::binary);
  const std::string bytesCifrado{std::istreambuf_iterator<char>(cifrado), {}};
  ASSERT_FALSE(bytesCifrado.empty());
  struct Caso {
    const char* nombre;
    std::string datos;
    std::string prefijo;
  };
  const Caso casos[] = {
      {"vacio", "", "abriendo PDF: el PDF está dañado: no se puede leer \"vacio.pdf\""},
      {"texto", "esto no es un PDF, solo unas notas\n",
       "abriendo PDF: el PDF está dañado: no se puede leer \"texto.pdf\""},
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
       "abriendo PDF: el PDF está dañado: no se puede leer \"png.pdf\""},
      {"cortado", bueno.substr(0, 30),
       "abriendo PDF: el PDF está dañado: no se puede leer \"cortado.pdf\""},
      {"cifrado", bytesCifrado, "abriendo PDF: el PDF está protegido con contraseña"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string ruta = Escribir(std::string(c.nombre) + ".pdf", c.datos);
    auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Texto().starts_with(c.prefijo)) << r.error().Texto();
    auto t = motor_.TiposPaginas(Contexto(), ruta);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Texto(), r.error().Texto());
  }
  EXPECT_TRUE(fs::is_empty(Salida()));

  auto r = motor_.Paginas(Contexto(), (fs::path(dir_) / "no-existe.pdf").string(), Salida(), 300);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("abriendo ")) << r.error().Texto();
}

// A page that draws nothing is not rendered at the raster resolution: it comes
// as a small image with nothing to read. A page that draws anything, even a
// white image, is a page like any other.
TEST_F(MotorPDF, PaginaSinMarcasSeMarcaVacia) {
  const std::string ruta =
      Escribir("vacias.pdf", HacerPDF({{Texto(72, 760, kDoce)}, {""}, {Escaneo()}, {"q Q\n"}}));
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_TRUE(r) << r.error().Texto();
  ASSERT_EQ(r->size(), 4u);
  const std::vector<bool> vacias = {false, true, false, true};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*r)[i].Vacia, vacias[i]);
    if (vacias[i]) {
      EXPECT_TRUE((*r)[i].Palabras.empty());
      EXPECT_EQ(Medidas((*r)[i].Imagen), std::pair(1020, 1320));
    }
  }
  EXPECT_EQ(Medidas((*r)[2].Imagen), std::pair(2550, 3300));
}

codec::Imagen Escaneada(int ancho, int alto, int canales);

// A page beyond reach at any useful resolution is refused at once, naming
// file, page and true size; a large drawing is read coarser instead.
TEST_F(MotorPDF, PaginaEnormeSeRechaza) {
  EscritorPDF w;
  Comunes(w);
  w.Objeto(2, "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>");
  w.Objeto(5, PaginaObj({}, 6));
  w.Objeto(6, EscritorPDF::Flujo("", Texto(72, 760, kDoce)));
  // 50 x 50 m: 14400 units of ten points each.
  w.Objeto(7,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /UserUnit 10 "
           "/Contents 6 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
  const std::string ruta = Escribir("plano.pdf", w.Terminar());
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "la página 2 de \"plano.pdf\" es demasiado grande (5080 x 5080 cm): ni a 50 "
            "ppp cabe en 120 millones de píxeles con 30000 por lado; redúcela antes");
  // Two A0 sheets are still accepted (and reduced to the pixel budget).
  EXPECT_TRUE(motor_.PaginasConTexto(Contexto(), Escribir("a0.pdf", HacerPDF({{"", 2384, 6740}})),
                                     Salida(), 300));
}

// A very large page with a few lines on it is read at half the resolution (a
// quarter of the memory); one as large but full of ink keeps it.
TEST_F(MotorPDF, PaginaGrandeCasiEnBlancoSeLeeAMitadDeResolucion) {
  struct Caso {
    const char* nombre;
    std::string contenido;
    int dpi;
    int lado;
  } casos[] = {
      {"una línea", Texto(72, 760, kOnce), 150, 3334},
      {"media página de tinta", "0 0 1600 800 re f\n", 0, 6667},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string ruta = Escribir("grande.pdf", HacerPDF({{c.contenido, 1600, 1600}}));
    auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ((*r)[0].DPI, c.dpi);
    EXPECT_EQ(Medidas((*r)[0].Imagen), std::pair(c.lado, c.lado));
  }
}

// A poster of 635 x 1270 cm (/UserUnit 10) holding one ordinary 2550 x 3300
// scan: the paper is huge, the work is one 8-megapixel picture, read at its
// own resolution.
TEST_F(MotorPDF, CartelConUnidadDeUsuarioSeLeeALaResolucionDeSuImagen) {
  auto b = codec::CodificarJPEG(Escaneada(2550, 3300, 1), 80);
  ASSERT_TRUE(b);
  EscritorPDF w;
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1800 3600] /UserUnit 10 /Contents 4 0 R "
           "/Resources << /XObject << /Im 5 0 R >> >> >>");
  w.Objeto(4, EscritorPDF::Flujo("", "q 1800 0 0 2329.4 0 1270.6 cm /Im Do Q\n"));
  w.Objeto(5, EscritorPDF::Flujo("/Type /XObject /Subtype /Image /Width 2550 /Height 3300 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                 std::string(b->begin(), b->end())));
  const std::string ruta = Escribir("cartel.pdf", w.Terminar());
  auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
  ASSERT_TRUE(r) << r.error().Texto();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].DPI, 10);
  EXPECT_EQ((*r)[0].Aviso, "");
  EXPECT_EQ(Medidas((*r)[0].Imagen), std::pair(2500, 5000));
  // The dark band a third of the way down the picture is where it belongs.
  auto img = codec::CargarGris((*r)[0].Imagen);
  ASSERT_TRUE(img);
  EXPECT_LT(img->Pixeles[size_t(3235 * 5 / 12) * 2500 + 1250], 60);
  EXPECT_GT(img->Pixeles[size_t(4800) * 2500 + 1250], 200);
}

// Cut in the middle of its objects, a PDF may be repaired or refused, but
// each image it claims is complete.
TEST_F(MotorPDF, PDFCortadoPorLaMitad) {
  const std::string bueno =
      HacerPDF({{Texto(72, 760, kDoce)}, {Escaneo()}, {Texto(72, 700, kDoce)}});
  for (size_t corte : {bueno.size() / 3, bueno.size() / 2, bueno.size() - 40}) {
    SCOPED_TRACE(corte);
    const std::string ruta = Escribir("cortado.pdf", bueno.substr(0, corte));
    auto r = motor_.Paginas(Contexto(), ruta, Salida(), 50);
    if (!r) {
      EXPECT_FALSE(r.error().Texto().empty());
      continue;
    }
    for (const auto& img : *r) EXPECT_NE(Medidas(img), std::pair(0, 0)) << img;
  }
}

TEST_F(MotorPDF, ContextoCanceladoDuranteLasPaginas) {
  const std::string ruta = Escribir("largo.pdf", HacerPDF({{Escaneo()}, {Escaneo()}, {Escaneo()}}));
  auto [ctx, cancelar] = ConCancelar(Contexto());
  int pulsos = 0;
  Contexto conPulso = motor::ConPulso(ctx, [&, c = cancelar] {
    ++pulsos;
    c();
  });
  auto r = motor_.PaginasConTexto(conPulso, ruta, Salida(), 50);
  ASSERT_FALSE(r);
  EXPECT_TRUE(EsCancelacion(r.error())) << r.error().Texto();
  EXPECT_EQ(pulsos, 1);
  EXPECT_FALSE(fs::exists(EnSalida("largo-0002.png")));
}

// More callers than MuPDF instances: each waits its turn and gets the same words.
TEST_F(MotorPDF, LlamadasConcurrentesComparten) {
  const std::string ruta = Escribir(
      "varios.pdf", HacerPDF({{Texto(10, 100, kDoce, 4), 144, 144}, {Escaneo(), 144, 144}}));
  std::vector<Resultado<std::vector<motor::PaginaPDF>>> res(8, Falla("sin hacer"));
  {
    std::vector<std::jthread> hilos;
    for (int i = 0; i < 8; ++i) {
      hilos.emplace_back([&, i] {
        res[i] = motor_.PaginasConTexto(Contexto(), ruta, Salida() + std::to_string(i), 60);
      });
    }
  }
  for (const auto& r : res) {
    ASSERT_TRUE(r) << r.error().Texto();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].Palabras, res[0]->at(0).Palabras);
    EXPECT_EQ((*r)[0].Palabras.size(), 12u);
  }
}

TEST_F(MotorPDF, CerrarDejaElMotorSinServicio) {
  const std::string ruta = Escribir("doc.pdf", HacerPDF({{Texto(72, 760, kDoce)}}));
  Motor usado, nuevo;
  ASSERT_TRUE(usado.TiposPaginas(Contexto(), ruta));
  usado.Cerrar();
  nuevo.Cerrar();
  for (Motor* m : {&usado, &nuevo}) {
    auto r = m->TiposPaginas(Contexto(), ruta);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Texto().ends_with("el motor PDF está cerrado")) << r.error().Texto();
  }
}

// Cases a real text layer rarely shows, fed as characters.
TEST(PalabrasDe, CasosDeAgrupacion) {
  constexpr double kArriba = 3 * std::numbers::pi / 2;  // read bottom to top
  auto g = [](int c, double l, double r, double tam = 10) {
    return carPDF{c, 0, {l, 100, r, 110}, tam};
  };
  struct Esperada {
    std::string texto;
    int linea, rot;
  };
  struct Caso {
    const char* nombre;
    std::vector<carPDF> cars;
    std::vector<Esperada> palabras;
  };
  const Caso casos[] = {
      {"un salto de linea corta aunque la base siga igual",
       {g('A', 0, 8), g('\n', 8, 8), g('B', 9, 17)},
       {{"A", 1, 0}, {"B", 2, 0}}},
      {"volver muy atras en la misma base empieza palabra",
       {g('A', 100, 108), g('B', 0, 8)},
       {{"A", 1, 0}, {"B", 1, 0}}},
      {"sin tamano de letra la altura da la medida",
       {g('A', 0, 8, 0), g('B', 10.5, 18.5, 0)},  // 10 px high: em 14.3, gap 2.5 < 2.86
       {{"AB", 1, 0}}},
      {"codigo 0 cuenta como espacio",
       {g('A', 0, 8), g(0, 8, 8), g('B', 8.5, 16)},
       {{"A", 1, 0}, {"B", 1, 0}}},
      {"un grupo de solo espacios tambien gasta una linea",
       {g(' ', 0, 5), carPDF{'C', kArriba, {0, 50, 10, 58}, 10}},
       {{"C", 2, 270}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::vector<Word> w = palabrasDe(c.cars);
    ASSERT_EQ(w.size(), c.palabras.size());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(w[i].Text, c.palabras[i].texto);
      EXPECT_EQ(w[i].Line, c.palabras[i].linea);
      EXPECT_EQ(w[i].Rot, c.palabras[i].rot);
      EXPECT_EQ(w[i].Num, int(i) + 1);
    }
  }
}

}  // namespace
}  // namespace lecturnia::pdf

namespace lecturnia::pdf {
namespace {

// A 72 x 96 pt page drawing one image (its XObject dictionary and bytes)
// with `dibujo`.
std::string PaginaDeImagen(const std::string& dict, const std::string& datos,
                           const std::string& dibujo) {
  EscritorPDF w;
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 96] /Contents 4 0 R "
           "/Resources << /XObject << /Im 5 0 R >> /Font << /F1 6 0 R >> >> >>");
  w.Objeto(4, EscritorPDF::Flujo("", dibujo));
  w.Objeto(5, EscritorPDF::Flujo("/Type /XObject /Subtype /Image " + dict, datos));
  w.Objeto(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return w.Terminar();
}

// An image of ancho x alto with a gradient and a dark band.
codec::Imagen Escaneada(int ancho, int alto, int canales) {
  codec::Imagen img{ancho, alto, canales, {}};
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      for (int k = 0; k < canales; ++k) {
        img.Pixeles.push_back(
            y > alto / 3 && y < alto / 2 ? 20 : static_cast<uint8_t>(150 + (x + k * 30) % 100));
      }
    }
  }
  return img;
}

// A page that is one scanned image gives that image at its own resolution
// (JPEG bytes unchanged); anything else on the page, a mirror or a
// resolution far from the one asked for, and the page is drawn.
TEST_F(MotorPDF, LaPaginaQueEsUnaImagenDaEsaImagen) {
  auto jpeg = [](int ancho, int alto) {
    auto b = codec::CodificarJPEG(Escaneada(ancho, alto, 3), 80);
    return std::string(b->begin(), b->end());
  };
  const std::string j200 = jpeg(200, 267), j100 = jpeg(100, 133);
  const std::string dctRGB = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode ";
  const codec::Imagen gris = Escaneada(200, 267, 1);
  const std::string recto = "q 72 0 0 96 0 0 cm /Im Do Q\n";
  struct Caso {
    const char* nombre;
    std::string pdf;
    std::string ext;
    int dpi;
    int ancho, alto;
    std::string bytes;  // the output's exact bytes, when they are the input's
  } casos[] = {
      {"JPEG a 200 dpi", PaginaDeImagen(dctRGB + "/Width 200 /Height 267", j200, recto), ".jpg",
       200, 200, 267, j200},
      {"gris sin comprimir",
       PaginaDeImagen("/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 200 /Height 267",
                      std::string(gris.Pixeles.begin(), gris.Pixeles.end()), recto),
       ".png", 200, 200, 267, ""},
      {"con texto encima",
       PaginaDeImagen(dctRGB + "/Width 200 /Height 267", j200,
                      recto + "BT /F1 10 Tf 5 5 Td (Hola) Tj ET\n"),
       ".png", 0, 300, 400, ""},
      {"espejo",
       PaginaDeImagen(dctRGB + "/Width 200 /Height 267", j200, "q -72 0 0 96 72 0 cm /Im Do Q\n"),
       ".png", 0, 300, 400, ""},
      {"100 dpi, lejos de 300", PaginaDeImagen(dctRGB + "/Width 100 /Height 133", j100, recto),
       ".png", 0, 300, 400, ""},
  };
  int k = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string ruta = Escribir(fmt::format("img{}.pdf", k++), c.pdf);
    auto r = motor_.PaginasConTexto(Contexto(), ruta, Salida(), 300);
    ASSERT_TRUE(r) << r.error().Texto();
    ASSERT_EQ(r->size(), 1u);
    const auto& p = (*r)[0];
    EXPECT_EQ(fs::path(p.Imagen).extension(), c.ext);
    EXPECT_EQ(p.DPI, c.dpi);
    EXPECT_TRUE(p.Palabras.empty());
    auto img = codec::Cargar(p.Imagen);
    ASSERT_TRUE(img) << img.error().Texto();
    EXPECT_EQ(img->Ancho, c.ancho);
    EXPECT_EQ(img->Alto, c.alto);
    if (!c.bytes.empty()) {
      EXPECT_EQ(prueba::Leer(p.Imagen), c.bytes);
    }
    if (c.ext == ".png" && c.dpi > 0) {
      EXPECT_EQ(img->Pixeles, gris.Pixeles);
    }
  }
}

}  // namespace
}  // namespace lecturnia::pdf
