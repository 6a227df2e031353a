// The `extraer` command as a user runs it: the built program in a child
// process with its own temporary and settings folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/proceso.h"
#include "base/prueba.h"

// POSIX leaves this declaration to the program. Lanzar walks the list to hand the inherited
// variables on to the child.
extern char** environ;

namespace lecturnia::cli {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kFijos = LECTURNIA_FIXTURES "/sesion/";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// missing output shows up as a failed comparison and not as an exception.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Gives each test a fresh folder tree and runs the real program inside it. Lanzar starts a run and
// Esperar collects its exit code; Correr joins the two for tests that need nothing in between.
// Salida and Errores are complete only once Esperar has returned.
class Extraer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the path has to be a modifiable string and is
    // copied to dir_ only afterwards.
    std::string p = (fs::temp_directory_path() / "lecturnia-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(p.data()), nullptr);
    dir_ = p;
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "docs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the program; its output goes to files of the test folder.
  // `extra` adds or replaces variables ("NOMBRE=valor").
  pid_t Lanzar(std::vector<std::string> args, std::vector<std::string> extra = {}) {
    // posix_spawn does not search PATH, so the first argument is the program's own path and also
    // serves as argv[0].
    args.insert(args.begin(), {LECTURNIA_PROGRAMA, "extraer"});
    std::vector<std::string> entorno = {"TMPDIR=" + (dir_ / "tmp").string(),
                                        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                        "XDG_DATA_HOME=" + (dir_ / "datos").string()};
    // Must come before the inherited variables are copied, because propia drops those whose names
    // are already in this list.
    entorno.insert(entorno.end(), extra.begin(), extra.end());
    // True for an inherited variable that must not reach the child. Names are compared up to and
    // including the equals sign, so "TMPDIR=/var" matches "TMPDIR=" while "TMPDIR2=/var" does not.
    auto propia = [&](const std::string& v) {
      if (v.starts_with("XDG_RUNTIME_DIR=")) return true;  // the area goes under TMPDIR
      return std::any_of(entorno.begin(), entorno.end(), [&](const std::string& p) {
        return v.substr(0, v.find('=') + 1) == p.substr(0, p.find('=') + 1);
      });
    };
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!propia(v)) entorno.push_back(v);
    }
    auto argv = prueba::Punteros(args);
    auto envp = prueba::Punteros(entorno);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // The child opens both files itself, as descriptors 1 and 2. O_TRUNC discards the previous
    // run's text, so Salida and Errores always refer to the latest launch.
    posix_spawn_file_actions_addopen(&acciones, 1, (dir_ / "salida").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&acciones, 2, (dir_ / "errores").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be used in
    // a function that returns the pid.
    EXPECT_EQ(posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&acciones);
    return pid;
  }
  int Esperar(pid_t pid) {
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    // A child killed by a signal gives -1, which matches no expected code. The 130 of the
    // interruption test therefore has to come from the program exiting by itself.
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }
  int Correr(const std::vector<std::string>& args) { return Esperar(Lanzar(args)); }
  std::string Salida() { return leer(dir_ / "salida"); }
  std::string Errores() { return leer(dir_ / "errores"); }
  std::string Doc(const std::string& nombre) { return (dir_ / "docs" / nombre).string(); }

  // The batch journals under the program's working-files area.
  std::vector<fs::path> Diarios() {
    std::vector<fs::path> r;
    // With an error code, a root folder that does not exist yet gives an empty list instead of
    // throwing. Tests rely on this when polling early and when expecting no journal.
    std::error_code ec;
    const auto raiz = dir_ / "tmp" / ("lecturnia-" + std::to_string(::geteuid()));
    for (const auto& e : fs::directory_iterator(raiz, ec)) {
      if (fs::exists(e.path() / "lote.jsonl")) r.push_back(e.path() / "lote.jsonl");
    }
    return r;
  }

  fs::path dir_;
};

TEST_F(Extraer, CodigosDeSalidaYSalidaJSON) {
  fs::copy_file(kFijos + "factura.pdf", Doc("factura.pdf"));
  fs::copy_file(kFijos + "roto.pdf", Doc("roto.pdf"));

  // Each row runs the program once. The successful extraction must stay last, because the check
  // after the loop reads the output of the final run.
  struct Caso {
    std::vector<std::string> args;
    int codigo;
  } casos[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{Doc("factura.pdf"), "--perfil", "otro"}, 2},
      {{Doc("factura.pdf"), "--campo", "sin igual"}, 2},
      {{Doc("factura.pdf"), "--campo", "Total= , :monto"}, 2},
      {{Doc("factura.pdf"), "--perfil", "facturas", "--campo", "A=b"}, 2},
      {{Doc("factura.pdf"), "--desconocida"}, 2},
      {{Doc("no-existe")}, 2},
      {{Doc("factura.pdf"), "--campo", "Total=Total:monto"}, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Correr(c.args), c.codigo) << Errores();
  }
  EXPECT_NE(Salida().find("12,50"), std::string::npos) << Salida();
  // An unknown type is refused with the valid ones, not read as free text.
  EXPECT_EQ(Correr({Doc("factura.pdf"), "--campo", "Total=TOTAL:importe"}), 2);
  EXPECT_TRUE(Errores().starts_with(
      "Error: tipo de campo desconocido en \"Total\": \"importe\" (tipos válidos: texto, fecha, "
      "monto, email, telefono, isbn, dni, numero_factura, edad)\n"))
      << Errores();
  EXPECT_EQ(Correr({"--help"}), 0);
  EXPECT_TRUE(Salida().starts_with("Uso: lecturnia extraer ENTRADA")) << Salida();

  // One damaged document: exit code 1, and the list still parses.
  EXPECT_EQ(Correr({(dir_ / "docs").string(), "--campo", "Total=Total:monto", "--json"}), 1);
  // With exceptions off, invalid JSON becomes a discarded value, which fails the array check below
  // and prints the raw output.
  Json j = Json::parse(Salida(), nullptr, false);
  ASSERT_TRUE(j.is_array()) << Salida();
  // Fatal, because the lines below index both elements. The damaged document keeps its place in
  // the list, with an error text instead of fields.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["nombreBase"], "factura.pdf");
  EXPECT_EQ(j[0]["campos"][0]["valor"], "12,50");
  EXPECT_FALSE(j[0].contains("palabras"));
  EXPECT_FALSE(j[0].contains("primeraPagina"));  // its preview is gone when the run ends
  EXPECT_FALSE(j[0].contains("error"));
  EXPECT_TRUE(j[1]["error"].is_string());
}

// Missing language data is named before anything is read, in the program's words.
TEST_F(Extraer, SinComponentesLoDiceAntesDeLeer) {
  fs::copy_file(kFijos + "factura.pdf", Doc("factura.pdf"));
  // An empty folder as TESSDATA_PREFIX hides any language data installed on the machine.
  fs::create_directories(dir_ / "sin-idiomas");
  EXPECT_EQ(
      Esperar(Lanzar({Doc("factura.pdf")}, {"TESSDATA_PREFIX=" + (dir_ / "sin-idiomas").string()})),
      2);
  EXPECT_EQ(Errores(),
            "Error: faltan componentes de Lecturnia (Idiomas de OCR): reinstala la aplicacion\n");
  // No journal means that the run stopped before the batch was recorded.
  EXPECT_TRUE(Diarios().empty());
}

// A scanned page: slow enough (OCR) for the run to be interrupted on it.
void Escaneo(const std::string& ruta) {
  proceso::Orden o;
  o.programa = "/usr/bin/convert";
  o.argumentos = {
      "-size",       "900x260",
      "xc:white",    "-font",
      "DejaVu-Sans", "-pointsize",
      "28",          "-fill",
      "black",       "-annotate",
      "+30+60",      "Albaran de entrega del almacen central\nRecibido conforme en Zamora",
      ruta};
  auto e = proceso::Ejecutar(Contexto(), o);
  // A fatal failure here only leaves this helper; the calling test goes on.
  ASSERT_FALSE(e.error) << e.error->Texto() << e.errores;
}

TEST_F(Extraer, ExportaYGeneraElLibro) {
  fs::copy_file(kFijos + "factura.pdf", Doc("factura.pdf"));
  std::string salida = (dir_ / "fuera").string();
  // Every row must be refused with code 2, although the input document itself is valid.
  struct Caso {
    std::vector<std::string> args;
    int codigo;
  } malos[] = {
      {{Doc("factura.pdf"), "--exportar", "odt"}, 2},
      {{Doc("factura.pdf"), "--libro-aeat", "2024", "B12345674", "Yo SL"}, 2},  // generic profile
      {{Doc("factura.pdf"), "--perfil", "facturas", "--libro-aeat", "1999", "B12345674", "Yo SL"},
       2},
      {{Doc("factura.pdf"), "--perfil", "facturas", "--libro-aeat", "2024", "B12345674", "Yo SL",
        "X"},
       2},
      {{Doc("factura.pdf"), "--perfil", "facturas", "--libro-aeat", "2024", "B12345674", "Yo SL",
        "--periodo", "5T"},
       2},
      {{Doc("factura.pdf"), "--perfil", "facturas", "--periodo", "1T"}, 2},  // no book
  };
  for (const auto& c : malos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Correr(c.args), c.codigo) << Errores();
  }
  // Existing outputs are replaced without asking.
  fs::create_directories(salida);
  // Old content under the exact name the export will use, so the later comparison proves it was
  // overwritten.
  std::ofstream(salida + "/factura.txt") << "viejo";
  ASSERT_EQ(
      Correr({(dir_ / "docs").string(), "--perfil", "facturas", "--exportar", "txt", "--exportar",
              "excel", "--salida", salida, "--libro-aeat", "2024", "B12345674", "Yo SL", "G"}),
      0)
      << Errores();
  EXPECT_NE(leer(salida + "/factura.txt"), "viejo");
  EXPECT_TRUE(fs::exists(salida + "/resultado.xlsx"));
  // The name joins year, identifier, the optional last argument and the holder's name: 2024,
  // B12345674, G and "Yo SL" give "2024B12345674GYo SL.xlsx".
  EXPECT_TRUE(fs::exists(salida + "/2024B12345674GYo SL.xlsx")) << Salida();
  EXPECT_NE(Salida().find("Libro AEAT: " + salida + "/2024B12345674GYo SL.xlsx"),
            std::string::npos);
}

TEST_F(Extraer, UnaEjecucionInterrumpidaSeReanudaConLaMismaOrden) {
  fs::copy_file(kFijos + "factura.pdf", Doc("a.pdf"));
  Escaneo(Doc("b.png"));
  Escaneo(Doc("c.png"));
  const std::vector<std::string> orden = {(dir_ / "docs").string(), "--json"};

  // Ctrl-C once the first document is in the journal.
  pid_t pid = Lanzar(orden);
  std::vector<std::string> lineas;
  // Waits for two lines, the header and one document, for at least 60 seconds at most in sleeps
  // (6000 rounds of 10 ms). If they never appear, the signal is sent anyway and the checks below
  // decide.
  for (int i = 0; i < 6000 && lineas.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto diarios = Diarios();
    if (diarios.size() != 1) continue;
    std::istringstream f(leer(diarios[0]));
    // The journal is read again from the start in each round, so lines from the previous round
    // must go.
    lineas.clear();
    for (std::string l; std::getline(f, l);) lineas.push_back(l);
  }
  ::kill(pid, SIGINT);
  ASSERT_EQ(Esperar(pid), 130) << Errores();
  // Cancelling has to keep the journal, since the second run resumes from it.
  ASSERT_EQ(Diarios().size(), 1u);
  // Keyed by path, so a document recorded twice counts once in the number expected below.
  std::map<std::string, bool> journaled;
  std::istringstream f(leer(Diarios()[0]));
  std::string l;
  std::getline(f, l);  // header
  while (std::getline(f, l)) journaled[Json::parse(l)["ruta"].get<std::string>()] = true;
  ASSERT_FALSE(journaled.empty());
  // With all three documents recorded there would be nothing left to resume, and the test would
  // prove nothing.
  ASSERT_LT(journaled.size(), 3u) << "the run ended before the interruption";

  // The same batch without --json, which changes only the printing.
  ASSERT_EQ(Correr({(dir_ / "docs").string()}), 0) << Errores();
  // The count comes from the journal because the signal may land after one document or two.
  EXPECT_NE(Salida().find(std::to_string(journaled.size()) +
                          " ya estaban leídos de una ejecución anterior."),
            std::string::npos)
      << Salida();
  // Documents taken from the journal keep the grade they were read with.
  EXPECT_EQ(Salida().find("(ya leído)"), std::string::npos) << Salida();
  // A finished batch leaves nothing behind, nor do the image tool's runs.
  EXPECT_TRUE(Diarios().empty());
  // This is the child's TMPDIR. Escaneo runs in the test process, with that process's own
  // environment, so its files do not count here.
  for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("lecturnia-magick-")) << e.path();
  }
}

}  // namespace
}  // namespace lecturnia::cli
