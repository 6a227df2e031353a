#include "motores/orientar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>
#include <filesystem>

#include "base/proceso.h"
#include "motores/codec.h"
#include "motores/motores_falsos.h"

namespace lecturnia::orientar {
namespace {

namespace fs = std::filesystem;
using motor::Word;
using prueba::ImagenFalsa;
using prueba::OCRFalso;

// A word lying along its line: as wide as its letters at half the height each.
Word P(std::string t, double conf, int alto = 20) {
  Word w;
  w.Width = static_cast<int>(t.size()) * alto / 2;
  w.Text = std::move(t);
  w.Conf = conf;
  w.Height = alto;
  return w;
}

TEST(Angulos, NormalizarAngulo) {
  struct {
    double x, esperado;
  } casos[] = {{270, -90}, {-180, 180},   {540, 180}, {0, 0},      {180, 180},
               {-90, -90}, {359.5, -0.5}, {-270, 90}, {-540, 180}, {720, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.x);
    EXPECT_DOUBLE_EQ(normalizarAngulo(c.x), c.esperado);
  }
}

TEST(Angulos, DedupeQuitaLosQueDistanMenosDeTresGradosDeUnoYaVisto) {
  EXPECT_EQ(dedupeAngulos({0, 90, 180, -90, 1.5, 92.8, 45}),
            (std::vector<double>{0, 90, 180, -90, 45}));
  // Across the ±180 seam too.
  EXPECT_EQ(dedupeAngulos({180, -178.5, 3}), (std::vector<double>{180, 3}));
}

TEST(Tinta, OtsuElUltimoDeLosMaximosIgualesYUnSoloNivelDaCero) {
  std::vector<int64_t> h(256, 0);
  h[120] = 500;
  EXPECT_EQ(otsu(h, 500), 0);  // one level: no ink at all
  h.assign(256, 0);
  h[20] = 100;
  h[200] = 300;
  EXPECT_EQ(otsu(h, 400), 199);  // every split between the two is as good
  h.assign(256, 0);
  h[10] = 50;
  h[100] = 50;
  h[250] = 900;
  EXPECT_EQ(otsu(h, 1000), 249);
}

TEST(Tinta, UnSoloNivelDeGrisNoTieneTinta) {
  codec::Imagen img{200, 100, 1, std::vector<uint8_t>(200 * 100, 128)};
  EXPECT_TRUE(pixelesDeTinta(img).empty());
}

TEST(Tinta, LosMargenesQuedanFueraYLaTintaSeTomaDeLaZonaInterior) {
  codec::Imagen img{100, 100, 3, std::vector<uint8_t>(100 * 100 * 3, 255)};
  auto negro = [&](int x, int y) {
    for (int c = 0; c < 3; ++c) img.Pixeles[(y * 100 + x) * 3 + c] = 0;
  };
  negro(2, 2);  // inside the 5-pixel margin
  for (int x = 10; x < 90; ++x) negro(x, 50);
  auto p = pixelesDeTinta(img);
  ASSERT_EQ(p.size(), 80u);
  for (const auto& q : p) EXPECT_EQ(q.y, 50);
}

TEST(Tinta, ElMuestreoConSaltoAlcanzaUnaRayaQueCaeEntreFilasDeLaRejilla) {
  // Inner side 2160 gives a step of 3; rows of the plain grid are 120 + 3m,
  // which never meet row 1000. The jitter does.
  const int lado = 2400;
  codec::Imagen img{lado, lado, 1, std::vector<uint8_t>(static_cast<size_t>(lado) * lado, 255)};
  for (int x = 0; x < lado; ++x) img.Pixeles[static_cast<size_t>(1000) * lado + x] = 0;
  auto p = pixelesDeTinta(img);
  ASSERT_GT(p.size(), 100u);
  for (const auto& q : p) EXPECT_EQ(q.y, 1000);
}

TEST(Proyeccion, PuntajeCuentaFranjasDeTresPixelesConTope) {
  EXPECT_EQ(puntaje({}, 0), 0);
  EXPECT_EQ(puntaje({{0, 5}, {7, 5}}, 0), 0);  // every point in one row
  // Bins [2, 0, 0, 1]: cap = 3 × 2, score 4 + 1.
  EXPECT_DOUBLE_EQ(puntaje({{0, 0}, {0, 0}, {0, 9}}, 0), 5);
  // One heavy row and 19 single points: the cap (3 × 1) limits the row.
  std::vector<punto> p(100, punto{0, 0});
  for (int i = 1; i < 20; ++i) p.push_back({0, 3.0 * i});
  EXPECT_DOUBLE_EQ(puntaje(p, 0), 9 + 19);
}

// Text-like rows of points whose lines fall `grados` to the right.
std::vector<punto> Renglones(double grados) {
  std::vector<punto> p;
  const double t = std::tan(grados * M_PI / 180);
  for (int fila = 0; fila < 12; ++fila) {
    for (int x = 0; x < 900; x += 2) {
      if ((x / 40) % 4 == 3) continue;  // gaps between words
      for (int g = 0; g < 3; ++g) p.push_back({double(x), 40.0 * fila + g + x * t});
    }
  }
  return p;
}

TEST(Proyeccion, ElPicoDeUnaPaginaTorcidaQuedaAMenosDeUnaDecimaDelGiro) {
  for (double giro : {4.0, -2.5, 7.2}) {
    SCOPED_TRACE(giro);
    auto picos = picosDeAngulo(Renglones(giro), 4);
    ASSERT_FALSE(picos.empty());
    EXPECT_NEAR(picos[0], -giro, 0.1);
    for (size_t i = 1; i < picos.size(); ++i) {
      EXPECT_GE(std::abs(normalizarAngulo(picos[i] - picos[0])), 15);
    }
  }
}

TEST(Proyeccion, LasLineasDeTextoDanElGiroQueLasNivela) {
  auto traspuesta = [](std::vector<punto> p) {
    for (auto& q : p) std::swap(q.x, q.y);
    return p;
  };
  std::vector<punto> ruido;
  for (uint32_t i = 0, v = 7; i < 6000; ++i) {
    v = v * 1103515245u + 12345u;
    ruido.push_back({double(v % 900), double((v >> 12) % 500)});
  }
  struct Caso {
    const char* nombre;
    std::vector<punto> p;
    double angulo;
    bool claras;
  } casos[] = {
      {"rectas", Renglones(0), 0, true},
      {"torcidas 2", Renglones(2), -2, true},
      {"torcidas -6", Renglones(-6), 6, true},
      {"un giro por debajo de 0,3 no se aplica", Renglones(0.2), 0, true},
      {"de lado", traspuesta(Renglones(3)), 93, true},
      {"sin renglones", ruido, -1, false},
      {"pocos puntos", std::vector<punto>(40, punto{1, 1}), 0, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto l = lineasDe(c.p);
    EXPECT_EQ(l.claras, c.claras);
    if (c.angulo >= 0 || c.claras) {
      EXPECT_NEAR(l.angulo, c.angulo, 0.1);
    }
  }
}

TEST(Proyeccion, CandidatosLosCuartosDeVueltaYDespuesLaInclinacion) {
  std::vector<punto> pocos(40, punto{1, 1});
  EXPECT_EQ(candidatosDeAngulo(pocos), (std::vector<double>{0, 90, 180, -90}));
  auto c = candidatosDeAngulo(Renglones(4));
  ASSERT_GT(c.size(), 4u);
  EXPECT_EQ(std::vector<double>(c.begin(), c.begin() + 4), (std::vector<double>{0, 90, 180, -90}));
  EXPECT_NEAR(c[4], -4, 0.1);
  // A skew under 3° lies within 3° of 0 and is never tried on its own.
  auto leve = candidatosDeAngulo(Renglones(2));
  for (size_t i = 4; i < leve.size(); ++i) EXPECT_GE(std::abs(leve[i]), 3) << leve[i];
}

TEST(Palabras, PuntajeDeLectura) {
  struct {
    const char* texto;
    double conf, esperado;
  } casos[] = {
      {"Factura", 90, 6.3}, {"a", 99, 0},      {"12", 60, 1.2},   {"ab", 59.9, 0},
      {"ab--", 90, 0},      {"abc-", 90, 2.7}, {"ñandú", 100, 5}, {"€€12", 100, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_NEAR(Puntaje({P(c.texto, c.conf)}), c.esperado, 1e-9);
  }
  EXPECT_NEAR(Puntaje({P("Factura", 90), P("12", 60)}), 7.5, 1e-9);
}

TEST(Palabras, LecturaClaraPideMasDeVeinticuatroPalabrasConMediaDeOchentaYCinco) {
  auto n = [](int cuantas, double conf, const char* t = "abc") {
    return std::vector<Word>(cuantas, P(t, conf));
  };
  EXPECT_TRUE(lecturaClara(n(25, 85)));
  EXPECT_FALSE(lecturaClara(n(24, 99)));
  EXPECT_FALSE(lecturaClara(n(25, 84.9)));
  EXPECT_FALSE(lecturaClara(n(40, 99, "ab")));    // two characters do not count
  EXPECT_TRUE(lecturaClara(n(25, 90, " abc ")));  // trimmed
  auto mezcla = n(25, 90);
  auto flojas = n(10, 59);  // below 60: not counted in the mean
  mezcla.insert(mezcla.end(), flojas.begin(), flojas.end());
  EXPECT_TRUE(lecturaClara(mezcla));
}

TEST(Palabras, AlturaMedianaDelTexto) {
  EXPECT_EQ(alturaMedianaTexto({P("ab", 90, 10), P("cd", 90, 12)}), 0);
  EXPECT_EQ(alturaMedianaTexto({P("ab", 90, 30), P("cd", 90, 10), P("ef", 90, 20), P("gh", 40, 99),
                                P("i", 90, 5)}),
            20);
  EXPECT_EQ(
      alturaMedianaTexto({P("ab", 50, 40), P("cd", 90, 10), P("ef", 90, 30), P("gh", 90, 20)}), 30);
}

// ---- The whole page with test engines ----

class Pagina : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-orientar-XXXXXX").string();
    dir_ = mkdtemp(plantilla.data());
    img_ = std::make_shared<ImagenFalsa>();
    entrada_ = prueba::ImagenPrueba(dir_ / "hoja.png", 300, 400);
  }
  void TearDown() override { fs::remove_all(dir_); }

  lecturnia::Resultado<Resultado> Leer(std::shared_ptr<OCRFalso> ocr,
                                       std::optional<double> angulo = std::nullopt) {
    return Procesar(Contexto(), entrada_, (dir_ / "p001").string(), "spa", angulo,
                    {nullptr, std::move(ocr), img_});
  }

  fs::path dir_;
  std::shared_ptr<ImagenFalsa> img_;
  std::string entrada_;
};

TEST_F(Pagina, UnAnguloImpuestoEsElUnicoCandidatoYSeNormaliza) {
  auto ocr = std::make_shared<OCRFalso>();
  auto r = Leer(ocr, 270);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->Angulo, -90);
  EXPECT_EQ(img_->giros, (std::vector<double>{-90, -90}));  // the candidate, then the preview
  EXPECT_EQ(ocr->lecturas, std::vector<std::string>{"cand0.pgm 3"});
  EXPECT_EQ(r->RutaPreview, (dir_ / "p001" / "preview.jpg").string());
  EXPECT_DOUBLE_EQ(r->Puntaje, 199.5);
  EXPECT_EQ(r->Palabras, prueba::PalabrasClaras());
}

TEST_F(Pagina, UnaHojaEnBlancoPruebaLosCuatroGirosLaAmpliacionYElModoDisperso) {
  auto ocr = std::make_shared<OCRFalso>([](const Contexto&, const std::string&, int) {
    return lecturnia::Resultado<std::vector<Word>>(std::vector<Word>{});
  });
  auto r = Leer(ocr);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_TRUE(r->Palabras.empty());
  EXPECT_EQ(r->Angulo, 0);
  EXPECT_EQ(ocr->lecturas,
            (std::vector<std::string>{"gris.pgm 3", "cand1.pgm 3", "cand2.pgm 3", "cand3.pgm 3",
                                      "ampliada.png 3", "gris.pgm 11"}));
}

TEST_F(Pagina, LaLetraPequenaSeLeeAmpliadaYSusCajasVuelvenALaEscalaDeLaPagina) {
  auto ocr = std::make_shared<OCRFalso>([](const Contexto&, const std::string& imagen, int) {
    if (imagen.ends_with("ampliada.png")) {
      auto v = prueba::PalabrasClaras();
      for (auto& w : v) w.Left += 1;  // 11, 111…: not multiples of 3
      return lecturnia::Resultado<std::vector<Word>>(v);
    }
    // Small, few and doubtful: no clear reading.
    std::vector<Word> v(10, P("palabra", 70, 10));
    return lecturnia::Resultado<std::vector<Word>>(v);
  });
  auto r = Leer(ocr, 0.0);
  ASSERT_TRUE(r) << r.error().Texto();
  auto esperadas = prueba::PalabrasClaras();
  ASSERT_EQ(r->Palabras.size(), esperadas.size());
  for (size_t i = 0; i < esperadas.size(); ++i) {
    const auto& w = r->Palabras[i];
    EXPECT_EQ(w.Left, (esperadas[i].Left + 1) / 3);  // truncated towards zero
    EXPECT_EQ(w.Top, esperadas[i].Top / 3);
    EXPECT_EQ(w.Width, 30);
    EXPECT_EQ(w.Height, 13);
    EXPECT_EQ(w.Text, "palabra");
  }
  EXPECT_DOUBLE_EQ(r->Puntaje, 199.5);
  // Clear after enlarging: no sparse pass.
  EXPECT_EQ(ocr->lecturas, (std::vector<std::string>{"gris.pgm 3", "ampliada.png 3"}));
}

TEST_F(Pagina, ElModoDispersoSoloSustituyeConUnQuinceYPicoPorCientoMas) {
  for (double conf : {70.0, 80.0}) {
    SCOPED_TRACE(conf);
    auto ocr = std::make_shared<OCRFalso>([conf](const Contexto&, const std::string&, int psm) {
      // 10 words of 7 letters at conf 70 score 49; sparse at 80 (+14%) or 90 (+28%).
      return lecturnia::Resultado<std::vector<Word>>(
          std::vector<Word>(10, P("palabra", psm == 11 ? conf + 10 : 70, 40)));
    });
    auto r = Leer(ocr, 0.0);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->Puntaje, conf == 70 ? 49 : 63, 1e-9);
  }
}

TEST_F(Pagina, FallosDeLaPagina) {
  {
    SCOPED_TRACE("ninguna rotación posible");
    img_->rotarFalla = true;
    auto r = Leer(std::make_shared<OCRFalso>(), 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "no se pudo preparar la imagen \"" + entrada_ + "\" para OCR");
    img_->rotarFalla = false;
  }
  {
    SCOPED_TRACE("el OCR falla");
    auto r = Leer(std::make_shared<OCRFalso>([](const Contexto&, const std::string&, int) {
      return lecturnia::Resultado<std::vector<Word>>(Falla("tesseract falló sobre \"x\""));
    }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "tesseract falló sobre \"x\"");
  }
  {
    SCOPED_TRACE("Normalizar falla");
    img_->normalizarFalla = true;
    auto r = Leer(std::make_shared<OCRFalso>());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "magick falló al preparar \"x\"");
    img_->normalizarFalla = false;
  }
  {
    SCOPED_TRACE("imagen demasiado grande");
    entrada_ = prueba::ImagenPrueba(dir_ / "tira.png", 30001, 1);
    auto ocr = std::make_shared<OCRFalso>();
    auto r = Leer(ocr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(),
              "la imagen es demasiado grande (30001x1 px; el lado mayor admitido es 30000)");
    EXPECT_EQ(ocr->llamadas, 0);
  }
  {
    SCOPED_TRACE("contexto cancelado");
    auto [ctx, cancelar] = ConCancelar(Contexto());
    cancelar();
    auto ocr = std::make_shared<OCRFalso>();
    auto r = Procesar(ctx, prueba::ImagenPrueba(dir_ / "c.png"), (dir_ / "c").string(), "", 0.0,
                      {nullptr, ocr, img_});
    ASSERT_FALSE(r);
    EXPECT_TRUE(EsCancelacion(r.error()));
    EXPECT_EQ(ocr->llamadas, 0);
  }
}

TEST_F(Pagina, SinVistaPreviaSeMuestraLaImagenLeida) {
  auto ocr = std::make_shared<OCRFalso>();
  img_->rotarFalla = true;
  auto r = Leer(ocr, 0.0);  // the 0° candidate needs no rotation
  ASSERT_TRUE(r);
  EXPECT_EQ(r->RutaPreview, (dir_ / "p001" / "gris.pgm").string());
}

// Not asked for, the preview is not made: the colour page before the turn
// stands for it, and only the candidate is turned.
TEST_F(Pagina, SinPedirVistaNoSeHaceYQuedaLaPaginaEnColor) {
  auto ocr = std::make_shared<OCRFalso>();
  auto r = Procesar(Contexto(), entrada_, (dir_ / "p001").string(), "spa", 270,
                    {nullptr, ocr, img_}, false);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(img_->giros, (std::vector<double>{-90}));
  EXPECT_EQ(r->RutaPreview, (dir_ / "p001" / "color.jpg").string());
  EXPECT_EQ(r->Angulo, -90);
  EXPECT_FALSE(fs::exists(dir_ / "p001" / "preview.jpg"));
}

TEST_F(Pagina, ConLECTURNIA_DEBUGUnaLineaPorCandidato) {
  setenv("LECTURNIA_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  auto r = Leer(std::make_shared<OCRFalso>(), 0.0);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("LECTURNIA_DEBUG");
  ASSERT_TRUE(r);
  EXPECT_EQ(err, "hoja.png cand 0.0 -> puntaje 199.5 (30 palabras)\n");
}

// ---- The whole page with Tesseract and ImageMagick ----

class PaginaReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA, 1); }
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-orientar-XXXXXX").string();
    dir_ = mkdtemp(plantilla.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A page of `texto` at `puntos`, then the given ImageMagick operations.
  std::string Hoja(const std::string& nombre, const std::string& texto, int puntos,
                   std::vector<std::string> despues, int ancho = 1300, int alto = 760) {
    auto salida = (dir_ / nombre).string();
    proceso::Orden o;
    o.programa = "convert";
    o.argumentos = {"-size",
                    fmt::format("{}x{}", ancho, alto),
                    "xc:white",
                    "-font",
                    "DejaVu-Sans",
                    "-pointsize",
                    std::to_string(puntos),
                    "-fill",
                    "black",
                    "-annotate",
                    "+40+60",
                    texto,
                    "-background",
                    "white"};
    o.argumentos.insert(o.argumentos.end(), despues.begin(), despues.end());
    o.argumentos.push_back(salida);
    auto e = proceso::Ejecutar(Contexto(), o);
    if (e.error) ADD_FAILURE() << e.error->Texto() << e.errores;
    return salida;
  }

  lecturnia::Resultado<Resultado> Leer(const std::string& imagen, const std::string& carpeta,
                                       std::optional<double> angulo = std::nullopt) {
    return Procesar(Contexto(), imagen, (dir_ / carpeta).string(), "spa", angulo, {});
  }

  static bool Dice(const Resultado& r, const std::string& palabra) {
    return std::any_of(r.Palabras.begin(), r.Palabras.end(),
                       [&](const Word& w) { return w.Text == palabra; });
  }

  fs::path dir_;
};

// Dark pixels in the top half minus those in the bottom half.
int64_t TintaArribaMenosAbajo(const std::string& ruta) {
  auto img = codec::Cargar(ruta);
  if (!img) return 0;
  int64_t diferencia = 0;
  for (int y = 0; y < img->Alto; ++y) {
    for (int x = 0; x < img->Ancho; ++x) {
      if (img->Pixeles[(static_cast<size_t>(y) * img->Ancho + x) * img->Canales] < 128) {
        diferencia += y < img->Alto / 2 ? 1 : -1;
      }
    }
  }
  return diferencia;
}

// Upright, upside down, or turned a quarter either way: the turn is chosen
// before the reading, so the page is read once, and it comes out upright.
// Tesseract reads a page turned to the right as vertical lines, confidently;
// the page must still come out upright.
TEST_F(PaginaReal, CadaCuartoDeVueltaSeEnderezaConUnaSolaLectura) {
  struct Caso {
    const char* giro;
    double angulo;
  } casos[] = {{"0", 0}, {"180", 180}, {"-90", 90}, {"90", -90}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.giro);
    const std::string nombre = std::string("girada") + c.giro;
    auto hoja = Hoja(nombre + ".png", prueba::kTexto, 34, {"-rotate", c.giro});
    auto r = Leer(hoja, nombre);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(r->Angulo, c.angulo);
    EXPECT_EQ(r->Lecturas, 1);
    EXPECT_TRUE(Dice(*r, "Valladolid"));
    EXPECT_TRUE(lecturaClara(r->Palabras));
    // Upright: the words lie along the lines, and the print sits at the top
    // of the preview, as it does on the page.
    for (const auto& w : r->Palabras) {
      if (w.Text.size() >= 4) {
        EXPECT_GT(w.Width, w.Height) << w.Text;
      }
    }
    EXPECT_EQ(r->RutaPreview, (dir_ / nombre / "preview.jpg").string());
    EXPECT_GT(TintaArribaMenosAbajo(r->RutaPreview), 0);
  }
}

// Capitals have no ascenders or descenders to tell up from down: a page
// standing on end is turned as a band of it read both ways up says, still
// with one reading; one upside down is read upright first, as most pages
// are, and a band of it read the other way up calls for the half turn.
TEST_F(PaginaReal, EnMayusculasDecideLaFranja) {
  std::string texto;
  for (char c : std::string(prueba::kTexto)) texto += static_cast<char>(std::toupper(c));
  struct Caso {
    const char* giro;
    double angulo;
    int lecturas;
  } casos[] = {{"90", -90, 1}, {"-90", 90, 1}, {"180", 180, 2}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.giro);
    const std::string nombre = std::string("mayusculas") + c.giro;
    auto r = Leer(Hoja(nombre + ".png", texto, 34, {"-rotate", c.giro}), nombre);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(r->Angulo, c.angulo);
    EXPECT_EQ(r->Lecturas, c.lecturas);
    EXPECT_TRUE(Dice(*r, "VALLADOLID"));
  }
}

// Ruled columns outweigh the text lines in the ink, which then shows its
// lines along the wrong axis: the letters still say the page lies across,
// and which way up, before the one reading. (It was read sideways, badly.)
TEST_F(PaginaReal, UnaTablaDeRayasVerticalesSeLeeALaPrimera) {
  std::vector<std::string> rayas = {"-stroke", "black", "-strokewidth", "4"};
  for (int x = 40; x < 1300; x += 120) {
    rayas.insert(rayas.end(), {"-draw", fmt::format("line {},420 {},1700", x, x)});
  }
  struct Caso {
    const char* giro;
    double angulo;
  } casos[] = {{"0", 0}, {"180", 180}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.giro);
    const std::string nombre = std::string("tabla") + c.giro;
    std::vector<std::string> despues = rayas;
    despues.insert(despues.end(), {"-rotate", c.giro});
    auto r = Leer(Hoja(nombre + ".png", prueba::kTexto, 34, despues, 1300, 1750), nombre);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_NEAR(r->Angulo, c.angulo, 0.5);
    EXPECT_EQ(r->Lecturas, 1);
    EXPECT_TRUE(Dice(*r, "Valladolid"));
  }
}

TEST_F(PaginaReal, UnaPaginaTorcidaCuatroGradosSeEnderezaYSeLeeMejor) {
  const std::string texto =
      "Factura numero 2024 emitida por Ferreteria Lopez de Valladolid\n"
      "Importe total con impuestos incluidos segun tarifa vigente\n"
      "Forma de pago transferencia bancaria a treinta dias";
  auto hoja = Hoja("torcida.png", texto, 34, {"-rotate", "4", "+repage"}, 1500, 400);
  auto r = Leer(hoja, "p001");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_NEAR(r->Angulo, -4, 0.5);
  auto recta = Leer(hoja, "p002", 0.0);
  ASSERT_TRUE(recta) << recta.error().Texto();
  EXPECT_GT(r->Puntaje, recta->Puntaje);
  EXPECT_TRUE(Dice(*r, "transferencia"));
}

// The skew left in the words of a reading: per line, the slope of the tops of
// its words (capitals and digits share one top line); the median over lines.
double InclinacionResidual(const std::vector<Word>& palabras) {
  std::map<std::tuple<int, int, int>, std::vector<const Word*>> lineas;
  for (const auto& w : palabras) lineas[{w.Block, w.Par, w.Line}].push_back(&w);
  std::vector<double> grados;
  for (const auto& [clave, ws] : lineas) {
    if (ws.size() < 4) continue;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Word* w : ws) {
      const double x = w->Left + w->Width / 2.0, y = w->Top;
      sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double n = static_cast<double>(ws.size());
    grados.push_back(std::atan((n * sxy - sx * sy) / (n * sxx - sx * sx)) * 180 / std::numbers::pi);
  }
  if (grados.empty()) return 90;
  std::sort(grados.begin(), grados.end());
  return grados[grados.size() / 2];
}

TEST_F(PaginaReal, LasPaginasTorcidasSeLeenDerechas) {
  std::string texto;
  for (int l = 0; l < 9; ++l) {
    texto += fmt::format("FACTURA F-{}0{} IMPORTE BASE {},50 EUR IVA 21 TOTAL {},35 EUR PAGADO\n",
                         l, l + 3, 120 + 37 * l, 145 + 45 * l);
  }
  for (double giro : {0.5, -1.2, 2.5, -4.0, 7.0, -10.0}) {
    SCOPED_TRACE(giro);
    auto hoja = Hoja(fmt::format("t{}.png", giro), texto, 26,
                     {"-rotate", fmt::format("{}", giro), "+repage"}, 1700, 700);
    auto r = Leer(hoja, fmt::format("p{}", giro));
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_NEAR(r->Angulo, -giro, 0.3);
    EXPECT_LE(std::abs(InclinacionResidual(r->Palabras)), 0.3);
    EXPECT_TRUE(Dice(*r, "IMPORTE"));
  }
}

// A phone photo: the page on a darker table, turned a little, under grainy
// low-contrast light. The table's edges outweighed the print in the ink (the
// page was read on its side) and its grain drowned the strokes.
TEST_F(PaginaReal, UnaFotoSobreLaMesaSeLeeDerecha) {
  std::string texto;
  for (int l = 0; l < 14; ++l) texto += prueba::kTexto + std::string("\n");
  auto hoja =
      Hoja("foto.png", texto, 22,
           {"-bordercolor", "gray35", "-border", "160", "-background", "gray35", "-rotate", "3",
            "+repage", "+level", "25%,80%", "-seed", "1", "-attenuate", "1", "+noise", "Gaussian"},
           1300, 1750);
  auto r = Leer(hoja, "foto");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_NEAR(r->Angulo, -3, 0.5);
  EXPECT_TRUE(Dice(*r, "Valladolid"));
  EXPECT_TRUE(lecturaClara(r->Palabras));
}

TEST_F(PaginaReal, LaLetraPequenaSeAmplia) {
  auto hoja = Hoja("pequena.png", prueba::kTexto, 11, {}, 500, 260);
  auto r = Leer(hoja, "p001", 0.0);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_TRUE(fs::exists(dir_ / "p001" / "ampliada.png"));
  ASSERT_FALSE(r->Palabras.empty());
  // Whatever reading won, the boxes are in the frame of the 500 x 260 page.
  for (const auto& w : r->Palabras) {
    EXPECT_LE(w.Left + w.Width, 500) << w.Text;
    EXPECT_LE(w.Top + w.Height, 260) << w.Text;
  }
}

}  // namespace
}  // namespace lecturnia::orientar
