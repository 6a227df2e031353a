// The shared register from the command line: two `lecturnia extraer` runs on
// one PostgreSQL server catch each other's duplicates, even at the same
// moment; a server that is away does not stop a batch and gets it later; the
// password never reaches the settings nor the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/proceso.h"
#include "base/prueba.h"
#include "registro/prueba_postgresql.h"

namespace lecturnia::registros {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

class RegistroCompartido : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servidor_ = new prueba::ServidorPG; }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }
  void SetUp() override {
    if (servidor_->Falta()) GTEST_SKIP() << servidor_->Motivo();
    ASSERT_EQ(servidor_->Motivo(), "");
    conexion_ = servidor_->NuevaBase();
    for (const char* d : {"tmp", "config", "datos", "estado"}) fs::create_directories(dir_ / d);
  }
  // The invoice copied into a folder of its own.
  std::string Carpeta(const std::string& nombre) const {
    fs::create_directories(dir_ / nombre);
    fs::copy_file(LECTURNIA_FIXTURES "/sesion/factura.pdf", dir_ / (nombre + "/factura.pdf"));
    return dir_ / nombre;
  }
  proceso::Ejecucion Lecturnia(std::vector<std::string> args,
                               std::vector<std::string> extra = {}) const {
    std::vector<std::string> entorno = {"TMPDIR=" + dir_ / "tmp", "XDG_RUNTIME_DIR=" + dir_ / "tmp",
                                        "XDG_CONFIG_HOME=" + dir_ / "config",
                                        "XDG_DATA_HOME=" + dir_ / "datos",
                                        "XDG_STATE_HOME=" + dir_ / "estado"};
    entorno.insert(entorno.end(), extra.begin(), extra.end());
    return proceso::Ejecutar(Contexto(), {LECTURNIA_PROGRAMA, std::move(args), entorno});
  }
  proceso::Ejecucion Extraer(const std::string& carpeta) const {
    return Lecturnia(
        {"extraer", carpeta, "--perfil", "facturas", "--json", "--registro", conexion_});
  }
  // What the run's JSON says its one document duplicates; "" for none.
  static std::string DuplicadaDe(const proceso::Ejecucion& e) {
    Json j = Json::parse(e.salida, nullptr, false);
    if (!j.is_array() || j.size() != 1) return "JSON inesperado: " + e.salida;
    return j[0].value("duplicadaDe", "");
  }

  static prueba::ServidorPG* servidor_;
  prueba::Carpeta dir_;
  std::string conexion_;
};

prueba::ServidorPG* RegistroCompartido::servidor_ = nullptr;

TEST_F(RegistroCompartido, DosExtraerALaVezDejanUnOriginal) {
  const std::string a = Carpeta("a"), b = Carpeta("b"), c = Carpeta("c");
  proceso::Ejecucion ea, eb;
  {
    std::jthread otro([&] { eb = Extraer(b); });
    ea = Extraer(a);
  }
  ASSERT_EQ(ea.codigo, 0) << ea.errores;
  ASSERT_EQ(eb.codigo, 0) << eb.errores;
  const std::string da = DuplicadaDe(ea), db = DuplicadaDe(eb);
  // Exactly one is the copy, of the other's file.
  EXPECT_TRUE((da.empty() && db == a + "/factura.pdf") || (db.empty() && da == b + "/factura.pdf"))
      << "a: " << da << "; b: " << db;
  auto ec = Extraer(c);
  ASSERT_EQ(ec.codigo, 0) << ec.errores;
  EXPECT_EQ(DuplicadaDe(ec), da.empty() ? a + "/factura.pdf" : b + "/factura.pdf");
}

TEST_F(RegistroCompartido, SinServidorElLoteTerminaYSeRegistraAlVolver) {
  const std::string a = Carpeta("a"), b = Carpeta("b");
  ASSERT_TRUE(Extraer(Carpeta("antes")).codigo == 0);  // the schema is there
  ASSERT_TRUE(servidor_->Parar());
  auto ea = Extraer(a);
  ASSERT_TRUE(servidor_->Arrancar());
  EXPECT_EQ(ea.codigo, 0) << ea.errores;
  EXPECT_NE(ea.errores.find("Aviso: no se puede conectar con el registro compartido"),
            std::string::npos)
      << ea.errores;
  EXPECT_NE(ea.errores.find("1 factura(s) quedan guardadas en este equipo"), std::string::npos)
      << ea.errores;
  EXPECT_EQ(DuplicadaDe(ea), "");  // nothing to compare with, but the batch is whole

  // Back: the waiting invoice is registered before the next batch looks.
  auto eb = Extraer(b);
  ASSERT_EQ(eb.codigo, 0) << eb.errores;
  EXPECT_EQ(DuplicadaDe(eb), dir_ / "antes/factura.pdf");
  EXPECT_EQ(servidor_->Valor(conexion_, "SELECT count(*) FROM lecturnia_facturas"), "3");
  EXPECT_EQ(servidor_->Valor(conexion_,
                             fmt::format("SELECT estado FROM lecturnia_facturas WHERE ruta = '{}'",
                                         a + "/factura.pdf")),
            "duplicada");
}

TEST_F(RegistroCompartido, LaContrasenaNoLlegaALosAjustesNiAlRegistroDeActividad) {
  const std::string uri =
      fmt::format("postgresql://lecturnia:secreta@127.0.0.1:{}/postgres", servidor_->Puerto());
  auto r = Lecturnia({"registro", uri});
  EXPECT_EQ(r.codigo, 2);
  EXPECT_NE(r.errores.find("la contraseña no va en la conexión del registro"), std::string::npos)
      << r.errores;
  auto e = Lecturnia({"extraer", Carpeta("a"), "--perfil", "facturas", "--registro",
                      conexion_ + " password=secreta"});
  EXPECT_EQ(e.codigo, 2) << e.errores;

  // Kept without one; the password comes from the environment, as libpq reads it.
  auto g = Lecturnia({"registro", conexion_});
  ASSERT_EQ(g.codigo, 0) << g.errores;
  EXPECT_TRUE(g.salida.starts_with("Registro compartido: servidor este equipo, base prueba"))
      << g.salida;
  EXPECT_EQ(Lecturnia({"registro"}).salida, g.salida);
  auto x =
      Lecturnia({"extraer", dir_ / "a", "--perfil", "facturas", "--json"}, {"PGPASSWORD=secreta"});
  EXPECT_EQ(x.codigo, 0) << x.errores;
  EXPECT_EQ(servidor_->Valor(conexion_, "SELECT count(*) FROM lecturnia_facturas"), "1");
  EXPECT_NE(prueba::Leer(dir_ / "config/Lecturnia/config.json").find("\"registro\""),
            std::string::npos);
  // Run from the build tree, the program logs beside itself.
  const fs::path log = fs::path(LECTURNIA_PROGRAMA).parent_path() / "logs/lecturnia.log";
  ASSERT_NE(prueba::Leer(log).find("registro de facturas: Registro compartido"), std::string::npos);
  std::vector<fs::path> archivos = {log};
  for (const auto& f : fs::recursive_directory_iterator(dir_.ruta())) {
    if (f.is_regular_file()) archivos.push_back(f.path());
  }
  for (const auto& f : archivos) {
    EXPECT_EQ(prueba::Leer(f).find("secreta"), std::string::npos) << f;
  }
  EXPECT_EQ(Lecturnia({"registro", "local"}).salida, "Registro: este equipo\n");
}

}  // namespace
}  // namespace lecturnia::registros
