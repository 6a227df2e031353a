#include "registro/registro.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "base/prueba.h"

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

TEST(Registro, GuardaBuscaEnOtrosLotesYRecuerdaProveedores) {
  prueba::Carpeta dir;
  const std::string ruta = dir / "datos/lecturnia/registro.sqlite";
  auto r = AbrirSQLite(ruta);
  ASSERT_TRUE(r) << r.error().Texto();
  Factura primera = factura("L1", "/a/f1.pdf", "17", "2024-03-05", 17670, "h1");
  ASSERT_TRUE((*r)->Guardar({primera, factura("L1", "/a/f2.pdf", "18")}));
  struct stat st {};
  ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later batch finds the earlier one; the same batch does not find itself.
  auto otra = (*r)->Coincidencias(factura("L2", "/b/escaneo.jpg", "17"));
  ASSERT_TRUE(otra);
  ASSERT_EQ(otra->size(), 1u);
  EXPECT_EQ(otra->front(), primera);
  EXPECT_TRUE((*r)->Coincidencias(factura("L1", "/a/f3.jpg", "17"))->empty());

  // Saving again replaces: the user's confirmation is kept as saved.
  primera.NoDuplicada = true;
  primera.Estado = "revisada";
  ASSERT_TRUE((*r)->Guardar({primera}));
  auto lote = (*r)->DelLote("L1");
  ASSERT_TRUE(lote);
  ASSERT_EQ(lote->size(), 2u);
  EXPECT_EQ(lote->front(), primera);

  ASSERT_TRUE((*r)->GuardarProveedor({"B12345674", "Talleres Ruiz", "XML"}));
  ASSERT_TRUE((*r)->GuardarProveedor({"B12345674", "Talleres Ruiz SL", "usuario"}));
  ASSERT_TRUE((*r)->GuardarProveedor({"A58818501", "Ferretería Sol", "QR"}));
  ASSERT_TRUE((*r)->OlvidarProveedor("A58818501"));
  EXPECT_EQ(*(*r)->Proveedores(),
            (std::vector<Proveedor>{{"B12345674", "Talleres Ruiz SL", "usuario"}}));

  // Reopened, everything is there; emptied, nothing is.
  r->reset();
  auto de_nuevo = AbrirSQLite(ruta);
  ASSERT_TRUE(de_nuevo);
  EXPECT_EQ((*de_nuevo)->DelLote("L1")->size(), 2u);
  ASSERT_TRUE((*de_nuevo)->Vaciar());
  EXPECT_TRUE((*de_nuevo)->DelLote("L1")->empty());
  EXPECT_TRUE((*de_nuevo)->Proveedores()->empty());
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
