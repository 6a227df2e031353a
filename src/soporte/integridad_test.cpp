#include "soporte/integridad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/texto.h"

namespace lecturnia::integridad {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc" and of the empty text.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kVacio = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void escribir(const fs::path& p, const std::string& datos) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << datos;
}

struct Linea {
  logx::Nivel nivel;
  std::string texto;
};

class IntegridadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lecturnia-integridad-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    escribir(dir_ / "tessdata" / "eus.traineddata", "abc");
    escribir(dir_ / "tessdata" / "configs" / "tsv", "");
    escribir(dir_ / "magick" / "policy.xml", "abc");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The manifest of the three files above, with comments, blank and malformed lines.
  std::string manifiesto() const {
    return fmt::format(
        "# SHA-256 de los componentes empaquetados (ruta relativa a recursos\\)\n\n"
        "{0}  tessdata/eus.traineddata\r\n"
        "  {1}  tessdata/configs/tsv  \n"
        "sin-dos-blancos tessdata/otra\n"
        "{0}  magick/policy.xml\n",
        kAbc, kVacio);
  }

  std::vector<std::string> verificar(std::vector<Linea>& lineas) const {
    return VerificarIntegridad(dir_.string(), manifiesto(), [&](logx::Nivel n, std::string_view t) {
      lineas.push_back({n, std::string(t)});
    });
  }

  fs::path dir_;
};

TEST_F(IntegridadTest, TodoCorrectoSeAnotaConLaCuenta) {
  std::vector<Linea> lineas;
  EXPECT_TRUE(verificar(lineas).empty());
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_EQ(lineas[0].nivel, logx::Nivel::Info);
  EXPECT_EQ(lineas[0].texto, "integridad: 3 componentes comprobados, todo correcto");
}

TEST_F(IntegridadTest, ModificadoYFaltaEnOrdenConUnaLineaDeError) {
  fs::remove(dir_ / "tessdata" / "eus.traineddata");
  escribir(dir_ / "magick" / "policy.xml", "abd");
  std::vector<Linea> lineas;
  auto mal = verificar(lineas);
  EXPECT_EQ(mal, (std::vector<std::string>{"modificado: magick/policy.xml",
                                           "falta: tessdata/eus.traineddata"}));
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_EQ(lineas[0].nivel, logx::Nivel::Error);
  EXPECT_EQ(lineas[0].texto,
            "integridad: 2 componente(s) con problemas: modificado: magick/policy.xml; "
            "falta: tessdata/eus.traineddata");
}

TEST_F(IntegridadTest, UnaCarpetaEnLugarDeUnFicheroCuentaComoFalta) {
  fs::remove(dir_ / "magick" / "policy.xml");
  fs::create_directories(dir_ / "magick" / "policy.xml");
  auto c = VerificarContra(dir_.string(), manifiesto());
  EXPECT_EQ(c.faltan, std::vector<std::string>{"magick/policy.xml"});
}

TEST_F(IntegridadTest, DigestoEnMayusculasCoincide) {
  std::string m = std::string(texto::Mayusculas(kAbc)) + "  magick/policy.xml\n";
  auto c = VerificarContra(dir_.string(), m);
  EXPECT_EQ(c.comprobados, 1);
  EXPECT_TRUE(c.modificados.empty());
  EXPECT_TRUE(c.faltan.empty());
}

TEST_F(IntegridadTest, SinCarpetaTodoFaltaYSinManifiestoNoSeAnotaNada) {
  auto c = VerificarContra((dir_ / "no-existe").string(), manifiesto());
  EXPECT_EQ(c.comprobados, 3);
  EXPECT_EQ(c.faltan.size(), 3u);

  std::vector<Linea> lineas;
  auto mal = VerificarIntegridad(dir_.string(), "# solo un comentario\n",
                                 [&](logx::Nivel n, std::string_view t) {
                                   lineas.push_back({n, std::string(t)});
                                 });
  EXPECT_TRUE(mal.empty());
  EXPECT_TRUE(lineas.empty());
}

TEST(Huella, DeUnFicheroConocidoYDeUnoQueNoExiste) {
  fs::path p = fs::temp_directory_path() / ("lecturnia-huella-" + std::to_string(::getpid()));
  escribir(p, "abc");
  EXPECT_EQ(Huella(p.string()).value_or(""), kAbc);
  fs::remove(p);
  auto r = Huella(p.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "abriendo " + p.string() + ": no existe");
}

TEST(Huella, DelProgramaEsLaDeSuFichero) {
  auto propia = HuellaPrograma();
  ASSERT_TRUE(propia) << propia.error().Texto();
  EXPECT_EQ(*propia, Huella(fs::read_symlink("/proc/self/exe").string()).value_or(""));
  EXPECT_EQ(propia->size(), 64u);
}

// The compiled manifest lists exactly the laid-out files, and they verify.
TEST(Manifiesto, CubreLosRecursosQueHaDejadoLaCompilacion) {
  std::string_view m = Manifiesto();
  EXPECT_TRUE(
      m.starts_with("# SHA-256 de los componentes empaquetados (ruta relativa a recursos\\)\n"));
  auto c = VerificarContra(LECTURNIA_RECURSOS_PRUEBA, m);
  EXPECT_EQ(c.comprobados, 7);
  EXPECT_TRUE(c.modificados.empty());
  EXPECT_TRUE(c.faltan.empty());
  for (const char* f : {"spa.traineddata", "eng.traineddata", "cat.traineddata", "eus.traineddata",
                        "glg.traineddata", "osd.traineddata", "configs/tsv"}) {
    EXPECT_NE(m.find(std::string("  tessdata/") + f + "\n"), std::string_view::npos) << f;
  }
}

}  // namespace
}  // namespace lecturnia::integridad
