/*
 * Checks the reading of parts from text, environment and file names, the split of documents by
 * hash, and the completeness check on the parts found. Most tests walk a table of cases, with
 * SCOPED_TRACE naming the failing one. The environment is a function built over a map, so no test
 * touches the real process variables. Several cases pin the exact Spanish messages, so a change of
 * wording in the code must be made here too.
 */
#include "pipeline/parte.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

namespace lecturnia::parte {
namespace {

// Covers both ways to fail: text that is not two whole numbers around one slash, and numbers out
// of range. "2/4/1" fails because its second half, "4/1", is not a number; "-1/4" parses and fails
// on the range.
TEST(Parte, LeeKDeNYRechazaLoDemas) {
  struct Caso {
    std::string texto;
    std::optional<Parte> esperada;
  } casos[] = {
      {"1/1", Parte{1, 1}},  {"2/4", Parte{2, 4}},    {"4/4", Parte{4, 4}},  {"0/4", std::nullopt},
      {"5/4", std::nullopt}, {"-1/4", std::nullopt},  {"1/0", std::nullopt}, {"2", std::nullopt},
      {"a/4", std::nullopt}, {"2/4/1", std::nullopt}, {"", std::nullopt},    {" 2/4", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto r = Leer(c.texto);
    // ASSERT rather than EXPECT: past this line both sides hold a value or neither does, so the
    // dereferences below are valid.
    ASSERT_EQ(r.has_value(), c.esperada.has_value());
    if (r) {
      EXPECT_EQ(*r, *c.esperada);
    }
  }
  EXPECT_EQ(Leer("5/4").error().Texto(), "la parte debe estar entre 1 y 4 (es 5)");
  EXPECT_EQ(Leer("x").error().Texto(),
            "parte no válida: \"x\" (escribe K/N, por ejemplo 2/4, o auto)");
}

// In the case with a step, id 14 from 10 by 2 gives (14 - 10) / 2 + 1 = 3. Id 9 of 4 tasks gives K
// = 10 and is refused, as is Kubernetes index 4 of 4, which gives K = 5.
TEST(Parte, DelEntornoDeSlurmOKubernetes) {
  using Vars = std::map<std::string, std::string>;
  struct Caso {
    const char* nombre;
    Vars vars;
    std::optional<int> partes;
    std::optional<Parte> esperada;
  } casos[] = {
      {"slurm desde 0",
       {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
       std::nullopt,
       Parte{1, 4}},
      {"slurm desde 1",
       {{"SLURM_ARRAY_TASK_ID", "4"},
        {"SLURM_ARRAY_TASK_COUNT", "4"},
        {"SLURM_ARRAY_TASK_MIN", "1"}},
       std::nullopt,
       Parte{4, 4}},
      {"slurm con paso",
       {{"SLURM_ARRAY_TASK_ID", "14"},
        {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_MIN", "10"},
        {"SLURM_ARRAY_TASK_STEP", "2"}},
       std::nullopt,
       Parte{3, 3}},
      {"slurm sin cuenta", {{"SLURM_ARRAY_TASK_ID", "0"}}, std::nullopt, std::nullopt},
      {"slurm fuera",
       {{"SLURM_ARRAY_TASK_ID", "9"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
       std::nullopt,
       std::nullopt},
      {"kubernetes", {{"JOB_COMPLETION_INDEX", "2"}}, 4, Parte{3, 4}},
      {"kubernetes sin --partes", {{"JOB_COMPLETION_INDEX", "2"}}, std::nullopt, std::nullopt},
      {"kubernetes fuera", {{"JOB_COMPLETION_INDEX", "4"}}, 4, std::nullopt},
      {"ninguno", {}, 4, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Stands in for EntornoDelProceso; a name not in the map counts as not set.
    auto r = DelEntorno(c.partes, [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.vars.find(n);
      if (it == c.vars.end()) return std::nullopt;
      return it->second;
    });
    ASSERT_EQ(r.has_value(), c.esperada.has_value()) << (r ? "" : r.error().Texto());
    if (r) {
      EXPECT_EQ(*r, *c.esperada);
    }
  }
}

// The same path lands in the same part on every machine: the hash is pinned.
TEST(Parte, CadaDocumentoEnUnaSolaParteYSiempreLaMisma) {
  // FNV-1a 64 of "facturas/2024/enero.pdf" is 0x4ef8feaf8b38bd37: 3 mod 4, 2 mod 7.
  EXPECT_TRUE(Toca({4, 4}, "facturas/2024/enero.pdf"));
  // Remainder 2 means K = 3, since K is the remainder plus 1. If these two lines fail, the split
  // has changed, and machines running different builds would skip or repeat documents.
  EXPECT_TRUE(Toca({3, 7}, "facturas/2024/enero.pdf"));
  std::map<int, int> porParte;
  for (int i = 0; i < 400; ++i) {
    const std::string ruta = fmt::format("carpeta/documento-{}.pdf", i);
    // Counts the parts that claim this path; it must be exactly one, or a document would be lost
    // or handled twice.
    int veces = 0;
    for (int k = 1; k <= 4; ++k) {
      if (Toca({k, 4}, ruta)) {
        ++veces;
        ++porParte[k];
      }
    }
    EXPECT_EQ(veces, 1) << ruta;
    EXPECT_TRUE(Toca({1, 1}, ruta));
  }
  // An even split would give 100 paths to each part; 60 leaves room for the hash's unevenness.
  // Paths and hash are fixed, so the result doesn't vary between runs.
  for (int k = 1; k <= 4; ++k) EXPECT_GT(porParte[k], 60) << "parte " << k;  // not all in one
}

TEST(Parte, RutaRelativaALaEntrada) {
  EXPECT_EQ(Relativa("/a/b/c/d.pdf", "/a/b"), "c/d.pdf");
  // A trailing slash on the input folder must not change the path, since the path decides the
  // part.
  EXPECT_EQ(Relativa("/a/b/d.pdf", "/a/b/"), "d.pdf");
  EXPECT_EQ(Relativa("/a/b/d.pdf", "/a/b/d.pdf"), "d.pdf");  // one file as input
  EXPECT_EQ(Nombre({2, 4}), "parte-2-de-4");
}

TEST(Parte, NombresYPartesQueFaltan) {
  EXPECT_EQ(DeNombre("informe-parte-3-de-4.json", "informe-", ".json"), (Parte{3, 4}));
  // One reason to refuse each: K above N, a leading zero that Nombre would not write, the wrong
  // suffix, the wrong prefix.
  for (const char* malo : {"informe-parte-5-de-4.json", "informe-parte-03-de-4.json",
                           "informe-parte-3-de-4.csv", "otro-parte-3-de-4.json"}) {
    SCOPED_TRACE(malo);
    EXPECT_FALSE(DeNombre(malo, "informe-", ".json"));
  }
  // Parts are listed out of order in places, as Completas sorts them itself. The last case mixes N
  // = 2 and N = 3, and is reported as two runs before any search for missing parts.
  struct Caso {
    std::vector<Parte> halladas;
    std::string error;  // empty: complete
  } casos[] = {
      {{{2, 3}, {1, 3}, {3, 3}}, ""},
      {{{1, 1}}, ""},
      {{}, "no hay partes de la conversión que unir"},
      {{{1, 4}, {2, 4}, {4, 4}},
       "falta la parte 3 de 4 de la conversión: ejecútala (de nuevo) con la misma orden y "
       "--parte 3/4"},
      {{{2, 4}},
       "faltan las partes 1, 3, 4 de 4 de la conversión: ejecútalas (de nuevo) con la misma "
       "orden y --parte K/4"},
      {{{1, 2}, {1, 2}, {2, 2}}, "la parte 1 de 2 de la conversión está repetida"},
      {{{1, 2}, {2, 2}, {1, 3}},
       "hay partes de la conversión de dos ejecuciones distintas (en 2 y en 3 partes): deja solo "
       "las de una"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.error);
    auto r = Completas(c.halladas, "la conversión");
    // A success compares as the empty string, so one check covers both outcomes and error() is
    // read only on failure.
    EXPECT_EQ(r ? "" : r.error().Texto(), c.error);
  }
}

}  // namespace
}  // namespace lecturnia::parte
