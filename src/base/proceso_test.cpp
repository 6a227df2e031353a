#include "base/proceso.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace lecturnia::proceso {
namespace {

using namespace std::chrono_literals;

Orden Sh(std::string guion) { return Orden{"sh", {"-c", std::move(guion)}, {}, {}, {}}; }

TEST(Proceso, SalidasSeparadasYJuntas) {
  auto o = Sh("echo uno; echo dos >&2; echo tres");
  auto r = Ejecutar(Contexto(), o);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.salida, "uno\ntres\n");
  EXPECT_EQ(r.errores, "dos\n");

  o.salidas = Salidas::kJuntas;
  r = Ejecutar(Contexto(), o);
  EXPECT_EQ(r.salida.size(), std::string("uno\ndos\ntres\n").size());
  EXPECT_EQ(r.errores, "");
}

TEST(Proceso, EntornoAnadidoTienePrecedenciaYNoHayShell) {
  setenv("LECTURNIA_PRUEBA", "heredado", 1);
  Orden o{"printenv", {"LECTURNIA_PRUEBA"}, {"LECTURNIA_PRUEBA=propio"}, {}, {}};
  EXPECT_EQ(Ejecutar(Contexto(), o).salida, "propio\n");
  // Arguments travel as they are: nothing is expanded by a shell.
  Orden eco{"echo", {"$HOME; rm -rf x", "*"}, {}, {}, {}};
  EXPECT_EQ(Ejecutar(Contexto(), eco).salida, "$HOME; rm -rf x *\n");
  unsetenv("LECTURNIA_PRUEBA");
}

TEST(Proceso, FallosDeArranqueYDeSalida) {
  auto r = Ejecutar(Contexto(), Orden{"programa-que-no-existe-xyz", {}, {}, {}, {}});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->Texto().find("programa-que-no-existe-xyz"), std::string::npos);
  EXPECT_NE(r.error->Texto().find(": no existe"), std::string::npos);

  r = Ejecutar(Contexto(), Sh("echo malo >&2; exit 3"));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.codigo, 3);
  EXPECT_EQ(r.error->Texto(), "código de salida 3");
  EXPECT_EQ(r.errores, "malo\n");
  EXPECT_FALSE(EsCancelacion(*r.error));
}

TEST(Proceso, SalidaGrandeNoSeAtasca) {
  auto r = Ejecutar(Contexto(), Sh("head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2"));
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.salida.size(), 3000000u);
  EXPECT_EQ(r.errores.size(), 200000u);
}

// Alive and not a zombie.
bool Vivo(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string nada, nombre, estado;
  if (!(f >> nada >> nombre >> estado)) return false;
  return estado != "Z";
}

TEST(Proceso, CancelarMataAlHijoYASuGrupo) {
  auto fichero = std::filesystem::temp_directory_path() / "lecturnia-proceso-pids";
  std::filesystem::remove(fichero);
  auto [ctx, cancelar] = ConCancelar(Contexto());
  std::jthread canceler([&, c = cancelar] {
    for (int i = 0; i < 500 && !std::filesystem::exists(fichero); ++i)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto inicio = std::chrono::steady_clock::now();
  auto r = Ejecutar(ctx, Sh("sleep 30 & echo $! $$ > " + fichero.string() + "; wait"));
  auto tardanza = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(EsCancelacion(*r.error));
  EXPECT_LT(tardanza, 10s);  // not the 30 s of the child

  std::ifstream f(fichero);
  std::string nieto, hijo;
  ASSERT_TRUE(f >> nieto >> hijo);
  bool vivos = true;
  for (int i = 0; i < 200 && vivos; ++i) {
    vivos = Vivo(nieto) || Vivo(hijo);
    if (vivos) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(vivos);
  std::filesystem::remove(fichero);
}

TEST(Proceso, ContextoYaTerminadoNoArranca) {
  auto [ctx, cancelar] = ConCancelar(Contexto());
  cancelar();
  auto fichero = std::filesystem::temp_directory_path() / "lecturnia-no-arranca";
  std::filesystem::remove(fichero);
  auto r = Ejecutar(ctx, Orden{"touch", {fichero.string()}, {}, {}, {}});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(EsCancelacion(*r.error));
  EXPECT_FALSE(std::filesystem::exists(fichero));
}

}  // namespace
}  // namespace lecturnia::proceso
