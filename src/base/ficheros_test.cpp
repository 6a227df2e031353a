#include "base/ficheros.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/prueba.h"

namespace lecturnia::ficheros {
namespace {

namespace fs = std::filesystem;

void tocar(const fs::path& p, const std::string& datos = "x") { prueba::Escribir(p, datos); }

void envejecer(const fs::path& p, int horas) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(horas));
}

// What a file created with `modo` gets under the process's umask.
fs::perms conMascara(unsigned modo) {
  mode_t m = ::umask(0);
  ::umask(m);
  return fs::perms(modo & ~m);
}

class FicherosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = fs::temp_directory_path() /
            ("lecturnia-ficheros-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz_);
  }
  void TearDown() override { fs::remove_all(raiz_); }

  fs::path raiz_;
};

TEST_F(FicherosTest, VidaDelEspacio) {
  auto abierto = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(abierto) << abierto.error().Texto();
  Espacio& e = **abierto;
  fs::path sesion = e.Dir();
  EXPECT_EQ(sesion.parent_path(), raiz_);
  EXPECT_TRUE(std::regex_match(sesion.filename().string(),
                               std::regex("s-[0-9]+-" + std::to_string(::getpid()))));
  EXPECT_EQ(fs::status(sesion).permissions() & fs::perms::all, conMascara(0755));

  tocar(sesion / "basura");
  fs::create_directories(sesion / "sub" / "mas");
  ASSERT_TRUE(e.NuevoLote());
  EXPECT_TRUE(fs::is_directory(sesion));
  EXPECT_TRUE(fs::is_empty(sesion));

  fs::path viejo = e.DirLote("00000000000000aa");  // finished in an earlier batch
  fs::path actual = e.DirLote("00000000000000bb");
  fs::path abierto2 = e.DirLote("00000000000000cc");
  EXPECT_EQ(e.DirLote("00000000000000aa"), viejo.string());
  EXPECT_EQ(actual, raiz_ / "p-00000000000000bb");
  tocar(viejo / "completo");
  tocar(actual / "completo");  // an earlier run of the same batch had finished
  e.SoltarTerminados(actual.string());
  EXPECT_FALSE(fs::exists(viejo));
  EXPECT_TRUE(fs::exists(actual / "completo"));
  EXPECT_TRUE(fs::exists(abierto2));

  // Soltar dropped the old folder from the list: it no longer counts as inside.
  fs::create_directories(viejo);
  EXPECT_FALSE(e.Contiene((viejo / "pagina.png").string()));

  fs::remove(actual / "completo");
  tocar(abierto2 / "completo");
  ASSERT_TRUE(e.Cerrar());
  EXPECT_FALSE(fs::exists(sesion));
  EXPECT_FALSE(fs::exists(abierto2));
  EXPECT_TRUE(fs::exists(actual));  // unfinished: kept to resume
}

TEST_F(FicherosTest, Contiene) {
  auto abierto = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(abierto);
  Espacio& e = **abierto;
  fs::path sesion = e.Dir();
  fs::path lote = e.DirLote("0123456789abcdef");
  fs::create_directories(raiz_ / "p-ajeno");  // a batch of another run
  struct Caso {
    const char* nombre;
    std::string ruta;
    bool dentro;
  } casos[] = {
      {"en la sesion", (sesion / "conv" / "a.png").string(), true},
      {"la sesion misma", sesion.string(), true},
      {"con barra final y barras dobles", sesion.string() + "//conv/", true},
      {"en el lote", (lote / "img" / "p1.png").string(), true},
      {"punto punto que vuelve dentro", (lote / "img" / ".." / "p1.png").string(), true},
      {"punto punto que sale", (sesion / ".." / ".." / "etc" / "passwd").string(), false},
      {"lote no usado en esta ejecucion", (raiz_ / "p-ajeno" / "p1.png").string(), false},
      {"la raiz", raiz_.string(), false},
      {"carpeta hermana con el mismo prefijo", sesion.string() + "x/a.png", false},
      {"otras mayusculas", (raiz_ / "P-0123456789ABCDEF" / "p1.png").string(), false},
      {"ruta relativa", "conv/a.png", false},
      {"nombre que empieza por dos puntos", (sesion / "..a.png").string(), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(e.Contiene(c.ruta), c.dentro);
  }
}

TEST_F(FicherosTest, LimpiarAntiguosRespetaLotesSinTerminar) {
  fs::create_directories(raiz_);
  auto lote = [&](const char* nombre, int horasDiario, bool completo) {
    fs::path p = raiz_ / nombre;
    fs::create_directories(p);
    tocar(p / "lote.jsonl");
    if (completo) tocar(p / "completo");
    envejecer(p / "lote.jsonl", horasDiario);
    envejecer(p, 100);  // the journal's time, not the folder's, decides
  };
  lote("p-sin-terminar-30h", 30, false);
  lote("p-terminado-30h", 30, true);
  lote("p-sin-terminar-73h", 73, false);
  lote("p-terminado-reciente", 1, true);
  tocar(raiz_ / "viejo.tmp");
  envejecer(raiz_ / "viejo.tmp", 25);
  fs::create_directories(raiz_ / "s-1-1" / "dentro");
  envejecer(raiz_ / "s-1-1", 30);
  tocar(raiz_ / "nuevo.tmp");

  EXPECT_EQ(LimpiarAntiguos(raiz_.string(), std::chrono::hours(24)), 4);
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"nuevo.tmp", "p-sin-terminar-30h",
                                                        "p-terminado-reciente"}));
  EXPECT_EQ(LimpiarAntiguos((raiz_ / "no-existe").string(), std::chrono::hours(24)), 0);
}

TEST_F(FicherosTest, GuardadoAtomico) {
  fs::path final = raiz_ / "nueva" / "carpeta" / "resultado.txt";
  ASSERT_TRUE(EscribirAtomico(final.string(), "primero"));
  EXPECT_EQ(prueba::Leer(final), "primero");
  EXPECT_EQ(fs::status(final).permissions() & fs::perms::all, conMascara(0644));

  std::string temporal;
  auto fallida = GuardarAtomico(final.string(), [&](const std::string& t) -> Estado {
    temporal = t;
    tocar(t, "a medias");
    return std::unexpected(Error("disco lleno"));
  });
  ASSERT_FALSE(fallida);
  EXPECT_EQ(fallida.error().Texto(), "disco lleno");
  EXPECT_TRUE(std::regex_match(fs::path(temporal).filename().string(),
                               std::regex(R"(\.~[0-9a-f]{8}-resultado\.txt)")));
  EXPECT_EQ(fs::path(temporal).parent_path(), final.parent_path());
  EXPECT_EQ(prueba::Leer(final), "primero");
  EXPECT_EQ(prueba::Nombres(final.parent_path()), std::vector<std::string>{"resultado.txt"});

  // The rename cannot replace a folder that holds something.
  fs::path ocupado = raiz_ / "ocupado";
  fs::create_directories(ocupado / "dentro");
  EXPECT_FALSE(EscribirAtomico(ocupado.string(), "datos"));
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"nueva", "ocupado"}));

  ASSERT_TRUE(EscribirAtomico(final.string(), "segundo"));
  EXPECT_EQ(prueba::Leer(final), "segundo");
}

TEST(Nombres, NombreSeguro) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"Factura: 12/2024", "Factura_ 12_2024"},
      {"a<b>c", "a_b_c"},
      {"\"x\"|y?*\\z\t", "_x__y___z_"},
      {"con.txt", "_con.txt"},
      {"aux.pdf", "_aux.pdf"},
      {"Nul", "_Nul"},
      {"lpt1", "_lpt1"},
      {"com9.tar.gz", "_com9.tar.gz"},
      {"COM0", "COM0"},
      {"LPT10", "LPT10"},
      {"console", "console"},
      {" . . ", "documento"},
      {"", "documento"},
      {"  informe final. . ", "informe final"},
      {"año\xff", "año\xEF\xBF\xBD"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(NombreSeguro(c.entrada), c.esperado);
  }
  std::string largo;
  for (int i = 0; i < 200; ++i) largo += (i % 2) ? "ñ" : "a";
  std::string esperado;
  for (int i = 0; i < 120; ++i) esperado += (i % 2) ? "ñ" : "a";
  EXPECT_EQ(NombreSeguro(largo), esperado);
}

TEST(Nombres, NombresUnicos) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> rutas, esperado;
  } casos[] = {
      {"mayusculas y sufijo literal",
       {"a/Factura.pdf", "b/factura.PDF", "c/Factura_2.pdf"},
       {"Factura", "factura_2", "Factura_2_2"}},
      {"un sufijo no repite un nombre ya dado",
       {"x/a_2.pdf", "y/a.pdf", "z/A.pdf", "w/a.jpg"},
       {"a_2", "a", "A_3", "a_4"}},
      {"nombres inseguros y sin extension",
       {"dir/con.pdf", "dir/sin extension", "dir/.oculto", "dir/a.b.c"},
       {"_con", "sin extension", "documento", "a.b"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(NombresUnicos(c.rutas), c.esperado);
  }
}

TEST(Nombres, NeutralizarCSV) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"=SUM(A1)", "'=SUM(A1)"}, {"-5", "'-5"},   {"+34 600", "'+34 600"},
      {"@a", "'@a"},             {"\tx", "'\tx"}, {"\rx", "'\rx"},
      {"", ""},                  {"a=b", "a=b"},  {"12,50", "12,50"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(NeutralizarCSV(c.entrada), c.esperado);
  }
}

TEST_F(FicherosTest, PendientesCuentaYDescarta) {
  auto faltan = DescartarPendientes(raiz_.string());
  EXPECT_EQ(faltan.first, 0);
  EXPECT_TRUE(faltan.second);
  EXPECT_EQ(ContarPendientes(raiz_.string()), 0);
  EXPECT_TRUE(vaciar(raiz_.string()));

  fs::create_directories(raiz_ / "p-terminado");
  tocar(raiz_ / "p-terminado" / "completo");
  fs::create_directories(raiz_ / "p-abierto" / "img");
  fs::create_directories(raiz_ / "s-1-2");
  tocar(raiz_ / "p-fichero");
  EXPECT_EQ(ContarPendientes(raiz_.string()), 2);
  auto [n, error] = DescartarPendientes(raiz_.string());
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(error);
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"p-fichero", "s-1-2"}));
}

}  // namespace
}  // namespace lecturnia::ficheros
