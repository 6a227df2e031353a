/*
 * Checks the OCR engine from its table parser up to full page readings. The parser tests feed
 * parseTSV hand-written strings, while the reading tests draw their pages with ImageMagick into a
 * temporary folder and read them back through Tesseract, Run or LeerPixeles. The fixture's tests
 * take the tesseract program, a thread count or an earlier reading as their reference, so no
 * expected words are written out for the long page. The model folder comes from environment
 * variables, which have to be in place before a reading or a listing starts.
 */
#include "motores/ocr.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/proceso.h"

#include "motores/codec.h"
#include "motores/prueba_motores.h"

namespace lecturnia::ocr {
namespace {

using motor::Word;

// Twelve column names joined by eleven tabs. A word row needs all twelve fields, and the case with
// an 11-column row shows a shorter one being skipped.
const std::string kCabecera =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_"
    "num\tleft\ttop\twidth\theight\tconf\ttext\n";

TEST(ParseTSV, Casos) {
  struct Caso {
    const char* nombre;
    std::string salida;
    // Fields follow the order of Word: text, left, top, width, height, confidence, then block,
    // paragraph, line and word number. The "Hola" row 5,1,2,3,4,5 therefore ends in 2, 3, 4, 5:
    // its level 5 and page 1 are not among the expected values.
    std::vector<Word> palabras;
  } casos[] = {
      {"salida vacia", "", {}},
      {"solo la cabecera", kCabecera, {}},
      {"una palabra",
       kCabecera + "5\t1\t2\t3\t4\t5\t10\t20\t30\t40\t96.5\tHola\n",
       {{"Hola", 10, 20, 30, 40, 96.5, 2, 3, 4, 5, 0}}},
      {"CR LF y sin salto final",
       "level\tx\r\n5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tIVA\r\n5\t1\t1\t1\t1\t2\t5\t2\t3\t4\t80\t21%",
       {{"IVA", 1, 2, 3, 4, 90, 1, 1, 1, 1, 0}, {"21%", 5, 2, 3, 4, 80, 1, 1, 1, 2, 0}}},
      {"nivel 4, texto en blanco y 11 columnas se saltan",
       kCabecera + "4\t1\t1\t1\t1\t0\t1\t2\t3\t4\t-1\tlinea\n" +
           "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\t \t\n" + "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\n" + "\n" +
           "5\t1\t1\t1\t1\t2\t1\t2\t3\t4\t90\tsi\n",
       {{"si", 1, 2, 3, 4, 90, 1, 1, 1, 2, 0}}},
      {"numeros ilegibles valen 0; el texto no se recorta; columnas de mas se ignoran",
       kCabecera + "5\t1\tx\t1\t1\t1\t1.5\t-2\t3\t4\tbasura\t  dos \textra\tmas\n",
       {{"  dos ", 0, -2, 3, 4, 0, 0, 1, 1, 1, 0}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    LecturaTSV l = parseTSV(c.salida);
    // The streamed message is evaluated only when the check fails, so the empty optional is not
    // dereferenced on a good parse.
    EXPECT_FALSE(l.error) << l.error->Texto();
    EXPECT_EQ(l.palabras, c.palabras);
  }
}

TEST(ParseTSV, Errores) {
  // The second line is a valid word row, yet no word may come out: without the header first, the
  // whole output is refused and its first line is quoted.
  LecturaTSV sin = parseTSV("Factura número 2024 pagada\n5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tx\n");
  ASSERT_TRUE(sin.error);
  EXPECT_EQ(
      sin.error->Texto(),
      "tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): \"Factura número 2024 pagada\"");
  EXPECT_TRUE(sin.palabras.empty());

  // One hundred letters with no line break: the quoted sample in the message is cut to 80.
  LecturaTSV larga = parseTSV(std::string(100, 'a'));
  ASSERT_TRUE(larga.error);
  EXPECT_EQ(larga.error->Texto(), "tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): \"" +
                                      std::string(80, 'a') + "\"");

  // A line beyond 64 KiB stops the reading; the words before it are kept.
  std::string enorme = kCabecera + "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tantes\n" +
                       "5\t1\t1\t1\t1\t2\t1\t2\t3\t4\t90\t" + std::string(70000, 'z') + "\n" +
                       "5\t1\t1\t1\t1\t3\t1\t2\t3\t4\t90\tdespues\n";
  // The middle row holds 70000 letters against a limit of 65536 bytes. "antes" was stored before
  // it, and "despues" is not reached although its own row is well formed.
  LecturaTSV l = parseTSV(enorme);
  ASSERT_TRUE(l.error);
  ASSERT_EQ(l.palabras.size(), 1u);
  EXPECT_EQ(l.palabras[0].Text, "antes");
}

// A page image with one clean Spanish line.
std::string LineaEspanola(const prueba::Carpeta& dir) {
  std::string ruta = dir / "linea.png";
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void and
  // this one returns the path.
  EXPECT_TRUE(prueba::Convert({"-background", "white", "-fill", "black", "-font", "DejaVu-Sans",
                               "-pointsize", "36", "-bordercolor", "white", "-border", "20",
                               "label:Factura número 2024 pagada", ruta}));
  return ruta;
}

TEST(Tesseract, LeeUnaLineaEnEspanolConSusCajas) {
  prueba::Carpeta dir;
  std::string img = LineaEspanola(dir);
  prueba::Variable r("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA);
  prueba::Variable t("TESSDATA_PREFIX", std::nullopt);
  auto palabras = Tesseract().Leer(Contexto(), img, "spa", 0);
  ASSERT_TRUE(palabras) << palabras.error().Texto();
  std::vector<std::string> textos;
  for (const auto& w : *palabras) textos.push_back(w.Text);
  EXPECT_EQ(textos, (std::vector<std::string>{"Factura", "número", "2024", "pagada"}));
  // Right edge of the previous box. A word at 20 with width 100 moves it to 120, and the next word
  // must start there or later.
  int derecha = 0;
  for (size_t i = 0; i < palabras->size(); ++i) {
    const Word& w = (*palabras)[i];
    SCOPED_TRACE(w.Text);
    EXPECT_GE(w.Left, derecha);  // left to right, boxes apart
    EXPECT_GT(w.Width, 0);
    EXPECT_GT(w.Height, 20);
    EXPECT_LT(w.Top + w.Height, 100);
    EXPECT_GT(w.Conf, 60);
    EXPECT_EQ(w.Line, 1);
    // Tesseract numbers the words of a line from 1, the index runs from 0.
    EXPECT_EQ(w.Num, static_cast<int>(i) + 1);
    derecha = w.Left + w.Width;
  }
}

// An A4 page at 300 dpi with 28 lines of print: a full reading takes a while.
std::string PaginaLarga(const prueba::Carpeta& dir) {
  std::vector<std::string> args = {"-size",      "2480x3508", "xc:white", "-font", "DejaVu-Serif",
                                   "-pointsize", "40",        "-fill",    "black"};
  for (int l = 0; l < 28; ++l) {
    // Baselines lie 105 pixels apart, from 330 to 330 + 27 * 105 = 3165, inside the 3508 rows.
    // With 11 words a line the page holds 308, well above the minimum counts the tests ask for.
    args.insert(args.end(),
                {"-annotate", fmt::format("+220+{}", 330 + l * 105),
                 fmt::format("La factura {} debera abonarse en un plazo de treinta dias", l)});
  }
  std::string ruta = dir / "pagina.png";
  args.push_back(ruta);
  EXPECT_TRUE(prueba::Convert(args));
  return ruta;
}

// gtest builds a new fixture for each test, so folder and variables are set up afresh and last
// until that test ends.
class TesseractEnProceso : public ::testing::Test {
 protected:
  prueba::Carpeta dir_;
  prueba::Variable recursos_{"LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA};
  prueba::Variable prefijo_{"TESSDATA_PREFIX", std::nullopt};
};

// The program's own TSV of an image, for comparison.
std::vector<Word> ComoElPrograma(const std::string& img, const std::string& idioma, int psm) {
  proceso::Orden o;
  o.programa = "tesseract";
  // Mode 1 of --oem is the LSTM recognizer. Engine, resolution and thread limit must match those
  // of the library reading, or the exact comparison of boxes and confidences would not hold.
  o.argumentos = {img,     "stdout", "-l", idioma, "--oem", "1", "--psm", std::to_string(psm),
                  "--dpi", "300",    "tsv"};
  o.entorno = {"TESSDATA_PREFIX=" LECTURNIA_RECURSOS_PRUEBA "/tessdata", "OMP_THREAD_LIMIT=1"};
  auto e = proceso::Ejecutar(Contexto(), o);
  EXPECT_FALSE(e.error) << e.errores;
  LecturaTSV l = parseTSV(e.salida);
  EXPECT_FALSE(l.error);
  return l.palabras;
}

// Words, boxes, confidences and numbering exactly as the Tesseract program
// gives them, also from an engine reused for another mode in between.
TEST_F(TesseractEnProceso, LeeComoElProgramaConElMotorReutilizado) {
  std::string img = PaginaLarga(dir_);
  std::string linea = LineaEspanola(dir_);
  // The same page is read before and after a sparse-text reading of another image, so a mode or
  // result left behind in the reused engine would show in the third round.
  for (auto [ruta, psm] : {std::pair{img, 3}, {linea, 11}, {img, 3}}) {
    SCOPED_TRACE(ruta + " psm " + std::to_string(psm));
    auto w = ocr::Run(Contexto(), ruta, "spa", psm);
    ASSERT_TRUE(w) << w.error().Texto();
    // The factor is 1 for mode 3 and 0 otherwise: more than 20 words for the page, at least one
    // for the single line.
    EXPECT_GT(w->size(), 20u * (psm == 3));
    EXPECT_EQ(*w, ComoElPrograma(ruta, "spa", psm));
  }
}

// A bilevel page, decoded to 8-bit black and white and handed to the engine
// one bit per pixel, reads exactly as the program reads its 1-bit file.
TEST_F(TesseractEnProceso, UnaPaginaBitonalSeLeeComoSuFicheroDeUnBit) {
  const std::string gris = PaginaLarga(dir_);
  const std::string bn = dir_ / "bn.png";
  ASSERT_TRUE(prueba::Convert({gris, "-monochrome", bn}));
  auto img = codec::Cargar(bn);
  ASSERT_TRUE(img) << img.error().Texto();
  // One channel is what lets the page count as black and white in grey form; an RGB decode would
  // not exercise the one-bit path.
  ASSERT_EQ(img->Canales, 1);
  auto w = ocr::LeerPixeles(Contexto(), *img, "spa", 3);
  ASSERT_TRUE(w) << w.error().Texto();
  EXPECT_GT(w->size(), 200u);
  EXPECT_EQ(*w, ComoElPrograma(bn, "spa", 3));
}

// The library's parallel loops would start threads of their own.
TEST_F(TesseractEnProceso, LeeEnElHiloQueLlama) {
  std::string img = PaginaLarga(dir_);
  // Linux keeps one entry per live thread in this folder.
  auto hilos = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  // Counted once the page exists, so that just the reading lies between both counts. Worker
  // threads of an OpenMP pool normally outlive the loop that started them and would still be there
  // afterwards.
  const auto antes = hilos();
  ASSERT_TRUE(ocr::Run(Contexto(), img, "spa", 3));
  EXPECT_EQ(hilos(), antes);
}

// A deadline in the middle of a page stops the reading long before its end;
// the engine reads the next page whole.
TEST_F(TesseractEnProceso, PlazoYCancelacionCortanLaLectura) {
  std::string img = PaginaLarga(dir_);
  using Reloj = std::chrono::steady_clock;
  ASSERT_TRUE(ocr::Run(Contexto(), img, "spa", 3));  // the models loaded
  // Timed with the models already loaded; otherwise the loading time would stretch the limits
  // derived from it.
  auto t0 = Reloj::now();
  auto entera = ocr::Run(Contexto(), img, "spa", 3);
  const auto completa = Reloj::now() - t0;
  ASSERT_TRUE(entera);

  // Limits scale with the measured reading, not with fixed times. If a whole page takes 5 s, the
  // deadline falls at 1 s and the call must be back before 2.5 s.
  auto [conPlazo, fin] = ConTiempo(Contexto(), completa / 5);
  t0 = Reloj::now();
  auto w = ocr::Run(conPlazo, img, "spa", 3);
  const auto cortada = Reloj::now() - t0;
  fin();
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Es(kPlazoVencido)) << w.error().Texto();
  EXPECT_EQ(w.error().Texto(), "tesseract falló sobre \"" + img + "\": plazo agotado");
  EXPECT_LT(cortada, completa / 2);

  auto [cancelable, cancelar] = ConCancelar(Contexto());
  // The thread holds its own copy of the cancel function and a reference to `completa`, which is
  // declared earlier and so outlives it: a jthread joins when destroyed.
  std::jthread corte([&, c = cancelar] {
    std::this_thread::sleep_for(completa / 5);
    c();
  });
  t0 = Reloj::now();
  w = ocr::Run(cancelable, img, "spa", 3);
  EXPECT_LT(Reloj::now() - t0, completa / 2);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Es(kCancelado)) << w.error().Texto();

  auto otra = ocr::Run(Contexto(), img, "spa", 3);
  ASSERT_TRUE(otra);
  // Equal to the reading made before both cuts, so an interrupted page leaves nothing in the
  // engine.
  EXPECT_EQ(*otra, *entera);
}

TEST_F(TesseractEnProceso, Errores) {
  std::string img = LineaEspanola(dir_);
  std::filesystem::create_directories(dir_ / "solo-spa");
  std::filesystem::create_symlink(LECTURNIA_RECURSOS_PRUEBA "/tessdata/spa.traineddata",
                                  dir_ / "solo-spa/spa.traineddata");
  // The file exists under the right name, so the check for missing languages passes and the
  // failure comes from loading the model.
  prueba::Escribir(dir_ / "roto/spa.traineddata", "no es un modelo");
  prueba::Escribir(dir_ / "roto.png", "no es una imagen");
  auto [cancelado, cancelar] = ConCancelar(Contexto());
  // Cancelled before the table is built, so the context stored in the last case has already ended
  // when Run receives it.
  cancelar();
  const std::string sobre = "tesseract falló sobre \"" + img + "\": ";
  struct Caso {
    const char* nombre;
    std::string prefijo, imagen, idioma;
    Contexto ctx;
    // Compared as a prefix: for the unreadable image the reason after the colon is left open.
    std::string mensaje;
  } casos[] = {
      {"idioma que falta", "", img, "spa+xyz", Contexto(),
       sobre + "faltan los datos del idioma \"xyz\" en \"" LECTURNIA_RECURSOS_PRUEBA "/tessdata\""},
      {"el idioma vacio pide los cinco", dir_ / "solo-spa", img, "", Contexto(),
       sobre + "faltan los datos del idioma \"cat+eus+glg+eng\" en \"" + dir_ / "solo-spa" + "\""},
      {"modelo dañado", dir_ / "roto", img, "spa", Contexto(),
       sobre + "no se pudieron cargar los datos del idioma \"spa\" de \"" + dir_ / "roto" + "\""},
      {"imagen ilegible", "", dir_ / "roto.png", "spa", Contexto(),
       "tesseract falló sobre \"" + dir_ / "roto.png" + "\": "},
      {"contexto cancelado", "", img, "spa", cancelado, sobre + "operación cancelada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Lives for one round of the loop, so a case does not inherit the folder of the one before.
    prueba::Variable t("TESSDATA_PREFIX", c.prefijo);
    auto w = ocr::Run(c.ctx, c.imagen, c.idioma, 0);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().Texto().starts_with(c.mensaje)) << w.error().Texto();
    // Only the cancelled context may give a cancellation error; the other failures must not be
    // mistaken for one.
    EXPECT_EQ(EsCancelacion(w.error()), c.ctx.Terminado());
  }
  // The data folder given by TESSDATA_PREFIX is the one read.
  prueba::Variable t("TESSDATA_PREFIX", dir_ / "solo-spa");
  auto w = ocr::Run(Contexto(), img, "spa", 0);
  ASSERT_TRUE(w) << w.error().Texto();
  EXPECT_EQ(w->size(), 4u);
}

TEST(Tesseract, IdiomasInstalados) {
  prueba::Carpeta dir;
  for (const char* f : {"spa.traineddata", "eng.traineddata", "osd.traineddata", "notas.txt",
                        "spa.traineddata.bak"}) {
    // Empty files are enough, since the listing goes by name: "spa.traineddata.bak" fails on its
    // ending, "osd" is left out, and the rest come back sorted although "spa" was written first.
    prueba::Escribir(dir / f, "");
  }
  std::filesystem::create_directories(dir / "configs");
  {
    prueba::Variable t("TESSDATA_PREFIX", dir.ruta());
    EXPECT_EQ(IdiomasInstalados(), (std::vector<std::string>{"eng", "spa"}));
  }
  // The resources folder does not exist and no prefix replaces it, so the listing must come back
  // empty instead of throwing.
  prueba::Variable r("LECTURNIA_RECURSOS", dir / "no-existe");
  prueba::Variable t("TESSDATA_PREFIX", std::nullopt);
  EXPECT_TRUE(IdiomasInstalados().empty());
}

}  // namespace
}  // namespace lecturnia::ocr
