#include "motores/ocr.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "motores/prueba_motores.h"

namespace lecturnia::ocr {
namespace {

using motor::Word;

const std::string kCabecera =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

TEST(ParseTSV, Casos) {
  struct Caso {
    const char* nombre;
    std::string salida;
    std::vector<Word> palabras;
  } casos[] = {
      {"salida vacia", "", {}},
      {"solo la cabecera", kCabecera, {}},
      {"una palabra", kCabecera + "5\t1\t2\t3\t4\t5\t10\t20\t30\t40\t96.5\tHola\n",
       {{"Hola", 10, 20, 30, 40, 96.5, 2, 3, 4, 5, 0}}},
      {"CR LF y sin salto final", "level\tx\r\n5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tIVA\r\n5\t1\t1\t1\t1\t2\t5\t2\t3\t4\t80\t21%",
       {{"IVA", 1, 2, 3, 4, 90, 1, 1, 1, 1, 0}, {"21%", 5, 2, 3, 4, 80, 1, 1, 1, 2, 0}}},
      {"nivel 4, texto en blanco y 11 columnas se saltan",
       kCabecera + "4\t1\t1\t1\t1\t0\t1\t2\t3\t4\t-1\tlinea\n" +
           "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\t \t\n" + "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\n" +
           "\n" + "5\t1\t1\t1\t1\t2\t1\t2\t3\t4\t90\tsi\n",
       {{"si", 1, 2, 3, 4, 90, 1, 1, 1, 2, 0}}},
      {"numeros ilegibles valen 0; el texto no se recorta; columnas de mas se ignoran",
       kCabecera + "5\t1\tx\t1\t1\t1\t1.5\t-2\t3\t4\tbasura\t  dos \textra\tmas\n",
       {{"  dos ", 0, -2, 3, 4, 0, 0, 1, 1, 1, 0}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    LecturaTSV l = parseTSV(c.salida);
    EXPECT_FALSE(l.error) << l.error->Texto();
    EXPECT_EQ(l.palabras, c.palabras);
  }
}

TEST(ParseTSV, Errores) {
  LecturaTSV sin = parseTSV("Factura número 2024 pagada\n5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tx\n");
  ASSERT_TRUE(sin.error);
  EXPECT_EQ(sin.error->Texto(),
            "tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): \"Factura número 2024 pagada\"");
  EXPECT_TRUE(sin.palabras.empty());

  LecturaTSV larga = parseTSV(std::string(100, 'a'));
  ASSERT_TRUE(larga.error);
  EXPECT_EQ(larga.error->Texto(),
            "tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): \"" + std::string(80, 'a') + "\"");

  // A line beyond 64 KiB stops the reading; the words before it are kept.
  std::string enorme = kCabecera + "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tantes\n" +
                       "5\t1\t1\t1\t1\t2\t1\t2\t3\t4\t90\t" + std::string(70000, 'z') + "\n" +
                       "5\t1\t1\t1\t1\t3\t1\t2\t3\t4\t90\tdespues\n";
  LecturaTSV l = parseTSV(enorme);
  ASSERT_TRUE(l.error);
  ASSERT_EQ(l.palabras.size(), 1u);
  EXPECT_EQ(l.palabras[0].Text, "antes");
}

// A page image with one clean Spanish line.
std::string LineaEspanola(const prueba::Carpeta& dir) {
  std::string ruta = dir / "linea.png";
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
    EXPECT_EQ(w.Num, static_cast<int>(i) + 1);
    derecha = w.Left + w.Width;
  }
}

// Stand-in for Tesseract that records its arguments and two variables.
class TesseractGrabado : public ::testing::Test {
 protected:
  void SetUp() override {
    prueba::Guion(dir_ / "recursos/tesseract/tesseract",
                  "printf '%s\\n' \"$@\" > \"$REGISTRO\"\n"
                  "echo \"$TESSDATA_PREFIX\" \"$OMP_THREAD_LIMIT\" > \"$REGISTRO.entorno\"\n"
                  "printf 'level\\tx\\n5\\t1\\t1\\t1\\t1\\t1\\t1\\t2\\t3\\t4\\t90\\thola\\n'\n");
  }
  prueba::Carpeta dir_;
  prueba::Variable registro_{"REGISTRO", dir_ / "args"};
  prueba::Variable recursos_{"LECTURNIA_RECURSOS", dir_ / "recursos"};
};

TEST_F(TesseractGrabado, ArgumentosYEntorno) {
  struct Caso {
    const char* nombre;
    std::string idioma;
    int psm;
    std::optional<std::string> prefijo;
    std::vector<std::string> args;
    std::string entorno;
  } casos[] = {
      {"idioma vacio y modo 0", "", 0, std::nullopt,
       {"p.png", "stdout", "-l", "spa+cat+eus+glg+eng", "--oem", "1", "--psm", "3", "--dpi", "300",
        "tsv"},
       dir_ / "recursos/tessdata 1"},
      {"modo 11 y TESSDATA_PREFIX", "spa+eng", 11, "/datos/td",
       {"p.png", "stdout", "-l", "spa+eng", "--oem", "1", "--psm", "11", "--dpi", "300", "tsv"},
       "/datos/td 1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Variable t("TESSDATA_PREFIX", c.prefijo);
    prueba::Variable omp("OMP_THREAD_LIMIT", "8");  // ours wins over the inherited one
    auto w = ocr::Run(Contexto(), "p.png", c.idioma, c.psm);
    ASSERT_TRUE(w) << w.error().Texto();
    ASSERT_EQ(w->size(), 1u);
    EXPECT_EQ((*w)[0].Text, "hola");
    EXPECT_EQ(prueba::Lineas(dir_ / "args"), c.args);
    EXPECT_EQ(prueba::Lineas(dir_ / "args.entorno"), std::vector<std::string>{c.entorno});
  }
}

TEST(Tesseract, Errores) {
  prueba::Carpeta dir;
  std::string img = LineaEspanola(dir);
  std::filesystem::create_directories(dir / "sin-tsv");
  std::filesystem::create_symlink(LECTURNIA_RECURSOS_PRUEBA "/tessdata/spa.traineddata",
                                  dir / "sin-tsv/spa.traineddata");
  prueba::Escribir(dir / "roto/tesseract/tesseract", "no es un programa", 0644);
  auto [cancelado, cancelar] = ConCancelar(Contexto());
  cancelar();
  struct Caso {
    const char* nombre;
    std::string recursos, prefijo, idioma;
    Contexto ctx;
    std::string empieza, contiene;
  } casos[] = {
      {"idioma que falta", LECTURNIA_RECURSOS_PRUEBA, "", "xyz", Contexto(),
       "tesseract falló sobre \"" + img + "\": código de salida 1: ", "Failed loading language 'xyz'"},
      {"programa que no arranca", dir / "roto", LECTURNIA_RECURSOS_PRUEBA "/tessdata", "spa",
       Contexto(), "tesseract falló sobre \"" + img + "\": no se pudo iniciar \"" + dir / "roto/tesseract/tesseract" + "\": ",
       "sin permiso"},
      {"falta configs/tsv", LECTURNIA_RECURSOS_PRUEBA, dir / "sin-tsv", "spa", Contexto(),
       "tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): \"Factura número 2024 pagada\"", ""},
      {"contexto cancelado", LECTURNIA_RECURSOS_PRUEBA, "", "spa", cancelado,
       "tesseract falló sobre \"" + img + "\": ", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Variable r("LECTURNIA_RECURSOS", c.recursos), t("TESSDATA_PREFIX", c.prefijo);
    auto w = ocr::Run(c.ctx, img, c.idioma, 0);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().Texto().starts_with(c.empieza)) << w.error().Texto();
    EXPECT_NE(w.error().Texto().find(c.contiene), std::string::npos) << w.error().Texto();
    EXPECT_EQ(EsCancelacion(w.error()), c.ctx.Terminado());
  }
}

TEST(Tesseract, IdiomasInstalados) {
  prueba::Carpeta dir;
  for (const char* f : {"spa.traineddata", "eng.traineddata", "osd.traineddata", "notas.txt",
                        "spa.traineddata.bak"}) {
    prueba::Escribir(dir / f, "");
  }
  std::filesystem::create_directories(dir / "configs");
  {
    prueba::Variable t("TESSDATA_PREFIX", dir.ruta());
    EXPECT_EQ(IdiomasInstalados(), (std::vector<std::string>{"eng", "spa"}));
  }
  prueba::Variable r("LECTURNIA_RECURSOS", dir / "no-existe");
  prueba::Variable t("TESSDATA_PREFIX", std::nullopt);
  EXPECT_TRUE(IdiomasInstalados().empty());
}

}  // namespace
}  // namespace lecturnia::ocr
