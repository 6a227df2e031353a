/*
 * Checks the log's redaction and its files: text goes through limpiar directly, through the
 * process-wide Info and Error, and through Registro objects writing lecturnia.log in a folder of
 * the test's own. That folder starts empty for each RegistroTest case, so exact contents, sizes
 * and rotated copies can be compared. Several tests plant files of a chosen size, age or content
 * first, because the constructor, Escribir, Ultimas and Borrar act on what they find on disk.
 */
#include "soporte/logx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/prueba.h"
#include "base/texto.h"

namespace lecturnia::logx {
namespace {

namespace fs = std::filesystem;

class RegistroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("lecturnia-logx-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name; removing a missing one is no
    // error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// The mark after # follows the last part of the path, extension included, whatever the folder, the
// separators or the case: enero.pdf and ENERO.pdf both give 79D1, while enero without extension
// gives 6D5E. In "facturas/enero." the final dot counts as part of the name, hence the different
// CEC4.
TEST(Limpiar, QuitaDatosPersonales) {
  struct Caso {
    const char* nombre;
    std::string entrada, esperado;
  } casos[] = {
      {"ruta Windows", R"(abriendo C:\Users\ana\Facturas\enero.pdf: denegado)",
       "abriendo archivo #79D1.pdf: denegado"},
      {"mismo nombre, otra carpeta y otras mayusculas", R"(D:\otra\ENERO.pdf)",
       "archivo #79D1.pdf"},
      {"ruta UNC", R"(\\servidor\compartido\enero.pdf)", "archivo #79D1.pdf"},
      {"barras dobladas al citar", R"(abriendo "C:\\Users\\ana\\enero.pdf")",
       R"(abriendo "archivo #79D1.pdf")"},
      {"carpeta Windows", R"(sin acceso a C:\Users\ana\Facturas\enero)", "sin acceso a ruta #6D5E"},
      {"ruta Linux", "leyendo /home/ana/facturas/enero.pdf: no existe",
       "leyendo archivo #79D1.pdf: no existe"},
      {"ruta Linux al principio", "/home/ana/enero.pdf ilegible", "archivo #79D1.pdf ilegible"},
      {"carpeta Linux acabada en barra", "carpeta /home/ana/facturas/ vacia",
       "carpeta ruta #DA39 vacia"},
      {"tras un igual", "salida=/srv/datos/a.txt", "salida=archivo #CFC7.txt"},
      {"tras un parentesis", "(/srv/datos/a.txt)", "(archivo #CFC7.txt)"},
      {"ruta Linux citada", R"(abriendo "/home/ana/enero.pdf")", R"(abriendo "archivo #79D1.pdf")"},
      {"citado con otra comilla", "copia `datos/enero.pdf'", "copia `archivo #79D1.pdf'"},
      {"nombre con bytes Latin-1", "leyendo /home/ana/f\xe9.pdf", "leyendo archivo #3AEF.pdf"},
      {"palabra con barra", "falta facturas/enero en el lote", "falta ruta #6D5E en el lote"},
      {"palabra con barra y punto final", "falta facturas/enero.", "falta ruta #CEC4"},
      {"barras inocuas", "el 12/05/2024, 21/iva, iva/irpf, IVA/IRPF, 3/4, 10%/21%, n/a y s/n.",
       "el 12/05/2024, 21/iva, iva/irpf, IVA/IRPF, 3/4, 10%/21%, n/a y s/n."},
      {"correo", "enviado a ana.perez+1@correo.example.es hoy", "enviado a <correo> hoy"},
      {"NIF", "DNI 12345678Z, 12345678z, CIF B1234567A y b1234567a, NIE X1234567L",
       "DNI <NIF>, <NIF>, CIF <NIF> y <NIF>, NIE <NIF>"},
      {"numero que no es NIF", "pagina 12345678 de 123456789Z", "pagina 12345678 de 123456789Z"},
      {"direccion web", "ver https://ejemplo.es/docs/guia.pdf y http://h.es/a/b/",
       "ver https://ejemplo.es/docs/guia.pdf y http://h.es/a/b/"},
      {"sin nada que quitar", "lote terminado: 3 documentos", "lote terminado: 3 documentos"},
  };
  for (const auto& c : casos) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace tells which case failed.
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(limpiar(c.entrada), c.esperado);
  }
}

TEST(Log, FuncionesDelProceso) {
  Info("lote {} con {} documentos", texto::Q("/home/ana/enero.pdf"), 3);
  Error("fallo: {}", "sin acceso a ana@correo.es");
  EXPECT_FALSE(Ruta().empty());
  // Other test programs may share this log: look for the lines, not at the end.
  auto hay = [](std::string_view final) {
    for (const auto& l : Ultimas(100)) {
      // Comparing only the end leaves out the timestamp, which the test can't predict.
      if (l.ends_with(final)) return true;
    }
    return false;
  };
  // INFO is followed by two spaces, which lines its text up with that of the longer ERROR.
  EXPECT_TRUE(hay(" INFO  lote \"archivo #79D1.pdf\" con 3 documentos"));
  EXPECT_TRUE(hay(" ERROR fallo: sin acceso a <correo>"));
}

TEST_F(RegistroTest, FormatoDeLineaYUltimas) {
  Registro r({dir_.string()});
  r.Escribir(Nivel::Info, "inicio");
  r.Escribir(Nivel::Error, "fallo en /home/ana/enero.pdf");
  std::string contenido = prueba::Leer(dir_ / "lecturnia.log");
  // regex_match must consume the whole file, so this also proves that there are exactly two lines,
  // each ended by a newline.
  std::regex forma(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  inicio\n)"
                   R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ERROR fallo en archivo #79D1\.pdf\n)");
  EXPECT_TRUE(std::regex_match(contenido, forma)) << contenido;
  // Exactly mode 0600: any permission for group or others fails the comparison.
  EXPECT_EQ(fs::status(dir_ / "lecturnia.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Lines written by hand (CR LF, an unredacted path) come back cut and redacted.
  prueba::Escribir(dir_ / "lecturnia.log", "uno\r\ndos C:\\a\\enero.pdf\r\ntres\n\n");
  // The blank line at the end of the file isn't counted; if it were, the last two would be "tres"
  // and an empty string.
  EXPECT_EQ(r.Ultimas(2), (std::vector<std::string>{"dos archivo #79D1.pdf", "tres"}));
  EXPECT_EQ(r.Ultimas(500).size(), 3u);
  fs::remove(dir_ / "lecturnia.log");
  // A missing file gives an empty list, not an error.
  EXPECT_TRUE(r.Ultimas(500).empty());
}

TEST_F(RegistroTest, RotaAlPasarDelTope) {
  fs::path actual = dir_ / "lecturnia.log";
  Registro r({dir_.string()});
  // Exactly at the limit: no rotation yet.
  prueba::Escribir(actual, std::string(2621440, 'x'));
  // The size is compared before the new line is added: at exactly 2621440 bytes (2.5 MiB) the line
  // still goes into the same file, which ends above the limit. It is the next write that rotates.
  r.Escribir(Nivel::Info, "a");
  EXPECT_FALSE(fs::exists(dir_ / "lecturnia.log.1"));
  // Fatal on purpose: the rotation below only happens if the file is now over the limit.
  ASSERT_GT(fs::file_size(actual), 2621440u);

  prueba::Escribir(dir_ / "lecturnia.log.1", "uno");
  prueba::Escribir(dir_ / "lecturnia.log.2", "dos");
  prueba::Escribir(dir_ / "lecturnia.log.3", "tres");
  auto grande = fs::file_size(actual);
  // The copies shift by one: "tres" is dropped, "dos" moves to .3, "uno" to .2 and the large file,
  // whole, to .1. The new line then starts a fresh file.
  r.Escribir(Nivel::Info, "nuevo");
  EXPECT_EQ(prueba::Leer(dir_ / "lecturnia.log.3"), "dos");
  EXPECT_EQ(prueba::Leer(dir_ / "lecturnia.log.2"), "uno");
  EXPECT_EQ(fs::file_size(dir_ / "lecturnia.log.1"), grande);
  EXPECT_TRUE(
      std::regex_match(prueba::Leer(actual), std::regex(R"([-0-9]+ [:0-9]+ INFO  nuevo\n)")));
}

TEST_F(RegistroTest, PurgaRotadosDeMasDeTreintaDias) {
  fs::path actual = dir_ / "lecturnia.log";
  auto ahora = fs::file_time_type::clock::now();
  auto dias = [](int n) { return std::chrono::hours(24 * n); };
  for (const char* s : {".1", ".2", ".3"}) prueba::Escribir(actual.string() + s, "viejo");
  prueba::Escribir(actual, "actual");
  // Ages are set after the files are written, since writing would reset the modification time. The
  // copies lie on both sides of the limit, 29 and 31 days; the current file is 40 days old to show
  // that age doesn't remove it.
  fs::last_write_time(actual.string() + ".1", ahora - dias(31));
  fs::last_write_time(actual.string() + ".2", ahora - dias(29));
  fs::last_write_time(actual.string() + ".3", ahora - dias(31));
  fs::last_write_time(actual, ahora - dias(40));

  // Construction alone purges; nothing is written to the log in this test.
  Registro r({dir_.string()});
  EXPECT_EQ(r.Ruta(), actual.string());
  EXPECT_FALSE(fs::exists(actual.string() + ".1"));
  EXPECT_TRUE(fs::exists(actual.string() + ".2"));
  EXPECT_FALSE(fs::exists(actual.string() + ".3"));
  EXPECT_EQ(prueba::Leer(actual), "actual");
}

TEST_F(RegistroTest, BorrarCuentaLoHecho) {
  fs::path actual = dir_ / "lecturnia.log";
  Registro r({dir_.string()});
  r.Escribir(Nivel::Info, "linea");
  // The current file counts as one and is emptied, not removed: file_size would throw if it were
  // gone.
  EXPECT_EQ(r.Borrar(), 1);
  EXPECT_EQ(fs::file_size(actual), 0u);

  for (const char* s : {".1", ".2", ".3"}) prueba::Escribir(actual.string() + s, "x");
  // Three rotated copies plus the current file, which counts even though it is already empty.
  EXPECT_EQ(r.Borrar(), 4);
  for (const char* s : {".1", ".2", ".3"}) EXPECT_FALSE(fs::exists(actual.string() + s));

  fs::remove(actual);
  EXPECT_EQ(r.Borrar(), 0);
}

TEST_F(RegistroTest, ElegirCarpeta) {
  // A candidate below a regular file cannot be created; the next one is used.
  prueba::Escribir(dir_ / "fichero", "x");
  // A regular file as parent makes creation fail for every user, root included, which a folder
  // without write permission would not.
  std::string imposible = (dir_ / "fichero" / "logs").string();
  Registro r({imposible, (dir_ / "b" / "logs").string()});
  EXPECT_EQ(r.Ruta(), (dir_ / "b" / "logs" / "lecturnia.log").string());
  EXPECT_TRUE(fs::exists(dir_ / "b" / "logs" / "lecturnia.log"));

  // With no usable candidate the path falls back to the system's temporary folder.
  Registro ninguna({imposible});
  EXPECT_EQ(ninguna.Ruta(), (fs::temp_directory_path() / "lecturnia.log").string());
}

}  // namespace
}  // namespace lecturnia::logx
