/*
 * Drives the application through Llamar, which takes a method name and JSON arguments, and checks
 * the answers, the exact error texts and the files left under dir. Tests that need a run in
 * progress start it with EnSegundoPlano, wait on dentro until the run is inside, act on it from
 * the test's own thread, and open compuerta when it may go on. Dialog answers are scripted in
 * dialogos.json, which is written before Iniciar, and the dialogs shown are read back from
 * vistos.jsonl. Messages are mostly compared whole, so rewording one in the application means
 * changing it here too.
 */
#include "shell/app.h"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/prueba.h"
#include "shell/config.h"
#include "shell/prueba_app.h"

namespace lecturnia::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::Compuerta;
using J = nlohmann::json;

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the pointer and deletes it, so nothing here may do so.
const auto* const kGlobal = ::testing::AddGlobalTestEnvironment(new prueba::EntornoGlobal);

// Two wordings for the same busy state: this one answers an attempt to start a second run, and
// kHay answers an attempt to delete data during a run.
constexpr char kYaHay[] = "ya hay un proceso en marcha: espera a que termine o cancelalo";
constexpr char kHay[] = "hay un proceso en marcha: espera a que termine o cancelalo";

// Adds a background call and ready-made arguments for the two long-running methods to the shared
// fixture.
class AppTest : public prueba::EntornoApp {
 protected:
  // The launch policy matters: a deferred call would not start until get(), and a test waiting for
  // the run to get inside would wait forever. The name and arguments are captured by copy because
  // the call outlives this function. Keep the returned future in a variable, since the destructor
  // of a std::async future blocks until the call has ended.
  std::future<Resultado<json>> EnSegundoPlano(std::string metodo, J args) {
    return std::async(std::launch::async,
                      [this, metodo, args] { return app->Llamar(metodo, args); });
  }
  // Four positional arguments: the input path, an empty list of fields and two flags switched off.
  J ArgsProcesar(const std::string& entrada) {
    return J::array({entrada, J::array(), false, false});
  }
  // The nested braces give a list holding one object, because nlohmann::json turns a list of pairs
  // that start with a string into an object. The result is [{"entrada":…, "salida":…,
  // "formatos":["txt"]}], and the output folder is the same for every call in a test.
  J ArgsConvertir(const std::string& entrada) {
    return J::array(
        {{{"entrada", entrada}, {"salida", (dir / "salida").string()}, {"formatos", {"txt"}}}});
  }
};

TEST_F(AppTest, UnSegundoProcesoEsRechazadoMientrasCorreElPrimeroYAceptadoDespues) {
  Iniciar();
  auto entrada = Entrada(1);
  auto lote = EnSegundoPlano("Procesar", ArgsProcesar(entrada));
  // Without this wait the second call could arrive before the first run had taken the slot, and
  // would be accepted.
  dentro.senal.first.EsperarFin();

  auto segundo = Llamar("Convertir", ArgsConvertir(entrada));
  ASSERT_FALSE(segundo);
  EXPECT_EQ(segundo.error().Texto(), kYaHay);

  // The gate stays open from here on, so the conversion further down can run straight through on
  // the test's own thread.
  compuerta.Abrir();
  auto r = lote.get();
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->size(), 1u);
  auto conv = Llamar("Convertir", ArgsConvertir(entrada));
  ASSERT_TRUE(conv) << conv.error().Texto();
  EXPECT_EQ((*conv)["convertidos"], 1);
  EXPECT_TRUE(fs::exists(dir / "salida" / "doc0.txt"));
}

TEST_F(AppTest, PausarDosVecesEquivaleAUnaYReanudarSinPausaNoHaceNada) {
  Iniciar();
  // The answer tells whether there is a run to act on, not whether the call changed anything:
  // below, resuming a batch that is not paused still gives true.
  EXPECT_EQ(*Llamar("PausarProceso"), false);  // nothing running
  EXPECT_EQ(*Llamar("ReanudarProceso"), false);
  EXPECT_TRUE(Llamar("CancelarProceso"));

  auto lote = EnSegundoPlano("Procesar", ArgsProcesar(Entrada(6)));
  dentro.senal.first.EsperarFin();
  EXPECT_EQ(*Llamar("ReanudarProceso"), true);  // not paused: stays running
  EXPECT_EQ(*Llamar("PausarProceso"), true);
  EXPECT_EQ(*Llamar("PausarProceso"), true);
  // Opened while the batch is still paused, so from here only the pause holds it back. If pauses
  // were counted, the single resume below would not be enough and lote.get() would never return.
  compuerta.Abrir();
  // One resume undoes both pauses: the batch reads all six documents.
  EXPECT_EQ(*Llamar("ReanudarProceso"), true);
  auto r = lote.get();
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->size(), 6u);
  for (const auto& d : *r) EXPECT_FALSE(d.contains("error")) << d.dump();
}

TEST_F(AppTest, ProcesarEsperaLaPreparacionYNoTomaElHuecoSiFalla) {
  // A second gate, apart from the fixture's compuerta: this one holds the preparation, while that
  // one holds the reading.
  Compuerta preparacion;
  // Atomic because the preparation runs while the test's thread reads the counter and changes
  // falla.
  std::atomic<int> preparaciones{0};
  std::atomic<bool> falla{true};
  Opciones o;
  o.asegurar = [&](const Contexto& ctx, const deps::Avisar& avisar) -> lecturnia::Estado {
    ++preparaciones;
    avisar({"Comprobando componentes", 50, false, ""});
    // The wait is given the call's context, and its error is handed on as the result of the
    // preparation.
    if (auto e = preparacion.Esperar(ctx); !e) return e;
    if (falla)
      return Falla("faltan componentes de Lecturnia (Castellano): reinstala la aplicacion");
    return {};
  };
  Iniciar(std::move(o));
  // Opened beforehand, so that only the preparation can hold the batch back in this test.
  compuerta.Abrir();
  auto lote = EnSegundoPlano("Procesar", ArgsProcesar(Entrada(1)));
  // The event is sent from inside the preparation, so once it has arrived the retry below is
  // certain to find one running.
  eventos.EsperarEvento("recursos");
  Llamar("ReintentarRecursos");                // a preparation is running: starts nothing
  EXPECT_EQ(*Llamar("PausarProceso"), false);  // the waiting call holds no slot
  preparacion.Abrir();
  auto r = lote.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "faltan componentes de Lecturnia (Castellano): reinstala la aplicacion");
  // The batch and the retry shared one preparation; a retry that had started its own would make
  // this 2.
  EXPECT_EQ(preparaciones, 1);
  {
    // Events are added from other threads, so the list is read under its mutex.
    std::lock_guard l(eventos.mu);
    // Both sides are parsed into J, which sorts its keys, so the order of the fields does not
    // count. The fourth value given to avisar, empty here, does not appear in the event.
    EXPECT_EQ(J::parse(eventos.eventos.front().second.dump()),
              J::parse(R"({"texto":"Comprobando componentes","pct":50,"listo":false})"));
  }

  // A retry after the failure prepares again; the next batch then runs.
  falla = false;
  // falla must be cleared before this call, because the preparation reads it when it reaches its
  // end.
  Llamar("ReintentarRecursos");
  auto bien = Llamar("Procesar", ArgsProcesar(dir / "entrada"));
  ASSERT_TRUE(bien) << bien.error().Texto();
  // One failed preparation and one retry: the batch that followed used the retry's result and did
  // not prepare a third time.
  EXPECT_EQ(preparaciones, 2);
}

TEST_F(AppTest, CerrarDuranteUnLotePausadoLoCancelaYArmaLaSalidaForzada) {
  Opciones o;
  // A very short closing deadline, so that the forced exit comes while the test is waiting for it.
  o.plazoCierre = 1ms;
  auto& a = Iniciar(std::move(o));
  auto lote = EnSegundoPlano("Procesar", ArgsProcesar(Entrada(6)));
  // The pause below needs a run to act on, so the batch must be inside first. The gate is never
  // opened in this test: the cancellation alone has to bring the batch to its end.
  dentro.senal.first.EsperarFin();
  EXPECT_EQ(*Llamar("PausarProceso"), true);
  a.shutdown(Contexto());
  // Shut-down waited for the cancelled run before removing the working files:
  // the slot is free when it returns (the call's answer may still be on its way).
  EXPECT_EQ(*Llamar("PausarProceso"), false);
  ASSERT_EQ(lote.wait_for(10s), std::future_status::ready);
  auto r = lote.get();  // woken and cancelled: returns what was read, no error
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_LT(r->size(), 6u);
  while (salida == -1) std::this_thread::sleep_for(1ms);
  // The forced exit comes on its own time after shutdown has returned, hence the loop above, which
  // polls until salida leaves its initial -1. The value it then holds is the exit code, 0.
  EXPECT_EQ(salida, 0);
}

TEST_F(AppTest, BorrarDatosLocalesRechazadoMientrasConvierte) {
  Iniciar();
  // Saving a language creates the settings file, which then serves as the witness that nothing was
  // deleted.
  ASSERT_TRUE(Llamar("GuardarIdioma", J::array({"eng"})));
  auto ajustes = dir / "config" / "Lecturnia" / "config.json";
  ASSERT_TRUE(fs::exists(ajustes));
  auto conv = EnSegundoPlano("Convertir", ArgsConvertir(Entrada(1)));
  dentro.senal.first.EsperarFin();
  for (const char* m : {"BorrarDatosLocales", "DescartarLotesPendientes"}) {
    auto r = Llamar(m);
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error().Texto(), kHay);
  }
  EXPECT_TRUE(fs::exists(ajustes));
  // The value held in memory must survive the refusal too, not just the file.
  EXPECT_EQ(app->idioma(), "eng");
  compuerta.Abrir();
  // get() returns once the conversion has answered, so the slot is free for the deletion below.
  ASSERT_TRUE(conv.get());

  ASSERT_TRUE(Llamar("GuardarProveedor", J::array({"B12345674", "Talleres Ruiz SL"})));
  auto r = Llamar("BorrarDatosLocales");
  ASSERT_TRUE(r) << r.error().Texto();
  // Just the start of the message is compared; the remaining counts are not pinned down here.
  EXPECT_TRUE(r->get<std::string>().starts_with("Borrado: 1 archivo(s) de configuración, "))
      << r->dump();
  // Asked about the register, the user said no (no scripted answer): it stays.
  EXPECT_EQ(Llamar("Proveedores")->size(), 1u);
  EXPECT_FALSE(fs::exists(ajustes));
  // With its file gone, the language goes back to the default instead of keeping "eng" in memory.
  EXPECT_EQ(app->idioma(), "spa");
}

TEST_F(AppTest, Plantillas) {
  Iniciar();
  auto campo = [](std::string n, std::string k) {
    return J{{"nombre", n}, {"palabraClave", k}, {"tipo", "texto"}};
  };
  const std::string validos =
      " (tipos válidos: texto, fecha, monto, email, telefono, isbn, dni, numero_factura, edad)";
  auto campos = [&](int n) {
    J v = J::array({campo("  ", " ")});  // a wholly blank row is dropped before counting
    for (int i = 0; i < n; ++i) v.push_back(campo("C" + std::to_string(i), "K"));
    return v;
  };
  // The rows run in order against one saved configuration, so their order is part of the test: the
  // first three create templates and the last replaces the first. The name of 59 "x" and one "ñ"
  // has 60 characters but 61 bytes in UTF-8, so it is accepted only if the length is counted in
  // characters. campos(100) sends 101 rows, but the blank one is dropped and 100 is within the
  // limit; campos(0) sends just the blank row, which leaves nothing to save.
  struct Caso {
    std::string nombre;
    J campos;
    std::string error;  // empty: saved
  } casos[] = {
      {"Facturas", campos(1), ""},
      {std::string(60, 'x'), campos(100), ""},
      {std::string(59, 'x') + "ñ", campos(1), ""},
      {std::string(61, 'x'), campos(1),
       "el nombre de la plantilla debe tener entre 1 y 60 caracteres"},
      {"   ", campos(1), "el nombre de la plantilla debe tener entre 1 y 60 caracteres"},
      {"Otra", campos(101), "demasiados campos (máximo 100)"},
      {"Otra", campos(0), "no hay campos que guardar"},
      {"Otra", J::array({campo("Blanco", " , ")}),
       "el campo \"Blanco\" no tiene palabras clave" + validos},
      {"Otra", J::array({J{{"nombre", "T"}, {"palabraClave", "TOTAL"}, {"tipo", "importe"}}}),
       "tipo de campo desconocido en \"T\": \"importe\"" + validos},
      {"  FACTURAS ", campos(2), ""},  // replaces "Facturas" with the trimmed name
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = Llamar("GuardarPlantilla", J::array({c.nombre, c.campos}));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Texto();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Texto(), c.error);
    }
  }
  // Read back through config, not through the application, so this checks what was really stored.
  auto guardadas = config::Cargar().Plantillas;
  // Four rows were accepted but three templates remain: "  FACTURAS " matched "Facturas" without
  // regard to case or outer spaces, and took its place at index 0.
  ASSERT_EQ(guardadas.size(), 3u);
  EXPECT_EQ(guardadas[0].Nombre, "FACTURAS");
  EXPECT_EQ(guardadas[0].Campos.size(), 2u);
  EXPECT_EQ(guardadas[1].Campos.size(), 100u);
  EXPECT_EQ((*Llamar("ListarPlantillas"))[0]["nombre"], "FACTURAS");

  ASSERT_TRUE(Llamar("BorrarPlantilla", J::array({"facturas"})));
  // Deleting a name that does not exist succeeds and removes nothing, so the count below goes from
  // 3 to 2 and not lower.
  ASSERT_TRUE(Llamar("BorrarPlantilla", J::array({"no existe"})));
  EXPECT_EQ(config::Cargar().Plantillas.size(), 2u);
}

TEST_F(AppTest, PerfilYCamposPredefinidos) {
  Iniciar();
  EXPECT_EQ(*Llamar("PerfilActual"), "generico");
  // Ids are compared exactly. An unknown one is no error: the call succeeds and the profile
  // becomes generico.
  for (auto [id, esperado] :
       {std::pair{"facturas", "facturas"}, {"FACTURAS", "generico"}, {"otro", "generico"}}) {
    ASSERT_TRUE(Llamar("FijarPerfil", J::array({id})));
    EXPECT_EQ(*Llamar("PerfilActual"), esperado) << id;
  }
  auto campos = *Llamar("CamposPredefinidos");
  ASSERT_EQ(campos.size(), 14u);
  EXPECT_EQ(
      campos[7].dump(),
      R"({"nombre":"Número de factura","palabraClave":"Número de factura, Nº factura, Factura Nº, Nº de factura","tipo":"numero_factura"})");
  EXPECT_EQ((*Llamar("ListarPerfiles"))[1]["id"], "facturas");
}

TEST_F(AppTest, IdiomasOfrecidosSegunLosInstalados) {
  auto datos = dir / "tessdata";
  fs::create_directories(datos);
  // Empty files are enough, since the offer depends on the names found in the folder. "osd" is put
  // there to show that it is not offered as a language.
  for (auto n : {"spa", "eng", "osd"}) std::ofstream(datos / (std::string(n) + ".traineddata"));
  setenv("TESSDATA_PREFIX", datos.c_str(), 1);
  Iniciar();
  auto r = *Llamar("ObtenerConfigIdioma");
  // Removed straight after the call, before any assertion, so that later tests in this process do
  // not inherit the folder.
  unsetenv("TESSDATA_PREFIX");
  EXPECT_EQ(
      r.dump(),
      R"({"actual":"spa","disponibles":[{"codigo":"spa","nombre":"Castellano"},)"
      R"({"codigo":"spa+eng","nombre":"Castellano + Inglés"},{"codigo":"eng","nombre":"English"}]})");

  auto mal = Llamar("GuardarIdioma", J::array({"SPA"}));
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().Texto(), "idioma no válido: \"SPA\"");
  // This code is accepted although it is not among the choices offered above, so saving does not
  // compare against that list.
  ASSERT_TRUE(Llamar("GuardarIdioma", J::array({"cat+spa"})));
  EXPECT_EQ(config::Cargar().Idioma, "cat+spa");
}

TEST_F(AppTest, AbrirCarpeta) {
  std::vector<std::string> lanzado;
  Opciones o;
  // Replaces the real launcher: no file manager opens, and the test sees the exact argument list.
  o.lanzar = [&](const std::vector<std::string>& argv) -> lecturnia::Estado {
    lanzado = argv;
    return {};
  };
  Iniciar(std::move(o));
  auto falta = (dir / "no-existe").string();
  auto r = Llamar("AbrirCarpeta", J::array({falta}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "la carpeta no existe: \"" + falta + "\"");
  std::ofstream(dir / "fichero");
  // A path that exists but is a file is refused as well, and the launcher is not reached in either
  // case.
  EXPECT_FALSE(Llamar("AbrirCarpeta", J::array({(dir / "fichero").string()})));
  EXPECT_TRUE(lanzado.empty());

  ASSERT_TRUE(Llamar("AbrirCarpeta", J::array({dir.string() + "//config/./"})));
  // The path is normalised before launching: the double slash, the "/./" and the trailing slash
  // are gone. It travels as an argument of its own, so nothing in it needs quoting.
  EXPECT_EQ(lanzado, (std::vector<std::string>{"xdg-open", (dir / "config").string()}));
}

TEST_F(AppTest, AbrirCarpetaCuentaQueElGestorDeArchivosFallo) {
  // A stand-in for xdg-open that fails as it does without a desktop.
  fs::create_directories(dir / "bin");
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anyone runs it. It names /bin/sh in full and uses only a shell builtin, so it works with the
  // reduced PATH below.
  std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  // Copied into a string because the next setenv may invalidate the pointer that getenv gave.
  const std::string antes = getenv("PATH");
  // PATH holds just this folder, so a real xdg-open on the machine cannot be picked up. No lanzar
  // is set in this test, so the application's own launcher runs the script.
  setenv("PATH", (dir / "bin").c_str(), 1);
  Iniciar();
  auto r = Llamar("AbrirCarpeta", J::array({dir.string()}));
  // Restored before the assertions, because a failing ASSERT leaves the function at once.
  setenv("PATH", antes.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "no se pudo abrir la carpeta: xdg-open terminó con el código 3");
}

TEST_F(AppTest, UnaEntradaNuevaTieneSuPropiaCarpetaDeSalidaYUnArchivoVacioNoSeCarga) {
  // Two answers, one for each of the two ElegirCarpetaSalida calls below.
  std::ofstream(dir / "dialogos.json") << J{{"carpetas", {dir.string(), dir.string()}}}.dump();
  Iniciar();
  compuerta.Abrir();  // the engines read at once
  auto primera = Entrada(1, "enero");
  ASSERT_TRUE(Llamar("Procesar", ArgsProcesar(primera)));
  auto segunda = Entrada(1, "febrero");
  ASSERT_TRUE(Llamar("CargarEntrada", J::array({segunda})));
  // The folder is named after the input loaded last: "febrero" gives OCR_febrero, although the
  // batch that was read is "enero".
  EXPECT_EQ(*Llamar("ElegirCarpetaSalida"), (dir / "OCR_febrero").string());

  // An empty file is refused and leaves the loaded input as it was.
  std::ofstream(dir / "vacio.pdf");
  auto vacio = Llamar("CargarEntrada", J::array({(dir / "vacio.pdf").string()}));
  ASSERT_FALSE(vacio);
  EXPECT_EQ(vacio.error().Texto(),
            "el archivo «vacio.pdf» está vacío (0 bytes): no hay nada que leer");
  EXPECT_EQ(*Llamar("ElegirCarpetaSalida"), (dir / "OCR_febrero").string());

  // The folder the page shows is taken as it is; a relative one is refused.
  ASSERT_TRUE(Llamar("FijarCarpetaSalida", J::array({(dir / "mostrada").string()})));
  EXPECT_EQ(*Llamar("CarpetaSalidaActual"), (dir / "mostrada").string());
  auto mal = Llamar("FijarCarpetaSalida", J::array({"relativa"}));
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().Texto(), "la carpeta de salida no es válida: \"relativa\"");
}

TEST_F(AppTest, ArgumentosMalFormadosDanUnErrorClaro) {
  Iniciar();
  // Each row breaks one rule: the number of arguments, the type of one, the shape of a nested
  // value, the length or the method's name. Both 90.5 and true are refused as integers, so neither
  // is rounded or converted. The 4097-byte text is one byte over the limit of 4096, and the last
  // long one is 15 MiB. Messages count arguments from 1.
  struct Caso {
    std::string metodo;
    J args;
    std::string error;
  } casos[] = {
      {"PerfilActual", J::array({1}), "PerfilActual: se esperaban 0 argumento(s) y llegaron 1"},
      {"Procesar", J::array({"x"}), "Procesar: se esperaban 4 argumento(s) y llegaron 1"},
      {"FijarPerfil", J::array({7}), "FijarPerfil: el argumento 1 debe ser un texto"},
      {"Procesar", J::array({"x", J::array(), "no", false}),
       "Procesar: el argumento 3 debe ser verdadero o falso"},
      {"Procesar", J::array({"x", J::array({1}), false, false}),
       "Procesar: el argumento 2 debe ser una lista de campos"},
      {"GuardarPlantilla", J::array({"x", J::array({{{"nombre", 3}}})}),
       "GuardarPlantilla: el argumento 2 debe ser una lista de campos"},
      {"RotarDocumento", J::array({"x", 90.5}),
       "RotarDocumento: el argumento 2 debe ser un número entero"},
      {"RotarDocumento", J::array({"x", true}),
       "RotarDocumento: el argumento 2 debe ser un número entero"},
      {"Convertir", J::array({{{"recursivo", "si"}}}),
       "Convertir: el argumento 1 debe ser un objeto de opciones"},
      {"FijarPerfil", J::object(), "FijarPerfil: los argumentos deben ser una lista"},
      {"SalidaPrevista", J::array({std::string(4097, 'a')}),
       "SalidaPrevista: el argumento 1 es demasiado largo (máximo 4096 bytes)"},
      {"ReintentarDocumento", J::array({std::string(15 << 20, '/')}),
       "ReintentarDocumento: el argumento 1 es demasiado largo (máximo 4096 bytes)"},
      {"NoExiste", J::array(), "método desconocido: \"NoExiste\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.args.dump());
    auto r = Llamar(c.metodo, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), c.error);
  }
}

TEST_F(AppTest, DialogosYTextos) {
  std::ofstream(dir / "dialogos.json") << R"({"carpetas": ["/datos/entrada"], "archivos": []})";
  Iniciar();
  EXPECT_EQ(*Llamar("SeleccionarCarpeta"), "/datos/entrada");
  EXPECT_EQ(*Llamar("SeleccionarCarpeta"), "");  // queue empty: cancelled
  EXPECT_EQ(*Llamar("SeleccionarArchivo"), "");
  std::ifstream vistos(dir / "vistos.jsonl");
  std::string linea, todo;
  while (std::getline(vistos, linea)) todo += linea + "\n";
  // Every dialog leaves a line, including those that ended as cancelled because no answer was left
  // in the script.
  EXPECT_EQ(todo, R"({"tipo":"carpeta","titulo":"Elegir carpeta de entrada","texto":""})"
                  "\n"
                  R"({"tipo":"carpeta","titulo":"Elegir carpeta de entrada","texto":""})"
                  "\n"
                  R"({"tipo":"archivo","titulo":"Elegir un archivo","filtro":"PDF e imágenes",)"
                  R"("patrones":"*.pdf;*.png;*.jpg;*.jpeg;*.tif;*.tiff","texto":""})"
                  "\n");

  for (auto clave : {"privacidad", "terceros", "cambios"}) {
    auto t = Llamar("TextoLegal", J::array({clave}));
    ASSERT_TRUE(t) << clave;
    EXPECT_FALSE(t->get<std::string>().empty());
  }
  EXPECT_NE((*Llamar("TextoLegal", J::array({"terceros"}))).get<std::string>().find("MuPDF"),
            std::string::npos);
  auto mal = Llamar("TextoLegal", J::array({"PRIVACIDAD"}));
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().Texto(), "texto desconocido: \"PRIVACIDAD\"");
}

TEST_F(AppTest, ElegirCarpetaSalidaNoAnidaUnaCarpetaDelMismoNombre) {
  std::ofstream(dir / "dialogos.json")
      << J{{"carpetas", {(dir / "OCR_salida").string(), (dir / "otra").string()}}}.dump();
  Iniciar();
  // The picked folder already has the name that would be created, so it is taken as it is; "otra",
  // picked next, gets OCR_salida added inside it.
  EXPECT_EQ(*Llamar("ElegirCarpetaSalida"), (dir / "OCR_salida").string());
  EXPECT_EQ(*Llamar("CarpetaSalidaActual"), (dir / "OCR_salida").string());
  EXPECT_EQ(*Llamar("ElegirCarpetaSalida"), (dir / "otra" / "OCR_salida").string());
  EXPECT_EQ(*Llamar("ElegirCarpetaSalida"), "");  // cancelled: the choice stays
  EXPECT_EQ(*Llamar("CarpetaSalidaActual"), (dir / "otra" / "OCR_salida").string());
  EXPECT_FALSE(fs::exists(dir / "otra"));  // not created by the choice
  std::ifstream vistos(dir / "vistos.jsonl");
  std::vector<J> v;
  for (std::string l; std::getline(vistos, l);) v.push_back(J::parse(l));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]["titulo"],
            "Elige dónde guardar: se creará la carpeta «OCR_salida» dentro de la que elijas");
  EXPECT_EQ(v[0]["inicio"], "");
  EXPECT_EQ(v[1]["inicio"], (dir / "OCR_salida").string());  // the folder picked last
  // The dialog starts in the folder the user picked, not in the OCR_salida derived from it.
  EXPECT_EQ(v[2]["inicio"], (dir / "otra").string());
}

// The row with 1999 and "X" breaks both rules and must report the type, which shows the order of
// the checks. 1999 and 2101 lie just outside the accepted years.
TEST_F(AppTest, LibroAEATCompruebaElTipoAntesQueElEjercicio) {
  Iniciar();
  struct Caso {
    int ejercicio;
    std::string tipo;
    std::string error;
  } casos[] = {
      {2024, "r", "tipo de libro no valido: \"r\" (R, V o G)"},
      {1999, "X", "tipo de libro no valido: \"X\" (R, V o G)"},
      {1999, "R", "ejercicio no valido: 1999"},
      {2101, "G", "ejercicio no valido: 2101"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo + std::to_string(c.ejercicio));
    auto r = Llamar("ExportarLibroAEAT", J::array({c.ejercicio, "B12345674", "Empresa", c.tipo}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), c.error);
  }
  // The period and the holder's id are checked before anything is kept.
  const std::pair<J, std::string> mas[] = {
      {J::array({2024, "B12345674", "Empresa", "R", "5T"}),
       "periodo no valido: \"5T\" (1T, 2T, 3T, 4T o vacío para todo el año)"},
      {J::array({2024, "B1234567X", "Empresa", "R", "1T"}),
       "el NIF del titular no es válido: \"B1234567X\""},
  };
  for (const auto& [args, error] : mas) {
    auto r = Llamar("ExportarLibroAEAT", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), error);
  }
  EXPECT_EQ(config::Cargar().AEAT.Ejercicio, 0);  // refused data is not kept

  // 2100 passes the checks and is remembered, whatever the session then says.
  Llamar("ExportarLibroAEAT", J::array({2100, "B12345674", "Empresa", "V"}));
  auto datos = *Llamar("DatosAEATGuardados");
  EXPECT_EQ(datos.dump(),
            R"({"ejercicio":2100,"nif":"B12345674","nombre":"Empresa","tipoLibro":"V"})");
}

TEST_F(AppTest, ConvertirUnidoPreguntaAntesDeReemplazarLoUnido) {
  // Answers are used up in order: the first conversion is declined and the second accepted, with
  // the same arguments.
  std::ofstream(dir / "dialogos.json") << R"({"respuestas": [false, true]})";
  Iniciar();
  compuerta.Abrir();
  const auto unido = dir / "salida" / "resultado.txt";
  fs::create_directories(unido.parent_path());
  std::ofstream(unido) << "viejo";
  J args = ArgsConvertir(Entrada(1));
  args[0]["unido"] = true;
  auto no = Llamar("Convertir", args);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().Texto(),
            "no se ha convertido nada: ya existe \"resultado.txt\" en la carpeta de salida");
  EXPECT_EQ(lecturnia::prueba::Leer(unido), "viejo");
  auto si = Llamar("Convertir", args);
  ASSERT_TRUE(si) << si.error().Texto();
  EXPECT_NE(lecturnia::prueba::Leer(unido), "viejo");
}

TEST_F(AppTest, ExportarPreguntaAntesDeSobrescribirYAvisaAlTerminar) {
  std::ofstream(dir / "dialogos.json") << R"({"respuestas": [false, true]})";
  Iniciar();
  compuerta.Abrir();
  auto entrada = Entrada(1);
  ASSERT_TRUE(Llamar("Procesar", ArgsProcesar(entrada)));
  auto primera = Llamar("ExportarTodo", J::array({"txt", false}));
  ASSERT_TRUE(primera) << primera.error().Texto();
  auto destino = primera->get<std::string>();
  EXPECT_EQ(destino, *Llamar("CarpetaSalidaActual"));
  // Declining is not an error here: the call succeeds with an empty path. The first export found
  // nothing to replace and asked nothing, so this one gets the first scripted answer.
  EXPECT_EQ(*Llamar("ExportarTodo", J::array({"txt", false})), "");       // declined
  EXPECT_EQ(*Llamar("ExportarTodo", J::array({"txt", false})), destino);  // accepted

  std::ifstream vistos(dir / "vistos.jsonl");
  std::vector<std::string> tipos;
  J ultimo;
  for (std::string l; std::getline(vistos, l);) {
    ultimo = J::parse(l);
    if (ultimo["tipo"] == "pregunta") {
      EXPECT_EQ(ultimo["texto"],
                "Ya hay un archivo de salida con ese nombre. ¿Quieres sobrescribirlo?");
    }
    tipos.push_back(ultimo["tipo"].get<std::string>() + " " + ultimo["titulo"].get<std::string>());
  }
  // The declined export leaves a question but no completion notice, hence four dialogs for three
  // exports.
  EXPECT_EQ(tipos, (std::vector<std::string>{
                       "informacion Exportación completada", "pregunta Ya existe un archivo",
                       "pregunta Ya existe un archivo", "informacion Exportación completada"}));
  EXPECT_EQ(ultimo["texto"], "Se exportó correctamente en:\n" + destino);
}

}  // namespace
}  // namespace lecturnia::app
