#include "registro/registro.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/prueba.h"
#include "registro/conexion.h"
#include "registro/prueba_postgresql.h"

namespace lecturnia::registro {
namespace {

Factura factura(std::string lote, std::string ruta, std::string numero, std::string fecha = "",
                std::optional<int64_t> total = std::nullopt, std::string hash = "") {
  return Factura{.Lote = std::move(lote),
                 .Ruta = std::move(ruta),
                 .Hash = std::move(hash),
                 .NIF = "B12345674",
                 .Emisor = "Talleres Ruiz SL",
                 .Numero = std::move(numero),
                 .Fecha = std::move(fecha),
                 .Total = total,
                 .Tramos = {{21, 10000, 2100, 0}, {10, 5000, 500, 70}},
                 .Estado = "correcta"};
}

TEST(Registro, ReglasDeDuplicado) {
  const Factura a = factura("L1", "/a/f1.pdf", "A-2024/17", "2024-03-05", 17670, "h1");
  struct Caso {
    const char* nombre;
    Factura b;
    bool duplicada;
  };
  Factura otroNIF = factura("L1", "/a/f2.pdf", "A-2024/17");
  otroNIF.NIF = "A58818501";
  const Caso casos[] = {
      {"mismo número escrito de otro modo", factura("L1", "/a/f2.jpg", "a 2024 17"), true},
      {"misma fecha y total", factura("L1", "/a/f2.jpg", "", "2024-03-05", 17670), true},
      {"misma fecha, otro total", factura("L1", "/a/f2.jpg", "", "2024-03-05", 17671), false},
      {"mismo archivo en otra carpeta", factura("L1", "/b/x.pdf", "9", "", {}, "h1"), true},
      {"el mismo archivo leído otra vez", factura("L2", "/a/f1.pdf", "A-2024/17", "", {}, "h1"),
       false},
      {"otro emisor, mismo número", otroNIF, false},
      {"sin número, fecha ni hash", factura("L1", "/a/f3.pdf", ""), false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(EsDuplicada(a, c.b), c.duplicada);
  }
}

TEST(Registro, DuplicadasEnLoteApuntanAlPrimeroSalvoConfirmadas) {
  std::vector<Factura> lote = {factura("L", "/1.pdf", "7"), factura("L", "/2.pdf", "8"),
                               factura("L", "/3.jpg", "7"), factura("L", "/4.jpg", "7")};
  lote[3].NoDuplicada = true;
  auto d = DuplicadasEnLote(lote);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_FALSE(d[0]);
  EXPECT_FALSE(d[1]);
  EXPECT_EQ(d[2], 0u);
  EXPECT_FALSE(d[3]);
}

// The PostgreSQL server the tests share, started on first need and stopped
// by the suite that started it.
std::unique_ptr<prueba::ServidorPG> servidor;

prueba::ServidorPG* Servidor() {
  if (!servidor) servidor = std::make_unique<prueba::ServidorPG>();
  return servidor.get();
}

// Every store behind the interface: the SQLite file and a PostgreSQL database.
class Almacenes : public ::testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() { servidor.reset(); }
  void SetUp() override {
    if (GetParam() != "postgresql") return;
    if (Servidor()->Falta()) GTEST_SKIP() << Servidor()->Motivo();
    ASSERT_EQ(Servidor()->Motivo(), "");
    conexion_ = Servidor()->NuevaBase();
  }
  Resultado<std::unique_ptr<Registro>> Abrir() const {
    return GetParam() == "sqlite" ? AbrirSQLite(ruta_) : AbrirPostgreSQL(conexion_);
  }

  prueba::Carpeta dir_;
  const std::string ruta_ = dir_ / "datos/lecturnia/registro.sqlite";
  std::string conexion_;
};

INSTANTIATE_TEST_SUITE_P(Registro, Almacenes, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& i) { return i.param; });

TEST_P(Almacenes, AnotaEnOrdenGuardaYRecuerdaProveedores) {
  auto r = Abrir();
  ASSERT_TRUE(r) << r.error().Texto();
  Factura primera = factura("L1", "/a/f1.pdf", "17", "2024-03-05", 17670, "h1");
  ASSERT_TRUE((*r)->Guardar({primera, factura("L1", "/a/f2.pdf", "18")}));
  if (GetParam() == "sqlite") {
    struct stat st {};
    ASSERT_EQ(::stat(ruta_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // The same batch does not find itself; a later batch finds the first of
  // the earlier ones; the earlier batch read again is still the original; a
  // confirmed one is none.
  Factura confirmada = factura("L3", "/c/f.pdf", "17");
  confirmada.NoDuplicada = true;
  const std::vector<std::pair<Factura, std::optional<Factura>>> pasos = {
      {factura("L1", "/a/f3.jpg", "17"), std::nullopt},
      {factura("L2", "/b/escaneo.jpg", "17"), primera},
      {primera, std::nullopt},
      {confirmada, std::nullopt}};
  for (const auto& [f, previa] : pasos) {
    SCOPED_TRACE(f.Ruta);
    auto a = (*r)->Anotar({f});
    ASSERT_TRUE(a) << a.error().Texto();
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ(a->front(), previa);
  }

  // Saving replaces; registering again keeps the state and the confirmation.
  primera.NoDuplicada = true;
  primera.Estado = "revisada";
  ASSERT_TRUE((*r)->Guardar({primera}));
  Factura releida = primera;
  releida.Estado = "a revisar";
  releida.NoDuplicada = false;
  releida.Emisor = "Talleres Ruiz, S.L.";
  ASSERT_TRUE((*r)->Anotar({releida}));
  primera.Emisor = releida.Emisor;
  auto lote = (*r)->DelLote("L1");
  ASSERT_TRUE(lote);
  ASSERT_EQ(lote->size(), 3u);
  EXPECT_EQ(lote->front(), primera);

  ASSERT_TRUE((*r)->GuardarProveedor({"B12345674", "Talleres Ruiz", "XML"}));
  ASSERT_TRUE((*r)->GuardarProveedor({"B12345674", "Talleres Ruiz SL", "usuario"}));
  ASSERT_TRUE((*r)->GuardarProveedor({"A58818501", "Ferretería Sol", "QR"}));
  ASSERT_TRUE((*r)->OlvidarProveedor("A58818501"));
  EXPECT_EQ(*(*r)->Proveedores(),
            (std::vector<Proveedor>{{"B12345674", "Talleres Ruiz SL", "usuario"}}));

  // Reopened, everything is there; emptied, nothing is.
  r->reset();
  auto de_nuevo = Abrir();
  ASSERT_TRUE(de_nuevo);
  EXPECT_EQ((*de_nuevo)->DelLote("L1")->size(), 3u);
  ASSERT_TRUE((*de_nuevo)->Vaciar());
  EXPECT_TRUE((*de_nuevo)->DelLote("L1")->empty());
  EXPECT_TRUE((*de_nuevo)->Proveedores()->empty());
}

// Two programs register the same invoice at the same moment, round after
// round: each time exactly one of them finds the other's.
TEST_P(Almacenes, DosProgramasALaVezDejanUnOriginal) {
  ASSERT_TRUE(Abrir());  // the schema exists before the race
  for (int ronda = 0; ronda < 8; ++ronda) {
    SCOPED_TRACE(ronda);
    const std::string numero = fmt::format("R-{}", ronda);
    int listo[2], ya[2];
    ASSERT_EQ(::pipe(listo), 0);
    ASSERT_EQ(::pipe(ya), 0);
    // Each program opens its own connection, waits for the other, registers.
    auto registrar = [&](const std::string& quien, int avisar, int esperar) -> int {
      auto r = Abrir();
      char c = 0;
      if (!r || ::write(avisar, &c, 1) != 1 || ::read(esperar, &c, 1) != 1) return 2;
      auto a = (*r)->Anotar({factura(quien + numero, "/" + quien + "/f.pdf", numero)});
      return !a ? 2 : a->front() ? 1 : 0;
    };
    pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) ::_exit(registrar("hijo", listo[1], ya[0]));
    int propio = registrar("padre", ya[1], listo[0]);
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    for (int fd : {listo[0], listo[1], ya[0], ya[1]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_NE(propio, 2);
    EXPECT_NE(WEXITSTATUS(estado), 2);
    EXPECT_EQ(propio + WEXITSTATUS(estado), 1)
        << "padre " << propio << ", hijo " << WEXITSTATUS(estado);
  }
}

TEST(Conexion, LaContrasenaNuncaSeGuardaNiSeMuestra) {
  struct Caso {
    const char* cadena;
    bool conContrasena;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"postgresql://ana:secreta@oficina.local:5433/facturas", true,
       "servidor oficina.local, base facturas"},
      {"host=10.0.0.5 dbname=facturas user=ana password='secreta'", true,
       "servidor 10.0.0.5, base facturas"},
      {"postgresql:///facturas?password=secreta", true, "servidor este equipo, base facturas"},
      {"postgresql://ana@oficina/", false, "servidor oficina, base ana"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cadena);
    auto r = LeerConexion(c.cadena);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(r->ConContrasena, c.conContrasena);
    EXPECT_EQ(r->Descripcion, c.descripcion);
    EXPECT_EQ(r->SinContrasena.find("secreta"), std::string::npos) << r->SinContrasena;
    // What is kept reads back as the same connection, without the password.
    auto otra = LeerConexion(r->SinContrasena);
    ASSERT_TRUE(otra);
    EXPECT_FALSE(otra->ConContrasena);
    EXPECT_EQ(otra->SinContrasena, r->SinContrasena);
  }
  auto mala = LeerConexion("servidor secreta");
  ASSERT_FALSE(mala);
  EXPECT_EQ(mala.error().Texto().find("secreta"), std::string::npos) << mala.error().Texto();
  EXPECT_TRUE(mala.error().Texto().starts_with("la conexión del registro compartido no es válida"));
}

class PostgreSQL : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { servidor.reset(); }
  void SetUp() override {
    if (Servidor()->Falta()) GTEST_SKIP() << Servidor()->Motivo();
    ASSERT_EQ(Servidor()->Motivo(), "");
    conexion_ = Servidor()->NuevaBase();
  }
  std::string Valor(const std::string& sql) const { return Servidor()->Valor(conexion_, sql); }

  prueba::Carpeta dir_;
  std::string conexion_;
};

TEST_F(PostgreSQL, MigraUnaBaseVaciaYAbrirOtraVezNoCambiaNada) {
  ASSERT_EQ(Valor("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'lecturnia%'"), "0");
  {
    auto r = AbrirPostgreSQL(conexion_);
    ASSERT_TRUE(r) << r.error().Texto();
    ASSERT_TRUE((*r)->Guardar({factura("L1", "/a/f1.pdf", "17")}));
  }
  for (int vez = 0; vez < 2; ++vez) {
    auto r = AbrirPostgreSQL(conexion_);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ((*r)->DelLote("L1")->size(), 1u);
  }
  EXPECT_EQ(Valor("SELECT count(*) || ':' || max(version) FROM lecturnia_version"), "1:1");

  // A register a newer program migrated is left alone.
  Valor("INSERT INTO lecturnia_version VALUES(99) RETURNING version");
  auto nuevo = AbrirPostgreSQL(conexion_);
  ASSERT_FALSE(nuevo);
  EXPECT_NE(nuevo.error().Texto().find("es de una versión más nueva de Lecturnia"),
            std::string::npos)
      << nuevo.error().Texto();
}

TEST_F(PostgreSQL, SinServidorLoPendienteEsperaYSeRegistraUnaVezAlVolver) {
  const std::string cola = dir_ / "datos/registro-pendiente.json";
  std::filesystem::create_directories(dir_ / "datos");
  std::string aviso;
  auto r = AbrirCompartido(conexion_, cola, &aviso);
  EXPECT_EQ(aviso, "");
  ASSERT_TRUE(r->Guardar({factura("L1", "/a/f1.pdf", "17")}));

  // The server goes away in the middle of a batch.
  ASSERT_TRUE(Servidor()->Parar());
  auto e = r->Guardar({factura("L2", "/b/copia.jpg", "17"), factura("L2", "/b/otra.pdf", "20")});
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Es(kSinServidor));
  EXPECT_TRUE(e.error().Texto().starts_with("no se puede conectar con el registro compartido "))
      << e.error().Texto();
  EXPECT_TRUE(e.error().Texto().ends_with(
      "2 factura(s) quedan guardadas en este equipo y se registrarán cuando vuelva a responder"))
      << e.error().Texto();
  EXPECT_FALSE(r->GuardarProveedor({"B12345674", "Talleres Ruiz SL", "usuario"}));
  EXPECT_TRUE(r->Anotar({factura("L2", "/b/otra.pdf", "20")}).error().Es(kSinServidor));
  struct stat st {};
  ASSERT_EQ(::stat(cola.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Back: the next use registers what waited, once; the late copy is marked.
  ASSERT_TRUE(Servidor()->Arrancar());
  auto l2 = r->DelLote("L2");
  ASSERT_TRUE(l2) << l2.error().Texto();
  ASSERT_EQ(l2->size(), 2u);
  EXPECT_EQ(l2->front().Estado, "duplicada");
  EXPECT_EQ(r->Proveedores()->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(cola));

  // Away at the start too: said when opening, registered at the next open.
  ASSERT_TRUE(Servidor()->Parar());
  r = AbrirCompartido(conexion_, cola, &aviso);
  EXPECT_TRUE(aviso.starts_with("no se puede conectar con el registro compartido")) << aviso;
  EXPECT_FALSE(r->Guardar({factura("L3", "/c/f.pdf", "30")}));
  r.reset();
  ASSERT_TRUE(Servidor()->Arrancar());
  aviso.clear();
  r = AbrirCompartido(conexion_, cola, &aviso);
  EXPECT_EQ(aviso, "");
  EXPECT_FALSE(std::filesystem::exists(cola));
  EXPECT_EQ(Valor("SELECT count(*) FROM lecturnia_facturas"), "4");
}

TEST(Registro, ArchivoDanadoDaUnMensajeClaro) {
  prueba::Carpeta dir;
  const std::string ruta = dir / "registro.sqlite";
  prueba::Escribir(ruta, std::string(4096, 'x'));
  auto r = AbrirSQLite(ruta);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("el registro de facturas está dañado"))
      << r.error().Texto();
  EXPECT_EQ(prueba::Leer(ruta), std::string(4096, 'x'));  // nothing overwritten
}

TEST(Registro, RegistroBloqueadoDaUnMensajeClaroYNoPierdeNada) {
  prueba::Carpeta dir;
  const std::string ruta = dir / "registro.sqlite";
  auto r = AbrirSQLite(ruta);
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->Guardar({factura("L1", "/a/f1.pdf", "17")}));
  sqlite3* otro = nullptr;
  ASSERT_EQ(sqlite3_open(ruta.c_str(), &otro), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(otro, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto e = (*r)->Guardar({factura("L2", "/b/f1.pdf", "18")});
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Texto().starts_with("el registro de facturas está en uso"))
      << e.error().Texto();
  EXPECT_EQ((*r)->DelLote("L1")->size(), 1u);  // readers still read under a writer
  sqlite3_exec(otro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(otro);
  ASSERT_TRUE((*r)->Guardar({factura("L2", "/b/f1.pdf", "18")}));
  EXPECT_EQ((*r)->DelLote("L2")->size(), 1u);
}

}  // namespace
}  // namespace lecturnia::registro
