#include "motores/toolpath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "motores/prueba_motores.h"

namespace lecturnia::toolpath {
namespace {

TEST(Toolpath, BaseEsLaCarpetaDelPrograma) {
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Base()) / "motores_test"));
}

TEST(Toolpath, RecursosYTessdataSegunLasVariables) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> recursos, prefijo;
    std::string esperaRecursos, esperaTessdata;
  } casos[] = {
      {"sin variables", std::nullopt, std::nullopt, Base() + "/recursos",
       Base() + "/recursos/tessdata"},
      {"vacias cuentan como ausentes", "", "", Base() + "/recursos", Base() + "/recursos/tessdata"},
      {"LECTURNIA_RECURSOS", "/opt/r", std::nullopt, "/opt/r", "/opt/r/tessdata"},
      {"TESSDATA_PREFIX gana", "/opt/r", "/datos/td", "/opt/r", "/datos/td"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Variable r("LECTURNIA_RECURSOS", c.recursos), t("TESSDATA_PREFIX", c.prefijo);
    EXPECT_EQ(Recursos(), c.esperaRecursos);
    EXPECT_EQ(Tessdata(), c.esperaTessdata);
  }
}

TEST(Toolpath, ResolveBuscaEnPathLuegoAlternativasLuegoElNombre) {
  prueba::Carpeta dir;
  prueba::Guion(dir / "bin/herramienta", "exit 0\n");
  prueba::Escribir(dir / "bin/no-ejecutable", "");
  prueba::Escribir(dir / "otra/herramienta", "");
  std::filesystem::create_directories(dir / "carpeta/herramienta");
  prueba::Variable path("PATH", dir / "vacio:" + dir / "bin");

  EXPECT_EQ(Resolve("herramienta", {dir / "otra/herramienta"}), dir / "bin/herramienta");
  // A file on PATH that cannot run is passed over; a folder is no fallback.
  EXPECT_EQ(Resolve("no-ejecutable",
                    {dir / "nada", dir / "carpeta/herramienta", dir / "otra/herramienta"}),
            dir / "otra/herramienta");
  EXPECT_EQ(Resolve("falta", {dir / "nada"}), "falta");
}

TEST(Toolpath, LaCopiaDeRecursosGanaAlPath) {
  prueba::Carpeta dir;
  prueba::Guion(dir / "bin/tesseract", "exit 0\n");
  prueba::Guion(dir / "bin/convert", "exit 0\n");
  prueba::Variable path("PATH", dir / "bin");
  {
    prueba::Variable r("LECTURNIA_RECURSOS", dir / "recursos");
    prueba::Guion(dir / "recursos/tesseract/tesseract", "exit 0\n");
    EXPECT_EQ(ProgramaTesseract(), dir / "recursos/tesseract/tesseract");
    // Without a magick anywhere, ImageMagick 6's convert is used.
    EXPECT_EQ(ProgramaMagick(), dir / "bin/convert");
    prueba::Guion(dir / "recursos/magick/magick", "exit 0\n");
    EXPECT_EQ(ProgramaMagick(), dir / "recursos/magick/magick");
  }
  prueba::Variable r("LECTURNIA_RECURSOS", dir / "sin-nada");
  EXPECT_EQ(ProgramaTesseract(), dir / "bin/tesseract");
  std::filesystem::create_directories(dir / "sin-nada/tesseract/tesseract");  // a folder: ignored
  EXPECT_EQ(ProgramaTesseract(), dir / "bin/tesseract");
}

}  // namespace
}  // namespace lecturnia::toolpath
