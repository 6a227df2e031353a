#include "shell/dialogos.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lecturnia::dialogos {
namespace {

namespace fs = std::filesystem;

std::string leer(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Guion : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lecturnia-dialogos-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Guion, CadaDialogoTomaSuRespuestaYQuedaAnotado) {
  std::ofstream(dir / "r.json") << R"({"carpetas":["/a","/b"],"respuestas":[true, false]})";
  auto d = Guionizados((dir / "r.json").string(), (dir / "vistos.jsonl").string());
  EXPECT_EQ(*d->ElegirCarpeta("Uno"), "/a");
  EXPECT_EQ(*d->ElegirCarpetaNueva("Dos", "/inicio"), "/b");
  EXPECT_EQ(*d->ElegirCarpeta("Tres"), "");  // queue used up: cancelled
  EXPECT_EQ(*d->Preguntar("¿Seguro?", "Texto"), true);
  EXPECT_EQ(*d->Preguntar("¿Seguro?", "Texto"), false);
  EXPECT_EQ(*d->Preguntar("¿Seguro?", "Texto"), false);  // No is the default
  EXPECT_TRUE(d->Informar("Hecho", "Se exportó correctamente en:\n/x"));
  // The answers file keeps only what is left.
  EXPECT_EQ(nlohmann::json::parse(leer(dir / "r.json")),
            nlohmann::json::parse(R"({"carpetas":[],"respuestas":[]})"));
  EXPECT_EQ(leer(dir / "vistos.jsonl"),
            R"({"tipo":"carpeta","titulo":"Uno","texto":""})"
            "\n"
            R"({"tipo":"carpetaNueva","titulo":"Dos","inicio":"/inicio","texto":""})"
            "\n"
            R"({"tipo":"carpeta","titulo":"Tres","texto":""})"
            "\n"
            R"({"tipo":"pregunta","titulo":"¿Seguro?","texto":"Texto"})"
            "\n"
            R"({"tipo":"pregunta","titulo":"¿Seguro?","texto":"Texto"})"
            "\n"
            R"({"tipo":"pregunta","titulo":"¿Seguro?","texto":"Texto"})"
            "\n"
            R"({"tipo":"informacion","titulo":"Hecho","texto":"Se exportó correctamente en:\n/x"})"
            "\n");
}

TEST_F(Guion, RespuestasDanadasSonUnErrorNoUnCierre) {
  std::ofstream(dir / "r.json") << R"(["no es un objeto")";
  auto d = Guionizados((dir / "r.json").string(), "");
  auto r = d->ElegirArchivo("Elegir", "PDF", "*.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "las respuestas de los diálogos no son un objeto JSON");
}

}  // namespace
}  // namespace lecturnia::dialogos
