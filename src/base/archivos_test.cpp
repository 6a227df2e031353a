#include "base/archivos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace lecturnia::archivos {
namespace {
namespace fs = std::filesystem;

unsigned Modo(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Archivos, CarpetasYEscritura) {
  auto dir = fs::temp_directory_path() / ("lecturnia-archivos-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(CrearCarpetas((dir / "a/b").string()));
  ASSERT_TRUE(CrearCarpetas((dir / "a/b").string()));  // existing: fine
  mode_t mascara = ::umask(0);
  ::umask(mascara);
  EXPECT_EQ(Modo(dir / "a/b"), 0755u & ~static_cast<unsigned>(mascara));

  std::ofstream(dir / "f") << "un contenido mas largo";
  ::chmod((dir / "f").c_str(), 0666);
  ASSERT_TRUE(Escribir((dir / "f").string(), "nuevo", 0600));
  std::ifstream f(dir / "f");
  std::string leido((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(leido, "nuevo");
  EXPECT_EQ(Modo(dir / "f"), 0600u);  // an older wider file is narrowed

  auto e = CrearCarpetas((dir / "f/x").string());  // a file in the way
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().Texto(), "creando la carpeta " + (dir / "f").string() + ": ya existe");
  EXPECT_FALSE(Escribir((dir / "no/hay").string(), "x", 0644).has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lecturnia::archivos
