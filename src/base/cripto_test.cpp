#include "base/cripto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace lecturnia::cripto {
namespace {

TEST(Cripto, Resumenes) {
  EXPECT_EQ(Hex(SumaSha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(SumaSha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  auto ruta = std::filesystem::temp_directory_path() / "lecturnia-cripto-prueba.bin";
  std::string grande(200000, 'z');
  std::ofstream(ruta, std::ios::binary) << grande;
  auto r = SumaSha256Fichero(ruta.string());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, SumaSha256(grande));
  std::filesystem::remove(ruta);
  EXPECT_FALSE(SumaSha256Fichero(ruta.string()).has_value());
}

TEST(Cripto, Base64IdaYVuelta) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                       "foobar", std::string("\0\xff", 2)}) {
    auto b = Base64(s);
    auto d = DesdeBase64(b);
    ASSERT_TRUE(d.has_value()) << b;
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_FALSE(DesdeBase64("Zm9").has_value());
  EXPECT_FALSE(DesdeBase64("Zm9*").has_value());
}

TEST(Cripto, AleatorioDaBytesDistintos) {
  auto a = Aleatorio(16), b = Aleatorio(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace lecturnia::cripto
