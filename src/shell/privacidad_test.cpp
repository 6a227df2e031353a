// The log never holds the names of the user's files and folders: the command
// line and the window's methods run over documents with names found nowhere
// else (read, damaged, cancelled, converted, exported), and the lines they
// logged are searched for those names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/proceso.h"
#include "base/prueba.h"
#include "shell/prueba_app.h"
#include "soporte/logx.h"

namespace lecturnia::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using J = nlohmann::json;

// Every file and folder the runs see is named with one of these.
const std::vector<std::string> kSecretos = {"Zafiro",  "Quetzal",  "Ornitorrinco",
                                            "Axolote", "Amatista", "Pangolin"};

std::string minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// What a log file gained since it measured `desde` bytes (its rotated copy
// too, should it have rotated meanwhile).
std::string logDesde(const fs::path& ruta, uintmax_t desde) {
  std::error_code ec;
  const uintmax_t tam = fs::file_size(ruta, ec);
  std::string r;
  if (ec || tam < desde) {
    r = prueba::Leer(ruta.string() + ".1");
    desde = 0;
  }
  std::ifstream f(ruta, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(desde));
  return r + std::string(std::istreambuf_iterator<char>(f), {});
}

uintmax_t tamano(const fs::path& ruta) {
  std::error_code ec;
  const uintmax_t t = fs::file_size(ruta, ec);
  return ec ? 0 : t;
}

void sinSecretos(const std::string& log) {
  const std::string l = minusculas(log);
  for (const auto& s : kSecretos) {
    EXPECT_EQ(l.find(minusculas(s)), std::string::npos) << s << " en el registro:\n" << log;
  }
}

// A folder of documents: one readable image, a damaged PDF and a damaged
// image, inside a subfolder.
fs::path documentos(const fs::path& dir) {
  const fs::path entrada = dir / "CarpetaZafiro";
  prueba::ImagenPrueba(entrada / "informe-Quetzal.png", 60, 80, 255, 40);
  prueba::Escribir((entrada / "roto-Ornitorrinco.pdf").string(), "%PDF-1.4\n1 0 obj << /Type");
  const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02roto";
  fs::create_directories(entrada / "Pangolin");
  prueba::Escribir((entrada / "Pangolin" / "dañada-Axolote.png").string(),
                   std::string(png, sizeof png - 1));
  return entrada;
}

class Privacidad : public prueba::EntornoApp {};

TEST_F(Privacidad, LosMetodosDeLaVentanaNoEscribenNombresEnElRegistro) {
  const fs::path log = logx::Ruta();
  const uintmax_t antes = tamano(log);
  Iniciar();
  const std::string entrada = documentos(dir).string();
  const std::string salida = (dir / "SalidaAmatista").string();

  // Cancelled while reading: the gate holds the first page.
  auto lote = std::async(std::launch::async, [&] {
    return Llamar("Procesar", J::array({entrada, J::array(), true, false}));
  });
  dentro.senal.first.EsperarFin();
  ASSERT_TRUE(Llamar("CancelarProceso"));
  ASSERT_EQ(lote.wait_for(30s), std::future_status::ready);
  lote.get();

  compuerta.Abrir();
  ASSERT_TRUE(Llamar("CargarEntrada", J::array({entrada})));
  auto leido = Llamar("Procesar", J::array({entrada, J::array(), true, false}));
  ASSERT_TRUE(leido) << leido.error().Texto();
  auto exportado = Llamar("ExportarTodo", J::array({"txt", false}));
  ASSERT_TRUE(exportado) << exportado.error().Texto();
  auto convertido = Llamar("Convertir", J::array({{{"entrada", entrada},
                                                   {"salida", salida},
                                                   {"formatos", {"txt"}},
                                                   {"recursivo", true}}}));
  ASSERT_TRUE(convertido) << convertido.error().Texto();

  const std::string escrito = logDesde(log, antes);
  // The damaged documents were logged, under their stand-ins.
  EXPECT_NE(escrito.find("fallo en \"archivo #"), std::string::npos) << escrito;
  sinSecretos(escrito);
}

// The command line, given relative paths as a user types them.
TEST_F(Privacidad, LaLineaDeOrdenesNoEscribeNombresEnElRegistro) {
  documentos(dir);
  const fs::path log = fs::path(LECTURNIA_PROGRAMA).parent_path() / "logs" / "lecturnia.log";
  const uintmax_t antes = tamano(log);
  proceso::Orden o;
  o.programa = LECTURNIA_PROGRAMA;
  o.carpeta = dir.string();
  o.entorno = {"TMPDIR=" + (dir / "tmp").string(), "XDG_CONFIG_HOME=" + (dir / "config").string()};
  fs::create_directories(dir / "tmp");
  const std::vector<std::vector<std::string>> ordenes = {
      {"convertir", "CarpetaZafiro", "SalidaAmatista", "--formatos", "txt", "--recursivo"},
      {"extraer", "CarpetaZafiro", "--recursivo", "--exportar", "txt", "--salida",
       "SalidaAmatista"},
  };
  for (const auto& args : ordenes) {
    SCOPED_TRACE(args[0]);
    o.argumentos = args;
    auto r = proceso::Ejecutar(Contexto(), o);
    EXPECT_EQ(r.codigo, 1) << r.salida << r.errores;  // the damaged documents fail
  }
  const std::string escrito = logDesde(log, antes);
  EXPECT_NE(escrito.find("procesando 3 archivo(s) de \"ruta #"), std::string::npos) << escrito;
  sinSecretos(escrito);
}

}  // namespace
}  // namespace lecturnia::app
