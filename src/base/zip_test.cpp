#include "base/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace lecturnia::zip {
namespace {

// Names and contents read back with libzip, in archive order.
std::vector<Entrada> Leer(const std::string& bytes) {
  std::vector<Entrada> r;
  zip_error_t err;
  zip_source_t* s = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(s, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (z == nullptr) return r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    Entrada e{st.name, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, e.datos.data(), st.size);
    zip_fclose(f);
    r.push_back(std::move(e));
  }
  zip_close(z);
  return r;
}

TEST(Zip, EntradasEnOrdenYMismosBytesCadaVez) {
  std::vector<Entrada> e{{"b/ñandú.txt", std::string(5000, 'x')}, {"a.txt", ""}};
  auto uno = Comprimir(e);
  ASSERT_TRUE(uno) << uno.error().Texto();
  auto leidas = Leer(*uno);
  ASSERT_EQ(leidas.size(), 2u);
  EXPECT_EQ(leidas[0].nombre, "b/ñandú.txt");
  EXPECT_EQ(leidas[0].datos, e[0].datos);
  EXPECT_EQ(leidas[1].nombre, "a.txt");
  EXPECT_EQ(leidas[1].datos, "");
  EXPECT_LT(uno->size(), 1000u);  // deflated
  EXPECT_EQ(*Comprimir(e), *uno);
}

TEST(Zip, NombreRepetidoFallaEnEspanol) {
  auto r = Comprimir({{"a.txt", "1"}, {"a.txt", "2"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Texto().starts_with("no se pudo crear el archivo comprimido: error interno"))
      << r.error().Texto();
}

}  // namespace
}  // namespace lecturnia::zip
