/*
 * Checks the planning functions in two groups. The plain tests work on made-up paths, since format
 * validation and naming never touch the disk. The PlanDisco tests build a small tree in the
 * temporary folder for the functions that ask the file system about links, file types and sizes.
 * Messages are compared in full, so a change of wording in the code must be repeated here.
 */
#include "conversion/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lecturnia::convertir {
namespace {
namespace fs = std::filesystem;

// " PDF " and "pdf" collapse into one entry once trimmed and lowercased, and the first mention
// sets the order.
TEST(Plan, FormatosValidos) {
  auto f = formatosValidos({" PDF ", "pdf", "Word"});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, (std::vector<std::string>{"pdf", "word"}));
  // A valid name in the same list does not rescue it.
  EXPECT_EQ(formatosValidos({"pdf", " Excel"}).error().Texto(), "formato desconocido: \"excel\"");
  EXPECT_EQ(formatosValidos({}).error().Texto(), "elige al menos un formato de salida");
}

TEST(Plan, NombresReflejadosYUnicos) {
  // Mixes files that differ only in extension or case, equal names in different folders, names
  // that already end in a number and names that clash only after cleaning.
  std::vector<std::string> archivos = {
      "/in/factura.pdf", "/in/Factura.JPG",  "/in/sub/a:b.pdf",  "/in/a_b.png",  "/in/123.pdf",
      "/in/sub2/x.pdf",  "/in/sub2/X_2.pdf", "/in/sub2/x_3.tif", "/in/12:3.pdf", "/in/12?3.png"};
  auto plan = planificar(archivos, "/in", "/out", {"pdf", "word"});
  std::vector<std::string> rels;
  for (const auto& e : plan) rels.push_back(e.rel);
  // sub/a_b and a_b coexist because uniqueness covers the whole relative path. X_2 and x_3 keep
  // their numbers because nobody took them before. 12?3.png cleans to the taken "12_3", which
  // loses all its characters as a suffix and becomes "_2".
  EXPECT_EQ(rels, (std::vector<std::string>{"factura_pdf", "Factura_jpg", "sub/a_b", "a_b", "123",
                                            "sub2/x", "sub2/X_2", "sub2/x_3", "12_3", "_2"}));
  EXPECT_EQ(plan[2].salida.at("pdf"), "/out/sub/a_b.pdf");
  EXPECT_EQ(plan[2].salida.at("word"), "/out/sub/a_b.docx");
}

// The original names differ, so no extension is added; the clash appears only when both clean to
// "a_b", and the second in the list gets the number.
TEST(Plan, ColisionTrasNombreSeguro) {
  auto plan = planificar({"/in/a?b.pdf", "/in/a*b.png"}, "/in", "/out", {"txt"});
  EXPECT_EQ(plan[0].rel, "a_b");
  EXPECT_EQ(plan[1].rel, "a_b_2");
  EXPECT_EQ(plan[1].salida.at("txt"), "/out/a_b_2.txt");
}

// Holds an `in` folder with a subfolder `sub`. The folder name carries only the process id, so
// tests of one process reuse it in turn and each starts by clearing it.
class PlanDisco : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lecturnia-plan-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in" / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Covers both sides of the rule: inside or beside the input is accepted, equal to it or above it
// is refused.
TEST_F(PlanDisco, CarpetaDeSalida) {
  std::string in = (dir_ / "in").string();
  const std::string msg =
      "la carpeta de salida no puede ser la de entrada ni contenerla: elige otra carpeta de "
      "salida (por ejemplo, una carpeta nueva dentro o al lado)";
  EXPECT_TRUE(comprobarSalida(in, (dir_ / "in" / "OCR").string()));  // inside: fine
  EXPECT_TRUE(comprobarSalida(in, (dir_ / "otra").string()));        // beside: fine
  // The trailing slash must not make the same folder look different.
  EXPECT_EQ(comprobarSalida(in, in + "/").error().Texto(), msg);
  EXPECT_EQ(comprobarSalida(in, dir_.string()).error().Texto(), msg);
  std::ofstream(dir_ / "in" / "a.pdf") << "x";
  // With a file as input, the folder containing it is refused as output.
  EXPECT_EQ(comprobarSalida((dir_ / "in" / "a.pdf").string(), in).error().Texto(), msg);
  // A link to the input is the input.
  fs::create_directory_symlink(dir_ / "in", dir_ / "enlace");
  EXPECT_EQ(comprobarSalida(in, (dir_ / "enlace").string()).error().Texto(), msg);

  EXPECT_TRUE(dentroDe((dir_ / "in" / "OCR" / "a.pdf").string(), (dir_ / "in" / "OCR").string()));
  // A shared text prefix is not containment: OCR2 only begins like OCR.
  EXPECT_FALSE(dentroDe((dir_ / "in" / "OCR2" / "a.pdf").string(), (dir_ / "in" / "OCR").string()));
}

// The tree has two supported files at the top, one in `sub` and a text file that no listing may
// return.
TEST_F(PlanDisco, ListarYYaConvertido) {
  std::ofstream(dir_ / "in" / "b.pdf") << "x";
  std::ofstream(dir_ / "in" / "a.png") << "x";
  std::ofstream(dir_ / "in" / "notas.txt") << "x";
  std::ofstream(dir_ / "in" / "sub" / "c.jpg") << "x";
  auto l = listar((dir_ / "in").string(), false);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->archivos.size(), 2u);
  // The files were created as b, then a, so this shows the result is sorted.
  EXPECT_TRUE(l->archivos[0].ends_with("a.png"));
  auto r = listar((dir_ / "in").string(), true);
  ASSERT_TRUE(r.has_value());
  // The recursive listing adds sub/c.jpg.
  EXPECT_EQ(r->archivos.size(), 3u);
  EXPECT_EQ(listar((dir_ / "in" / "notas.txt").string(), false).error().Texto(),
            "\"notas.txt\" no es un PDF ni una imagen soportada");
  EXPECT_FALSE(listar((dir_ / "no-existe").string(), false).has_value());

  // Built by hand, with no origin, because yaConvertido reads only the output paths.
  entrada e{"", "b", {{"pdf", (dir_ / "b.pdf").string()}, {"txt", (dir_ / "b.txt").string()}}};
  EXPECT_FALSE(yaConvertido(e));
  std::ofstream(dir_ / "b.pdf") << "pdf";
  std::ofstream(dir_ / "b.txt");  // empty: not converted
  // The PDF is complete by now, but the empty text file still holds back the whole document.
  EXPECT_FALSE(yaConvertido(e));
  std::ofstream(dir_ / "b.txt") << "texto";
  EXPECT_TRUE(yaConvertido(e));
}

}  // namespace
}  // namespace lecturnia::convertir
