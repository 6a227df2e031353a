#include "conversion/convertir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "motores/codec.h"
#include "motores/pdf.h"
#include "motores/prueba_membrete.h"
#include "motores/prueba_motores.h"
#include "motores/prueba_pdf.h"

namespace lecturnia::convertir {
namespace {
namespace fs = std::filesystem;
using prueba::Leer;

// A text image as a scanner would give it: `lineas` and one line more, so it
// reads as a good page, at 40 px from (60, 100) down.
void Imagen(const std::string& ruta, std::vector<std::string> lineas) {
  lineas.push_back("Documento de prueba con texto claro");
  std::vector<std::string> args = {
      "-size",       "1000x" + std::to_string(120 + 80 * lineas.size()),
      "xc:white",    "-font",
      "DejaVu-Sans", "-pointsize",
      "40",          "-fill",
      "black"};
  for (size_t i = 0; i < lineas.size(); ++i) {
    args.insert(args.end(), {"-annotate", "+60+" + std::to_string(100 + 80 * i), lineas[i]});
  }
  args.push_back(ruta);
  fs::create_directories(fs::path(ruta).parent_path());
  ASSERT_TRUE(prueba::Convert(args)) << ruta;
}

class Convertir : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA, 1); }

  std::string In(const std::string& r = "") const { return dir_ / ("in/" + r); }
  std::string Out(const std::string& r = "") const { return dir_ / ("out/" + r); }

  Opciones Base(std::vector<std::string> formatos) const {
    Opciones o;
    o.Entrada = In();
    o.Salida = Out();
    o.Recursivo = true;
    o.Idioma = "spa";
    o.Formatos = std::move(formatos);
    o.Compresion = "alta";
    return o;
  }

  // Runs a conversion; keeps every progress report.
  Informe Correr(const Opciones& o, const Contexto& ctx = Contexto()) {
    progresos_.clear();
    Informe i;
    auto r = Ejecutar(
        ctx, nullptr, {}, o, dir_ / "tmp", [&](const Progreso& p) { progresos_.push_back(p); }, i);
    EXPECT_TRUE(r.has_value()) << r.error().Texto();
    return i;
  }

  prueba::Carpeta dir_;
  std::vector<Progreso> progresos_;
};

int Paginas(const std::string& pdf) {
  auto r = proceso::Ejecutar(Contexto(), {"qpdf", {"--show-npages", pdf}, {}, {}, {}});
  return r.error ? -1 : std::stoi(r.salida);
}

std::string Texto(const std::string& pdf, std::vector<std::string> extra = {}) {
  extra.insert(extra.begin(), pdf);
  extra.push_back("-");
  return proceso::Ejecutar(Contexto(), {"pdftotext", extra, {}, {}, {}}).salida;
}

TEST_F(Convertir, ReflejaLaCarpetaReanudaYRehaceLoVacio) {
  Imagen(In("factura.png"), {"Factura 2024-0153", "Total 121,00"});
  Imagen(In("sub/recibo.png"), {"Recibo de caja"});
  fs::copy_file(LECTURNIA_FIXTURES "/convertir/digital.pdf", In("digital.pdf"));
  auto pdf = Leer(In("digital.pdf"));
  prueba::Escribir(In("roto.pdf"), "%PDF-1.4\n" + std::string(300, 'x'));

  Informe i = Correr(Base({"pdf", "txt", "word"}));
  EXPECT_EQ(i.Total, 4);
  EXPECT_EQ(i.Convertidos, 3);
  ASSERT_EQ(i.Errores.size(), 1u);
  EXPECT_TRUE(i.Errores[0].starts_with("roto.pdf: ")) << i.Errores[0];
  EXPECT_EQ(i.Informe, Out("informe-conversion.csv"));
  EXPECT_TRUE(Leer(i.Informe).starts_with("\xEF\xBB\xBFTipo;Detalle\r\nError;\"roto.pdf: "));
  ASSERT_FALSE(progresos_.empty());
  EXPECT_EQ(progresos_.back().Hecho, 4);
  EXPECT_EQ(progresos_.back().Errores, 1);

  // The digital PDF is copied as it is; the others carry their words.
  EXPECT_EQ(Leer(Out("digital.pdf")), pdf);
  for (auto p : {"factura.pdf", "sub/recibo.pdf"}) {
    auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", Out(p)}, {}, {}, {}});
    EXPECT_FALSE(check.error) << p << check.salida;
  }
  EXPECT_NE(Texto(Out("factura.pdf")).find("121,00"), std::string::npos);
  EXPECT_NE(Leer(Out("sub/recibo.txt")).find("Recibo"), std::string::npos);
  EXPECT_TRUE(fs::exists(Out("sub/recibo.docx")));

  // Second run: everything is skipped and the first report says so.
  i = Correr(Base({"pdf", "txt", "word"}));
  EXPECT_EQ(i.Convertidos, 0);
  EXPECT_EQ(i.Omitidos, 3);
  ASSERT_FALSE(progresos_.empty());
  EXPECT_EQ(progresos_[0].Hecho, 3);
  EXPECT_EQ(progresos_[0].Omitidos, 3);

  // A zero-byte output is converted again.
  prueba::Escribir(Out("sub/recibo.txt"), "");
  i = Correr(Base({"pdf", "txt", "word"}));
  EXPECT_EQ(i.Convertidos, 1);
  EXPECT_NE(Leer(Out("sub/recibo.txt")).find("Recibo"), std::string::npos);
}

size_t Veces(const std::string& texto, const std::string& que) {
  size_t n = 0;
  for (size_t p = texto.find(que); p != std::string::npos; p = texto.find(que, p + 1)) ++n;
  return n;
}

// A digital PDF whose letterhead is a picture: the copy gains the picture's
// words as invisible text, once, and keeps its own text as it was.
TEST_F(Convertir, ElMembreteEnImagenGanaSuTextoUnaVezEnLaCopia) {
  fs::create_directories(In());
  ASSERT_TRUE(prueba::FacturaConMembrete(In("factura.pdf"), prueba::Membrete::kImagen));
  Informe i = Correr(Base({"pdf", "txt"}));
  EXPECT_EQ(i.Convertidos, 1);
  const std::string antes = Texto(In("factura.pdf")), despues = Texto(Out("factura.pdf"));
  EXPECT_EQ(Veces(antes, "Talleres"), 0u) << antes;
  EXPECT_EQ(Veces(despues, "Talleres"), 1u) << despues;
  EXPECT_EQ(Veces(despues, prueba::kNIFMembrete), 1u) << despues;
  for (const char* propio : {"FACTURA", "Comercial Norte", "121,00"}) {
    EXPECT_EQ(Veces(despues, propio), Veces(antes, propio)) << propio;
  }
  EXPECT_EQ(Veces(Leer(Out("factura.txt")), "Talleres"), 1u);
}

// A scanned PDF: the text image of `Imagen` as a grey JPEG filling one page.
std::string PDFEscaneado(const std::string& png, std::string* jpeg) {
  auto img = codec::Cargar(png);
  EXPECT_TRUE(img);
  const size_t c = size_t(img->Canales);
  for (size_t i = 0; i * c < img->Pixeles.size(); ++i) img->Pixeles[i] = img->Pixeles[i * c];
  img->Pixeles.resize(img->Pixeles.size() / c);
  img->Canales = 1;
  auto j = codec::CodificarJPEG(*img, 60);
  *jpeg = std::string(j->begin(), j->end());
  prueba::EscritorPDF w;
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const double ancho = img->Ancho * 0.24, alto = img->Alto * 0.24;  // 300 dpi
  w.Objeto(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 4 0 R "
                          "/Resources << /XObject << /Im0 5 0 R >> >> >>",
                          ancho, alto));
  w.Objeto(
      4, prueba::EscritorPDF::Flujo("", fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", ancho, alto)));
  w.Objeto(5, prueba::EscritorPDF::Flujo(
                  fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                              "/DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                              img->Ancho, img->Alto),
                  *jpeg));
  return w.Terminar();
}

// A scanned PDF keeps its JPEG as it came and only gains the words: at
// "media" the output is hardly bigger than the input.
TEST_F(Convertir, PDFEscaneadoConservaSuImagen) {
  const std::string png = dir_ / "pagina.png";
  Imagen(png, {"Factura 2024-0153", "Total 121,00"});
  std::string jpeg;
  prueba::Escribir(In("escaneo.pdf"), PDFEscaneado(png, &jpeg));
  Opciones o = Base({"pdf"});
  o.Compresion = "media";
  Informe i = Correr(o);
  EXPECT_EQ(i.Convertidos, 1) << (i.Errores.empty() ? "" : i.Errores[0]);
  const std::string salida = Leer(Out("escaneo.pdf"));
  EXPECT_NE(salida.find(jpeg), std::string::npos);
  EXPECT_LE(salida.size(), Leer(In("escaneo.pdf")).size() * 11 / 10 + 2000);
  auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", Out("escaneo.pdf")}, {}, {}, {}});
  EXPECT_EQ(check.codigo, 0) << check.salida;
  EXPECT_NE(Texto(Out("escaneo.pdf")).find("121,00"), std::string::npos);
}

// A digital PDF that MuPDF had to repair is never handed on as it came: it is
// saved rebuilt, valid and with its text, and listed for review.
TEST_F(Convertir, PDFDigitalDanadoSeGuardaReparado) {
  std::string pdf = Leer(LECTURNIA_FIXTURES "/convertir/digital.pdf");
  const size_t tabla = pdf.rfind("\nxref\n");
  for (size_t p = pdf.find("65535 f", tabla) + 9; p + 20 <= pdf.size() && pdf[p] != 't'; p += 20) {
    pdf[p + 7] = char('0' + (pdf[p + 7] - '0' + 3) % 10);  // every offset wrong
  }
  prueba::Escribir(In("digital.pdf"), pdf);
  Informe i = Correr(Base({"pdf"}));
  EXPECT_EQ(i.Convertidos, 1);
  EXPECT_TRUE(i.Errores.empty()) << i.Errores[0];
  ASSERT_EQ(i.Revisar.size(), 1u);
  EXPECT_TRUE(i.Revisar[0].starts_with("digital.pdf: el PDF estaba dañado")) << i.Revisar[0];
  EXPECT_NE(Leer(Out("digital.pdf")), pdf);
  auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", Out("digital.pdf")}, {}, {}, {}});
  EXPECT_EQ(check.codigo, 0) << check.salida << check.errores;
  EXPECT_NE(Texto(Out("digital.pdf")).find("EXP-7781"), std::string::npos);
}

// A JPEG cut short is drawn from what could be read, encoded anew (no damaged
// data in the PDF), and listed to review.
TEST_F(Convertir, JPEGCortadoSeRehaceYSeAvisa) {
  Imagen(In("entera.jpg"), {"Factura 17"});
  const std::string jpeg = Leer(In("entera.jpg"));
  prueba::Escribir(In("cortada.jpg"), jpeg.substr(0, jpeg.size() * 9 / 10));
  Informe i = Correr(Base({"pdf"}));
  EXPECT_EQ(i.Convertidos, 2);
  EXPECT_TRUE(i.Errores.empty()) << i.Errores[0];
  EXPECT_EQ(i.Revisar, std::vector<std::string>{"cortada.jpg: la imagen JPEG está cortada o "
                                                "dañada; se ha guardado lo que se pudo leer"});
  for (const char* n : {"entera.pdf", "cortada.pdf"}) {
    SCOPED_TRACE(n);
    auto check = proceso::Ejecutar(Contexto(), {"qpdf", {"--check", Out(n)}, {}, {}, {}});
    EXPECT_EQ(check.codigo, 0) << check.salida << check.errores;
  }
}

// Pages that draw nothing are not read: a digital page followed by hundreds of
// empty ones is a digital document, copied as it is, its text kept.
TEST_F(Convertir, PaginasVaciasNoSeLeen) {
  prueba::EscritorPDF w;
  const int vacias = 300;
  std::string kids = "3 0 R";
  for (int i = 0; i < vacias; ++i) kids += " 5 0 R";
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, vacias + 1));
  w.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 7 0 R >> >> >>");
  w.Objeto(4, prueba::EscritorPDF::Flujo(
                  "",
                  "BT /F1 12 Tf 72 760 Td (Acta de la reunion del consejo escolar celebrada el dia "
                  "quince de marzo con todos sus miembros) Tj ET"));
  w.Objeto(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R >>");
  w.Objeto(6, prueba::EscritorPDF::Flujo("", ""));
  w.Objeto(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  prueba::Escribir(In("acta.pdf"), w.Terminar());
  Informe i = Correr(Base({"pdf", "txt"}));
  EXPECT_EQ(i.Convertidos, 1) << (i.Errores.empty() ? "" : i.Errores[0]);
  EXPECT_EQ(Leer(Out("acta.pdf")), Leer(In("acta.pdf")));
  EXPECT_NE(Leer(Out("acta.txt")).find("consejo escolar"), std::string::npos);
}

TEST_F(Convertir, CapaDeTextoAlineadaConLaImagen) {
  Imagen(In("a.png"), {"Total", "Importe"});
  Correr(Base({"pdf"}));
  // Without a resolution the long side (1000 px) measures 842 points.
  const double escala = 842.0 / 1000;
  std::string html = Texto(Out("a.pdf"), {"-bbox"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      html, m,
      std::regex(R"re(xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Total<)re")))
      << html;
  // "Total" was drawn from x = 60 px with its baseline at y = 100 px.
  EXPECT_NEAR(std::stod(m[1]), 60 * escala, 4);
  EXPECT_NEAR(std::stod(m[4]), 100 * escala, 8);
  EXPECT_LT(std::stod(m[2]), 100 * escala);
}

TEST_F(Convertir, UnidoEnOrdenDeEntradaYNombresQueChocan) {
  Imagen(In("factura.png"), {"Primero"});
  Imagen(In("Factura.JPG"), {"Segundo"});
  Imagen(In("z/ultimo.png"), {"Tercero"});
  Informe i = Correr(Base({"pdf", "txt"}));
  EXPECT_TRUE(fs::exists(Out("factura_png.pdf")));
  EXPECT_TRUE(fs::exists(Out("Factura_jpg.pdf")));

  Opciones o = Base({"pdf", "txt"});
  o.Unido = true;
  i = Correr(o);
  EXPECT_EQ(i.Convertidos, 3);  // joined mode never skips
  EXPECT_EQ(Paginas(Out("resultado.pdf")), 3);
  std::string t = Leer(Out("resultado.txt"));
  auto a = t.find("=== Factura_jpg ===\n"), b = t.find("=== factura_png ===\n"),
       c = t.find("=== z/ultimo ===\n");
  ASSERT_NE(a, std::string::npos) << t;
  ASSERT_NE(b, std::string::npos) << t;
  ASSERT_NE(c, std::string::npos) << t;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(t.find("Segundo"), std::string::npos);
  // No problems: an old report is removed.
  EXPECT_FALSE(fs::exists(Out("informe-conversion.csv")));
}

TEST_F(Convertir, SalidaDentroDeLaEntrada) {
  Imagen(In("a.png"), {"Hola"});
  Opciones o = Base({"txt"});
  o.Salida = In("OCR");
  prueba::Escribir(In("OCR/informe-conversion.csv"), "viejo");
  Informe i = Correr(o);
  EXPECT_EQ(i.Total, 1);
  // Nothing to report: the old report gives way to a new one that lists nothing.
  EXPECT_EQ(Leer(In("OCR/informe-conversion.csv")), "\xEF\xBB\xBFTipo;Detalle\r\n")
      << (i.Revisar.empty() ? "" : i.Revisar[0]);
  EXPECT_EQ(i.Informe, In("OCR/informe-conversion.csv"));
  Imagen(In("OCR/otra.png"), {"Dentro"});  // inside the output: never an input
  i = Correr(o);
  EXPECT_EQ(i.Total, 1);
  EXPECT_EQ(i.Omitidos, 1);

  Informe mal;
  o.Entrada = In("OCR");
  o.Salida = In();
  auto r = Ejecutar(Contexto(), nullptr, {}, o, dir_ / "tmp", nullptr, mal);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Texto().starts_with(
      "la carpeta de salida no puede ser la de entrada ni contenerla"));
  EXPECT_EQ(mal.Salida, In());
}

// What the user has is kept unless sobrescribir says otherwise; what a stopped
// run left half-written is cleaned.
TEST_F(Convertir, LoQueExisteSeConservaYLosTemporalesSeLimpian) {
  Imagen(In("a.png"), {"Hola"});
  prueba::Escribir(Out("a.txt"), "mio");
  prueba::Escribir(Out(".~0123abcd-a.pdf"), "a medias");
  prueba::Escribir(Out(".~89abcdef-informe-conversion.csv"), "a medias");
  prueba::Escribir(Out(".~nota"), "del usuario");
  Informe i = Correr(Base({"pdf", "txt"}));
  EXPECT_EQ(i.Convertidos, 1);
  EXPECT_EQ(Leer(Out("a.txt")), "mio");
  EXPECT_EQ(prueba::Nombres(Out()), (std::vector<std::string>{".~nota", "a.pdf", "a.txt"}));

  Opciones o = Base({"txt"});
  o.Unido = true;
  Correr(o);
  ASSERT_TRUE(fs::exists(Out("resultado.txt")));
  EXPECT_EQ(UnidosQueExisten(o), std::vector<std::string>{"resultado.txt"});
  Informe otra;
  auto r = Ejecutar(Contexto(), nullptr, {}, o, dir_ / "tmp", nullptr, otra);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "ya existe \"resultado.txt\" en la carpeta de salida: para "
            "reemplazarlo, elige sobrescribir (--sobrescribir)");
  o.Sobrescribir = true;
  EXPECT_TRUE(UnidosQueExisten(o).empty());
  prueba::Escribir(Out("a.txt"), "mio");
  o.Unido = false;
  EXPECT_EQ(Correr(o).Convertidos, 1);
  EXPECT_NE(Leer(Out("a.txt")), "mio");
}

// A full disk while joining: the run says so, leaves no temporary file, still
// writes the other joined outputs and a new report.
TEST_F(Convertir, UnidoConElDiscoLlenoDiceLaVerdad) {
  if (::geteuid() != 0) GTEST_SKIP() << "montar un disco pequeño (tmpfs) necesita ser root";
  fs::create_directories(Out());
  if (::mount("tmpfs", Out().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no se pudo montar un tmpfs: " << std::strerror(errno);
  }
  struct Desmontar {
    std::string ruta;
    ~Desmontar() { ::umount2(ruta.c_str(), MNT_DETACH); }
  } desmontar{Out()};
  for (int n = 0; n < 3; ++n) Imagen(In("d" + std::to_string(n) + ".png"), {"Documento", "Pagina"});
  for (const char* n :
       {"informe-conversion.csv", "resultado.pdf", "resultado.txt", "resultado.docx"})
    prueba::Escribir(Out(n), "viejo");
  // Room for the text outputs and the report, not for the joined PDF.
  prueba::Escribir(Out("relleno"), std::string(256 * 1024 - 48 * 1024, 'x'));
  Opciones o = Base({"pdf", "txt", "word"});
  o.Unido = true;
  o.Sobrescribir = true;
  Informe i = Correr(o);
  // The joined outputs are all old or all new: none was replaced, none counted.
  EXPECT_EQ(i.Convertidos, 0);
  ASSERT_EQ(i.Errores.size(), 1u);
  EXPECT_EQ(i.Errores[0], "archivo unido: resultado.pdf: unir PDF: no queda espacio en el disco");
  EXPECT_EQ(prueba::Nombres(Out()),
            (std::vector<std::string>{"informe-conversion.csv", "relleno", "resultado.docx",
                                      "resultado.pdf", "resultado.txt"}));
  for (const char* n : {"resultado.pdf", "resultado.txt", "resultado.docx"})
    EXPECT_EQ(Leer(Out(n)), "viejo");
  EXPECT_NE(Leer(Out("informe-conversion.csv")).find("resultado.pdf"), std::string::npos);
  EXPECT_EQ(i.Informe, Out("informe-conversion.csv"));
}

TEST_F(Convertir, ErroresDeValidacion) {
  struct Caso {
    std::string nombre;
    Opciones o;
    std::string error;
  };
  fs::create_directories(In());
  prueba::Escribir(In("nota.txt"), "x");
  Opciones sin_salida = Base({"pdf"}), vacia = Base({"pdf"}), no_soportado = Base({"pdf"});
  sin_salida.Salida = "";
  no_soportado.Entrada = In("nota.txt");
  const Caso casos[] = {
      {"sin salida", sin_salida, "falta la carpeta de salida"},
      {"formato", Base({"pdf", "odt"}), "formato desconocido: \"odt\""},
      {"sin formatos", Base({" "}), "formato desconocido: \"\""},
      {"vacia", vacia, "no hay PDF ni imágenes en \"" + In() + "\""},
      {"no soportado", no_soportado, "\"nota.txt\" no es un PDF ni una imagen soportada"},
  };
  for (const auto& k : casos) {
    Informe i;
    auto r = Ejecutar(Contexto(), nullptr, {}, k.o, dir_ / "tmp", nullptr, i);
    ASSERT_FALSE(r.has_value()) << k.nombre;
    EXPECT_EQ(r.error().Texto(), k.error) << k.nombre;
  }
}

TEST_F(Convertir, CancelarNoDejaUnidoNiInforme) {
  for (int n = 0; n < 3; ++n) Imagen(In("d" + std::to_string(n) + ".png"), {"Documento"});
  prueba::Escribir(In("roto.pdf"), "%PDF-1.4 roto");
  auto [ctx, cancelar] = ConCancelar(Contexto());
  Opciones o = Base({"pdf", "txt"});
  o.Unido = true;
  Informe i;
  auto r = Ejecutar(
      ctx, nullptr, {}, o, dir_ / "tmp",
      [&, c = cancelar](const Progreso& p) {
        if (p.Hecho >= 1) c();
      },
      i);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(i.Cancelado);
  EXPECT_FALSE(fs::exists(Out("resultado.pdf")));
  EXPECT_FALSE(fs::exists(Out("resultado.txt")));
  EXPECT_FALSE(fs::exists(Out("informe-conversion.csv")));
  EXPECT_TRUE(i.Informe.empty());
}

TEST_F(Convertir, AnalizarClasificaLosPDF) {
  Imagen(In("a.png"), {"x"});
  fs::copy_file(LECTURNIA_FIXTURES "/convertir/digital.pdf", In("digital.pdf"));
  prueba::Escribir(In("roto.pdf"), "no es un pdf");
  auto r = Analizar(Contexto(), In(), false, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Archivos, 3);
  EXPECT_EQ(r->Imagenes, 1);
  EXPECT_EQ(r->PDFSinAnalizar, 2);  // no engine with page types: nothing classified
  motor::Motores m;
  m.Pdf = pdf::Compartido();
  r = Analizar(Contexto(), In(), false, m);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->PDFDigitales, 1);
  EXPECT_EQ(r->PDFSinAnalizar, 1);
  EXPECT_EQ(r->Paginas, 1);
  EXPECT_FALSE(r->Muestra);
}

}  // namespace
}  // namespace lecturnia::convertir
