/*
 * Checks the work area of a run, atomic saving and output naming against real files under the
 * system's temporary directory. The fixture hands over a root path that does not exist yet;
 * AbrirEspacio creates it with a session folder inside, DirLote adds batch folders and Cerrar
 * removes the session and the held batches that contain a file called completo. That marker, the
 * age of the files and whether an open space holds the folder decide what the clean-up functions
 * may delete. The later tests bring in links, a second space, a forked child and a thread to check
 * that runs sharing a root leave each other's folders alone.
 */
#include "base/ficheros.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/prueba.h"

namespace lecturnia::ficheros {
namespace {

namespace fs = std::filesystem;

// Tests write into folders that do not exist yet, such as victima/sub, and rely on
// prueba::Escribir to make them.
void tocar(const fs::path& p, const std::string& datos = "x") { prueba::Escribir(p, datos); }

// Age rules can be tested without waiting this way. Call it after the contents are in place:
// creating an entry in a folder sets that folder's time back to now.
void envejecer(const fs::path& p, int horas) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(horas));
}

// What a file created with `modo` gets under the process's umask.
fs::perms conMascara(unsigned modo) {
  // umask can only be read by setting it, so it goes to 0 and is put back at once. With a mask of
  // 027, a modo of 0644 gives 0640.
  mode_t m = ::umask(0);
  ::umask(m);
  return fs::perms(modo & ~m);
}

class FicherosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's root.
    raiz_ = fs::temp_directory_path() /
            ("lecturnia-ficheros-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a folder left by an interrupted run could still be here.
    // Afterwards the root is absent, and a test that needs it beforehand has to create it.
    fs::remove_all(raiz_);
  }
  void TearDown() override { fs::remove_all(raiz_); }

  fs::path raiz_;
};

TEST_F(FicherosTest, VidaDelEspacio) {
  auto abierto = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(abierto) << abierto.error().Texto();
  Espacio& e = **abierto;
  fs::path sesion = e.Dir();
  EXPECT_EQ(sesion.parent_path(), raiz_);
  // The process id ends the name, so two spaces opened by one process on the same root can differ
  // only in the middle number.
  EXPECT_TRUE(std::regex_match(sesion.filename().string(),
                               std::regex("s-[0-9]+-" + std::to_string(::getpid()))));
  EXPECT_EQ(fs::status(sesion).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(raiz_).permissions() & fs::perms::all, fs::perms(0700));

  tocar(sesion / "basura");
  fs::create_directories(sesion / "sub" / "mas");
  // NuevoLote empties the session folder, subfolders included, but keeps the folder itself, so the
  // path taken from Dir() stays valid for the next batch.
  ASSERT_TRUE(e.NuevoLote());
  EXPECT_TRUE(fs::is_directory(sesion));
  EXPECT_TRUE(fs::is_empty(sesion));

  fs::path viejo = *e.DirLote("00000000000000aa");  // finished in an earlier batch
  fs::path actual = *e.DirLote("00000000000000bb");
  fs::path abierto2 = *e.DirLote("00000000000000cc");
  // Asking again for a batch this space already holds gives the same path. A batch held by another
  // space gives the error kLoteEnUso instead.
  EXPECT_EQ(*e.DirLote("00000000000000aa"), viejo.string());
  EXPECT_EQ(actual, raiz_ / "p-00000000000000bb");
  EXPECT_EQ(fs::status(actual).permissions() & fs::perms::all, fs::perms(0700));
  tocar(viejo / "completo");
  tocar(actual / "completo");  // an earlier run of the same batch had finished
  // The argument is the one folder to spare. viejo has the marker and goes, actual has it too but
  // is the argument, and abierto2 stays because it has no marker.
  e.SoltarTerminados(actual.string());
  EXPECT_FALSE(fs::exists(viejo));
  EXPECT_TRUE(fs::exists(actual / "completo"));
  EXPECT_TRUE(fs::exists(abierto2));

  // Soltar dropped the old folder from the list: it no longer counts as inside.
  fs::create_directories(viejo);
  // The folder exists on disk again at this point, so a false answer can only come from the space
  // no longer holding it.
  EXPECT_FALSE(e.Contiene((viejo / "pagina.png").string()));

  // The markers are swapped before closing: actual loses its own and abierto2 gains one. Cerrar
  // must therefore go by what is on disk now, not by what was true at SoltarTerminados.
  fs::remove(actual / "completo");
  tocar(abierto2 / "completo");
  ASSERT_TRUE(e.Cerrar());
  EXPECT_FALSE(fs::exists(sesion));
  EXPECT_FALSE(fs::exists(abierto2));
  EXPECT_TRUE(fs::exists(actual));  // unfinished: kept to resume
}

// The files asked about are never created, so Contiene has to answer for paths that do not exist
// yet. It must compare whole path components: the session's name followed by an x shares the
// prefix but is another folder, while a file called ..a.png is an ordinary name and not a step up.
TEST_F(FicherosTest, Contiene) {
  auto abierto = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(abierto);
  Espacio& e = **abierto;
  fs::path sesion = e.Dir();
  fs::path lote = *e.DirLote("0123456789abcdef");
  // It exists under the root and has a batch-like name, but this space never obtained it through
  // DirLote, so it must count as outside.
  fs::create_directories(raiz_ / "p-ajeno");  // a batch of another run
  struct Caso {
    const char* nombre;
    std::string ruta;
    bool dentro;
  } casos[] = {
      {"en la sesion", (sesion / "conv" / "a.png").string(), true},
      {"la sesion misma", sesion.string(), true},
      {"con barra final y barras dobles", sesion.string() + "//conv/", true},
      {"en el lote", (lote / "img" / "p1.png").string(), true},
      {"punto punto que vuelve dentro", (lote / "img" / ".." / "p1.png").string(), true},
      {"punto punto que sale", (sesion / ".." / ".." / "etc" / "passwd").string(), false},
      {"lote no usado en esta ejecucion", (raiz_ / "p-ajeno" / "p1.png").string(), false},
      {"la raiz", raiz_.string(), false},
      {"carpeta hermana con el mismo prefijo", sesion.string() + "x/a.png", false},
      {"otras mayusculas", (raiz_ / "P-0123456789ABCDEF" / "p1.png").string(), false},
      {"ruta relativa", "conv/a.png", false},
      {"nombre que empieza por dos puntos", (sesion / "..a.png").string(), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(e.Contiene(c.ruta), c.dentro);
  }
}

TEST_F(FicherosTest, LimpiarAntiguosRespetaLotesSinTerminar) {
  fs::create_directories(raiz_);
  // Builds a batch whose journal is horasDiario hours old. The folder is aged last, since creating
  // the files inside would otherwise refresh its time.
  auto lote = [&](const char* nombre, int horasDiario, bool completo) {
    fs::path p = raiz_ / nombre;
    fs::create_directories(p);
    tocar(p / "lote.jsonl");
    if (completo) tocar(p / "completo");
    envejecer(p / "lote.jsonl", horasDiario);
    envejecer(p, 100);  // the journal's time, not the folder's, decides
  };
  lote("p-sin-terminar-30h", 30, false);
  lote("p-terminado-30h", 30, true);
  lote("p-sin-terminar-73h", 73, false);
  lote("p-terminado-reciente", 1, true);
  tocar(raiz_ / "viejo.tmp");
  envejecer(raiz_ / "viejo.tmp", 25);
  fs::create_directories(raiz_ / "s-1-1" / "dentro");  // a run that ended, however recent
  tocar(raiz_ / "nuevo.tmp");

  // The four are p-terminado-30h, p-sin-terminar-73h, viejo.tmp at 25 hours and s-1-1. The 24
  // hours passed in do not apply to unfinished batches: the one of 30 hours stays and the one of
  // 73 goes, so their limit lies somewhere between.
  EXPECT_EQ(LimpiarAntiguos(raiz_.string(), std::chrono::hours(24)), 4);
  EXPECT_EQ(prueba::Nombres(raiz_),
            (std::vector<std::string>{"nuevo.tmp", "p-sin-terminar-30h", "p-terminado-reciente"}));
  // A root that does not exist is no failure: nothing was deleted, so the count is 0.
  EXPECT_EQ(LimpiarAntiguos((raiz_ / "no-existe").string(), std::chrono::hours(24)), 0);
}

TEST_F(FicherosTest, GuardadoAtomico) {
  // Neither nueva nor carpeta exists, so saving has to create the missing parent folders.
  fs::path final = raiz_ / "nueva" / "carpeta" / "resultado.txt";
  ASSERT_TRUE(EscribirAtomico(final.string(), "primero"));
  EXPECT_EQ(prueba::Leer(final), "primero");
  // The result must have the permissions of an ordinarily created file. A temporary made as 0600
  // and renamed as it is would fail here under the usual masks.
  EXPECT_EQ(fs::status(final).permissions() & fs::perms::all, conMascara(0644));

  std::string temporal;
  // The callback leaves half a file and then fails. GuardarAtomico must hand back that error,
  // delete the temporary and leave the earlier contents in place.
  auto fallida = GuardarAtomico(final.string(), [&](const std::string& t) -> Estado {
    temporal = t;
    tocar(t, "a medias");
    return std::unexpected(Error("disco lleno"));
  });
  ASSERT_FALSE(fallida);
  EXPECT_EQ(fallida.error().Texto(), "disco lleno");
  EXPECT_TRUE(std::regex_match(fs::path(temporal).filename().string(),
                               std::regex(R"(\.~[0-9a-f]{8}-resultado\.txt)")));
  // The temporary has to sit beside the final file, because a rename cannot cross from one file
  // system to another.
  EXPECT_EQ(fs::path(temporal).parent_path(), final.parent_path());
  EXPECT_EQ(prueba::Leer(final), "primero");
  EXPECT_EQ(prueba::Nombres(final.parent_path()), std::vector<std::string>{"resultado.txt"});

  // A failure names the user's file, never the hidden temporary one.
  for (bool completo : {true, false}) {
    auto lleno = GuardarAtomico(final.string(), [&](const std::string& t) -> Estado {
      // The first round puts the temporary's full path in the message and the second only its bare
      // name. Both forms must be replaced by the matching form of the user's file.
      const std::string nombre = completo ? t : fs::path(t).filename().string();
      return std::unexpected(Error("escribiendo " + nombre + ": no queda espacio en el disco"));
    });
    ASSERT_FALSE(lleno);
    EXPECT_EQ(lleno.error().Texto(),
              "escribiendo " + (completo ? final.string() : std::string("resultado.txt")) +
                  ": no queda espacio en el disco");
  }

  // The rename cannot replace a folder that holds something.
  fs::path ocupado = raiz_ / "ocupado";
  fs::create_directories(ocupado / "dentro");
  EXPECT_FALSE(EscribirAtomico(ocupado.string(), "datos"));
  // The temporary of the failed save would show up here, next to ocupado.
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"nueva", "ocupado"}));

  ASSERT_TRUE(EscribirAtomico(final.string(), "segundo"));
  EXPECT_EQ(prueba::Leer(final), "segundo");
}

// Outputs that belong together are all new or all old.
TEST_F(FicherosTest, GuardarJuntosTodoOLoViejo) {
  std::vector<std::string> finales;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    finales.push_back((raiz_ / n).string());
    tocar(finales.back(), "viejo");
  }
  // falla is the index whose callback fails after writing its temporary; vacio is the index that
  // reports success without creating one. No index equals -1, so that value switches either off.
  auto escribir = [&](int falla, int vacio) {
    return GuardarJuntos(finales, [&](size_t i, const std::string& t) -> Estado {
      if (static_cast<int>(i) == vacio) return {};  // nothing to write: stays as it is
      tocar(t, "nuevo");
      if (static_cast<int>(i) == falla)
        return std::unexpected(Error("escribiendo " + t + ": lleno"));
      return {};
    });
  };
  // Only entry 1 carries an error. Entries 0 and 2 count as good although their files keep the old
  // text as well, so a caller must look at the whole vector before taking one file as replaced.
  auto r = escribir(1, -1);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0] && r[2]);
  ASSERT_FALSE(r[1]);
  EXPECT_EQ(r[1].error().Texto(), "escribiendo " + finales[1] + ": lleno");
  for (const auto& f : finales) EXPECT_EQ(prueba::Leer(f), "viejo");
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  // Index 2 succeeds without a temporary, which must neither fail the group nor touch c.txt, while
  // the other two are replaced.
  r = escribir(-1, 2);
  EXPECT_TRUE(r[0] && r[1] && r[2]);
  EXPECT_EQ(prueba::Leer(finales[0]), "nuevo");
  EXPECT_EQ(prueba::Leer(finales[1]), "nuevo");
  EXPECT_EQ(prueba::Leer(finales[2]), "viejo");
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The temporary name adds 11 bytes: a final name near the 255-byte limit
// still saves, and its cut temporary name is still recognised as its own.
TEST_F(FicherosTest, NombreLargoSeGuardaYSuTemporalSeReconoce) {
  // Each ñ takes two bytes in UTF-8, so the loop stops at exactly 246 and the extension makes 250.
  // With the 11 bytes of the temporary's prefix that would be 261, past the limit, so the name has
  // to be cut.
  std::string nombre;
  while (nombre.size() < 246) nombre += "ñ";
  nombre += ".pdf";
  fs::path final = raiz_ / nombre;
  std::string temporal;
  // The callback saves atomically too, so a temporary is made for the temporary, and that second
  // name has to fit as well.
  ASSERT_TRUE(GuardarAtomico(final.string(), [&](const std::string& t) {
    temporal = fs::path(t).filename().string();
    return EscribirAtomico(t, "x");
  }));
  EXPECT_EQ(prueba::Leer(final), "x");
  EXPECT_LE(temporal.size(), 255u);
  EXPECT_TRUE(EsTemporalDe(temporal, nombre));
  // A match needs a dot and a tilde, eight lower-case hexadecimal digits, a hyphen and then the
  // final name. Upper-case digits, seven digits or another first character are refused, and an
  // empty final name matches nothing.
  struct Caso {
    std::string temporal, nombre;
    bool suyo;
  } casos[] = {
      {".~0123abcd-a.txt", "a.txt", true},  {".~0123abcd-a.txt", "b.txt", false},
      {".~0123ABCD-a.txt", "a.txt", false}, {".~0123abc-a.txt", "a.txt", false},
      {".~0123abcd-a.t", "a.txt", false},  // a short cut name is not a cut
      {"x~0123abcd-a.txt", "a.txt", false}, {".~0123abcd-", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.temporal);
    EXPECT_EQ(EsTemporalDe(c.temporal, c.nombre), c.suyo);
  }
}

TEST(Nombres, NombreSeguro) {
  // Forbidden characters and control characters become one underscore apiece, without merging, so
  // the quote, bar, question mark, asterisk, backslash and tab in the third row give six of them.
  // Names that Windows reserves for devices get an underscore in front, whatever their case or
  // extension; COM0, LPT10 and console are not among them. Spaces and dots at the end are trimmed,
  // a name with nothing left becomes documento, and an invalid byte becomes U+FFFD.
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"Factura: 12/2024", "Factura_ 12_2024"},
      {"a<b>c", "a_b_c"},
      {"\"x\"|y?*\\z\t", "_x__y___z_"},
      {"con.txt", "_con.txt"},
      {"aux.pdf", "_aux.pdf"},
      {"Nul", "_Nul"},
      {"lpt1", "_lpt1"},
      {"com9.tar.gz", "_com9.tar.gz"},
      {"COM0", "COM0"},
      {"LPT10", "LPT10"},
      {"console", "console"},
      {" . . ", "documento"},
      {"", "documento"},
      {"  informe final. . ", "informe final"},
      {"año\xff", "año\xEF\xBF\xBD"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(NombreSeguro(c.entrada), c.esperado);
  }
  std::string largo;
  // These 200 characters take 300 bytes. The expected 120 take 180 bytes, below the byte limit, so
  // here it is the limit on characters that cuts.
  for (int i = 0; i < 200; ++i) largo += (i % 2) ? "ñ" : "a";
  std::string esperado;
  for (int i = 0; i < 120; ++i) esperado += (i % 2) ? "ñ" : "a";
  EXPECT_EQ(NombreSeguro(largo), esperado);
  // Here the byte limit cuts first: 120 of these characters would take 360 bytes, 66 take 198 and
  // a 67th would reach 201.
  std::string chino;
  for (int i = 0; i < 123; ++i) chino += "中";           // 3 bytes each
  EXPECT_EQ(NombreSeguro(chino), chino.substr(0, 198));  // whole characters, at most 200 bytes
}

// Names come back without their last extension, in the order of the paths, and are compared
// ignoring case. In the second row a_2 and a are given first; A clashes with a, A_2 clashes with
// a_2, so it becomes A_3, and the last a has to go on to a_4. A suffix is therefore checked
// against the names already given, not just counted.
TEST(Nombres, NombresUnicos) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> rutas, esperado;
  } casos[] = {
      {"mayusculas y sufijo literal",
       {"a/Factura.pdf", "b/factura.PDF", "c/Factura_2.pdf"},
       {"Factura", "factura_2", "Factura_2_2"}},
      {"un sufijo no repite un nombre ya dado",
       {"x/a_2.pdf", "y/a.pdf", "z/A.pdf", "w/a.jpg"},
       {"a_2", "a", "A_3", "a_4"}},
      {"nombres inseguros y sin extension",
       {"dir/con.pdf", "dir/sin extension", "dir/.oculto", "dir/a.b.c"},
       {"_con", "sin extension", "documento", "a.b"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(NombresUnicos(c.rutas), c.esperado);
  }
}

// A spreadsheet may run a cell as a formula because of its first character, and a leading
// apostrophe makes it text. Only the first position counts, so a=b stays as it is, while a plain
// negative number such as -5 does get the apostrophe.
TEST(Nombres, NeutralizarCSV) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-5", "'-5"},
      {"+34 600", "'+34 600"},
      {"@a", "'@a"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"", ""},
      {"a=b", "a=b"},
      {"12,50", "12,50"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(NeutralizarCSV(c.entrada), c.esperado);
  }
}

TEST_F(FicherosTest, PendientesCuentaYDescarta) {
  // The root does not exist yet: discarding, counting and emptying must all treat that as nothing
  // to do, not as a failure.
  auto faltan = DescartarPendientes(raiz_.string());
  EXPECT_EQ(faltan.first, 0);
  EXPECT_TRUE(faltan.second);
  EXPECT_EQ(ContarPendientes(raiz_.string()), 0);
  EXPECT_TRUE(vaciar(raiz_.string()));

  fs::create_directories(raiz_ / "p-terminado");
  tocar(raiz_ / "p-terminado" / "completo");
  fs::create_directories(raiz_ / "p-abierto" / "img");
  fs::create_directories(raiz_ / "s-1-2");
  tocar(raiz_ / "p-fichero");
  // Both p- folders count, even the one marked completo. p-fichero does not, being a plain file,
  // nor does s-1-2, a session folder.
  EXPECT_EQ(ContarPendientes(raiz_.string()), 2);
  // Despite its name, error holds the outcome of the deletion and is true when it went well.
  auto [n, error] = DescartarPendientes(raiz_.string());
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(error);
  EXPECT_EQ(prueba::Nombres(raiz_), (std::vector<std::string>{"p-fichero", "s-1-2"}));
}

TEST(Raiz, PorUsuario) {
  const std::string tmp = fs::temp_directory_path().string();
  // The effective user id is part of the name, so users who share the temporary directory get
  // different roots.
  const std::string propia =
      (fs::path(tmp) / ("lecturnia-" + std::to_string(::geteuid()))).string();
  struct Caso {
    const char* nombre;
    // nullopt stands for the variable being unset. Unset, empty and relative values must all lead
    // to the folder in the temporary directory.
    std::optional<std::string> xdg;
    std::string esperada;
  } casos[] = {
      {"con XDG_RUNTIME_DIR", "/run/user/1000", "/run/user/1000/lecturnia-trabajo"},
      {"sin XDG_RUNTIME_DIR", std::nullopt, propia},
      {"XDG_RUNTIME_DIR vacia", "", propia},
      {"XDG_RUNTIME_DIR relativa", "run", propia},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Variable v("XDG_RUNTIME_DIR", c.xdg);
    EXPECT_EQ(RaizPorDefecto(), c.esperada);
  }
}

// Another local user can create the root first or plant links named like the
// program's folders: no run may use that root or delete through those links.
TEST_F(FicherosTest, UnaRaizAjenaOUnEnlaceNoSeUsan) {
  fs::path victima = raiz_ / "victima";
  tocar(victima / "a.txt");
  tocar(victima / "sub" / "b.txt");
  fs::create_directory_symlink(victima, raiz_ / "enlace");
  auto porEnlace = AbrirEspacio((raiz_ / "enlace").string());
  ASSERT_FALSE(porEnlace);
  EXPECT_EQ(porEnlace.error().Texto(),
            "la carpeta de trabajo \"" + (raiz_ / "enlace").string() +
                "\" no es una carpeta propia (es un enlace o un archivo): no se usa");
  // With a trailing slash the system resolves the link and reports the folder behind it, so a
  // check on the path as typed would accept it.
  auto conBarra = AbrirEspacio((raiz_ / "enlace").string() + "/");
  EXPECT_FALSE(conBarra);

  if (::geteuid() == 0) {  // only root can hand a folder to another user
    fs::path ajena = raiz_ / "ajena";
    fs::create_directories(ajena);
    // Any owner other than root will do; the id need not belong to an existing account.
    ASSERT_EQ(::chown(ajena.c_str(), 65534, 65534), 0);
    auto otro = AbrirEspacio(ajena.string());
    ASSERT_FALSE(otro);
    EXPECT_EQ(otro.error().Texto(),
              "la carpeta de trabajo \"" + ajena.string() + "\" es de otro usuario: no se usa");
  }

  // The default root taken over: the run goes on in a root of its own.
  fs::path xdg = raiz_ / "xdg";
  fs::create_directories(xdg);
  fs::create_directory_symlink(victima, xdg / "lecturnia-trabajo");
  // This has to be set before the next AbrirEspacio, whose empty path asks for the default root.
  prueba::Variable v("XDG_RUNTIME_DIR", xdg.string());
  std::string aviso;
  // A root named by the caller is refused with an error, as above. When the default one is
  // refused, opening still succeeds in another root and the reason goes to aviso.
  auto propio = AbrirEspacio("", &aviso);
  ASSERT_TRUE(propio) << propio.error().Texto();
  fs::path raizPropia = (*propio)->Raiz();
  EXPECT_NE(raizPropia.parent_path(), victima);
  EXPECT_NE(aviso.find("es un enlace"), std::string::npos) << aviso;
  EXPECT_EQ(fs::status(raizPropia).permissions() & fs::perms::all, fs::perms(0700));
  ASSERT_TRUE((*propio)->Cerrar());
  // Closing must remove the replacement root itself and not just the session folder inside it.
  EXPECT_FALSE(fs::exists(raizPropia));
  EXPECT_EQ(prueba::Nombres(victima), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(prueba::Nombres(victima / "sub"), std::vector<std::string>{"b.txt"});
}

TEST_F(FicherosTest, LosBorradosNoSiguenEnlaces) {
  // It lies beside the root, not in it, so the root's listing can be compared exactly. TearDown
  // does not reach it, hence the removal at the end.
  fs::path victima = raiz_.string() + "-victima";
  tocar(victima / "a.txt");
  fs::create_directories(raiz_);
  ::chmod(raiz_.c_str(), 0777);  // made by an older version, or by anyone
  // Links named like the program's folders, old enough for every clean-up.
  for (const char* n : {"s-1-1", "viejo"}) {
    fs::create_directory_symlink(victima, raiz_ / n);
    // The access time is left as it is and the modification time becomes one second after the
    // epoch. AT_SYMLINK_NOFOLLOW ages the link itself; envejecer would follow it and age the
    // victim.
    struct timespec t[2] = {{0, UTIME_OMIT}, {1, 0}};
    ::utimensat(AT_FDCWD, (raiz_ / n).c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
  auto abierto = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(abierto) << abierto.error().Texto();
  Espacio& e = **abierto;
  // A root of one's own with loose permissions is accepted and narrowed to 0700, not refused.
  EXPECT_EQ(fs::status(raiz_).permissions() & fs::perms::all, fs::perms(0700));
  // Opening has already cleaned the root: both old links are gone and only the new session folder
  // is left.
  EXPECT_EQ(prueba::Nombres(raiz_), std::vector<std::string>{fs::path(e.Dir()).filename()});
  fs::create_directory_symlink(victima, raiz_ / "p-0000000000000001");
  fs::path lote = *e.DirLote("0000000000000002");
  // Links placed inside folders that are about to be deleted: the recursive removal must drop the
  // link and not descend into it.
  fs::create_directory_symlink(victima, fs::path(e.Dir()) / "dentro");
  fs::create_directory_symlink(victima, lote / "img");
  tocar(lote / "completo");
  EXPECT_TRUE(e.NuevoLote());
  // The argument matches no held folder, so the finished batch goes, along with its img link. That
  // leaves only the planted link, which DescartarPendientes must not count and vaciar must refuse.
  e.SoltarTerminados("otro");
  EXPECT_EQ(DescartarPendientes(raiz_.string()).first, 0);
  EXPECT_FALSE(vaciar((raiz_ / "p-0000000000000001").string()));
  ASSERT_TRUE(e.Cerrar());
  EXPECT_EQ(prueba::Nombres(victima), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(prueba::Nombres(raiz_), std::vector<std::string>{"p-0000000000000001"});
  fs::remove_all(victima);
}

// Two runs on one root, as two program instances or two command lines: a batch
// one holds is neither shared, nor emptied, nor purged by the other.
TEST_F(FicherosTest, DosEjecucionesNoSeEstorban) {
  // Both spaces live in this one process, so the hold on a folder must work between spaces. A lock
  // owned by the process as a whole would let the second one through.
  auto a = AbrirEspacio(raiz_.string());
  auto b = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->Dir(), (*b)->Dir());
  fs::path lote = *(*a)->DirLote("00000000000000aa");
  tocar(lote / "lote.jsonl");
  tocar(lote / "completo");
  // Finished and 100 hours old, the batch would be deleted by the age rule, so only the hold of
  // the first space can keep it.
  envejecer(lote / "lote.jsonl", 100);

  auto enUso = (*b)->DirLote("00000000000000aa");
  ASSERT_FALSE(enUso);
  EXPECT_TRUE(enUso.error().Es(kLoteEnUso));
  EXPECT_EQ(ContarPendientes(raiz_.string()), 0);
  EXPECT_EQ(DescartarPendientes(raiz_.string()).first, 0);
  // With a limit of zero, age protects nothing; the batch and both session folders must survive
  // because they are held.
  EXPECT_EQ(LimpiarAntiguos(raiz_.string(), std::chrono::seconds(0)), 0);
  EXPECT_TRUE(fs::exists(lote / "lote.jsonl"));
  EXPECT_TRUE(fs::exists((*a)->Dir()));

  fs::remove(lote / "completo");  // unfinished: let go at Cerrar, not deleted
  ASSERT_TRUE((*a)->Cerrar());
  EXPECT_EQ(ContarPendientes(raiz_.string()), 1);
  // Once the first space has closed, the second can take the same batch and gets the same folder.
  EXPECT_EQ(*(*b)->DirLote("00000000000000aa"), lote.string());
}

// The session folder of a run that ended without closing (kill -9) goes at the
// next start; that of a live run stays.
TEST_F(FicherosTest, SesionesDeProcesosMuertosSeBorranAlEmpezar) {
  // The child sends its session path through aviso and then waits on fin until the parent lets it
  // end.
  int aviso[2], fin[2];
  ASSERT_EQ(::pipe(aviso), 0);
  ASSERT_EQ(::pipe(fin), 0);
  pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  // Each side closes the pipe ends it does not use. If the child kept its copy of the writing end
  // of fin, its read would never see the end of the pipe and it would not exit.
  if (hijo == 0) {
    ::close(aviso[0]);
    ::close(fin[1]);
    auto e = AbrirEspacio(raiz_.string());
    // If opening fails nothing is written, so the parent's read returns 0 and its assertion fails
    // instead of waiting.
    std::string dir = e ? (*e)->Dir() : "";
    (void)!::write(aviso[1], dir.data(), dir.size());
    ::close(aviso[1]);
    // This read blocks until the parent closes fin, which keeps the child alive, and its folder
    // held, during the first check.
    char c;
    (void)!::read(fin[0], &c, 1);
    ::_exit(0);  // no Cerrar, as after a crash
  }
  ::close(aviso[1]);
  ::close(fin[0]);
  char buf[4096];
  ssize_t n = ::read(aviso[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  fs::path suya(std::string(buf, n));
  tocar(suya / "pagina.png");

  ASSERT_TRUE(AbrirEspacio(raiz_.string()));  // the other run is alive
  EXPECT_TRUE(fs::exists(suya / "pagina.png"));
  ::close(fin[1]);
  // The child must be gone before the root is opened again; otherwise its folder could still be
  // held and would rightly stay.
  int estado;
  ::waitpid(hijo, &estado, 0);
  auto despues = AbrirEspacio(raiz_.string());
  ASSERT_TRUE(despues);
  EXPECT_FALSE(fs::exists(suya));
  EXPECT_TRUE(fs::exists((*despues)->Dir()));
}

// Runs starting together (the parts of a split run) each clean the root as
// they open: none may take another's folder before that one holds it.
TEST_F(FicherosTest, RunsQueEmpiezanALaVezNoSeQuitanLaCarpeta) {
  std::atomic<bool> parar = false;
  std::thread limpiador([&] {
    while (!parar) LimpiarAntiguos(raiz_.string(), std::chrono::hours(24));
  });
  // Failures are counted instead of asserted inside the loop: an early return would destroy a
  // thread that is still joinable, and that ends the program.
  int fallos = 0;
  for (int i = 0; i < 5000; ++i) {
    // The space is destroyed at the end of each pass, so the cleaner keeps meeting folders that
    // are just being created or just let go. Many passes are needed to hit the short gap between
    // the two.
    auto e = AbrirEspacio(raiz_.string());
    if (!e || !fs::exists((*e)->Dir())) ++fallos;
  }
  // The flag has to be set before join, or the cleaner would never leave its loop.
  parar = true;
  limpiador.join();
  EXPECT_EQ(fallos, 0);
}

}  // namespace
}  // namespace lecturnia::ficheros
