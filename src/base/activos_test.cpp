#include "base/activos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lecturnia::activos {
namespace {

std::string Leer(const std::string& ruta) {
  std::ifstream f(std::string(LECTURNIA_FIXTURES) + "/../../" + ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Activos, LosFicherosIncrustadosSonCopiasExactas) {
  auto lista = Listar("textos/");
  ASSERT_FALSE(lista.empty());
  EXPECT_TRUE(std::is_sorted(lista.begin(), lista.end()));
  for (auto ruta : lista) {
    auto datos = Buscar(ruta);
    ASSERT_TRUE(datos.has_value()) << ruta;
    EXPECT_EQ(*datos, Leer(std::string(ruta))) << ruta;
  }
  EXPECT_TRUE(Buscar("textos/CAMBIOS.txt").has_value());
}

TEST(Activos, RutaDesconocida) {
  EXPECT_FALSE(Buscar("textos/no-existe.txt").has_value());
  EXPECT_FALSE(Buscar("").has_value());
  EXPECT_TRUE(Listar("zzz/").empty());
}

}  // namespace
}  // namespace lecturnia::activos
