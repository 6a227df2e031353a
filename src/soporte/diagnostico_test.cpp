/*
 * Exercises event checking, redaction, the identifier, the queue, the system summary and the
 * feedback package against real files. The fixture gives each test an empty folder and sets USER
 * to a known name, so the name checks have something to find. Tests that need recording build
 * their own Diagnostico from activo(), because Global() follows the build's settings. The helpers
 * read back files, mode bits and zip entries, so the checks cover what reached the disk as well as
 * what was returned.
 */
#include "soporte/diagnostico.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "soporte/logx.h"

namespace lecturnia::diagnostico {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A separate copy of the pattern, so loosening the one in the code does not loosen these tests.
constexpr const char* kUUID =
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$";

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lineasDe(const fs::path& p) {
  std::vector<std::string> r;
  std::istringstream s(leer(p));
  // Keeps blank lines, unlike Pendientes, so a line count also shows whether blanks were left in
  // the queue.
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

unsigned permisos(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits. If stat fails, the zeroed struct gives 0, which matches
  // neither 0600 nor 0700.
  return st.st_mode & 0777;
}

// Every entry of a zip file, name -> contents, in archive order.
std::vector<std::pair<std::string, std::string>> entradasZip(const std::string& ruta) {
  std::vector<std::pair<std::string, std::string>> r;
  int err = 0;
  zip_t* z = zip_open(ruta.c_str(), ZIP_RDONLY, &err);
  // An archive that does not open gives an empty list, which then fails the caller's comparison.
  if (z == nullptr) return r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // A non-fatal check, because a fatal one needs a function that returns void. It holds even for
    // an entry of a single byte.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    std::string datos(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, datos.data(), st.size);
    zip_fclose(f);
    r.emplace_back(st.name, datos);
  }
  zip_close(z);
  return r;
}

// A private temporary folder and fixed user and computer names for each test.
class DiagnosticoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time apart. Tests within one
    // process share the path, so it is cleared before each as well as after.
    dir_ = fs::temp_directory_path() / ("lecturnia-diag-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("USER", "mariajose", 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Ajustes activo() const {
    // Neither of the two inner folders exists yet, so the code under test has to create the parent
    // too.
    return {(dir_ / "Lecturnia" / "diagnostico").string(), "cola local", "prueba"};
  }

  fs::path dir_;
};

// Most refused rows carry only event and the offending field, which is enough because no other key
// is required.
TEST_F(DiagnosticoTest, ListaBlancaRechazaDatosPersonales) {
  struct Caso {
    const char* nombre;
    const char* json;
    const char* error;  // empty: accepted
  } casos[] = {
      {"evento correcto",
       R"({"install_id":"00000000-0000-4000-8000-000000000000","app_version":"0.1.0",)"
       R"("ram_mb":16000,"event":"error","ts":"2026-12-07T09:05:31+01:00",)"
       R"("metrics":{"documentos":3,"seg_por_pagina":1.5,"resultado":"ok"}})",
       ""},
      {"evento no permitido", R"({"event":"crash"})",
       R"(evento "crash" no permitido (solo install y error))"},
      {"sin evento", R"({"app_version":"1"})", R"(evento "" no permitido (solo install y error))"},
      {"clave desconocida", R"({"event":"install","usuario":"x"})",
       R"(campo "usuario" fuera de la lista blanca)"},
      {"metrica desconocida", R"({"event":"install","metrics":{"ruta":"x"}})",
       R"(metrica "ruta" no permitida)"},
      {"identificador que no es UUID v4", R"({"event":"install","install_id":"1234"})",
       "install_id no es un UUID v4"},
      {"ruta Windows", R"({"event":"error","message":"en C:\\Users\\x"})",
       R"(el campo "message" lleva un dato prohibido)"},
      {"ruta con dos puntos y barra", R"({"event":"error","component":"d:/datos"})",
       R"(el campo "component" lleva un dato prohibido)"},
      {"correo", R"({"event":"error","message":"de ana@correo.es"})",
       R"(el campo "message" lleva un dato prohibido)"},
      {"DNI", R"({"event":"error","error_code":"12345678z"})",
       R"(el campo "error_code" lleva un dato prohibido)"},
      {"CIF en una metrica", R"({"event":"error","metrics":{"resultado":"B1234567A"}})",
       R"(el campo "resultado" lleva un dato prohibido)"},
      {"nombre de usuario en mayusculas", R"({"event":"error","message":"de MariaJose hoy"})",
       R"(el campo "message" lleva el nombre de usuario o de equipo)"},
      {"no es JSON", "{", "el evento no es un objeto JSON valido"},
  };
  // The row with the CIF sits inside metrics, so it passes only if the walk goes through
  // verificarMetricas and back to the text check. The DNI row has a small letter and shows that
  // case does not matter.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = VerificarJSON(c.json);
    // error() may be read only on failure, so acceptance is turned into an empty text and one
    // comparison serves both outcomes.
    EXPECT_EQ(r ? "" : r.error().Texto(), c.error);
  }
}

TEST_F(DiagnosticoTest, DepurarQuitaLoPersonalYRecorta) {
  struct Caso {
    const char* entrada;
    std::string esperado;
  } casos[] = {
      {"fallo de MariaJose en el lote 123456789", "fallo de <usuario> en el lote <n>"},
      {"no abre factura.PDF ni hoja.xlsx", "no abre <archivo> ni <archivo>"},
      {"escribe a ana@correo.es", "escribe a <correo>"},
      {"  varias\t lineas\n\nunidas ", "varias lineas unidas"},
      {"NIF 12345678Z", "NIF <NIF>"},
  };
  // The marks <correo> and <NIF> come from logx::limpiar; Depurar itself writes only the other
  // four.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(Depurar(c.entrada), c.esperado);
  }
  // 100 letters, one blank and 59 more letters make the limit of 160.
  EXPECT_EQ(Depurar(std::string(100, 'a') + " " + std::string(100, 'b')),
            std::string(100, 'a') + " " + std::string(59, 'b'));
  // Whatever Depurar leaves must pass the allow-list.
  Evento e = ConError(Global().Nuevo("0.1.0", "error"), "E  1", "pdf",
                      "C:\\Users\\mariajose\\factura 12345678Z.pdf no abre");
  // Two blanks in the code became one through compactar.
  EXPECT_EQ(e.ErrorCode, "E 1");
  // The raw message holds a backslash, the user's name and a NIF, and each alone would be refused.
  // The streamed text is evaluated only on failure, so error() is not read on a success.
  EXPECT_TRUE(Verificar(e)) << Verificar(e).error().Texto() << " " << e.Mensaje;
}

TEST_F(DiagnosticoTest, EventoNuevoYSuJSON) {
  ::setenv("LC_ALL", "es_ES.UTF-8", 1);
  // LC_ALL comes first in localeDelEntorno, so the machine's own LANG has no effect on this event.
  Evento e = Diagnostico(activo()).Nuevo("0.1.0", "install");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_TRUE(RE2::FullMatch(e.InstallID, kUUID)) << e.InstallID;
  EXPECT_EQ(e.Locale, "es-ES");
  EXPECT_GT(e.RAMMB, 0);
  EXPECT_TRUE(RE2::FullMatch(e.TS, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")) << e.TS;
  // Emptied because the model depends on the machine; it also shows that an empty text leaves its
  // key out.
  e.CPUModel = "";
  e = ConError(e, "", "ocr", "");
  Json j = e;
  std::vector<std::string> claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  // Also absent are error_code and message, passed empty to ConError, and metrics, which was never
  // set.
  EXPECT_EQ(claves, (std::vector<std::string>{"install_id", "app_version", "ram_mb", "locale",
                                              "event", "ts", "component"}));
  // A destination of one blank counts as none, so the fixed identifier appears.
  EXPECT_EQ(Diagnostico(Ajustes{dir_.string(), " ", ""}).Nuevo("1", "install").InstallID,
            "00000000-0000-4000-8000-000000000000");
}

TEST_F(DiagnosticoTest, SinDestinoNoSeGuardaNada) {
  // Uses the existing folder itself, so any file written by mistake makes is_empty fail.
  Diagnostico d(Ajustes{dir_.string(), "", ""});
  EXPECT_EQ(d.IDInstalacion(), "");
  // The event is valid, so the refusal can only come from recording being off.
  EXPECT_FALSE(d.Registrar(d.Nuevo("0.1.0", "install")));
  EXPECT_FALSE(d.RegistrarInstalacion("0.1.0"));
  EXPECT_TRUE(fs::is_empty(dir_));
  std::string v = d.VistaPrevia("0.1.0");
  // Stops after app_version because the next fields, processor and memory, vary between machines.
  EXPECT_TRUE(v.starts_with(
      "En esta versión el envío de diagnóstico NO está activo: no se ha enviado ni se guarda "
      "nada para enviar.\nEsto es solo la muestra de los únicos datos que llevaría cada "
      "evento:\n\n{\n  \"install_id\": \"00000000-0000-4000-8000-000000000000\",\n  "
      "\"app_version\": \"0.1.0\",\n"))
      << v;
  // The text ends right after this notice, so no queue section was added.
  EXPECT_TRUE(v.ends_with(
      "}\n\nNunca se incluyen: rutas, nombres de archivo o carpeta, texto o imágenes de "
      "documentos, resultados, NIF o clientes, usuario o nombre del equipo, MAC, número de "
      "serie ni IP.\n"))
      << v;
  // Checked again because the preview also builds an event and must not create an identifier for
  // it.
  EXPECT_TRUE(fs::is_empty(dir_));
  // The shipped build fixes no destination.
  EXPECT_FALSE(Global().Activo());
  EXPECT_EQ(IDInstalacion(), "");
}

TEST_F(DiagnosticoTest, IdentificadorGuardadoYRegenerado) {
  Diagnostico d(activo());
  fs::path carpeta = activo().carpeta;
  std::string id = d.IDInstalacion();
  EXPECT_TRUE(RE2::FullMatch(id, kUUID)) << id;
  // The file ends with a line break, which is trimmed when the identifier is read back.
  EXPECT_EQ(leer(carpeta / "id"), id + "\n");
  EXPECT_EQ(permisos(carpeta), 0700u);
  EXPECT_EQ(permisos(carpeta / "id"), 0600u);
  // A second object finds the same identifier, so it comes from the disk and not from memory.
  EXPECT_EQ(Diagnostico(activo()).InstallID(), id);

  // The temporary stream closes at the end of the statement, so the text is on disk before
  // InstallID reads it. It is no UUID, so a new identifier must replace it.
  std::ofstream(carpeta / "id") << "no-es-un-uuid\n";
  std::string otro = d.InstallID();
  EXPECT_NE(otro, id);
  EXPECT_EQ(leer(carpeta / "id"), otro + "\n");
}

TEST_F(DiagnosticoTest, ColaDeEventos) {
  Diagnostico d(activo());
  fs::path cola = fs::path(activo().carpeta) / "cola.jsonl";
  EXPECT_TRUE(d.RegistrarInstalacion("0.1.0"));
  EXPECT_EQ(leer(fs::path(activo().carpeta) / "instalado"), "1\n");
  EXPECT_FALSE(d.RegistrarInstalacion("0.1.0"));  // once per installation
  auto lineas = lineasDe(cola);
  ASSERT_EQ(lineas.size(), 1u);
  // The stored line opens with the identifier, since install_id is the first key to_json writes.
  EXPECT_TRUE(lineas[0].starts_with("{\"install_id\":\"" + d.InstallID() + "\"")) << lineas[0];
  EXPECT_EQ(permisos(cola), 0600u);

  Evento malo = d.Nuevo("0.1.0", "error");
  // The C++ escape leaves a single backslash, enough for the check to refuse the event.
  malo.Mensaje = "C:\\datos";
  EXPECT_FALSE(d.Registrar(malo));

  {
    std::ofstream f(cola);
    // Writes 500 events with a blank line after each. The next Registrar skips the blanks, reaches
    // 501 events and drops the oldest, so the first line left is n = 1.
    for (int i = 0; i < 500; ++i) f << "{\"n\":" << i << "}\n\n";
  }
  // The stored lines are not valid events, yet they are kept: only the new event is checked.
  EXPECT_TRUE(d.Registrar(d.Nuevo("0.1.0", "error")));
  lineas = lineasDe(cola);
  ASSERT_EQ(lineas.size(), 500u);
  EXPECT_EQ(lineas.front(), "{\"n\":1}");
  EXPECT_TRUE(lineas.back().find("\"event\":\"error\"") != std::string::npos);
  EXPECT_FALSE(fs::exists(cola.string() + ".tmp"));

  std::string v = d.VistaPrevia("0.1.0");
  EXPECT_TRUE(v.starts_with("Modo: prueba. Destino: cola local\n\n{\n")) << v;
  // The preview starts at index 480 of 500. Index 0 now holds n = 1, so that line holds n = 481.
  EXPECT_NE(v.find("\nEventos en cola (500), últimos:\n{\"n\":481}\n"), std::string::npos);
  EXPECT_TRUE(v.ends_with(lineas.back() + "\n"));

  EXPECT_EQ(d.BorrarCola(), 500);
  EXPECT_FALSE(fs::exists(cola));
  EXPECT_TRUE(d.Pendientes().empty());
  // Clearing the queue must not change the identity of the installation.
  EXPECT_TRUE(fs::exists(fs::path(activo().carpeta) / "id"));
}

// Needs no folder, so it does without the fixture. The pattern fixes linux/amd64 and so matches
// only a build for that system and processor.
TEST(InfoSistema, LineasEnOrden) {
  std::string s = InfoSistema({"0.1.0", "spa+eng", "facturas", {"eng", "spa"}});
  EXPECT_TRUE(RE2::FullMatch(s,
                             "Version: 0\\.1\\.0\nSistema: linux/amd64\nCPU: [1-9][0-9]*\n"
                             "Compilador: [^\n]+\nIdioma OCR: spa\\+eng\nPerfil: facturas\n"
                             "Idiomas instalados: eng,spa\n"
                             "Fecha: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\n"))
      << s;
}

TEST_F(DiagnosticoTest, PaqueteDeOpiniones) {
  // The process number sets this log line apart from those of other runs.
  std::string marca = "opinion-prueba-" + std::to_string(::getpid());
  logx::Info("{}", marca);
  std::tm tm{};
  // Years count from 1900 and months from zero, so 11 is December.
  tm.tm_year = 2026 - 1900, tm.tm_mon = 11, tm.tm_mday = 7, tm.tm_hour = 9, tm.tm_min = 5;
  // Lets mktime work out daylight saving, so the local time reads 09:05 again in the file name,
  // whatever the time zone.
  tm.tm_isdst = -1;
  auto cuando = std::chrono::system_clock::from_time_t(std::mktime(&tm));

  auto sin = GuardarOpiniones(dir_.string(), "No lee la página 2", "Version: 1\n", false, cuando);
  ASSERT_TRUE(sin) << sin.error().Texto();
  EXPECT_EQ(*sin, (dir_ / "Lecturnia-opinion-20261207-0905.zip").string());
  EXPECT_EQ(entradasZip(*sin),
            (std::vector<std::pair<std::string, std::string>>{
                {"opinion.txt", "No lee la página 2\n"}, {"sistema.txt", "Version: 1\n"}}));

  // An empty opinion is accepted; its entry holds only the added line break.
  auto con = GuardarOpiniones(dir_.string(), "", "S\n", true, cuando);
  ASSERT_TRUE(con) << con.error().Texto();
  EXPECT_EQ(*con, *sin);  // the same minute replaces the earlier package
  auto e = entradasZip(*con);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], (std::pair<std::string, std::string>{"opinion.txt", "\n"}));
  EXPECT_EQ(e[2].first, "registro.txt");
  EXPECT_NE(e[2].second.find(marca), std::string::npos);
  EXPECT_TRUE(e[2].second.ends_with("\n"));
  // registroUnido ends without a line break and the package adds exactly one.
  EXPECT_FALSE(e[2].second.ends_with("\n\n"));
  // The preview shows the log without that final break, hence the cut of one character. The texts
  // agree only if nothing is logged between the two calls.
  EXPECT_EQ(VistaPreviaRegistro("S\n"), "=== sistema.txt ===\nS\n\n=== registro.txt ===\n" +
                                            e[2].second.substr(0, e[2].second.size() - 1));
}

TEST_F(DiagnosticoTest, PaqueteFallidoNoDejaNada) {
  // One byte over the limit, while the folder exists, so only the length can cause the refusal.
  auto largo = GuardarOpiniones(dir_.string(), std::string(20001, 'x'), "", false);
  ASSERT_FALSE(largo);
  EXPECT_EQ(largo.error().Texto(), "el texto es demasiado largo");
  // Exactly at the limit is still accepted.
  EXPECT_TRUE(ComprobarOpinion(std::string(20000, 'x')));

  auto sinCarpeta = GuardarOpiniones((dir_ / "no-existe").string(), "hola", "", true);
  EXPECT_FALSE(sinCarpeta);
  // Shows both that the missing folder was not created and that the refused text left no package.
  EXPECT_TRUE(fs::is_empty(dir_));

  // A folder in the package's place is neither replaced nor deleted, and
  // nothing temporary stays beside it.
  auto cuando = std::chrono::system_clock::now();
  // Both calls get the same time, so they aim at the same name even if the minute changes
  // meanwhile.
  auto primero = GuardarOpiniones(dir_.string(), "hola", "", false, cuando);
  ASSERT_TRUE(primero);
  fs::remove(*primero);
  // The folder takes the package's exact path and has contents, so replacing it would lose
  // something visible.
  fs::create_directories(fs::path(*primero) / "dentro");
  auto sobreCarpeta = GuardarOpiniones(dir_.string(), "hola", "", true, cuando);
  ASSERT_FALSE(sobreCarpeta);
  EXPECT_TRUE(fs::is_directory(fs::path(*primero) / "dentro"));
  // The only entry left is that folder, so no temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lecturnia::diagnostico
