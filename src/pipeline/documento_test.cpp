#include "pipeline/documento.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/proceso.h"
#include "motores/ocr.h"
#include "motores/prueba_membrete.h"
#include "motores/prueba_pdf.h"
#include "motores/prueba_qr.h"
#include "motores/motores_falsos.h"
#include "soporte/logx.h"

namespace lecturnia::pipeline {
namespace {

namespace fs = std::filesystem;
using motor::Word;
using prueba::ImagenFalsa;
using prueba::OCRFalso;
using Lectura = Resultado<std::vector<Word>>;

Word W(const char* t, int block, int par, int line) {
  return {t, 0, 0, 10, 10, 95, block, par, line, 1, 0};
}

TEST(Texto, BlancoEnLaLineaSaltoEntreLineasYDobleEntreParrafos) {
  EXPECT_EQ(textoCompleto({W("w1", 1, 1, 1), W("w2", 1, 1, 1), W("w3", 1, 1, 2), W("w4", 1, 2, 1),
                           W("w5", 2, 1, 1)}),
            "w1 w2\nw3\n\nw4\n\nw5");
  EXPECT_EQ(textoCompleto({}), "");
}

TEST(Nombres, IdCortoYNombreSinExtension) {
  struct {
    const char* ruta;
    const char* nombre;
  } casos[] = {{"/a/b/x.pdf", "x"},
               {"/a/b/x.tar.gz", "x.tar"},
               {"/a/b.c/sinext", "sinext"},
               {"/a/.oculto", ""},
               {"factura.PDF", "factura"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(nombreSinExtension(c.ruta), c.nombre);
    auto id = idCorto(c.ruta);
    ASSERT_EQ(id.size(), std::string(c.nombre).size() + 9);
    EXPECT_EQ(id.substr(0, id.size() - 9), c.nombre);
    EXPECT_EQ(id.substr(id.size() - 9).find_first_not_of("_0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(idCorto("/uno/x.pdf"), "x_f60f9083");  // sha1sum of the path
  // A name near the 255-byte limit leaves room for the digest.
  std::string largo;
  for (int i = 0; i < 125; ++i) largo += "ñ";
  EXPECT_EQ(idCorto("/uno/" + largo + ".pdf").substr(0, 121), largo.substr(0, 120) + "_");
  EXPECT_NE(idCorto("/uno/x.pdf"), idCorto("/dos/x.pdf"));
  EXPECT_NE(idCorto("/Uno/x.pdf"), idCorto("/uno/x.pdf"));  // different folders here
}

TEST(Blanco, FraccionOscuraYHojaEnBlanco) {
  std::string plantilla = (fs::temp_directory_path() / "lecturnia-blanco-XXXXXX").string();
  fs::path dir = mkdtemp(plantilla.data());
  // 200 x 200 sampled every second pixel: 10000 samples; 5 dark ones reach 0.0005.
  auto conPuntos = [](int n) {
    codec::Imagen img{200, 200, 3, std::vector<uint8_t>(200 * 200 * 3, 255)};
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c)
        img.Pixeles[(static_cast<size_t>(i) * 2 * 200 * 2 + 0) * 3 + c] = 0;
    }
    return img;
  };
  EXPECT_DOUBLE_EQ(fraccionOscura(conPuntos(0)), 0);
  EXPECT_DOUBLE_EQ(fraccionOscura(conPuntos(5)), 0.0005);
  EXPECT_DOUBLE_EQ(fraccionOscura(codec::Imagen{}), 1);
  // An odd pixel between the samples is not seen.
  auto impar = conPuntos(0);
  impar.Pixeles[(1 * 200 + 1) * 3] = impar.Pixeles[(1 * 200 + 1) * 3 + 1] =
      impar.Pixeles[(1 * 200 + 1) * 3 + 2] = 0;
  EXPECT_DOUBLE_EQ(fraccionOscura(impar), 0);

  EXPECT_TRUE(hojaEnBlanco(prueba::ImagenPrueba(dir / "blanca.png", 200, 200, 250, 4)));
  EXPECT_FALSE(hojaEnBlanco(prueba::ImagenPrueba(dir / "foto.png", 200, 200, 90)));
  EXPECT_FALSE(hojaEnBlanco((dir / "no-existe.jpg").string()));
  std::ofstream(dir / "rota.png") << "\x89PNG\r\n\x1a\n basura";
  EXPECT_FALSE(hojaEnBlanco((dir / "rota.png").string()));
  fs::remove_all(dir);
}

// A profile that finds one value and one empty field.
class PerfilFijo final : public perfil::Perfil {
 public:
  std::vector<extract::Campo> Campos(const std::vector<extract::Campo>& u) const override {
    return u;
  }
  perfil::Valores Extraer(const perfil::Paginas& paginas, const std::vector<extract::Campo>&,
                          const std::string& idioma) const override {
    paginasVistas = paginas.size();
    idiomaVisto = idioma;
    return {{"Total", {"12,00", 90, false}}, {"Nota", {"", 0, false}}};
  }
  std::string ID() const override { return "fijo"; }
  std::string Nombre() const override { return "fijo"; }

  mutable size_t paginasVistas = 0;
  mutable std::string idiomaVisto = "sin llamar";
};

class Doc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-doc-XXXXXX").string();
    dir_ = mkdtemp(plantilla.data());
    img_ = std::make_shared<ImagenFalsa>();
    pdf_ = std::make_shared<prueba::PDFFalso>();
    pdf_->imagen = prueba::ImagenPrueba(dir_ / "render.png");
    perfil_ = std::make_shared<PerfilFijo>();
    blanca_ = prueba::ImagenPrueba(dir_ / "blanca.png");
    foto_ = prueba::ImagenPrueba(dir_ / "foto.png", 60, 80, 60);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Config Cfg(std::shared_ptr<OCRFalso> ocr) {
    Config c;
    c.DirTemporal = (dir_ / "trabajo").string();
    c.Motores = {pdf_, std::move(ocr), img_};
    c.Perfil = perfil_;
    return c;
  }

  // A TIFF of `n` pages: the fake image tool copies `fuentes` (else a white page).
  std::string Tiff(int n, std::vector<std::string> fuentes = {}) {
    img_->paginasTIFF = n;
    img_->fuentes = std::move(fuentes);
    img_->fuentes.resize(n, blanca_);
    return prueba::ImagenPrueba(dir_ / "lote.tif");
  }

  fs::path dir_;
  std::shared_ptr<ImagenFalsa> img_;
  std::shared_ptr<prueba::PDFFalso> pdf_;
  std::shared_ptr<PerfilFijo> perfil_;
  std::string blanca_, foto_;
};

// Words for every page except those whose folder is named in `sin` (no
// words) or `fallan` (an engine error).
OCRFalso::Funcion PorPagina(std::vector<std::string> sin, std::vector<std::string> fallan = {}) {
  return [sin, fallan](const Contexto&, const std::string& imagen, int) -> Lectura {
    for (const auto& p : fallan) {
      if (imagen.find("/" + p + "/") != std::string::npos) return Falla("tesseract falló en " + p);
    }
    for (const auto& p : sin) {
      if (imagen.find("/" + p + "/") != std::string::npos) return std::vector<Word>{};
    }
    return prueba::PalabrasClaras();
  };
}

TEST_F(Doc, UnaImagenEsUnaPaginaEscaneadaSinResolucion) {
  auto ocr = std::make_shared<OCRFalso>();
  auto cfg = Cfg(ocr);
  cfg.Idioma = "spa+eng";
  auto r = procesarDocumento(Contexto(), foto_, {}, cfg);
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.TiposPagina, std::vector<std::string>{"escaneada"});
  EXPECT_EQ(r.DPIPaginas, std::vector<int>{0});
  EXPECT_FALSE(r.Nativo);
  ASSERT_EQ(r.PalabrasPaginas.size(), 1u);
  EXPECT_EQ(r.Palabras, r.PalabrasPaginas[0]);
  EXPECT_EQ(r.Palabras, prueba::PalabrasClaras());
  EXPECT_EQ(r.Calidad.Nivel, "buena");
  EXPECT_EQ(r.Paginas,
            std::vector<std::string>{dirTrabajo(cfg.DirTemporal, foto_) + "/p001/preview.jpg"});
  EXPECT_EQ(r.Documento.RutaOriginal, foto_);
  EXPECT_EQ(perfil_->idiomaVisto, "spa+eng");
  EXPECT_FALSE(r.Campos.at("Total").Dudoso);
  EXPECT_EQ(r.TextoCompleto, r.TextoPaginas[0]);
}

TEST_F(Doc, UnPDFConTextoEnTodasLasPaginasNoPasaPorElOCR) {
  pdf_->palabras = {prueba::PalabrasClaras(12), prueba::PalabrasClaras(20)};
  auto ocr = std::make_shared<OCRFalso>();
  auto r = procesarDocumento(Contexto(), (dir_ / "digital.pdf").string(), {}, Cfg(ocr));
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(ocr->llamadas, 0);
  EXPECT_EQ(r.TiposPagina, (std::vector<std::string>{"digital", "digital"}));
  EXPECT_EQ(r.DPIPaginas, (std::vector<int>{120, 120}));
  EXPECT_EQ(r.Angulos, (std::vector<double>{0, 0}));
  EXPECT_TRUE(r.Nativo);
  EXPECT_EQ(r.Calidad.Nivel, "buena");
  EXPECT_EQ(r.Calidad.ConfMedia, 100);
  EXPECT_EQ(r.PalabrasPaginas[1], prueba::PalabrasClaras(20));
  EXPECT_TRUE(r.Paginas[0].ends_with("doc-0001.jpg"));
}

TEST_F(Doc, TiposYResolucionesDeUnPDFMixtoForzadoOSoloOCR) {
  auto basura = std::vector<Word>(12, Word{"\uFFFD\uFFFD", 0, 0, 1, 1, 100, 1, 1, 1, 1, 0});
  struct Caso {
    const char* nombre;
    std::vector<double> angulos;
    bool soloOCR;
    int dpi;
    std::vector<std::string> tipos;
    std::vector<int> dpis;
    std::vector<double> giros;
  } casos[] = {
      {"mixto", {}, false, 0, {"digital", "escaneada", "escaneada"}, {120, 300, 300}, {0, 0, 0}},
      {"mixto a 200",
       {},
       false,
       200,
       {"digital", "escaneada", "escaneada"},
       {120, 200, 200},
       {0, 0, 0}},
      {"texto forzado a 90",
       {90, 0},
       false,
       0,
       {"escaneada", "escaneada", "escaneada"},
       {120, 300, 300},
       {90, 0, 0}},
      {"forzado a 0 sigue nativo",
       {0},
       false,
       0,
       {"digital", "escaneada", "escaneada"},
       {120, 300, 300},
       {0, 0, 0}},
      {"solo OCR",
       {},
       true,
       150,
       {"escaneada", "escaneada", "escaneada"},
       {150, 150, 150},
       {0, 0, 0}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Page 3 has a text layer that is not worth using.
    pdf_->palabras = {prueba::PalabrasClaras(12), {}, basura};
    auto ocr = std::make_shared<OCRFalso>();
    auto cfg = Cfg(ocr);
    cfg.SoloOCR = c.soloOCR;
    cfg.DPIRaster = c.dpi;
    cfg.SinEnderezado = true;
    auto r = procesarDocumento(Contexto(), (dir_ / "mixto.PDF").string(), c.angulos, cfg);
    ASSERT_FALSE(r.Error) << r.Error->Texto();
    EXPECT_EQ(r.TiposPagina, c.tipos);
    EXPECT_EQ(r.DPIPaginas, c.dpis);
    EXPECT_EQ(r.Angulos, c.giros);
    EXPECT_FALSE(r.Nativo);
  }
}

TEST_F(Doc, UnaPaginaBlancaSeListaSinTextoYNoCuentaParaLaCalidad) {
  auto ocr = std::make_shared<OCRFalso>(PorPagina({"p002"}));
  auto r = procesarDocumento(Contexto(), Tiff(3, {foto_, blanca_, foto_}), {}, Cfg(ocr));
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.PaginasSinTexto, std::vector<int>{2});
  EXPECT_TRUE(r.PaginasSinLectura.empty());
  EXPECT_EQ(r.Calidad.Nivel, "buena");  // what was read
  EXPECT_EQ(r.Calidad.Motivos, std::vector<std::string>{"sin texto: 1 página(s) en blanco"});
  EXPECT_FALSE(r.Campos.at("Total").Dudoso);
  EXPECT_EQ(perfil_->paginasVistas, 3u);
  EXPECT_EQ(r.TiposPagina, (std::vector<std::string>{"escaneada", "escaneada", "escaneada"}));
}

TEST_F(Doc, UnaFotoSinTextoEsUnaPaginaSinLecturaYVuelveDudososLosCampos) {
  auto ocr = std::make_shared<OCRFalso>(PorPagina({"p002"}));
  auto r = procesarDocumento(Contexto(), Tiff(3, {blanca_, foto_, blanca_}), {}, Cfg(ocr));
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.PaginasSinLectura, std::vector<int>{2});
  EXPECT_TRUE(r.PaginasSinTexto.empty());
  EXPECT_EQ(r.Calidad.Nivel, "dudosa");
  EXPECT_EQ(r.Calidad.Motivos, std::vector<std::string>{"no se pudo leer la(s) página(s) [2]"});
  EXPECT_TRUE(r.Campos.at("Total").Dudoso);
  EXPECT_EQ(r.Campos.at("Total").Valor, "12,00");
  EXPECT_EQ(r.Campos.at("Total").Confianza, 90);
  EXPECT_FALSE(r.Campos.at("Nota").Dudoso);  // empty values stay as they are
}

TEST_F(Doc, DosPaginasQueFallanSeAnotanYElDocumentoSigue) {
  auto ocr = std::make_shared<OCRFalso>(PorPagina({}, {"p002", "p005"}));
  const auto tif = Tiff(6);
  auto r = procesarDocumento(Contexto(), tif, {}, Cfg(ocr));
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.PaginasFallidas, (std::vector<int>{2, 5}));
  const auto tiff = fs::path(dirTrabajo((dir_ / "trabajo").string(), tif)) / "tiff";
  EXPECT_EQ(r.Paginas[1], (tiff / "pag-0001.png").string());
  EXPECT_EQ(r.Paginas[4], (tiff / "pag-0004.png").string());
  EXPECT_TRUE(r.Paginas[0].ends_with("p001/preview.jpg"));
  EXPECT_TRUE(r.PalabrasPaginas[1].empty());
  EXPECT_EQ(r.Calidad.Nivel, "dudosa");
  EXPECT_EQ(r.Calidad.Motivos, std::vector<std::string>{"no se pudo leer la(s) página(s) [2 5]"});
  EXPECT_TRUE(r.Campos.at("Total").Dudoso);
  int lineas = 0;
  for (const auto& l : logx::Ultimas(2000)) {
    if (l.find("tesseract falló en p00") != std::string::npos &&
        l.find("(se sigue con las demas)") != std::string::npos) {
      ++lineas;
    }
  }
  EXPECT_GE(lineas, 2);
}

TEST_F(Doc, SiFallanTodasLasPaginasElDocumentoFallaConLaUltima) {
  auto ocr = std::make_shared<OCRFalso>(PorPagina({}, {"p001", "p002"}));
  auto r = procesarDocumento(Contexto(), Tiff(2), {}, Cfg(ocr));
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Texto(), "tesseract falló en p002");
  ASSERT_EQ(r.Paginas.size(), 2u);
  EXPECT_TRUE(r.Paginas[1].ends_with("tiff/pag-0001.png"));
  EXPECT_TRUE(r.PalabrasPaginas.empty());
}

// Pictures that gave no words were read badly; blank pages have no text.
TEST_F(Doc, SinPalabrasEnNingunaPaginaFotosIlegiblesYHojasSinTexto) {
  auto ocr = std::make_shared<OCRFalso>(PorPagina({"p001", "p002"}));
  auto r = procesarDocumento(Contexto(), Tiff(2, {foto_, foto_}), {}, Cfg(ocr));
  ASSERT_FALSE(r.Error);
  EXPECT_EQ(r.Calidad.Nivel, "ilegible");
  EXPECT_TRUE(r.PaginasSinTexto.empty());
  EXPECT_TRUE(r.Campos.at("Total").Dudoso);

  r = procesarDocumento(Contexto(), Tiff(2), {}, Cfg(ocr));  // two blank sheets
  ASSERT_FALSE(r.Error);
  EXPECT_EQ(r.Calidad.Nivel, "dudosa");
  EXPECT_EQ(r.Calidad.Motivos, std::vector<std::string>{"sin texto: 2 página(s) en blanco"});
  EXPECT_EQ(r.PaginasSinTexto, (std::vector<int>{1, 2}));
}

TEST_F(Doc, UnFalloInternoEnUnaPaginaEsElErrorDeEsaPagina) {
  auto ocr =
      std::make_shared<OCRFalso>([](const Contexto&, const std::string& imagen, int) -> Lectura {
        if (imagen.find("/p002/") != std::string::npos) throw std::out_of_range("vector::at");
        return prueba::PalabrasClaras();
      });
  auto r = procesarDocumento(Contexto(), Tiff(3), {}, Cfg(ocr));
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.PaginasFallidas, std::vector<int>{2});
  bool panico = false, pagina = false;
  for (const auto& l : logx::Ultimas(2000)) {
    panico |=
        l.find("panico en la pagina 2 de") != std::string::npos && l.ends_with(": vector::at");
    pagina |= l.find("fallo interno en la página 2: vector::at (se sigue con las demas)") !=
              std::string::npos;
  }
  EXPECT_TRUE(panico);
  EXPECT_TRUE(pagina);
}

TEST_F(Doc, LaCancelacionEsElErrorDelDocumento) {
  auto [ctx, cancelar] = ConCancelar(Contexto());
  auto ocr = std::make_shared<OCRFalso>(
      [c = cancelar](const Contexto& x, const std::string&, int) -> Lectura {
        c();
        return Falla("tesseract falló: ", *x.Err());
      });
  auto r = procesarDocumento(ctx, Tiff(3), {}, Cfg(ocr));
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(EsCancelacion(*r.Error));
  EXPECT_EQ(r.Paginas.size(), 3u);
}

TEST_F(Doc, LaCarpetaDeTrabajoSeVaciaAlVolverAProcesar) {
  auto cfg = Cfg(std::make_shared<OCRFalso>());
  auto r = procesarDocumento(Contexto(), foto_, {}, cfg);
  const auto carpeta = fs::path(dirTrabajo(cfg.DirTemporal, foto_));
  std::ofstream(carpeta / "resto") << "x";
  procesarDocumento(Contexto(), foto_, {}, cfg);
  EXPECT_FALSE(fs::exists(carpeta / "resto"));
  EXPECT_TRUE(fs::exists(carpeta / "p001" / "color.jpg"));
  EXPECT_EQ(fs::status(carpeta).permissions() & fs::perms::all, fs::perms(0700));
}

TEST_F(Doc, SiNoSePuedeCrearLaCarpetaElDocumentoFalla) {
  std::ofstream(dir_ / "fichero") << "x";
  auto cfg = Cfg(std::make_shared<OCRFalso>());
  cfg.DirTemporal = (dir_ / "fichero").string();
  auto r = procesarDocumento(Contexto(), foto_, {}, cfg);
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(r.Error->Texto().starts_with("no se pudo crear la carpeta de trabajo"));
  EXPECT_TRUE(r.Paginas.empty());
}

// ---- With Tesseract, ImageMagick and MuPDF ----

class DocReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA, 1); }
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-docreal-XXXXXX").string();
    dir_ = mkdtemp(plantilla.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Convert(const std::string& nombre, std::vector<std::string> args) {
    auto salida = (dir_ / nombre).string();
    proceso::Orden o;
    o.programa = "convert";
    o.argumentos = std::move(args);
    o.argumentos.push_back(salida);
    auto e = proceso::Ejecutar(Contexto(), o);
    if (e.error) ADD_FAILURE() << e.error->Texto() << e.errores;
    return salida;
  }
  // A 1300 x 760 page of text, or a white one.
  std::string Hoja(const std::string& nombre, bool conTexto = true) {
    std::vector<std::string> a = {"-size", "1300x760", "xc:white"};
    if (conTexto) {
      a.insert(a.end(), {"-font", "DejaVu-Sans", "-pointsize", "34", "-fill", "black", "-annotate",
                         "+40+60", prueba::kTexto});
    }
    return Convert(nombre, a);
  }

  Config Cfg() {
    Config c;
    c.DirTemporal = (dir_ / "trabajo").string();
    return c;
  }

  fs::path dir_;
};

std::string Leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Two A4-wide pages: one with a text layer, one holding only a scanned image
// (a grey JPEG of `ancho` x `alto` pixels shown at 150 dpi).
void PDFMixto(const fs::path& ruta, const std::string& jpeg, int ancho, int alto) {
  std::string texto = "BT /F1 12 Tf 50 780 Td 14 TL";
  for (const char* l : {"Factura numero 2024 emitida por Ferreteria Lopez de Valladolid",
                        "Importe total con impuestos incluidos segun tarifa vigente",
                        "Forma de pago transferencia bancaria a treinta dias"}) {
    texto += fmt::format(" ({}) Tj T*", l);
  }
  texto += " ET";
  const double w = ancho * 72.0 / 150, h = alto * 72.0 / 150;
  const std::string dibujo = fmt::format("q {:.2f} 0 0 {:.2f} 0 0 cm /Im1 Do Q", w, h);
  std::vector<std::string> objetos = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R "
      ">> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", texto.size(), texto),
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << "
                  "/XObject << /Im1 7 0 R >> >> /Contents 8 0 R >>",
                  w, h),
      fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8 /Filter /DCTDecode /Length {} >>\nstream\n{}\nendstream",
                  ancho, alto, jpeg.size(), jpeg),
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", dibujo.size(), dibujo),
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> posiciones;
  for (size_t i = 0; i < objetos.size(); ++i) {
    posiciones.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objetos[i]);
  }
  const size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objetos.size() + 1);
  for (size_t p : posiciones) pdf += fmt::format("{:010d} 00000 n \n", p);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objetos.size() + 1, xref);
  std::ofstream(ruta, std::ios::binary) << pdf;
}

TEST_F(DocReal, UnPDFMixtoTienePaginasDigitalesYEscaneadas) {
  const auto jpeg =
      Convert("escaneo.jpg", {"-size", "1240x760", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
                              "17", "-fill", "black", "-annotate", "+40+40", prueba::kTexto,
                              "-colorspace", "Gray", "-quality", "90"});
  PDFMixto(dir_ / "mixto.pdf", Leer(jpeg), 1240, 760);
  auto r = procesarDocumento(Contexto(), (dir_ / "mixto.pdf").string(), {}, Cfg());
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.TiposPagina, (std::vector<std::string>{"digital", "escaneada"}));
  EXPECT_EQ(r.DPIPaginas, (std::vector<int>{120, 300}));
  EXPECT_FALSE(r.Nativo);
  EXPECT_NE(r.TextoPaginas[0].find("Ferreteria Lopez"), std::string::npos) << r.TextoPaginas[0];
  EXPECT_NE(r.TextoPaginas[1].find("Valladolid"), std::string::npos) << r.TextoPaginas[1];
  EXPECT_TRUE(r.Paginas[0].ends_with(".jpg"));
  EXPECT_TRUE(r.Paginas[1].ends_with("p002/preview.jpg"));
  EXPECT_EQ(r.Calidad.Nivel, "buena");
}

TEST_F(DocReal, UnEscaneoDeTresPaginasConLaDelMedioEnBlanco) {
  const auto tif = Convert(
      "escaneo.tif", {Hoja("a.png"), Hoja("b.png", false), Hoja("c.png"), "-compress", "lzw"});
  auto r = procesarDocumento(Contexto(), tif, {}, Cfg());
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  ASSERT_EQ(r.Paginas.size(), 3u);
  EXPECT_EQ(r.PaginasSinTexto, std::vector<int>{2});
  EXPECT_TRUE(r.PaginasSinLectura.empty());
  EXPECT_TRUE(r.PaginasFallidas.empty());
  EXPECT_EQ(r.Calidad.Nivel, "buena");
  EXPECT_EQ(r.DPIPaginas, (std::vector<int>{0, 0, 0}));
  EXPECT_NE(r.TextoCompleto.find("almacen central"), std::string::npos);
}

}  // namespace
}  // namespace lecturnia::pipeline

// ---- Exact invoice data ----

namespace lecturnia::pipeline {
namespace {

TEST_F(DocReal, UnaFacturaXMLSeMuestraEnUnaPaginaDibujadaYDaSusDatosExactos) {
  auto cfg = Cfg();
  cfg.Perfil = std::make_shared<perfil::Facturas>();
  const std::string dir = std::string(LECTURNIA_FIXTURES) + "/efactura/";
  auto r = procesarDocumento(Contexto(), dir + "ubl.xml", {}, cfg);
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.TiposPagina, std::vector<std::string>{"digital"});
  EXPECT_NE(r.TextoCompleto.find("UBL-77/2025"), std::string::npos);
  EXPECT_EQ(r.Campos["Total"], (extract::Resultado{"181,50", 100, false, "XML"}));
  EXPECT_EQ(r.Campos["Comprobación"], (extract::Resultado{"Cuadra", 100, false, "XML"}));
  EXPECT_EQ(r.Calidad.Nivel, calidad::kBuena);

  prueba::Escribir((dir_ / "pedido.xml").string(), "<pedido/>");
  r = procesarDocumento(Contexto(), (dir_ / "pedido.xml").string(), {}, cfg);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Texto().rfind("el XML no es una factura electrónica", 0), 0u);
}

TEST_F(DocReal, UnaFotoConCodigoQRDaLosCuatroCamposDelCodigo) {
  auto cfg = Cfg();
  cfg.Perfil = std::make_shared<perfil::Facturas>();
  const std::string url =
      "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie="
      "A-2025%2F0042&fecha=14-03-2025&importe=121.00";
  const auto foto = prueba::PaginaConQR(dir_.string(), url, {.dpi = 150, .giro = 5});
  auto r = procesarDocumento(Contexto(), foto, {}, cfg);
  ASSERT_FALSE(r.Error) << r.Error->Texto();
  EXPECT_EQ(r.Campos["Nº factura"], (extract::Resultado{"A-2025/0042", 100, false, "QR"}));
  EXPECT_EQ(r.Campos["Fecha"], (extract::Resultado{"14/03/2025", 100, false, "QR"}));
  EXPECT_EQ(r.Campos["NIF emisor"], (extract::Resultado{"B12345674", 100, false, "QR"}));
  EXPECT_EQ(r.Campos["Total"], (extract::Resultado{"121,00", 100, false, "QR"}));
}

// An invoice whose customer sits in a window-envelope frame upper right,
// without a label, as high as the letterhead; the issuer's identifier is in
// the footer. Positions in points from the top-left corner, at the baseline.
struct Linea {
  double x, y, puntos;
  const char* texto;
};
const Linea kFacturaConVentana[] = {
    {50, 60, 16, "TALLERES RUIZ"},
    {50, 74, 9, "Reparacion de maquinaria industrial"},
    {330, 97, 10, "Hostal Miramar S.L."},
    {330, 110, 10, "Paseo de la Playa 4"},
    {330, 123, 10, "03001 Alicante"},
    {330, 136, 10, "NIF B91770230"},
    {50, 230, 12, "FACTURA 2024-117"},
    {50, 248, 10, "Fecha: 12/03/2024"},
    {50, 320, 10, "Revision de compresor"},
    {480, 320, 10, "100,00"},
    {380, 600, 10, "Base imponible 100,00"},
    {380, 615, 10, "IVA 21,00"},
    {380, 630, 10, "Total 121,00"},
    {50, 800, 9, "Talleres Ruiz S.L. - NIF B12345674 - C/ Mayor 3, 28001 Madrid"},
};
constexpr double kVentana[] = {315, 82, 545, 145};  // left, top, right, bottom

void PDFConVentana(const fs::path& ruta) {
  std::string cont =
      fmt::format("0.8 w {:.1f} {:.1f} {:.1f} {:.1f} re S", kVentana[0], 842 - kVentana[3],
                  kVentana[2] - kVentana[0], kVentana[3] - kVentana[1]);
  for (const auto& l : kFacturaConVentana) {
    cont += fmt::format(" BT /F1 {} Tf {} {} Td ({}) Tj ET", l.puntos, l.x, 842 - l.y, l.texto);
  }
  prueba::EscritorPDF w;
  w.Objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R "
           ">> >> /Contents 5 0 R >>");
  w.Objeto(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  w.Objeto(5, prueba::EscritorPDF::Flujo("", cont));
  std::ofstream(ruta, std::ios::binary) << w.Terminar();
}

// The same page scanned at 300 dpi (drawn at 150, which is quicker, then
// enlarged): a little skewed, noisy, a poor JPEG.
std::vector<std::string> EscaneoConVentana() {
  auto px = [](double pt) { return fmt::format("{:.0f}", pt * 150 / 72); };
  std::vector<std::string> a = {"-size",
                                "1240x1754",
                                "xc:white",
                                "-fill",
                                "none",
                                "-stroke",
                                "black",
                                "-strokewidth",
                                "2",
                                "-draw",
                                fmt::format("rectangle {},{} {},{}", px(kVentana[0]),
                                            px(kVentana[1]), px(kVentana[2]), px(kVentana[3])),
                                "-fill",
                                "black",
                                "-stroke",
                                "none",
                                "-font",
                                "DejaVu-Sans",
                                "-density",
                                "150"};
  for (const auto& l : kFacturaConVentana) {
    a.insert(a.end(), {"-pointsize", fmt::format("{}", l.puntos), "-annotate",
                       fmt::format("+{}+{}", px(l.x), px(l.y)), l.texto});
  }
  a.insert(a.end(), {"-colorspace", "Gray", "-rotate", "1.2", "-resize", "2480x3508!", "-attenuate",
                     "0.3", "+noise", "Gaussian", "-quality", "50"});
  return a;
}

TEST_F(DocReal, UnClienteEnmarcadoSinRotuloNoDaElEmisorNiEnPDFNiEnEscaneo) {
  auto cfg = Cfg();
  cfg.Perfil = std::make_shared<perfil::Facturas>();
  PDFConVentana(dir_ / "digital.pdf");
  for (const std::string& doc :
       {(dir_ / "digital.pdf").string(), Convert("escaneo.jpg", EscaneoConVentana())}) {
    SCOPED_TRACE(doc);
    auto r = procesarDocumento(Contexto(), doc, {}, cfg);
    ASSERT_FALSE(r.Error) << r.Error->Texto();
    EXPECT_EQ(r.Campos["NIF emisor"].Valor, "B12345674") << r.TextoCompleto;
    EXPECT_EQ(r.Campos["Emisor"].Valor, "Talleres Ruiz S.L.");
    EXPECT_EQ(r.Campos["Total"].Valor, "121,00");
  }
}

// A letterhead drawn as a picture on a digital page is read by OCR, its words
// joined to the text layer's with their own confidence; a small logo or a QR
// code costs no reading at all.
TEST_F(DocReal, ElMembreteEnImagenSeLeePorOCRYUnLogoPequenoNo) {
  struct Caso {
    prueba::Membrete membrete;
    int lecturas;
  };
  for (const auto& c : {Caso{prueba::Membrete::kImagen, 1}, Caso{prueba::Membrete::kLogo, 0},
                        Caso{prueba::Membrete::kQR, 0}}) {
    SCOPED_TRACE(c.lecturas);
    ASSERT_TRUE(prueba::FacturaConMembrete(dir_ / "factura.pdf", c.membrete));
    auto ocr =
        std::make_shared<prueba::OCRFalso>([](const Contexto& ctx, const std::string& img,
                                              int psm) { return ocr::Run(ctx, img, "spa", psm); });
    auto cfg = Cfg();
    cfg.Perfil = std::make_shared<perfil::Facturas>();
    cfg.Motores.Ocr = ocr;
    auto r = procesarDocumento(Contexto(), (dir_ / "factura.pdf").string(), {}, cfg);
    ASSERT_FALSE(r.Error) << r.Error->Texto();
    EXPECT_EQ(ocr->llamadas, c.lecturas);
    EXPECT_EQ(r.TiposPagina, std::vector<std::string>{"digital"});
    EXPECT_EQ(r.Campos["Emisor"].Valor, prueba::kEmisorMembrete) << r.TextoCompleto;
    EXPECT_EQ(r.Campos["NIF emisor"].Valor, prueba::kNIFMembrete);
    EXPECT_EQ(r.Campos["Total"].Valor, "121,00");
    ASSERT_EQ(r.PalabrasFiguras.size(), 1u);
    EXPECT_EQ(r.PalabrasFiguras[0].empty(), c.lecturas == 0);
    // Each lies on the picture (50, 30) to (350, 105) points, in the 120 dpi page image.
    for (const auto& w : r.PalabrasFiguras[0]) {
      EXPECT_LT(w.Conf, 100) << w.Text;
      EXPECT_GE(w.Left, 83) << w.Text;
      EXPECT_LE(w.Left + w.Width, 583) << w.Text;
      EXPECT_GE(w.Top, 50) << w.Text;
      EXPECT_LE(w.Top + w.Height, 175) << w.Text;
    }
    // The letterhead comes first in the text, as on the page.
    if (c.lecturas > 0) {
      EXPECT_TRUE(r.TextoPaginas[0].starts_with("Talleres")) << r.TextoPaginas[0];
    }
  }
}

}  // namespace
}  // namespace lecturnia::pipeline
