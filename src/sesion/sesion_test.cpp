/*
 * Runs the session against real files in a temporary folder and checks what it returns, what it
 * writes to disk and what outlives a restart. The fixture owns a documents folder, a work area and
 * a session over that area; most tests copy in documents, process them into a batch, then look at
 * the records, the progress events, the latest snapshot and the batch folder with its lote.jsonl
 * journal and its completo or revisado marker. Restarting means dropping the session and the work
 * area and opening both again on the same root, so whatever is seen afterwards came from disk. The
 * last test needs no session state and checks only where field outlines fall.
 */
#include "sesion/sesion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/cripto.h"
#include "base/texto.h"
#include "extraccion/prueba_palabras.h"
#include "motores/prueba_motores.h"
#include "sesion/lote.h"
#include "sesion/prueba_facturas.h"

namespace lecturnia::sesion {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The macro has to expand to a string literal, because it is joined to "/sesion/" by literal
// concatenation.
const std::string kFijos = LECTURNIA_FIXTURES "/sesion/";
// One requested field, in the order name, keyword, type. The fields are part of the batch key, so
// a run with kTotal and a run with no fields over the same folder are different batches.
const std::vector<CampoEntrada> kTotal = {{"Total", "Total", "monto"}};

// A session over its own working-files area, with a folder of documents.
class SesionPrueba : public ::testing::Test {
 protected:
  // Set once, before the suite's first session is built, and overwriting any value inherited from
  // the caller's environment.
  static void SetUpTestSuite() { setenv("LECTURNIA_RECURSOS", LECTURNIA_RECURSOS_PRUEBA, 1); }
  void SetUp() override {
    auto e = ficheros::AbrirEspacio(raiz());
    ASSERT_TRUE(e) << e.error().Texto();
    espacio_ = std::move(*e);
    // The session gets a plain pointer to the work area, so espacio_ must be filled first and must
    // outlive sesion_.
    sesion_ = std::make_unique<Sesion>(motor::Motores{}, espacio_.get());
    fs::create_directories(docs());
  }

  std::string raiz() const { return dir_ / "trabajo"; }
  std::string docs() const { return dir_ / "docs"; }
  std::string doc(const std::string& nombre) const { return docs() + "/" + nombre; }
  // Copies fixtures into the documents folder, optionally under other names.
  void Poner(std::initializer_list<std::pair<std::string, std::string>> copias) {
    // copy_file throws when the target already exists, so a test cannot place two documents under
    // the same name.
    for (const auto& [fijo, nombre] : copias) fs::copy_file(kFijos + fijo, doc(nombre));
  }

  struct Corrida {
    std::vector<DocumentoSalida> docs;
    std::vector<ProgresoEvento> avances;
  };
  // Processes the whole documents folder and collects both the returned records and every progress
  // event. alPrimero runs on events that name a file, which skips the opening event with its empty
  // name, so a cancellation passed here comes after at least one document has been reported.
  // Passing s runs another session over the same folder.
  Corrida Correr(const std::vector<CampoEntrada>& campos = {}, const Contexto& ctx = Contexto(),
                 const Cancelar& alPrimero = nullptr, Sesion* s = nullptr) {
    Corrida c;
    auto r = (s ? s : sesion_.get())
                 ->Procesar(ctx, nullptr, docs(), campos, false, false, "spa", "generico",
                            [&](const ProgresoEvento& p) {
                              c.avances.push_back(p);
                              if (alPrimero && !p.ArchivoActual.empty()) alPrimero();
                            });
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. After a failure docs
    // stays empty, so callers check its size before indexing.
    EXPECT_TRUE(r) << r.error().Texto();
    if (r) c.docs = std::move(*r);
    return c;
  }
  // Looks a record up by base name and returns a copy. A missing name marks the test as failed and
  // yields an empty record, so the remaining checks still run.
  DocumentoSalida Buscar(const Corrida& c, const std::string& nombre) {
    auto it = std::find_if(c.docs.begin(), c.docs.end(),
                           [&](const DocumentoSalida& d) { return d.NombreBase == nombre; });
    if (it != c.docs.end()) return *it;
    ADD_FAILURE() << nombre << " is missing";
    return {};
  }
  std::string DirLote() const { return sesion_->instantanea().dirLote; }
  // The program closed and started again over the same work area.
  void Reiniciar() {
    // The order matters: the session goes before the area it points to, and the area is closed
    // before the same root is opened again, because an open area keeps hold of its batches.
    sesion_.reset();
    ASSERT_TRUE(espacio_->Cerrar());
    espacio_.reset();
    auto e = ficheros::AbrirEspacio(raiz());
    ASSERT_TRUE(e) << e.error().Texto();
    espacio_ = std::move(*e);
    sesion_ = std::make_unique<Sesion>(motor::Motores{}, espacio_.get());
  }
  // The documents a run read (reused ones are reported only in the first event).
  static std::set<std::string> Leidos(const Corrida& c) {
    std::set<std::string> r;
    // The opening event has no current file, so the set also contains "" whenever that event was
    // sent.
    for (const auto& a : c.avances) r.insert(a.ArchivoActual);
    return r;
  }

  // Members are destroyed in reverse order: the session, then the work area, then the folder that
  // contains both.
  prueba::Carpeta dir_;
  std::unique_ptr<ficheros::Espacio> espacio_;
  std::unique_ptr<Sesion> sesion_;
};

TEST_F(SesionPrueba, CargarDescribeCarpetasYArchivos) {
  prueba::Escribir(doc("a.pdf"), "%PDF");
  // The upper-case extension checks that images are recognised whatever the case. Of the four
  // entries made in docs, the PDF and this image are listed as files, the text file is left out
  // and the folder is counted apart.
  prueba::Escribir(doc("b.PNG"), "png");
  prueba::Escribir(doc("notas.txt"), "texto");
  fs::create_directories(doc("sub"));
  fs::create_directories(dir_ / "vacia");

  auto c = sesion_->Cargar(docs() + "/");
  ASSERT_TRUE(c) << c.error().Texto();
  // The path comes back exactly as given, with its trailing slash, while the name and the default
  // output are worked out without it: "docs/" gives "docs" and a sibling "OCR_docs".
  EXPECT_EQ(c->Ruta, docs() + "/");
  EXPECT_EQ(c->Nombre, "docs");
  EXPECT_TRUE(c->EsCarpeta);
  EXPECT_EQ(c->Archivos.size(), 2u);
  EXPECT_EQ(c->PDFs, 1);
  EXPECT_EQ(c->Imagenes, 1);
  EXPECT_EQ(c->Subcarpetas.size(), 1u);
  EXPECT_EQ(c->SalidaPorDefecto, dir_ / "OCR_docs");

  auto f = sesion_->Cargar(doc("a.pdf"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Archivos, std::vector<std::string>{doc("a.pdf")});
  // For a single file the default output lies beside it and drops the extension: a.pdf gives OCR_a
  // in the same folder.
  EXPECT_EQ(f->SalidaPorDefecto, doc("OCR_a"));
  // An empty list must be written as [] and not as null, so the reader of the JSON can iterate
  // over it without a check.
  EXPECT_EQ(Json(*f)["subcarpetas"], Json::array());

  auto v = sesion_->Cargar(dir_ / "vacia");
  ASSERT_TRUE(v);
  // Comparing the whole text fixes the key names and also their order, which ordered_json keeps as
  // inserted. Renaming or moving a key breaks this check.
  EXPECT_EQ(Json(*v).dump(), "{\"ruta\":\"" + dir_ / "vacia" +
                                 "\",\"esCarpeta\":true,\"nombre\":\"vacia\",\"archivos\":[],"
                                 "\"pdfs\":0,\"imagenes\":0,\"subcarpetas\":[],"
                                 "\"salidaPorDefecto\":\"" +
                                 dir_ / "OCR_vacia" + "\"}");

  EXPECT_EQ(sesion_->Cargar(doc("notas.txt")).error().Texto(),
            "\"notas.txt\" no es un PDF ni una imagen soportada");
  auto falta = sesion_->Cargar(doc("nada"));
  ASSERT_FALSE(falta);
  EXPECT_TRUE(falta.error().Texto().starts_with("no se pudo abrir \"" + doc("nada") + "\": "));
  // The wrapped error stays reachable through Causa, beside the message shown to the user.
  ASSERT_NE(falta.error().Causa(), nullptr);
  EXPECT_TRUE(sesion_->Escanear(doc("nada")).error().Texto().starts_with("no se pudo leer \""));
}

TEST_F(SesionPrueba, UnLoteDaSusRegistrosSuResumenYSuDiario) {
  // Records come back sorted by name whatever order they finish in, so index 0 is factura.pdf, 1
  // is recibo.pdf and 2 is roto.pdf. The unreadable PDF gives a record with an error and does not
  // fail the batch.
  Poner({{"factura.pdf", "factura.pdf"}, {"recibo.pdf", "recibo.pdf"}, {"roto.pdf", "roto.pdf"}});
  auto c = Correr(kTotal);
  ASSERT_EQ(c.docs.size(), 3u);
  const auto& f = c.docs[0];
  EXPECT_EQ(f.RutaOriginal, doc("factura.pdf"));
  EXPECT_EQ(f.NombreBase, "factura.pdf");
  ASSERT_TRUE(f.Campos);
  ASSERT_EQ(f.Campos->size(), 1u);
  EXPECT_EQ((*f.Campos)[0].Valor, "12,50");
  EXPECT_EQ((*f.Campos)[0].Confianza, 100);
  EXPECT_FALSE((*f.Campos)[0].Dudoso || (*f.Campos)[0].Corregido);
  EXPECT_EQ((*f.Campos)[0].Cajas.size(), 2u);  // the words "12,50 EUR" it was read from
  EXPECT_EQ(f.Calidad, "buena");
  EXPECT_TRUE(f.PrimeraPagina.starts_with(DirLote() + "/")) << f.PrimeraPagina;
  EXPECT_GT(f.AnchoImagen, f.AltoImagen);
  EXPECT_EQ((*c.docs[1].Campos)[0].Valor, "80,00");
  ASSERT_TRUE(c.docs[2].Error);
  EXPECT_TRUE(c.docs[2].Error->starts_with("abriendo PDF")) << *c.docs[2].Error;
  EXPECT_EQ(c.docs[2].Calidad, "");

  // The field definition is also read from JSON, so these key names must match what the sender
  // writes.
  EXPECT_EQ(Json::parse(R"({"nombre":"Total","palabraClave":"Total","tipo":"monto"})")
                .get<CampoEntrada>(),
            kTotal[0]);
  Json j = f;
  // Absent values are written in two ways: palabras stays as a null key, while error and
  // calidadMotivos are left out altogether.
  EXPECT_TRUE(j["palabras"].is_null());
  EXPECT_FALSE(j.contains("error"));
  EXPECT_FALSE(j.contains("calidadMotivos"));
  EXPECT_EQ(Json(c.docs[2])["error"], *c.docs[2].Error);

  // Three documents in total, two correct and one failed, the failed one being in the last count.
  EXPECT_EQ(sesion_->ResumenLote(), (Resumen{3, 2, 0, 1}));
  // Each record carries the status the summary counted it under.
  EXPECT_EQ(j["estado"], "correcto");
  EXPECT_EQ(c.docs[2].Estado, "error");
  // One opening event plus one for each document: 1 + 3 = 4. The opening event shows nothing done
  // out of three, no current file and nothing resumed.
  ASSERT_EQ(c.avances.size(), 4u);
  EXPECT_EQ(c.avances[0], (ProgresoEvento{0, 3, "", 0}));
  EXPECT_EQ(c.avances[3].Hecho, 3);
  // Pages read, document by document: one page each, none for the broken file.
  int64_t paginas = 0;
  for (const auto& a : c.avances) paginas += a.Paginas;
  EXPECT_EQ(paginas, 2);
  // The journal holds one header line followed by one line per document, failed ones included: 1 +
  // 3 = 4.
  EXPECT_EQ(prueba::Lineas(DirLote() + "/lote.jsonl").size(), 4u);
  // Finished, and kept as the batch under review.
  EXPECT_TRUE(fs::exists(DirLote() + "/revisado"));

  // The vertical note of the invoice is read but not offered for the overlay.
  auto palabras = sesion_->PalabrasDe(doc("factura.pdf"));
  ASSERT_TRUE(palabras);
  const auto& todas = sesion_->instantanea().resultados[0].Palabras;
  auto giradas = std::count_if(todas.begin(), todas.end(), [](auto& w) { return w.Rot != 0; });
  EXPECT_GT(giradas, 0);
  EXPECT_EQ(palabras->size() + giradas, todas.size());
  EXPECT_FALSE(palabras->empty());
}

TEST_F(SesionPrueba, EntradasSinDocumentosOQueNoSeAdmiten) {
  Poner({{"factura.pdf", "factura.pdf"}});
  Correr();
  ASSERT_TRUE(sesion_->HayLote());

  prueba::Escribir(doc("notas.txt"), "texto");
  // The unsupported file is turned down before the current batch is replaced, so the one-document
  // batch from the first run must still be there. No progress callback is given, which Procesar
  // accepts.
  auto r = sesion_->Procesar(Contexto(), nullptr, doc("notas.txt"), {}, false, false, "spa",
                             "generico", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(),
            "formato no soportado: \"notas.txt\" (se admiten PDF, imágenes y facturas XML)");
  EXPECT_EQ(sesion_->ResumenLote().Total, 1);  // nothing changed

  fs::create_directories(dir_ / "sin-docs");
  auto v = sesion_->Procesar(Contexto(), nullptr, dir_ / "sin-docs", {}, false, false, "spa",
                             "generico", nullptr);
  // A folder without documents is not an error, unlike an unsupported file: it succeeds, replaces
  // the previous batch with an empty one, writes a journal with only its header and is marked
  // completo.
  ASSERT_TRUE(v) << v.error().Texto();
  EXPECT_TRUE(v->empty());
  EXPECT_EQ(sesion_->ResumenLote(), Resumen{});
  EXPECT_EQ(prueba::Lineas(DirLote() + "/lote.jsonl").size(), 1u);
  EXPECT_TRUE(fs::exists(DirLote() + "/completo"));
}

TEST_F(SesionPrueba, UnLoteCanceladoSeReanudaSinLeerDeNuevoLoHecho) {
  // The scan is still being read when the run is cancelled after the first PDF.
  Poner({{"factura.pdf", "a.pdf"}, {"recibo.pdf", "c.pdf"}, {"dos-paginas.pdf", "d.pdf"}});
  // A page that exists only as an image has to go through text recognition, which takes longer
  // than reading a PDF that already carries its text. That keeps work pending when the
  // cancellation arrives.
  ASSERT_TRUE(prueba::Convert({"-size", "900x260", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
                               "28", "-annotate", "+30+60",
                               "Albaran de entrega del almacen central", doc("b.png")}));
  auto [ctx, cancelar] = ConCancelar(Contexto());
  auto primera = Correr({}, ctx, cancelar);
  const size_t leidos = primera.docs.size();
  // How many documents finish before the cancellation takes effect depends on timing, so only the
  // bounds are checked. At least one is needed to have something to reuse, and fewer than four to
  // have something left to read.
  ASSERT_GE(leidos, 1u);
  ASSERT_LT(leidos, 4u);
  // A document interrupted by the cancellation must not come back as a failed one: whatever is
  // returned was read in full.
  for (const auto& d : primera.docs) EXPECT_FALSE(d.Error) << d.NombreBase << ": " << *d.Error;
  EXPECT_FALSE(fs::exists(DirLote() + "/completo"));
  EXPECT_EQ(sesion_->ResumenLote().Total, static_cast<int64_t>(leidos));

  auto segunda = Correr();
  const int64_t n = static_cast<int64_t>(leidos);
  ASSERT_FALSE(segunda.avances.empty());
  // The reused documents count as done from the start. With one document read in the first run
  // this event is {1, 4, "", 1}, and three more events follow, one for each document still to
  // read: 1 + 4 - 1 = 4.
  EXPECT_EQ(segunda.avances[0], (ProgresoEvento{n, 4, "", n}));
  EXPECT_EQ(segunda.avances.size(), 1 + 4 - leidos);  // only the others were read
  ASSERT_EQ(segunda.docs.size(), 4u);
  for (const auto& d : primera.docs) {
    EXPECT_FALSE(Leidos(segunda).contains(d.NombreBase)) << d.NombreBase << " was read again";
    EXPECT_EQ(Buscar(segunda, d.NombreBase).Calidad, d.Calidad) << d.NombreBase;
  }
  EXPECT_EQ(Buscar(segunda, "b.png").Calidad, "buena");
  EXPECT_EQ(sesion_->ResumenLote(), (Resumen{4, 4, 0, 0}));
  // This batch asked for no fields, which is written as null and not as an empty list.
  EXPECT_TRUE(Json(segunda.docs[0])["campos"].is_null());
  EXPECT_TRUE(fs::exists(DirLote() + "/revisado"));
}

TEST_F(SesionPrueba, LoTocadoLoFallidoYLoQuePerdioSuImagenSeLeeOtraVez) {
  Poner({{"factura.pdf", "factura.pdf"},
         {"recibo.pdf", "recibo.pdf"},
         {"dos-paginas.pdf", "dos-paginas.pdf"},
         {"roto.pdf", "roto.pdf"}});
  Correr(kTotal);
  // As if the run had died before its end.
  fs::remove(DirLote() + "/revisado");
  // Only the modification time changes; the content and the size stay the same. That alone must be
  // enough for the journal's record to be discarded.
  fs::last_write_time(doc("factura.pdf"),
                      fs::last_write_time(doc("factura.pdf")) + std::chrono::seconds(5));
  fs::remove(sesion_->instantanea().resultados[2].Paginas.at(0));  // recibo.pdf's page

  auto c = Correr(kTotal);
  ASSERT_FALSE(c.avances.empty());
  // Of four documents only dos-paginas.pdf can be reused: factura.pdf has a new time, recibo.pdf
  // lost its page image and roto.pdf had failed. That leaves three to read, so with the opening
  // event there are four events.
  EXPECT_EQ(c.avances[0].Reanudados, 1);
  EXPECT_EQ(c.avances.size(), 4u);
  EXPECT_EQ(Leidos(c), (std::set<std::string>{"", "factura.pdf", "recibo.pdf", "roto.pdf"}));
  EXPECT_EQ(Buscar(c, "dos-paginas.pdf").Calidad, "buena");  // kept by the journal
  EXPECT_EQ(Buscar(c, "factura.pdf").Calidad, "buena");
  EXPECT_EQ(Buscar(c, "recibo.pdf").Calidad, "buena");
  // A failure is never reused from the journal: the document is tried again, and here it fails
  // again because the file is still broken.
  EXPECT_TRUE(Buscar(c, "roto.pdf").Error);
}

// Two program runs on the same batch: the second says so and leaves the
// first one's journal and page images alone, until the first lets go.
TEST_F(SesionPrueba, DosEjecucionesDelMismoLoteNoSeEstorban) {
  Poner({{"factura.pdf", "factura.pdf"}});
  Correr(kTotal);
  const std::string lote = DirLote();
  const auto diario = prueba::Leer(lote + "/lote.jsonl");
  // Opening a second area on the same root works. The conflict appears only when both want the
  // same batch, which happens here because the folder, the fields and the settings are equal.
  auto otra = ficheros::AbrirEspacio(raiz());
  ASSERT_TRUE(otra);
  Sesion s(motor::Motores{}, otra->get());
  auto r =
      s.Procesar(Contexto(), nullptr, docs(), kTotal, false, false, "spa", "generico", nullptr);
  ASSERT_FALSE(r);
  // The error is recognised by its identity as well as by its text, so callers can react to a
  // batch in use without comparing messages.
  EXPECT_TRUE(r.error().Es(ficheros::kLoteEnUso));
  EXPECT_EQ(r.error().Texto(),
            "este lote ya se está leyendo en otra ventana u orden de Lecturnia: "
            "espera a que termine o ciérrala y vuelve a intentarlo");
  EXPECT_EQ(prueba::Leer(lote + "/lote.jsonl"), diario);
  EXPECT_TRUE(fs::exists(sesion_->instantanea().resultados[0].Paginas.at(0)));
  // The refused run must not end up with a half-loaded batch of its own.
  EXPECT_FALSE(s.HayLote());

  // Closing the area is what releases the batch, even though the first session object still
  // exists. The second session can then process it without being rebuilt.
  ASSERT_TRUE(espacio_->Cerrar());
  auto c = Correr(kTotal, Contexto(), nullptr, &s);
  ASSERT_EQ(c.docs.size(), 1u);
  EXPECT_EQ((*c.docs[0].Campos)[0].Valor, "12,50");
}

TEST_F(SesionPrueba, SinEspacioDeTrabajoElLoteVaALaRaizDelUsuario) {
  // Both variables choose where the files go when the session has no work area: with no
  // XDG_RUNTIME_DIR the root is a folder under TMPDIR named after the user id. Pointing TMPDIR
  // into the test folder keeps the run away from the real one.
  prueba::Variable tmp("TMPDIR", dir_ / "tmp");
  prueba::Variable xdg("XDG_RUNTIME_DIR", std::nullopt);
  const std::string raiz = dir_ / ("tmp/lecturnia-" + std::to_string(::geteuid()));
  fs::create_directories(dir_ / "tmp");
  Poner({{"factura.pdf", "factura.pdf"}});
  Sesion s({}, nullptr);
  auto r = s.Procesar(Contexto(), nullptr, doc("factura.pdf"), kTotal, false, false, "spa",
                      "generico", nullptr);
  ASSERT_TRUE(r) << r.error().Texto();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*(*r)[0].Campos)[0].Valor, "12,50");
  // The folder name is derived from the input path, the settings and the fields. Building the key
  // again from equal values has to give the same folder, or a later run could not find its own
  // batch.
  const std::string lote =
      raiz + "/lote-" +
      lote::Clave(doc("factura.pdf"), false, "spa", "generico", {{"Total", "Total", "monto"}});
  EXPECT_EQ(s.instantanea().dirLote, lote);
  EXPECT_TRUE(fs::exists(lote + "/completo"));
  EXPECT_TRUE((*r)[0].PrimeraPagina.starts_with(lote + "/"));
  // With no work area there is no folder that images may be served from, so even the session's own
  // page image is refused.
  EXPECT_EQ(s.ImagenBase64((*r)[0].PrimeraPagina).error().Texto(),
            "ruta no permitida: " + texto::Q((*r)[0].PrimeraPagina, 80));

  // The conversion mode works in a scratch folder that does not outlive it.
  convertir::Opciones o;
  o.Entrada = doc("factura.pdf");
  o.Salida = dir_ / "salida";
  o.Formatos = {"txt"};
  o.Compresion = "media";
  auto informe = s.Convertir(Contexto(), nullptr, o, nullptr);
  ASSERT_TRUE(informe) << informe.error().Texto();
  EXPECT_EQ(informe->Convertidos, 1);
  // Goes through what is left in the root after the conversion. The batch folder may stay, but no
  // scratch folder may.
  for (const auto& e : fs::directory_iterator(raiz)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("convertir-")) << e.path();
  }
}

// Rewrites the unfinished journal as if the pipeline had applied `angulos`.
void FijarAngulos(const std::string& dirLote, const std::vector<double>& angulos) {
  // Without this marker the batch counts as unfinished, so the next run takes its records from the
  // rewritten journal.
  fs::remove(dirLote + "/revisado");
  std::string diario;
  for (const auto& l : prueba::Lineas(dirLote + "/lote.jsonl")) {
    Json j = Json::parse(l);
    // Lines without a ruta key are written back with their content unchanged; only document
    // records receive the angles.
    if (j.contains("ruta")) j["angulos"] = angulos;
    diario += j.dump() + "\n";
  }
  prueba::Escribir(dirLote + "/lote.jsonl", diario);
}

TEST_F(SesionPrueba, RotarSumaElGiroACadaPaginaYReintentarLoConserva) {
  Poner({{"dos-paginas.pdf", "contrato.pdf"}});
  Correr();
  FijarAngulos(DirLote(), {0, 90});
  // The document itself has not changed, so this run reuses its record, and the angles written by
  // hand become those of the session.
  Correr();
  // Takes a new snapshot on each call, because one taken earlier does not follow later changes.
  auto angulos = [&] { return sesion_->instantanea().resultados.at(0).Angulos; };
  ASSERT_EQ(angulos(), (std::vector<double>{0, 90}));
  const std::string ruta = doc("contrato.pdf");

  auto r = sesion_->Rotar(Contexto(), ruta, 90, "spa");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_FALSE(r->Error) << *r->Error;
  // The turn is added to each page's own angle and does not replace it: {0, 90} plus 90 gives {90,
  // 180}. Setting 90 on both pages would lose the correction already made on the second.
  EXPECT_EQ(angulos(), (std::vector<double>{90, 180}));
  EXPECT_GT(r->AltoImagen, r->AnchoImagen);  // the first page now stands upright
  EXPECT_TRUE(r->Palabras);

  // Rereading starts from the original file, so the stored angles have to be applied again. They
  // are neither reset nor added a second time.
  r = sesion_->Reintentar(Contexto(), ruta, "spa");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(angulos(), (std::vector<double>{90, 180}));
  EXPECT_GT(r->AltoImagen, r->AnchoImagen);

  // A negative turn takes the earlier one back: {90, 180} minus 90 is {0, 90}, and the first page
  // lies on its side again.
  r = sesion_->Rotar(Contexto(), ruta, -90, "spa");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(angulos(), (std::vector<double>{0, 90}));
  EXPECT_GT(r->AnchoImagen, r->AltoImagen);
}

// The page names the document: a path outside the batch is never read, and a
// huge one is not echoed back whole.
TEST_F(SesionPrueba, ReleerSoloDocumentosDelLote) {
  Poner({{"dos-paginas.pdf", "contrato.pdf"}});
  Correr();
  // This is a real, readable PDF beside the batch's document, so the refusal can only come from
  // its not belonging to the batch, not from a failure to open it.
  const std::string fuera = doc("contrato.pdf") + ".otro";
  fs::copy_file(doc("contrato.pdf"), fuera);
  const std::string enorme(100000, 'a');
  for (const auto& ruta : {fuera, enorme}) {
    SCOPED_TRACE(ruta.substr(0, 40));
    for (auto r : {sesion_->Reintentar(Contexto(), ruta, "spa"),
                   sesion_->Rotar(Contexto(), ruta, 90, "spa")}) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Texto().starts_with("documento no encontrado en el lote: \""));
      // The path is 100,000 characters long and the message has to stay under 200, so the quoted
      // path must have been cut.
      EXPECT_LT(r.error().Texto().size(), 200u);
    }
  }
  EXPECT_EQ(sesion_->instantanea().resultados.size(), 1u);
}

TEST_F(SesionPrueba, AsignarCampoYAccionesSinLote) {
  const std::string ruta = doc("factura.pdf");
  const std::string sinLote = "no hay un lote procesado todavía";
  // With no batch the calls answer differently. Rereading, rotating and marking say that there is
  // no batch; assigning complains about the field first, and asking for words reports the document
  // as not found.
  EXPECT_EQ(sesion_->Reintentar(Contexto(), ruta, "spa").error().Texto(), sinLote);
  EXPECT_EQ(sesion_->Rotar(Contexto(), ruta, 90, "spa").error().Texto(), sinLote);
  EXPECT_EQ(sesion_->MarcarRevisado(ruta, true).error().Texto(), sinLote);
  EXPECT_EQ(sesion_->AsignarCampo(ruta, "Total", "1").error().Texto(),
            "el campo \"Total\" no existe");
  EXPECT_EQ(sesion_->PalabrasDe(ruta).error().Texto(),
            "documento no encontrado en el lote: " + texto::Q(ruta));

  Poner({{"factura.pdf", "factura.pdf"}});
  Correr(kTotal);
  auto antes = sesion_->instantanea();
  // Surrounding blanks and tabs are trimmed before the value is stored, so "  13,00\t" becomes
  // "13,00". A value made only of blanks is empty after trimming and is refused in the cases
  // below.
  auto r = sesion_->AsignarCampo(ruta, "Total", "  13,00\t");
  ASSERT_TRUE(r) << r.error().Texto();
  // A value typed by the user gets full confidence, is not doubtful and is flagged as corrected.
  // The words are left out of the reply.
  EXPECT_EQ(*r->Campos,
            (std::vector<CampoResultado>{{"Total", "13,00", 100, false, "", true, {}}}));
  EXPECT_FALSE(r->Palabras);
  // The snapshot taken before the change keeps the old value, so work that started from it, such
  // as an export, does not see the edit halfway.
  EXPECT_EQ(antes.resultados[0].Campos.at("Total").Valor, "12,50");

  struct Caso {
    std::string campo, valor, ruta, error;
  } casos[] = {
      {"Total", " \t ", ruta, "el valor esta vacio"},
      {"total", "1", ruta, "el campo \"total\" no existe"},
      {"Total", "1", doc("otra.pdf"),
       "documento no encontrado en el lote: " + texto::Q(doc("otra.pdf"))},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.error);
    auto e = sesion_->AsignarCampo(c.ruta, c.campo, c.valor);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Texto(), c.error);
  }
  // None of the refused calls may disturb the value assigned before them.
  EXPECT_EQ(sesion_->instantanea().resultados[0].Campos.at("Total").Valor, "13,00");
}

// The user enters the base and VAT missing beside a total read: the check
// follows, and the corrections outlive rereading, processing the batch again
// and a restart of the program, and reach the exports.
TEST_F(SesionPrueba, LasCorreccionesSonDelUsuario) {
  Poner({{"factura.pdf", "factura.pdf"}, {"recibo.pdf", "recibo.pdf"}});
  const std::string ruta = doc("factura.pdf");
  // A lambda with no return value, as ASSERT requires. It processes with the invoice profile,
  // which brings its own fields, so the list of requested ones is empty.
  auto procesar = [&](Sesion& s) {
    auto r = s.Procesar(Contexto(), nullptr, docs(), {}, false, true, "spa", "facturas", {});
    ASSERT_TRUE(r) << r.error().Texto();
  };
  auto campo = [](const DocumentoSalida& d, const std::string& nombre) {
    for (const auto& c : *d.Campos) {
      if (c.Nombre == nombre) return c;
    }
    return CampoResultado{};
  };
  procesar(*sesion_);
  // The total read is 12,50 and the two values typed are 10,33 and 2,17. Since 10,33 + 2,17 =
  // 12,50, the computed check turns to "Cuadra" once both are in.
  ASSERT_TRUE(sesion_->CorregirCampo(ruta, "Base imponible", "10,33"));
  auto r = sesion_->CorregirCampo(ruta, "IVA", " 2,17 ");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(campo(*r, "Comprobación").Valor, "Cuadra");
  EXPECT_EQ(campo(*r, "IVA"), (CampoResultado{"IVA", "2,17", 100, false, "", true, {}}));
  // The total read keeps its place on the page.
  EXPECT_EQ(campo(*r, "Total").Cajas.size(), 1u);
  EXPECT_FALSE(campo(*r, "Total").Corregido);
  // The check is derived from the other fields, so neither way of editing may set it by hand;
  // otherwise it could claim that amounts agree when they do not.
  EXPECT_EQ(sesion_->CorregirCampo(ruta, "Comprobación", "Cuadra").error().Texto(),
            "el campo \"Comprobación\" se calcula y no se puede corregir");
  EXPECT_EQ(sesion_->AsignarCampo(ruta, "Comprobación", "Cuadra").error().Texto(),
            "el campo \"Comprobación\" se calcula y no se puede corregir");

  auto vistos = [&](Sesion& s) {
    auto e = s.SesionActual();
    // Only the two values typed count as corrections; the check that was recomputed from them does
    // not.
    EXPECT_EQ(e.Correcciones, 2);
    EXPECT_EQ(e.Documentos.size(), 2u);
    return e.Documentos.empty() ? DocumentoSalida{} : e.Documentos[0];
  };
  // The document is read again from its file, so the corrections have to be laid over the new
  // reading and the check worked out afresh.
  r = sesion_->Reintentar(Contexto(), ruta, "spa");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(campo(*r, "IVA").Valor, "2,17");
  EXPECT_EQ(campo(*r, "Comprobación").Valor, "Cuadra");
  procesar(*sesion_);
  EXPECT_EQ(campo(vistos(*sesion_), "Base imponible").Valor, "10,33");
  // Exports take the batch as the user left it.
  EXPECT_EQ(sesion_->instantanea().resultados[0].Campos.at("Comprobación").Valor, "Cuadra");

  // A new run of the program resumes the review without reading anything again.
  sesion_->FijarActual(doc("recibo.pdf"));
  Reiniciar();
  EXPECT_EQ(sesion_->SesionActual().Actual, 1);
  auto d = vistos(*sesion_);
  EXPECT_EQ(campo(d, "IVA").Valor, "2,17");
  EXPECT_TRUE(campo(d, "IVA").Corregido);
  EXPECT_EQ(campo(d, "Comprobación").Valor, "Cuadra");

  // Withdrawing a correction gives back what was read.
  r = sesion_->QuitarCorreccion(ruta, "IVA");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(campo(*r, "IVA").Valor, "");
  EXPECT_EQ(campo(*r, "Comprobación").Valor, "Sin comprobar");
}

// Closing the program keeps the batch under review even when the user
// corrected nothing, with the document shown and the reviewed marks.
TEST_F(SesionPrueba, LaSesionSinCorreccionesSobreviveAlCierreConSusMarcas) {
  Poner({{"factura.pdf", "factura.pdf"}, {"recibo.pdf", "recibo.pdf"}});
  const std::string factura = doc("factura.pdf");
  Correr(kTotal);
  const std::string lote = DirLote();
  sesion_->FijarActual(doc("recibo.pdf"));
  Reiniciar();
  // After the restart the batch comes back through SesionActual, without processing the folder
  // again: the same input path, records, document shown and batch folder.
  auto e = sesion_->SesionActual();
  EXPECT_EQ(e.RutaEntrada, docs());
  ASSERT_EQ(e.Documentos.size(), 2u);
  EXPECT_EQ(e.Actual, 1);
  EXPECT_EQ(e.Correcciones, 0);
  EXPECT_EQ((*e.Documentos[0].Campos)[0].Valor, "12,50");
  EXPECT_EQ(DirLote(), lote);

  // A mark, set and taken away, is journaled like a correction.
  auto marcados = [&] {
    std::vector<bool> r;
    for (const auto& d : sesion_->SesionActual().Documentos) r.push_back(d.Revisado);
    return r;
  };
  ASSERT_TRUE(sesion_->MarcarRevisado(factura, true));
  EXPECT_EQ(marcados(), (std::vector<bool>{true, false}));
  // The mark is written to the JSON only when it is set; an unmarked document has no such key.
  EXPECT_EQ(Json(sesion_->SesionActual().Documentos[0])["revisado"], true);
  EXPECT_FALSE(Json(sesion_->SesionActual().Documentos[1]).contains("revisado"));
  EXPECT_EQ(sesion_->MarcarRevisado(doc("otra.pdf"), true).error().Texto(),
            "documento no encontrado en el lote: " + texto::Q(doc("otra.pdf")));
  Reiniciar();
  EXPECT_EQ(marcados(), (std::vector<bool>{true, false}));
  // Reading the document again keeps the mark, as it keeps corrections.
  auto r = sesion_->Reintentar(Contexto(), factura, "spa");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_TRUE(r->Revisado);
  // Processing the same folder with the same fields is the same batch, so the marks are kept here
  // too.
  Correr(kTotal);
  EXPECT_EQ(marcados(), (std::vector<bool>{true, false}));
  // Taking the mark away has to be stored as well. If only setting it were journaled, the restart
  // would bring the old mark back.
  ASSERT_TRUE(sesion_->MarcarRevisado(factura, false));
  Reiniciar();
  EXPECT_EQ(marcados(), (std::vector<bool>{false, false}));
}

// The batch under review when another one replaces it: purged like any
// finished batch, unless it holds the user's work or another run reviews it.
TEST_F(SesionPrueba, ElLoteEnRevisionSeSueltaCuandoOtroLoReemplaza) {
  // Each case says what happened to the batch before it was replaced, and queda says whether its
  // folder must still exist afterwards.
  struct Caso {
    std::string nombre;
    bool marca, correccion, otraEjecucion, queda;
  } casos[] = {
      {"sin nada del usuario", false, false, false, false},
      {"con una marca de revisado", true, false, false, true},
      {"con una corrección", false, true, false, true},
      {"en revisión en otra ejecución", false, false, true, true},
  };
  Poner({{"factura.pdf", "factura.pdf"}});
  // A second folder outside docs, so that processing it gives a different batch, which pushes out
  // the one under review.
  const std::string otra = dir_ / "otra";
  fs::create_directories(otra);
  fs::copy_file(kFijos + "recibo.pdf", otra + "/recibo.pdf");
  auto procesar = [&](const std::string& ruta, const std::vector<CampoEntrada>& campos) {
    auto r =
        sesion_->Procesar(Contexto(), nullptr, ruta, campos, false, false, "spa", "generico", {});
    ASSERT_TRUE(r) << r.error().Texto();
  };
  for (size_t i = 0; i < std::size(casos); ++i) {
    const Caso& c = casos[i];
    SCOPED_TRACE(c.nombre);
    // A batch of its own for each case: the fields are part of the batch key.
    const std::vector<CampoEntrada> campos = {{"Total", "Total", "monto"},
                                              {std::to_string(i), "x", "texto"}};
    procesar(docs(), campos);
    const std::string lote = DirLote();
    if (c.marca) {
      ASSERT_TRUE(sesion_->MarcarRevisado(doc("factura.pdf"), true));
    }
    if (c.correccion) {
      ASSERT_TRUE(sesion_->CorregirCampo(doc("factura.pdf"), "Total", "1,00"));
    }
    std::unique_ptr<ficheros::Espacio> espacio2;
    std::unique_ptr<Sesion> sesion2;
    if (c.otraEjecucion) {  // this run starts again, and another one resumes the review
      // The restart makes this run let go of the batch; only then can the second area take hold of
      // it.
      Reiniciar();
      espacio2 = std::move(*ficheros::AbrirEspacio(raiz()));
      sesion2 = std::make_unique<Sesion>(motor::Motores{}, espacio2.get());
      ASSERT_EQ(sesion2->SesionActual().Documentos.size(), 1u);  // and holds its folder
    }
    procesar(otra, kTotal);
    // Checked right after the replacement and again after a restart, because opening the area must
    // not remove a folder that was kept, nor bring back one that was dropped.
    EXPECT_EQ(fs::exists(lote), c.queda);
    Reiniciar();
    EXPECT_EQ(fs::exists(lote), c.queda);
    EXPECT_EQ(sesion_->SesionActual().RutaEntrada, otra);
    if (sesion2) {
      EXPECT_TRUE(fs::exists(lote + "/revisado"));
    }
  }
}

// A command-line run leaves the window's review as it was and keeps nothing.
TEST_F(SesionPrueba, UnaEjecucionDeUnaVezNoTocaLaRevision) {
  Poner({{"factura.pdf", "factura.pdf"}});
  Correr(kTotal);
  const std::string revisado = DirLote();
  // The review is now only on disk, and no session has resumed it when the one-off run starts.
  Reiniciar();
  Sesion linea(motor::Motores{}, espacio_.get(), Sesion::Uso::kUnaVez);
  // Asking for a different field gives the one-off run its own batch key, so its folder cannot be
  // the one under review.
  Correr({{"Fecha", "Fecha", "fecha"}}, Contexto(), nullptr, &linea);
  const std::string suyo = linea.instantanea().dirLote;
  ASSERT_NE(suyo, revisado);
  Reiniciar();
  EXPECT_TRUE(fs::exists(revisado));
  // The one-off batch is gone after the restart, while the reviewed one remains and is resumed
  // with its document.
  EXPECT_FALSE(fs::exists(suyo));
  EXPECT_EQ(sesion_->SesionActual().Documentos.size(), 1u);
  EXPECT_EQ(DirLote(), revisado);
}

TEST_F(SesionPrueba, ImagenBase64SoloDentroDeLosFicherosDeEstaEjecucion) {
  Poner({{"factura.pdf", "factura.pdf"}});
  auto c = Correr();
  const std::string pagina = c.docs.at(0).PrimeraPagina;
  const std::string lote = DirLote();
  const std::string bytes = prueba::Leer(pagina);
  ASSERT_FALSE(bytes.empty());
  // The same bytes under three names: the type in the result comes from the extension and not from
  // the content. "JPEG" in capitals gives image/jpeg, while .tif and no extension at all give
  // image/png.
  for (const auto& nombre : {"copia.JPEG", "copia.tif", "copia"}) {
    fs::copy_file(pagina, lote + "/" + nombre);
  }
  // The run's own folder is allowed as well as the batch folder. The root above it and another
  // batch's folder are not, as the next two files check.
  prueba::Escribir(espacio_->Dir() + "/sesion.png", "png");
  prueba::Escribir(raiz() + "/fuera.png", "secreto");
  prueba::Escribir(raiz() + "/p-0000000000000000/otro.png", "de otro lote");
  // The link lies inside the batch folder but its target does not, so the decision has to follow
  // the link and not just compare the start of the path.
  fs::create_symlink(raiz() + "/fuera.png", lote + "/enlace.png");

  auto url = [&](const std::string& tipo, const std::string& datos) {
    return "data:" + tipo + ";base64," + cripto::Base64(datos);
  };
  struct Caso {
    std::string ruta, esperado;
  } buenas[] = {
      {pagina, url("image/jpeg", bytes)},
      {lote + "/copia.JPEG", url("image/jpeg", bytes)},
      {lote + "/copia.tif", url("image/png", bytes)},
      {lote + "/copia", url("image/png", bytes)},
      {espacio_->Dir() + "/sesion.png", url("image/png", "png")},
  };
  for (const auto& b : buenas) {
    SCOPED_TRACE(b.ruta);
    auto r = sesion_->ImagenBase64(b.ruta);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(*r, b.esperado);
  }
  for (const std::string& mala :
       {doc("factura.pdf"), lote + "/../fuera.png", lote + "/enlace.png",
        raiz() + "/p-0000000000000000/otro.png", std::string("/etc/passwd")}) {
    SCOPED_TRACE(mala);
    auto r = sesion_->ImagenBase64(mala);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "ruta no permitida: " + texto::Q(mala));
  }
  // A path inside the allowed folder whose file does not exist gets a read error, which tells it
  // apart from a path that is not permitted.
  auto falta = sesion_->ImagenBase64(lote + "/no-esta.png");
  ASSERT_FALSE(falta);
  EXPECT_TRUE(falta.error().Texto().starts_with("no se pudo leer " +
                                                texto::Q(lote + "/no-esta.png") + ": "))
      << falta.error().Texto();
}

TEST_F(SesionPrueba, DocumentosDanadosTerminanConSuErrorYElDiarioSeLee) {
  // A PDF stored under a .png name and, below, plain text stored as .jpg: the extension admits
  // both to the batch, and the content then makes each one fail on its own.
  Poner({{"roto.pdf", "roto.pdf"}, {"factura.pdf", "escaneo.png"}});
  prueba::Escribir(doc("foto.jpg"), "esto no es una imagen");
  auto c = Correr(kTotal);
  ASSERT_EQ(c.docs.size(), 3u);
  for (const auto& d : c.docs) {
    SCOPED_TRACE(d.NombreBase);
    ASSERT_TRUE(d.Error);
    EXPECT_FALSE(d.Error->empty());
    EXPECT_EQ(d.AnchoImagen, 0);  // no readable page image
    EXPECT_EQ(d.AltoImagen, 0);
  }
  EXPECT_EQ(sesion_->ResumenLote(), (Resumen{3, 0, 0, 3}));
  auto lineas = prueba::Lineas(DirLote() + "/lote.jsonl");
  ASSERT_EQ(lineas.size(), 4u);
  // Starts at 1 to skip the header line. Parsing without exceptions lets a malformed line fail the
  // test with its text shown.
  for (size_t i = 1; i < lineas.size(); ++i) {
    Json j = Json::parse(lineas[i], nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << lineas[i];
    EXPECT_TRUE(j.contains("error")) << lineas[i];
  }
  // A batch where every document failed is still a finished batch and stays under review.
  EXPECT_TRUE(fs::exists(DirLote() + "/revisado"));
}

// A field is outlined on the words the reader took it from: the VAT "21,00"
// was outlined on a "21,00" printed lower down, and a total read under a
// table's "Total" header on an equal amount elsewhere. A value read on a later
// page is not outlined on the first; a value without words (typed by the
// user, or from an older journal) is looked for among the page's words.
// The user's company is the customer of most invoices of the batch; on the one
// whose customer block carries no label, its name and CIF head the page. It is
// never taken for the issuer: not when the batch ends, nor when it is resumed.
TEST_F(SesionPrueba, ElClienteDeCasiTodoElLoteNuncaEsElEmisor) {
  // Puts the given heading above a body shared by all the invoices, whose amounts agree: 100,00 +
  // 21,00 = 121,00. Only the heading tells one invoice from another.
  auto factura = [](std::vector<std::string> cabecera) {
    cabecera.insert(cabecera.end(),
                    {"", "FACTURA", "Factura numero: A-17", "Fecha: 03/05/2024", "",
                     "Reparacion de maquinaria   100,00", "", "Base imponible: 100,00",
                     "IVA 21%: 21,00", "Total factura: 121,00 EUR"});
    return prueba::PDFFactura(cabecera);
  };
  const std::vector<std::string> cliente{"", "Cliente: ACME DISTRIBUCION S.L.",
                                         "CIF cliente: B12345674"};
  // An invoice with its issuer at the top and the customer in a labelled block. Three of these
  // make the same customer recur across the batch.
  auto rotulada = [&](const std::string& emisor, const std::string& cif) {
    std::vector<std::string> l{emisor, "CIF: " + cif, "Calle Mayor 3, Valladolid"};
    l.insert(l.end(), cliente.begin(), cliente.end());
    return factura(l);
  };
  prueba::Escribir(doc("a.pdf"), rotulada("Hierros Sol S.L.", "B76543214"));
  prueba::Escribir(doc("b.pdf"), rotulada("Papelera Norte S.A.", "A13579248"));
  prueba::Escribir(doc("c.pdf"), rotulada("Gestoria Lema S.L.", "B24681355"));
  // Here the customer heads the page with no label and the real issuer comes below. Taken alone,
  // this page would suggest the wrong issuer; the other three show that the name at the top is the
  // customer.
  prueba::Escribir(doc("d.pdf"), factura({"ACME DISTRIBUCION S.L. CIF: B12345674", "", "", "",
                                          "Talleres Ruiz S.A. CIF: A58673427"}));
  auto r = sesion_->Procesar(Contexto(), nullptr, docs(), {}, false, false, "spa", "facturas", {});
  ASSERT_TRUE(r) << r.error().Texto();
  auto emisores = [](const std::vector<DocumentoSalida>& ds) {
    std::vector<std::string> e;
    for (const auto& d : ds) e.push_back(d.NIF + " " + d.Emisor);
    return e;
  };
  const std::vector<std::string> esperados{
      "B76543214 Hierros Sol S.L.", "A13579248 Papelera Norte S.A.", "B24681355 Gestoria Lema S.L.",
      "A58673427 Talleres Ruiz S.A."};
  EXPECT_EQ(emisores(*r), esperados);
  // The issuers are compared again after a restart, because the resumed records are rebuilt from
  // disk and must reach the same answer without a new run.
  Reiniciar();
  EXPECT_EQ(emisores(sesion_->SesionActual().Documentos), esperados);
}

TEST(Contornos, SobreLasPalabrasQueLeyoElLector) {
  // Each row is a text with its left and top position on the page. The tops are what the cases
  // below compare.
  const std::vector<prueba::Renglon> cabecera = {
      {"Ferretería Sol S.L. CIF: B12345674", 100, 100},
      {"Factura nº: F-2026/17", 100, 180},
      {"Fecha: 15/02/2026", 100, 220},
  };
  auto con = [&](std::vector<prueba::Renglon> rs) {
    rs.insert(rs.begin(), cabecera.begin(), cabecera.end());
    // A decoy at the foot of every page, at 900, repeats the VAT and the total. Searching the page
    // by value alone could outline this row, so no expected result contains 900.
    rs.push_back({"Recibido 21,00 121,00", 100, 900});
    return prueba::Pagina(rs);
  };
  const auto lineas = con({{"Base imponible 100,00", 100, 600},
                           {"IVA 21% 21,00", 100, 640},
                           {"Total 121,00", 100, 680}});
  const auto tabla =
      con({{"Base      IVA      Total", 100, 600}, {"100,00    21,00    121,00", 100, 640}});
  const perfil::Facturas facturas;
  auto vista = [&](const perfil::Paginas& paginas) {
    pipeline::ResultadoDocumento r;
    r.Documento.RutaOriginal = "/docs/f.pdf";
    r.Palabras = paginas.front();
    r.PalabrasPaginas = paginas;
    r.Campos = facturas.Extraer(paginas, {}, "spa");
    // Replaces what was extracted with a value that carries no words, so its outline can only come
    // from searching the page.
    r.Campos["Emisor"] = {"Ferretería Sol S.L.", 100, false};  // as the user typed it
    auto d = Sesion::convertir({r}, facturas.Campos({}), false, {}, {}, {}, true);
    std::map<std::string, CampoResultado> porNombre;
    for (const auto& c : *d.at(0).Campos) porNombre[c.Nombre] = c;
    return porNombre;
  };
  struct Caso {
    const char* nombre;
    perfil::Paginas paginas;
    const char* campo;
    std::string valor;
    // One entry per outlined word. The issuer has three words, all on the row at 100, hence {100,
    // 100, 100}; an empty list means that nothing may be outlined.
    std::vector<int> filas;  // the tops of the outlines
  };
  const std::vector<Caso> casos = {
      {"IVA en su fila", {lineas}, "IVA", "21,00", {640}},
      {"total en su fila", {lineas}, "Total", "121,00", {680}},
      {"total bajo la cabecera de una tabla", {tabla}, "Total", "121,00", {640}},
      {"corregido: buscado en la página",
       {lineas},
       "Emisor",
       "Ferretería Sol S.L.",
       {100, 100, 100}},
      {"leído en la segunda página", {lineas, lineas}, "Total", "121,00", {}},
      {"de la primera página", {lineas, lineas}, "Nº factura", "F-2026/17", {180}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto campos = vista(c.paginas);
    EXPECT_EQ(campos[c.campo].Valor, c.valor);
    std::vector<int> filas;
    for (const auto& k : campos[c.campo].Cajas) filas.push_back(k.Top);
    EXPECT_EQ(filas, c.filas);
  }
}

}  // namespace
}  // namespace lecturnia::sesion
