#include "motores/releer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/prueba.h"
#include "motores/ocr.h"
#include "motores/prueba_motores.h"

namespace lecturnia::releer {
namespace {

namespace fs = std::filesystem;
using motor::Word;

Word P(const char* t, int x, int y, double conf, int linea, int ancho = 60) {
  return {t, x, y, ancho, 20, conf, 1, 1, linea, 0, 0};
}

TEST(Regiones, TramosDudososDeUnaColumna) {
  struct Caso {
    const char* nombre;
    std::vector<Word> palabras;
    std::vector<caja::Caja> regiones;
  } casos[] = {
      {"todo seguro", {P("Factura", 0, 0, 95, 1), P("2024", 70, 0, 95, 1)}, {}},
      // The sure word set close to the guesses belongs to what they cut in
      // two; the one across a column's gap stays out.
      {"crece hasta el hueco de la columna",
       {P("NIF:", 0, 0, 40, 1), P("ES8Z", 70, 0, 30, 1), P("8993996", 140, 0, 95, 1),
        P("Comercial", 600, 0, 96, 1), P("Pie", 800, 900, 95, 2)},
       {{0, 0, 200, 20}}},
      {"las lineas vecinas que se cruzan son una",
       {P("C/", 0, 0, 30, 1), P("Goxa", 70, 0, 20, 1), P("28B5B", 0, 30, 25, 2),
        P("Madrld", 70, 30, 40, 2), P("lejos", 0, 300, 20, 3), P("Pie", 800, 900, 95, 4)},
       {{0, 0, 130, 50}, {0, 300, 60, 20}}},
      {"una mota no vale otra lectura", {P("Total", 0, 0, 95, 1), P(".i", 70, 0, 10, 1)}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(Regiones(c.palabras), c.regiones);
  }
}

class ReleerReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA, 1); }
  prueba::Carpeta dir_;
};

// A guess of the engine's on a clean line is read again on its crop: the
// words come back in the page's frame, sure; a sure reading is left alone.
TEST_F(ReleerReal, UnaConjeturaSeLeeDeNuevoEnSuRecorte) {
  const std::string hoja = (fs::path(dir_.ruta()) / "hoja.png").string();
  ASSERT_TRUE(
      prueba::Convert({"-size", "900x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "28",
                       "-fill", "black", "-annotate", "+300+110", "NIF: ESB28993996", hoja}));
  ocr::Tesseract motor;
  const std::vector<Word> conjetura = {P("NlF", 300, 85, 30, 1, 70),
                                       P("E5BZ89", 380, 85, 25, 1, 200),
                                       P("Pie", 800, 170, 95, 2, 60)};
  auto r = Releer(Contexto(), motor, hoja, dir_.ruta(), "spa", conjetura);
  auto nif =
      std::find_if(r.begin(), r.end(), [](const Word& w) { return w.Text == "ESB28993996"; });
  ASSERT_NE(nif, r.end());
  EXPECT_GT(nif->Conf, 80);
  EXPECT_NEAR(nif->Left, 365, 10);  // where "NIF: " ends on the page
  EXPECT_NEAR(nif->Top + nif->Height / 2, 100, 15);
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Word& w) { return w.Text == "E5BZ89"; }), 0);

  std::vector<Word> seguras = conjetura;
  for (auto& w : seguras) w.Conf = 90;
  EXPECT_EQ(Releer(Contexto(), motor, hoja, dir_.ruta(), "spa", seguras), seguras);
}

}  // namespace
}  // namespace lecturnia::releer
