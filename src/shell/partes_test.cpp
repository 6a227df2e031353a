// A run split into parts as a cluster runs it: the built program, one
// process per part, and `lecturnia unir` after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/ficheros.h"
#include "base/proceso.h"
#include "sesion/sesion.h"

namespace lecturnia {
namespace {
namespace fs = std::filesystem;

const std::string kFijos = LECTURNIA_FIXTURES "/sesion/";

// Binary, so that comparisons see the exact bytes. A file that can't be opened reads as empty, so
// callers compare the lists of names before the contents.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Relative paths of the files under `dir`, those of the parts left out.
std::vector<std::string> archivos(const fs::path& dir) {
  std::vector<std::string> r;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    // Matches anywhere in the relative path, so files inside a folder such as
    // "extraccion-parte-1-de-4" are left out too.
    if (e.is_regular_file() && rel.find("parte-") == std::string::npos) r.push_back(rel);
  }
  // Directory iteration has no set order; sorted lists of two folders can be compared directly.
  std::sort(r.begin(), r.end());
  return r;
}

// Each test gets its own folder with six documents, five readable and one damaged, and runs the
// built program on them as child processes.
class Partes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string p = (fs::temp_directory_path() / "lecturnia-partes-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so dir_ is taken from `p` only
    // afterwards.
    ASSERT_NE(::mkdtemp(p.data()), nullptr);
    dir_ = p;
    for (const char* d : {"tmp", "config", "run", "docs/sub"}) fs::create_directories(dir_ / d);
    // A runtime folder under XDG_RUNTIME_DIR has to belong to its user alone, mode 0700.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    for (const char* f : {"factura.pdf", "recibo.pdf", "dos-paginas.pdf"})
      fs::copy_file(kFijos + f, dir_ / "docs" / f);
    // The same invoice under another name, one level down: it is reached only with --recursivo,
    // like the damaged PDF beside it.
    fs::copy_file(kFijos + "factura.pdf", dir_ / "docs/sub/otra.pdf");
    fs::copy_file(kFijos + "roto.pdf", dir_ / "docs/sub/roto.pdf");
    auto e = proceso::Ejecutar(
        Contexto(), {"/usr/bin/convert",
                     {"-size", "600x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "28",
                      "-annotate", "+30+60", "Total: 12,50 euros", Docs() + "/imagen.png"}});
    ASSERT_FALSE(e.error) << e.errores;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The program with its own folders and no cluster around it; `extra`
  // adds or replaces variables.
  proceso::Ejecucion Correr(std::vector<std::string> args, std::vector<std::string> extra = {}) {
    proceso::Orden o{
        LECTURNIA_PROGRAMA,
        std::move(args),
        {"TMPDIR=" + (dir_ / "tmp").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
         "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
         "SLURM_ARRAY_TASK_ID=", "JOB_COMPLETION_INDEX="}};
    // Extras go after the defaults: the cluster cases below need their SLURM_ARRAY_TASK_ID or
    // JOB_COMPLETION_INDEX to win over the empty one.
    o.entorno.insert(o.entorno.end(), extra.begin(), extra.end());
    return proceso::Ejecutar(Contexto(), o);
  }
  // The four parts of `args` (which ends before --parte) at once.
  void CuatroPartes(const std::vector<std::string>& args) {
    // Sized before the threads start, so each writes its own slot with no lock and no
    // reallocation.
    std::vector<proceso::Ejecucion> e(4);
    {
      // The inner block ends the threads' lifetime: jthread joins on destruction, so all four
      // results are complete before the checks read them.
      std::vector<std::jthread> hilos;
      for (int k = 0; k < 4; ++k) {
        // `k` is copied because the loop goes on changing it; the rest can be referenced, as the
        // threads end before this method does.
        hilos.emplace_back([&, k] {
          auto a = args;
          a.insert(a.end(), {"--parte", std::to_string(k + 1) + "/4"});
          e[k] = Correr(a);
        });
      }
    }
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k + 1);
      EXPECT_LE(e[k].codigo, 1) << e[k].errores;  // 1: the damaged PDF's part
    }
  }
  std::string Docs() { return (dir_ / "docs").string(); }
  std::string En(const std::string& nombre) { return (dir_ / nombre).string(); }

  fs::path dir_;
};

// Runs the same order whole and in four parts, joins the parts, and expects both output folders to
// match.
TEST_F(Partes, UnaConversionEnCuatroPartesDaLoMismoQueUnaSola) {
  // The empty third argument is the output folder, filled in for each run through index 2.
  const std::vector<std::string> orden = {"convertir",   Docs(),       "",
                                          "--recursivo", "--formatos", "pdf,txt,word"};
  auto una = orden;
  una[2] = En("una");
  ASSERT_EQ(Correr(una).codigo, 1);  // the damaged PDF
  auto partes = orden;
  partes[2] = En("partes");
  CuatroPartes(partes);
  auto u = Correr({"unir", En("partes")});
  // Joining ends with 1, like the whole run: the failure met by one part is carried into the
  // joined result.
  ASSERT_EQ(u.codigo, 1) << u.errores;
  EXPECT_NE(u.salida.find("Listo: 5 convertido(s) · 1 con error"), std::string::npos) << u.salida;

  // File for file, byte for byte: the outputs carry no date.
  const auto nombres = archivos(En("una"));
  ASSERT_EQ(archivos(En("partes")), nombres);
  EXPECT_EQ(nombres.size(), 16u);  // five documents in three formats, and the report
  for (const auto& n : nombres) {
    SCOPED_TRACE(n);
    EXPECT_EQ(leer(En("partes/" + n)), leer(En("una/" + n)));
  }

  // A part run again alone finds its share done and touches nothing else.
  auto antes = fs::last_write_time(En("partes/informe-conversion.csv"));
  partes.insert(partes.end(), {"--parte", "4/4"});
  auto otra = Correr(partes);
  // Exit 0 relies on the damaged PDF not being in the share of part 4; changing the documents in
  // SetUp may move it there.
  ASSERT_EQ(otra.codigo, 0) << otra.errores;
  EXPECT_NE(otra.salida.find("Listo: 0 convertido(s) · "), std::string::npos) << otra.salida;
  EXPECT_NE(otra.salida.find("ya estaban hechos"), std::string::npos) << otra.salida;
  // An unchanged write time shows that a lone part leaves the joined report as it was.
  EXPECT_EQ(fs::last_write_time(En("partes/informe-conversion.csv")), antes);
}

TEST_F(Partes, UnaExtraccionEnCuatroPartesSeUneEnElLoteQueAbreLaVentana) {
  const std::vector<std::string> campos = {"--recursivo", "--campo", "Total=Total:monto"};
  auto una = std::vector<std::string>{"extraer", Docs()};
  una.insert(una.end(), campos.begin(), campos.end());
  // The whole run prints JSON and exports by itself; for the split run both options go to `unir`,
  // since a part refuses --exportar.
  una.insert(una.end(), {"--json", "--exportar", "txt", "--salida", En("una")});
  auto sola = Correr(una);
  ASSERT_EQ(sola.codigo, 1) << sola.errores;

  auto partes = std::vector<std::string>{"extraer", Docs()};
  partes.insert(partes.end(), campos.begin(), campos.end());
  partes.insert(partes.end(), {"--salida", En("partes")});
  CuatroPartes(partes);
  auto u = Correr({"unir", En("partes"), "--json", "--exportar", "txt", "--salida", En("unido")});
  ASSERT_EQ(u.codigo, 1) << u.errores;
  EXPECT_EQ(u.salida, sola.salida);  // the same documents, fields and states, in the same order
  const auto nombres = archivos(En("una"));
  ASSERT_EQ(archivos(En("unido")), nombres);
  for (const auto& n : nombres) {
    SCOPED_TRACE(n);
    EXPECT_EQ(leer(En("unido/" + n)), leer(En("una/" + n)));
  }

  // The window's next start resumes the joined batch for review.
  auto espacio = ficheros::AbrirEspacio(En("run/lecturnia-trabajo"));
  // The working folder lies under the XDG_RUNTIME_DIR that Correr gave the program, so this
  // process opens what `unir` left there.
  ASSERT_TRUE(espacio) << espacio.error().Texto();
  sesion::Sesion s({}, espacio->get());
  auto e = s.SesionActual();
  EXPECT_EQ(e.RutaEntrada, Docs());
  ASSERT_EQ(e.Documentos.size(), 5u);  // the damaged one is read again, as after any batch
  // First by name: "dos-paginas.pdf" sorts before "factura.pdf", "imagen.png" and "recibo.pdf".
  EXPECT_EQ(e.Documentos.front().NombreBase, "dos-paginas.pdf");
  EXPECT_FALSE(e.Documentos.front().PrimeraPagina.empty());
  EXPECT_TRUE(fs::exists(e.Documentos.front().PrimeraPagina));
  (void)(*espacio)->Cerrar();
}

// Both kinds of parts share one output folder. Each half of the test breaks one kind while the
// other is whole, and expects exit 2 with the missing parts named.
TEST_F(Partes, UnirNombraLaParteQueFaltaSinEscribirNada) {
  CuatroPartes({"convertir", Docs(), En("salida"), "--recursivo", "--formatos", "txt"});
  CuatroPartes({"extraer", Docs(), "--recursivo", "--salida", En("salida")});
  // One part missing gives the singular message, with the exact --parte value to run again.
  fs::remove(En("salida/informe-conversion-parte-3-de-4.json"));
  auto u = Correr({"unir", En("salida")});
  EXPECT_EQ(u.codigo, 2);
  EXPECT_EQ(
      u.errores,
      "Error: falta la parte 3 de 4 de la conversión: ejecútala (de nuevo) con la misma orden "
      "y --parte 3/4\n");
  EXPECT_FALSE(fs::exists(En("salida/informe-conversion.csv")));

  // The conversion's part back; the extraction misses two.
  CuatroPartes({"convertir", Docs(), En("salida"), "--recursivo", "--formatos", "txt"});
  // Two parts missing, and not adjacent, give the plural message with the list "1, 4".
  fs::remove_all(En("salida/extraccion-parte-1-de-4"));
  fs::remove_all(En("salida/extraccion-parte-4-de-4"));
  u = Correr({"unir", En("salida")});
  EXPECT_EQ(u.codigo, 2);
  EXPECT_NE(u.errores.find("Error: faltan las partes 1, 4 de 4 de la extracción: ejecútalas (de "
                           "nuevo) con la misma orden y --parte K/4\n"),
            std::string::npos)
      << u.errores;
  // The conversion is complete by now, yet the incomplete extraction must not leave a batch in the
  // working folder.
  EXPECT_FALSE(fs::exists(En("run/lecturnia-trabajo/revision.json")));
  EXPECT_EQ(Correr({"unir", Docs()}).errores,
            "Error: no hay partes que unir en \"" + Docs() + "\"\n");
}

TEST_F(Partes, ParteAutoDeSlurmYKubernetesYErroresDeUso) {
  // One row per way of giving the part: what is added to the order, the cluster's variables, the
  // exit code, and a text whose meaning depends on that code.
  struct Caso {
    std::vector<std::string> args;
    std::vector<std::string> entorno;
    int codigo;
    std::string informe;  // the part report written, or the start of the error
  } casos[] = {
      {{"--parte", "auto"},
       {"SLURM_ARRAY_TASK_ID=7", "SLURM_ARRAY_TASK_COUNT=3", "SLURM_ARRAY_TASK_MIN=5"},
       0,
       "informe-conversion-parte-3-de-3.json"},
      {{"--parte", "auto", "--partes", "2"},
       {"JOB_COMPLETION_INDEX=0"},
       0,
       "informe-conversion-parte-1-de-2.json"},
      {{"--parte", "auto"}, {}, 2, "Error: --parte auto necesita un array de Slurm"},
      {{"--parte", "auto"},
       {"JOB_COMPLETION_INDEX=0"},
       2,
       "Error: en un Job indexado de Kubernetes, indica el número de partes con --partes N"},
      {{"--parte", "5/4"}, {}, 2, "Error: la parte debe estar entre 1 y 4 (es 5)"},
      {{"--parte", "2"}, {}, 2, "Error: parte no válida: \"2\""},
      {{"--parte", "1/2", "--partes", "2"}, {}, 2, "Error: --partes es para --parte auto"},
      {{"--parte", "1/2", "--unido"}, {}, 2, "Error: --unido no se puede repartir en partes"},
      {{"--parte"}, {}, 2, "Error: falta el valor de --parte"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Without --recursivo the damaged PDF in the subfolder is not read, which is why the valid
    // rows can expect 0.
    std::vector<std::string> args = {"convertir", Docs(), En("salida"), "--formatos", "txt"};
    // The row's options go last, so that a bare --parte really has no value after it.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto e = Correr(args, c.entorno);
    EXPECT_EQ(e.codigo, c.codigo) << e.errores;
    if (c.codigo == 0) {
      EXPECT_TRUE(fs::exists(En("salida/" + c.informe)));
    } else {
      EXPECT_TRUE(e.errores.starts_with(c.informe)) << e.errores;
    }
  }
  // Exporting is left to `unir`, so a part of an extraction that asks for it is a usage error.
  auto e = Correr({"extraer", Docs(), "--parte", "1/2", "--exportar", "txt"});
  EXPECT_EQ(e.codigo, 2);
  EXPECT_TRUE(e.errores.starts_with("Error: una parte no exporta")) << e.errores;
}

}  // namespace
}  // namespace lecturnia
