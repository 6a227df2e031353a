/*
 * Runs the session's exports against real files in a temporary tree. The fixture copies one
 * readable and one damaged PDF into "docs", Procesar turns them into a batch, and the tests then
 * look at which files appear in "OCR_docs" and which questions the confirmation callback received.
 * The batch has to be processed before an export can succeed, and one test covers the session
 * without a batch.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "motores/prueba_motores.h"
#include "sesion/prueba_sesion.h"
#include "sesion/sesion.h"

namespace lecturnia::sesion {
namespace {
namespace fs = std::filesystem;

const std::string kFijos = LECTURNIA_FIXTURES "/sesion/";

// A session with a processed batch of one readable and one damaged document.
class Exportar : public ConSesion {
 protected:
  void SetUp() override {
    ConSesion::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the check is needed to
    // avoid copying files into a fixture that is not ready.
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "docs");
    fs::copy_file(kFijos + "factura.pdf", dir_ / "docs/factura.pdf");
    fs::copy_file(kFijos + "roto.pdf", dir_ / "docs/roto.pdf");
  }

  void Procesar(const std::string& perfil) {
    auto r = sesion_->Procesar(Contexto(), nullptr, dir_ / "docs", {{"Total", "Total", "monto"}},
                               false, false, "spa", perfil, nullptr);
    ASSERT_TRUE(r) << r.error().Texto();
    // The damaged document counts as a result too: it carries an error instead of being left out.
    ASSERT_EQ(r->size(), 2u);
  }

  // The output folder sits beside the input one and takes its name, "docs" giving "OCR_docs".
  // Called without a name, the result ends in a slash.
  std::string Salida(const std::string& f = "") const { return dir_ / ("OCR_docs/" + f); }
};

TEST_F(Exportar, SinLoteNoHayNadaQueExportar) {
  EXPECT_EQ(sesion_->NombreCarpetaSalida(), "OCR_salida");
  EXPECT_EQ(sesion_->SalidaActual(), "");
  EXPECT_EQ(sesion_->ExportarTodo("excel", false, nullptr).error().Texto(),
            "no hay nada procesado para exportar");
  EXPECT_EQ(sesion_->ExportarAEAT({}, nullptr).error().Texto(),
            "no hay nada procesado para exportar");
  // A chosen folder counts even with no batch loaded, and wins over the default for any path asked
  // about.
  sesion_->ElegirSalida(dir_ / "elegida");
  EXPECT_EQ(sesion_->SalidaActual(), dir_ / "elegida");
  EXPECT_EQ(sesion_->SalidaPrevista(dir_ / "docs"), dir_ / "elegida");
}

TEST_F(Exportar, TodoPreguntaSoloPorLoQueExiste) {
  Procesar("generico");
  EXPECT_EQ(sesion_->NombreCarpetaSalida(), "OCR_docs");
  // The slash at the end of Salida() is cut off, because the session returns the folder without
  // it.
  EXPECT_EQ(sesion_->SalidaActual(), Salida().substr(0, Salida().size() - 1));
  EXPECT_EQ(sesion_->ExportarTodo("odt", false, nullptr).error().Texto(),
            "formato desconocido: \"odt\"");

  std::vector<std::vector<std::string>> preguntas;
  auto responder = [&](bool si) {
    // `si` is captured by value since it dies when `responder` returns; `preguntas` outlives the
    // callbacks and is captured by reference to collect what they were asked.
    return [&, si](const std::vector<std::string>& existen) -> Resultado<bool> {
      preguntas.push_back(existen);
      return si;
    };
  };
  auto r = sesion_->ExportarTodo("txt", false, responder(true));
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_TRUE(r->Escrito);
  EXPECT_TRUE(preguntas.empty());  // nothing existed: no question
  EXPECT_TRUE(fs::exists(Salida("factura.txt")));
  // The damaged document is listed in the review report.
  EXPECT_TRUE(fs::exists(Salida("informe-revision.csv")));

  // With one of the two outputs gone, the question must name just the other, and the missing file
  // shows whether a refusal still wrote something.
  fs::remove(Salida("roto.txt"));
  r = sesion_->ExportarTodo("txt", false, responder(false));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Escrito);
  ASSERT_EQ(preguntas.size(), 1u);
  EXPECT_EQ(preguntas[0], (std::vector<std::string>{Salida("factura.txt")}));
  EXPECT_FALSE(fs::exists(Salida("roto.txt")));  // declined: nothing written

  // Excel is one workbook whether joined or not.
  for (bool unido : {false, true}) {
    // Removed on each pass so that a workbook left by the previous one cannot satisfy the check.
    fs::remove(Salida("resultado.xlsx"));
    ASSERT_TRUE(sesion_->ExportarTodo("excel", unido, nullptr));
    EXPECT_TRUE(fs::exists(Salida("resultado.xlsx")));
  }
}

TEST_F(Exportar, UnDocumento) {
  Procesar("generico");
  EXPECT_EQ(sesion_->ExportarIndividual(dir_ / "docs/otro.pdf", "excel", nullptr).error().Texto(),
            "documento no encontrado en el lote procesado: \"" + dir_ / "docs/otro.pdf" + "\"");
  auto r = sesion_->ExportarIndividual(dir_ / "docs/factura.pdf", "excel", nullptr);
  ASSERT_TRUE(r) << r.error().Texto();
  // A single document's workbook is named after the document, not "resultado.xlsx".
  EXPECT_TRUE(fs::exists(Salida("factura.xlsx")));
  EXPECT_FALSE(fs::exists(Salida("informe-revision.csv")));  // only exports of all write it
}

TEST_F(Exportar, LibroAEAT) {
  Procesar("generico");
  EXPECT_EQ(sesion_->ExportarAEAT({}, nullptr).error().Texto(),
            "el libro de facturas recibidas necesita el perfil Facturas");
  // The same documents are processed again, now as invoices, which replaces the generic batch that
  // was just refused.
  Procesar("facturas");
  salida::ConfigAEAT cfg;
  cfg.Ejercicio = 2024;
  cfg.NIFTitular = "B12345674";
  cfg.Nombre = "Papeleria Hernandez SL";
  auto r = sesion_->ExportarAEAT(cfg, nullptr);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_TRUE(fs::exists(r->Ruta));
  // Salida() ends in a slash, so its parent_path is the output folder itself and not the folder
  // above it.
  EXPECT_EQ(fs::path(r->Ruta).parent_path(), fs::path(Salida()).parent_path());
  ASSERT_FALSE(r->Revisar.empty());
  // Unreadable documents are put ahead of the book's own incidents, so the damaged one is first.
  EXPECT_EQ(r->Revisar[0].Archivo, "roto.pdf");
  EXPECT_TRUE(r->Revisar[0].Motivo.starts_with("no se pudo leer: "));
  EXPECT_TRUE(fs::exists(Salida("libro-aeat-revisar.csv")));
}

}  // namespace
}  // namespace lecturnia::sesion
