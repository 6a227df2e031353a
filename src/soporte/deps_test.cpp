/*
 * Tests the component check and the download path against a throwaway folder in the system's
 * temporary directory. One fixture lays out a complete installation that each test then damages; a
 * second one removes the Basque data and the TSV setting and adds a mirror folder with a real
 * file. Downloads go either through the default client to that folder or through a fake client
 * that plays back prepared bodies and records the addresses. The resulting error, the progress
 * states and the files left on disk are then compared.
 */
#include "soporte/deps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace lecturnia::deps {
namespace {

namespace fs = std::filesystem;

// These repeat the display names of the step table and are compared exactly, so a change there
// must be made here too.
const std::string kIdiomas = "Idiomas de OCR";
const std::string kMagick = "ImageMagick (limpieza de imagen)";
const std::string kTesseract = "Tesseract (motor OCR)";

// Creates missing parent folders and replaces earlier content; empty data leaves an empty file.
void escribir(const fs::path& p, const std::string& datos) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << datos;
}

class DepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Wiping the folder first
    // lets SetUp be called again in the middle of a test, which the table tests rely on.
    dir_ = fs::temp_directory_path() / ("lecturnia-deps-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The content can be anything: the check for missing files looks at kind and size, not at
    // digests.
    for (const char* c : {"spa", "eng", "cat", "eus", "glg", "osd"}) {
      escribir(dir_ / "tessdata" / (std::string(c) + ".traineddata"), "datos");
    }
    escribir(dir_ / "tessdata" / "configs" / "tsv", "tessedit_create_tsv 1\n");
    // The programs are never run, so a non-empty file with a path is enough.
    escribir(dir_ / "bin" / "tesseract", "#!/bin/sh\n");
    escribir(dir_ / "bin" / "convert", "#!/bin/sh\n");
    u_ = {(dir_ / "tessdata").string(), (dir_ / "bin" / "tesseract").string(),
          (dir_ / "bin" / "convert").string()};
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  Ubicacion u_;
};

// No Descargas is passed, so the build's default applies. Zero notices holds only without
// downloads, because the downloading path sends a final state even when nothing is missing.
TEST_F(DepsTest, CompletoNoFaltaNadaNiSeAvisa) {
  EXPECT_TRUE(Faltan(u_).empty());
  int avisos = 0;
  EXPECT_TRUE(Asegurar(Contexto(), u_, [&](const Estado&) { ++avisos; }));
  EXPECT_EQ(avisos, 0);
}

TEST_F(DepsTest, CadaComponenteQueFalta) {
  struct Caso {
    const char* nombre;
    // Gets both the folder and the locations, so a case can damage files or pretend that a program
    // was not found.
    std::function<void(const fs::path&, Ubicacion&)> estropear;
    std::vector<std::string> faltan;
  } casos[] = {
      {"falta un idioma",
       [](const fs::path& d, Ubicacion&) { fs::remove(d / "tessdata" / "eus.traineddata"); },
       {kIdiomas}},
      {"idioma vacio",
       [](const fs::path& d, Ubicacion&) { escribir(d / "tessdata" / "osd.traineddata", ""); },
       {kIdiomas}},
      {"configuracion TSV como carpeta",
       [](const fs::path& d, Ubicacion&) {
         // A file and a folder cannot share the name, so the file goes first. The folder must
         // still count as missing.
         fs::remove(d / "tessdata" / "configs" / "tsv");
         fs::create_directories(d / "tessdata" / "configs" / "tsv");
       },
       {kIdiomas}},
      {"sin carpeta de idiomas",
       [](const fs::path& d, Ubicacion&) { fs::remove_all(d / "tessdata"); },
       {kIdiomas}},
      {"ImageMagick no encontrado",
       [](const fs::path&, Ubicacion& u) { u.magick = "magick"; },
       {kMagick}},
      {"Tesseract borrado",
       [](const fs::path& d, Ubicacion&) { fs::remove(d / "bin" / "tesseract"); },
       {kTesseract}},
      {"todo",
       [](const fs::path& d, Ubicacion& u) {
         // Losing the TSV setting alone is enough to report the languages, although every language
         // file is still there.
         fs::remove(d / "tessdata" / "configs" / "tsv");
         u.magick = "convert";
         u.tesseract = "tesseract";
       },
       {kIdiomas, kMagick, kTesseract}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Rebuilds the complete installation, so that damage from one case does not leak into the
    // next.
    SetUp();
    Ubicacion u = u_;
    c.estropear(dir_, u);
    EXPECT_EQ(Faltan(u), c.faltan);
  }
}

TEST_F(DepsTest, LoQueFaltaPideReinstalar) {
  fs::remove(dir_ / "tessdata" / "spa.traineddata");
  // A bare name is how the caller says that the program was not found.
  u_.tesseract = "tesseract";
  auto r = Asegurar(Contexto(), u_);
  ASSERT_FALSE(r);
  // Both names appear in table order, joined with a comma, whichever was damaged first.
  EXPECT_EQ(r.error().Texto(),
            "faltan componentes de Lecturnia (Idiomas de OCR, Tesseract (motor OCR)): "
            "reinstala la aplicacion");
}

TEST(Estado, JSONSinErrorVacio) {
  // nlohmann::json sorts object keys, hence the alphabetical order in the expected text.
  EXPECT_EQ(nlohmann::json(Estado{"Todo listo", 100, true, ""}).dump(),
            R"({"listo":true,"pct":100,"texto":"Todo listo"})");
  EXPECT_EQ(nlohmann::json(Estado{"No se pudo descargar x", 0, false, "mal"}).dump(),
            R"({"error":"mal","listo":false,"pct":0,"texto":"No se pudo descargar x"})");
}

// Serves the same body to every call; may end the context when called, so
// that a failure is not retried.
class ClienteFalso : public Cliente {
 public:
  lecturnia::Estado Get(const Contexto&, const std::string& url,
                        const std::function<bool(int, int64_t)>& cabecera,
                        const std::function<bool(std::string_view)>& parte) override {
    urls.push_back(url);
    // Call n gets body n, and later calls repeat the last one: with two bodies, calls 1, 2 and 3
    // use indexes 0, 1 and 1. The list must not be empty.
    std::string cuerpo = cuerpos[std::min(urls.size(), cuerpos.size()) - 1];
    // Runs before the body is delivered, and this client ignores the context, so the download
    // still reaches its own checks after a cancellation.
    if (alLlamar) alLlamar();
    // A refused header is a success without a body, as with the default client.
    if (!cabecera(estado, anunciado.value_or(static_cast<int64_t>(cuerpo.size())))) return {};
    parte(cuerpo);
    return {};
  }

  std::vector<std::string> cuerpos{""};
  int estado = 200;
  std::optional<int64_t> anunciado;  // default: the body's size
  std::function<void()> alLlamar;
  std::vector<std::string> urls;
};

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A language folder missing only eus, with a mirror holding the real files
// (the ones the build laid out, whose digests the program knows).
class DescargasTest : public DepsTest {
 protected:
  void SetUp() override {
    // The base SetUp wipes the folder, so the copy below finds no earlier file, which copy_file
    // would reject.
    DepsTest::SetUp();
    fs::remove(dir_ / "tessdata" / "eus.traineddata");
    fs::remove(dir_ / "tessdata" / "configs" / "tsv");
    fs::create_directories(dir_ / "mirror");
    fs::copy_file(fs::path(LECTURNIA_RECURSOS_PRUEBA) / "tessdata" / "eus.traineddata",
                  dir_ / "mirror" / "eus.traineddata");
    eus_ = leer(dir_ / "mirror" / "eus.traineddata");
  }

  // Runs the preparation with downloads on, whatever the build's default is. The result goes out
  // through r because the return value carries the progress states in order.
  std::vector<Estado> asegurar(Cliente* cliente, lecturnia::Estado& r,
                               const Contexto& ctx = Contexto()) {
    std::vector<Estado> estados;
    r = Asegurar(
        ctx, u_, [&](const Estado& e) { estados.push_back(e); },
        Descargas{true, cliente, "https://ejemplo.es/modelos/%s.traineddata"});
    return estados;
  }

  std::string eus_;
};

// The mirror variable redirects the template's address to the local folder, so no network is used.
// Its trailing slash also exercises the trimming.
TEST_F(DescargasTest, DesdeUnaCarpetaEspejo) {
  ::setenv("LECTURNIA_MIRROR", (dir_ / "mirror/").c_str(), 1);
  lecturnia::Estado r;
  auto estados = asegurar(nullptr, r);
  ::unsetenv("LECTURNIA_MIRROR");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(leer(dir_ / "tessdata" / "eus.traineddata"), eus_);
  EXPECT_EQ(leer(dir_ / "tessdata" / "configs" / "tsv"), "tessedit_create_tsv 1\n");
  // The mode given to open is reduced by the umask, so this expects one that leaves 0644 intact,
  // such as 022.
  EXPECT_EQ(fs::status(dir_ / "tessdata" / "configs" / "tsv").permissions(), fs::perms(0644));
  EXPECT_FALSE(fs::exists(dir_ / "tessdata" / "eus.traineddata.part"));
  // At least the start of the step, the first piece and the final state; how many come between
  // depends on timing.
  ASSERT_GE(estados.size(), 3u);
  EXPECT_EQ(nlohmann::json(estados.front()),
            nlohmann::json(Estado{"Descargando Idiomas de OCR…", 0, false, ""}));
  // The first piece is reported without waiting, and at most 65536 bytes shifted right by 20 give
  // 0 MB.
  EXPECT_EQ(estados[1].Texto, "Descargando Idioma eus… 0 MB");
  EXPECT_EQ(nlohmann::json(estados.back()), nlohmann::json(Estado{"Todo listo", 100, true, ""}));
  EXPECT_TRUE(Faltan(u_).empty());

  // Nothing missing: only the final state.
  estados = asegurar(nullptr, r);
  EXPECT_TRUE(r);
  // With a total of 0 no step runs, and just the closing state is sent.
  ASSERT_EQ(estados.size(), 1u);
  EXPECT_TRUE(estados[0].Listo);
}

TEST_F(DescargasTest, FallosDeDescargaSinReintentoTrasCancelar) {
  struct Caso {
    const char* nombre;
    int estado;
    std::optional<int64_t> anunciado;
    std::string cuerpo;
    std::string error;
  } casos[] = {
      {"no encontrado", 404, {}, "", "HTTP 404 en https://ejemplo.es/modelos/eus.traineddata"},
      {"cortada", 200, 10, "abcde", "descarga incompleta (5 de 10 bytes)"},
      {"otro contenido",
       200,
       {},
       "abcde",
       "SHA-256 no coincide para https://ejemplo.es/modelos/eus.traineddata"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    SetUp();
    auto [ctx, cancelar] = ConCancelar(Contexto());
    ClienteFalso cliente;
    cliente.estado = c.estado;
    cliente.anunciado = c.anunciado;
    cliente.cuerpos = {c.cuerpo};
    // Cancels the context during the first call, so the retry loop returns after one attempt
    // instead of waiting 2 s. The error is still that of the download, not of the cancellation.
    cliente.alLlamar = cancelar;
    lecturnia::Estado r;
    auto estados = asegurar(&cliente, r, ctx);
    ASSERT_FALSE(r);
    // The step's name is put in front of the download's own message.
    EXPECT_EQ(r.error().Texto(), "Idiomas de OCR: " + c.error);
    EXPECT_EQ(cliente.urls.size(), 1u);
    EXPECT_EQ(
        nlohmann::json(estados.back()),
        nlohmann::json(Estado{"No se pudo descargar Idiomas de OCR", 0, false, r.error().Texto()}));
    EXPECT_FALSE(fs::exists(dir_ / "tessdata" / "eus.traineddata"));
    // With a 404 the .part file was never created; in the other cases it was created and then
    // removed.
    EXPECT_FALSE(fs::exists(dir_ / "tessdata" / "eus.traineddata.part"));
  }
}

// The first body has the right length but the wrong digest, and the second is the real file. The
// context stays alive, so this test really waits the 2 s between attempts.
TEST_F(DescargasTest, SeReintentaTrasUnFallo) {
  ClienteFalso cliente;
  cliente.cuerpos = {"estropeado", eus_};
  lecturnia::Estado r;
  asegurar(&cliente, r);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(cliente.urls.size(), 2u);
  EXPECT_EQ(leer(dir_ / "tessdata" / "eus.traineddata"), eus_);
}

TEST_F(DescargasTest, LosProgramasNoSeDescargan) {
  // Completes the language data, so that ImageMagick is the one step left.
  fs::copy_file(dir_ / "mirror" / "eus.traineddata", dir_ / "tessdata" / "eus.traineddata");
  escribir(dir_ / "tessdata" / "configs" / "tsv", "tessedit_create_tsv 1\n");
  u_.magick = "magick";
  ClienteFalso cliente;
  lecturnia::Estado r;
  auto estados = asegurar(&cliente, r);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().Texto(),
      "ImageMagick (limpieza de imagen): se instala con el sistema operativo; no se descarga");
  // The step fails before any client is used.
  EXPECT_TRUE(cliente.urls.empty());
  // The starting notice goes out before the step is known not to be downloadable, so it appears
  // for programs too.
  EXPECT_EQ(estados.front().Texto, "Descargando ImageMagick (limpieza de imagen)…");
}

}  // namespace
}  // namespace lecturnia::deps
