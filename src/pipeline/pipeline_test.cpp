#include "pipeline/pipeline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/proceso.h"
#include "motores/motores_falsos.h"
#include "soporte/logx.h"

namespace lecturnia::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::ImagenFalsa;
using prueba::OCRFalso;

// Returns only once the queue is closed, so afterwards the workers have been joined. Draining also
// matters to the run itself, as a worker blocks on each result until it is taken.
std::vector<ResultadoDocumento> Todos(Cola<ResultadoDocumento>& cola) {
  std::vector<ResultadoDocumento> v;
  while (auto r = cola.Recibir()) v.push_back(std::move(*r));
  return v;
}

// Looks for a fragment, not a whole line, among the lines that `logx::Ultimas` gives back.
bool EnElLog(const std::string& trozo) {
  for (const auto& l : logx::Ultimas(2000)) {
    if (l.find(trozo) != std::string::npos) return true;
  }
  return false;
}

// Gives each test its own folder, removed with everything in it at the end, and one fake image
// engine. `Base` hands out that same `img_`, so a test can change it through the fixture.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-pipe-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the XXXXXX in place, which is why the template is a
    // modifiable string.
    dir_ = mkdtemp(plantilla.data());
    img_ = std::make_shared<ImagenFalsa>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `n` page images named doc0.png, doc1.png…
  std::vector<Documento> Documentos(int n) {
    std::vector<Documento> v;
    for (int i = 0; i < n; ++i) {
      v.push_back({prueba::ImagenPrueba(dir_ / fmt::format("doc{}.png", i)), {}});
    }
    return v;
  }

  Config Base(std::shared_ptr<OCRFalso> ocr) {
    Config c;
    c.DirTemporal = (dir_ / "trabajo").string();
    c.SinEnderezado = true;
    // The null engine counts as absent, which `Config` defines as using the default.
    c.Motores = {nullptr, std::move(ocr), img_};
    return c;
  }

  fs::path dir_;
  std::shared_ptr<ImagenFalsa> img_;
};

// Reads until the document's context ends, as a stuck engine would.
OCRFalso::Funcion Atascado(std::function<void()> alTerminar = nullptr) {
  return [alTerminar](const Contexto& ctx, const std::string&,
                      int) -> Resultado<std::vector<motor::Word>> {
    ctx.EsperarFin();
    // Runs after the context has ended but before the reading returns, so a test can act between
    // the cut and the report of the document.
    if (alTerminar) alTerminar();
    // Wraps the context's own error, so the failure still counts as a cancellation unless the
    // runner replaces it.
    return Falla("tesseract falló", *ctx.Err());
  };
}

// Pauses are not counted: the second `Pausar` finds the mark set and changes nothing, so a single
// `Reanudar` is enough.
TEST(Control, PausarDosVecesYReanudarUnaVezDejaDeEstarEnPausa) {
  auto c = std::make_shared<Control>();
  Pausar(c);
  Pausar(c);
  EXPECT_TRUE(EnPausa(c));
  Reanudar(c);
  EXPECT_FALSE(EnPausa(c));
}

TEST(Control, EsperarSinPausaVuelveAlInstanteAunqueElContextoHayaTerminado) {
  auto [ctx, cancelar] = ConCancelar(Contexto());
  cancelar();
  // A true `Estado` means no error. The ended context is not consulted because the control is not
  // paused.
  EXPECT_TRUE(Esperar(std::make_shared<Control>(), ctx));
  EXPECT_TRUE(Esperar(nullptr, ctx));  // absent control: never paused
  EXPECT_FALSE(EnPausa(nullptr));
  Pausar(nullptr);
  Reanudar(nullptr);
}

TEST(Control, EnPausaEsperarTerminaConReanudarOConElContexto) {
  auto c = std::make_shared<Control>();
  c->Pausar();
  auto espera = std::async(std::launch::async, [c] { return c->Esperar(Contexto()); });
  // May run before the other thread starts waiting. That thread then finds the control not paused,
  // or a signal that has already fired, and returns without error either way.
  c->Reanudar();
  EXPECT_TRUE(espera.get());

  c->Pausar();
  auto [ctx, cancelar] = ConCancelar(Contexto());
  auto cancelada = std::async(std::launch::async, [c, ctx] { return c->Esperar(ctx); });
  cancelar();
  auto r = cancelada.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(EsCancelacion(r.error()));
  // The cancellation ended one wait only; the control stays paused for others.
  EXPECT_TRUE(c->EnPausa());
}

TEST(Cola, EnviarEsperaAQueAlguienTomeElValorOAQueTermineElContexto) {
  Cola<int> cola;
  auto [ctx, cancelar] = ConCancelar(Contexto());
  auto envio = std::async(std::launch::async, [&] { return cola.Enviar(7, &ctx); });
  EXPECT_EQ(cola.Recibir(), 7);
  EXPECT_TRUE(envio.get());

  // With no receiver, the value is either never offered or is withdrawn when the context ends,
  // depending on which thread is faster. Both ways `Enviar` returns false.
  auto sinReceptor = std::async(std::launch::async, [&] { return cola.Enviar(8, &ctx); });
  cancelar();
  EXPECT_FALSE(sinReceptor.get());
  cola.Cerrar();
  // `Recibir` would still deliver a value on offer after `Cerrar`, so getting nothing shows that
  // the 8 was really taken back.
  EXPECT_EQ(cola.Recibir(), std::nullopt);  // the withdrawn value is not delivered
}

TEST(Trabajadores, NumeroSegunDocumentosYParalelismo) {
  struct Caso {
    size_t docs;
    int paralelismo, cpus, esperado;
  } casos[] = {
      {1, 0, 8, 1},   // one document: one worker, its pages use every CPU
      {10, 6, 2, 4},  // several documents: at most four
      {10, 0, 8, 4}, {3, 0, 8, 3}, {3, 2, 8, 2}, {0, 0, 8, 8}, {0, 0, 0, 1}, {2, 1, 8, 1},
  };
  // The rows without documents skip the cap by count: {0, 0, 8} stays at 8, while {0, 0, 0} is
  // raised to 1.
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} docs, P={}, cpus={}", c.docs, c.paralelismo, c.cpus));
    EXPECT_EQ(numTrabajadores(c.docs, c.paralelismo, c.cpus), c.esperado);
  }
}

TEST(Vigilante, ElLimitePorDefectoEsDeDiezMinutosYSuMensajeLoDice) {
  // A default `Config` holds 0 ns, which is below 1 ns and so selects the 600 s.
  EXPECT_EQ(limiteDoc(Config{}), 600s);
  Config c;
  c.TiempoMaxDoc = 90s;
  EXPECT_EQ(limiteDoc(c), 90s);
  EXPECT_EQ(errorTiempoAgotado(limiteDoc(Config{})).Texto(),
            "tiempo agotado: 10m0s sin avanzar; el documento es demasiado lento o está dañado");
}

// Workers start even without documents. The feeder closes the input at once, they find nothing and
// are joined, and the result queue closes.
TEST_F(Runner, UnaListaVaciaCierraLaColaSinResultados) {
  auto cola = Procesar(Contexto(), {}, Base(std::make_shared<OCRFalso>()));
  EXPECT_TRUE(Todos(*cola).empty());
}

TEST_F(Runner, CadaDocumentoDaSuResultadoConSuCarpetaDeTrabajo) {
  auto ocr = std::make_shared<OCRFalso>();
  auto docs = Documentos(3);
  auto res = Todos(*Procesar(Contexto(), docs, Base(ocr)));
  ASSERT_EQ(res.size(), 3u);
  // Several workers may finish in any order, so the checks hold for each result and do not rely on
  // its position.
  for (const auto& r : res) {
    EXPECT_FALSE(r.Error) << r.Error->Texto();
    EXPECT_EQ(r.PalabrasPaginas.size(), 1u);
    // The working folder outlives the run; here it goes away with the fixture's folder.
    EXPECT_TRUE(fs::is_directory(r.DirTrabajo));
    EXPECT_EQ(fs::path(r.DirTrabajo).parent_path(), dir_ / "trabajo");
  }
}

TEST_F(Runner, UnDocumentoAtascadoSeCortaConElMensajeDeTiempoYLosDemasSiguen) {
  auto ocr =
      std::make_shared<OCRFalso>([](const Contexto& ctx, const std::string& imagen, int psm) {
        // Only the image whose path contains "doc0" gets stuck; the others return words at once.
        if (imagen.find("doc0") != std::string::npos) return Atascado()(ctx, imagen, psm);
        return Resultado<std::vector<motor::Word>>(prueba::PalabrasClaras());
      });
  auto cfg = Base(ocr);
  cfg.TiempoMaxDoc = 50ms;
  cfg.Paralelismo = 1;  // the stalled document comes first and the others wait for it
  auto res = Todos(*Procesar(Contexto(), Documentos(3), cfg));
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].Documento.RutaOriginal, (dir_ / "doc0.png").string());
  ASSERT_TRUE(res[0].Error);
  EXPECT_EQ(res[0].Error->Texto(),
            "tiempo agotado: 50ms sin avanzar; el documento es demasiado lento o está dañado");
  // The watchdog's error takes the place of the cancellation it caused, so the caller can tell a
  // stall from a stop by the user.
  EXPECT_FALSE(EsCancelacion(*res[0].Error));
  EXPECT_FALSE(res[1].Error);
  EXPECT_FALSE(res[2].Error);
}

TEST_F(Runner, UnDocumentoQueAgotaSuTiempoSeCortaNombrandoElFichero) {
  auto cfg = Base(std::make_shared<OCRFalso>(Atascado()));
  // 40 ms plus 0 per page gives the 40 ms of the message. `TiempoMaxDoc` stays unset, so the
  // watchdog's 600 s cannot come first.
  cfg.Limites.TiempoBase = 40ms;
  cfg.Limites.TiempoPorPagina = 0ns;
  auto res = Todos(*Procesar(Contexto(), Documentos(1), cfg));
  ASSERT_EQ(res.size(), 1u);
  ASSERT_TRUE(res[0].Error);
  EXPECT_EQ(res[0].Error->Texto(),
            "el documento \"doc0.png\" superó el tiempo máximo (40ms para 1 página(s)): puede "
            "estar dañado; si es muy largo, divídelo");
  EXPECT_FALSE(EsCancelacion(*res[0].Error));
}

TEST_F(Runner, UnDocumentoQueLlenaSuEspacioDeTrabajoSeCortaYLosDemasSiguen) {
  // Noise does not compress: each page the split writes weighs over 1 MB.
  codec::Imagen ruido{1100, 1100, 1, std::vector<uint8_t>(1100 * 1100)};
  // A fixed seed gives the same noise on each run. The product wraps at 32 bits, and the shift by
  // 24 keeps the top byte as the pixel.
  uint32_t x = 1;
  for (auto& b : ruido.Pixeles) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  ASSERT_TRUE(codec::GuardarPNG(ruido, (dir_ / "grande.tif").string()));
  img_->paginasTIFF = 3;
  auto docs = Documentos(2);
  docs.insert(docs.begin(), Documento{(dir_ / "grande.tif").string(), {}});
  auto cfg = Base(std::make_shared<OCRFalso>());
  // 1 << 20 is 1,048,576 bytes and a page has 1,210,000 pixels of one byte, so a single page
  // already exceeds the space.
  cfg.Limites.EspacioBase = 1 << 20;
  cfg.Limites.EspacioPorPagina = 0;
  cfg.Paralelismo = 1;
  auto res = Todos(*Procesar(Contexto(), docs, cfg));
  ASSERT_EQ(res.size(), 3u);
  ASSERT_TRUE(res[0].Error);
  EXPECT_EQ(res[0].Error->Texto(),
            "el documento \"grande.tif\" necesita más de 1 MB de espacio de trabajo para 3 "
            "página(s): puede estar dañado; si es muy largo, divídelo");
  EXPECT_FALSE(res[1].Error);
  EXPECT_FALSE(res[2].Error);
}

TEST_F(Runner, UnaCancelacionDelUsuarioNuncaSeDaComoTiempoAgotado) {
  auto [ctx, cancelar] = ConCancelar(Contexto());
  // The watchdog fires first (it ends the page's reading); then the user
  // cancels before the document is reported.
  auto ocr = std::make_shared<OCRFalso>(Atascado(cancelar));
  auto cfg = Base(ocr);
  cfg.TiempoMaxDoc = 30ms;
  auto res = Todos(*Procesar(ctx, Documentos(1), cfg));
  ASSERT_EQ(res.size(), 1u);
  ASSERT_TRUE(res[0].Error);
  // Both the watchdog and the user have cancelled by now. `procesarVigilado` checks the user's
  // context first and leaves the error as the engine gave it.
  EXPECT_TRUE(EsCancelacion(*res[0].Error)) << res[0].Error->Texto();
  EXPECT_EQ(res[0].Error->Texto().find("tiempo agotado"), std::string::npos);
}

TEST_F(Runner, PausaYReanudacionNoPierdenResultados) {
  auto cfg = Base(std::make_shared<OCRFalso>());
  cfg.Control = std::make_shared<Control>();
  cfg.Control->Pausar();
  auto cola = Procesar(Contexto(), Documentos(3), cfg);
  // Workers may or may not have reached the pause by now; the three results must arrive in both
  // cases.
  cfg.Control->Reanudar();
  EXPECT_EQ(Todos(*cola).size(), 3u);
}

TEST_F(Runner, PausaYCancelacionDescartanLosDocumentosYCierranLaCola) {
  auto ocr = std::make_shared<OCRFalso>();
  auto cfg = Base(ocr);
  cfg.Control = std::make_shared<Control>();
  cfg.Control->Pausar();
  auto [ctx, cancelar] = ConCancelar(Contexto());
  auto cola = Procesar(ctx, Documentos(5), cfg);
  cancelar();
  EXPECT_TRUE(Todos(*cola).empty());
  EXPECT_EQ(ocr->llamadas, 0);
}

// A PDF engine that throws outside any page task.
class PDFQueRevienta final : public motor::PDF {
 public:
  Resultado<std::vector<std::string>> Paginas(const Contexto&, const std::string&,
                                              const std::string&, int) override {
    // Nothing in this engine catches it, so it travels up to the handler in `procesarUno`, which
    // turns it into the document's error.
    throw std::runtime_error("indice fuera de rango");
  }
};

TEST_F(Runner, UnFalloInternoDeUnDocumentoSeRecogeYLaTandaSigue) {
  auto cfg = Base(std::make_shared<OCRFalso>());
  cfg.Motores.Pdf = std::make_shared<PDFQueRevienta>();
  auto pdf = dir_ / "roto.pdf";
  std::ofstream(pdf) << "%PDF-1.4";
  std::vector<Documento> docs = {{pdf.string(), {}}, Documentos(1)[0]};
  // One worker keeps the results in list order and makes the same thread that met the exception
  // process the next document.
  cfg.Paralelismo = 1;
  auto res = Todos(*Procesar(Contexto(), docs, cfg));
  ASSERT_EQ(res.size(), 2u);
  ASSERT_TRUE(res[0].Error);
  EXPECT_EQ(res[0].Error->Texto(), "fallo interno al procesar el documento: indice fuera de rango");
  // The result is rebuilt after the exception, so the document has to be copied into it again,
  // while the working folder and the pages stay empty.
  EXPECT_EQ(res[0].Documento, docs[0]);
  EXPECT_TRUE(res[0].DirTrabajo.empty());
  EXPECT_TRUE(res[0].Paginas.empty());
  EXPECT_FALSE(res[1].Error);
  EXPECT_TRUE(EnElLog(": indice fuera de rango"));
  EXPECT_TRUE(EnElLog("panico procesando"));
}

TEST(OcrConPulso, PulsaTrasCadaLecturaYDevuelveElResultadoTalCual) {
  int pulsos = 0;
  auto falso = std::make_shared<OCRFalso>([](const Contexto&, const std::string&, int) {
    return Resultado<std::vector<motor::Word>>(Falla("tesseract falló sobre \"x\""));
  });
  // The pulse runs inside `Leer`, on the calling thread, so a plain int captured by reference is
  // enough.
  ocrConPulso ocr(falso, [&] { ++pulsos; });
  auto r = ocr.Leer(Contexto(), "x.png", "spa", 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "tesseract falló sobre \"x\"");
  EXPECT_EQ(pulsos, 1);
}

// Signal 0 delivers nothing and only checks that the process exists. A killed child that nobody
// has waited for still exists, so false also means it was reaped.
bool Vivo(pid_t pid) { return kill(pid, 0) == 0; }

TEST_F(Runner, LaCancelacionMataAlInstanteElProcesoHijoEnMarcha) {
  const auto pidf = dir_ / "pid";
  auto ocr = std::make_shared<OCRFalso>(
      [pidf](const Contexto& ctx, const std::string&, int) -> Resultado<std::vector<motor::Word>> {
        proceso::Orden orden;
        orden.programa = "sh";
        // The argument after the `sh -c` script becomes $0, here the path of the pid file. The
        // rename makes that file appear with its content complete, and `exec` keeps the pid, so
        // the number written is that of `sleep`.
        orden.argumentos = {"-c", "echo $$ > \"$0\".tmp && mv \"$0\".tmp \"$0\" && exec sleep 300",
                            pidf.string()};
        auto e = proceso::Ejecutar(ctx, orden);
        if (e.error) return Falla("tesseract falló: ", *e.error);
        return std::vector<motor::Word>{};
      });
  auto [ctx, cancelar] = ConCancelar(Contexto());
  auto cola = Procesar(ctx, Documentos(1), Base(ocr));
  while (!fs::exists(pidf)) std::this_thread::sleep_for(5ms);
  pid_t pid = 0;
  std::ifstream(pidf) >> pid;
  ASSERT_GT(pid, 0);
  // Shows the child was running before the cancellation; otherwise the last check could pass
  // without anything having been killed.
  ASSERT_TRUE(Vivo(pid));
  cancelar();
  auto res = Todos(*cola);
  ASSERT_EQ(res.size(), 1u);
  ASSERT_TRUE(res[0].Error);
  EXPECT_TRUE(EsCancelacion(*res[0].Error));
  EXPECT_FALSE(Vivo(pid));  // killed and reaped before the result was handed over
}

}  // namespace
}  // namespace lecturnia::pipeline
