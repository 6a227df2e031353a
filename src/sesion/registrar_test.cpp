// The session with a register: duplicates within a batch and across batches,
// the supplier memory, the breakdown corrected as rows, and a register that
// is locked while a batch ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "base/prueba.h"
#include "sesion/prueba_facturas.h"
#include "sesion/prueba_sesion.h"
#include "sesion/sesion.h"

namespace lecturnia::sesion {
namespace {
namespace fs = std::filesystem;

using prueba::PDFFactura;

// Runs a session against a real SQLite register in a temporary folder and checks what the user
// would see. Each test lays out invoice PDFs with factura and Poner, processes a folder as one
// batch with Procesar, and checks the documents that come back. Batches in different folders share
// the register of their test, which is how matches across batches arise. Some tests also open the
// register file by themselves, to read a stored state or to keep it locked.
struct Datos {
  std::string numero;
  std::string emisor = "Talleres Ruiz SL";
  std::string fecha = "03/05/2024";
  // 100,00 + 21,00 = 121,00, so an invoice left at its defaults balances.
  std::string base = "100,00", iva = "21,00", total = "121,00";
};

std::vector<std::string> factura(const Datos& d) {
  std::vector<std::string> l;
  // The issuer is printed without a label, and an empty one leaves no line, for invoices whose
  // name the supplier memory must supply.
  if (!d.emisor.empty()) l.push_back(d.emisor);
  l.insert(l.end(), {"NIF: B12345674", "Calle Mayor 3, 47001 Valladolid", "", "FACTURA",
                     "Factura numero: " + d.numero, "Fecha: " + d.fecha, "",
                     "Cliente: Bar Central SL", "NIF cliente: A58818501", "",
                     "Reparacion de maquinaria   " + d.base, "", "Base imponible: " + d.base,
                     "IVA 21%: " + d.iva, "Total factura: " + d.total + " EUR"});
  return l;
}

class RegistroPrueba : public ConSesion {
 protected:
  void SetUp() override {
    ConSesion::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so this one has to
    // check before going on.
    if (HasFatalFailure()) return;
    auto r = registro::AbrirSQLite(rutaRegistro());
    ASSERT_TRUE(r) << r.error().Texto();
    reg_ = std::move(*r);
    sesion_->FijarRegistro(reg_);
  }
  std::string rutaRegistro() const { return dir_ / "datos/registro.sqlite"; }
  // Returns the full path, which is also how the session names a document in DuplicadaDe and in
  // its calls.
  std::string Poner(const std::string& carpeta, const std::string& nombre, const std::string& pdf) {
    fs::create_directories(dir_ / carpeta);
    const std::string ruta = dir_ / (carpeta + "/" + nombre);
    std::ofstream(ruta, std::ios::binary) << pdf;
    return ruta;
  }
  std::vector<DocumentoSalida> Procesar(const std::string& carpeta) {
    auto r = sesion_->Procesar(Contexto(), nullptr, dir_ / carpeta, {}, false, false, "spa",
                               "facturas", {});
    EXPECT_TRUE(r) << r.error().Texto();
    // A failed run is recorded and gives an empty list, so a caller that indexes it must check the
    // size first.
    return r ? *r : std::vector<DocumentoSalida>{};
  }
  // The reference points into `ds`, so it must not be used after that list is assigned again. A
  // missing name is reported and gives an empty document, which lets the remaining checks run.
  static const DocumentoSalida& Doc(const std::vector<DocumentoSalida>& ds,
                                    const std::string& nombre) {
    static const DocumentoSalida nada;
    for (const auto& d : ds) {
      if (d.NombreBase == nombre) return d;
    }
    ADD_FAILURE() << nombre << " is missing";
    return nada;
  }
  // Absence gives a field with an empty name, which is how a test tells a missing field from a
  // blank one.
  static CampoResultado Campo(const DocumentoSalida& d, const std::string& nombre) {
    for (const auto& c : d.Campos.value_or(std::vector<CampoResultado>{})) {
      if (c.Nombre == nombre) return c;
    }
    return {};
  }

  std::shared_ptr<registro::Registro> reg_;
};

TEST_F(RegistroPrueba, DuplicadasEnElLoteYFrenteALotesAnteriores) {
  const std::string pdf = PDFFactura(factura({.numero = "A-17"}));
  const std::string original = Poner("enero", "a.pdf", pdf);
  Poner("enero", "copia.pdf", pdf);  // the same file twice
  // The same invoice drawn again (a scan of it, say): same issuer, date and total.
  Poner("enero", "escaneo.pdf", PDFFactura(factura({"A 17", "Talleres Ruiz S.L."})));
  const Datos otra{.numero = "A-18", .base = "200,00", .iva = "42,00", .total = "242,00"};
  Poner("enero", "c.pdf", PDFFactura(factura(otra)));
  auto docs = Procesar("enero");
  ASSERT_EQ(docs.size(), 4u);
  const auto& a = Doc(docs, "a.pdf");
  EXPECT_EQ(a.NIF, "B12345674");
  EXPECT_EQ(a.FechaISO, "2024-05-03");
  EXPECT_EQ(a.Total, 121.0);
  EXPECT_NE(a.EstadoRevision, "duplicada");
  EXPECT_FALSE(a.DuplicadaDe);
  for (const char* copia : {"copia.pdf", "escaneo.pdf"}) {
    SCOPED_TRACE(copia);
    const auto& d = Doc(docs, copia);
    EXPECT_EQ(d.EstadoRevision, "duplicada");
    EXPECT_EQ(d.Motivo, "duplicada de a.pdf");
    EXPECT_EQ(d.DuplicadaDe, original);
  }
  EXPECT_FALSE(Doc(docs, "c.pdf").DuplicadaDe);

  // The book has the invoice once and lists the copies.
  salida::ConfigAEAT cfg{.Ejercicio = 2024, .NIFTitular = "A58818501", .Nombre = "Bar Central"};
  auto libro = sesion_->ExportarAEAT(cfg, nullptr);
  ASSERT_TRUE(libro) << libro.error().Texto();
  int duplicadasEnLista = 0;
  for (const auto& i : libro->Revisar) duplicadasEnLista += i.Motivo.starts_with("duplicada de");
  EXPECT_EQ(duplicadasEnLista, 2);

  // The user says the scan is another invoice: it counts again, and the
  // register keeps that for the next run of the same batch.
  auto b = sesion_->ConfirmarNoDuplicada(dir_ / "enero/escaneo.pdf");
  ASSERT_TRUE(b) << b.error().Texto();
  EXPECT_FALSE(b->DuplicadaDe);
  EXPECT_NE(b->EstadoRevision, "duplicada");
  // Same folder and settings, so the same batch is processed anew; the confirmation comes back
  // from the register through consultarRegistro.
  docs = Procesar("enero");
  EXPECT_FALSE(Doc(docs, "escaneo.pdf").DuplicadaDe);
  EXPECT_TRUE(Doc(docs, "copia.pdf").DuplicadaDe);

  // A later batch finds what an earlier one registered, by file or by number.
  Poner("febrero", "c-otra-vez.pdf", PDFFactura(factura(otra)));
  // Same issuer and amounts as A-17, but another number and date, which is not enough for a match.
  Poner("febrero", "d.pdf", PDFFactura(factura({.numero = "A-19", .fecha = "04/05/2024"})));
  docs = Procesar("febrero");
  EXPECT_EQ(Doc(docs, "c-otra-vez.pdf").DuplicadaDe, dir_ / "enero/c.pdf");
  EXPECT_FALSE(Doc(docs, "d.pdf").DuplicadaDe);
  EXPECT_EQ(sesion_->AvisoRegistro(), "");
}

// The state the register file `archivo` holds for the document at `ruta`.
std::string EstadoRegistrado(const std::string& archivo, const std::string& ruta) {
  // A separate connection reads what is on disk, not what the session holds in memory. A document
  // without a row gives "".
  sqlite3* db = nullptr;
  std::string estado;
  if (sqlite3_open(archivo.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT estado FROM facturas WHERE ruta = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, ruta.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW)
      estado = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return estado;
}

// A number corrected in the window is checked against earlier batches again,
// both ways: a match found, and a match undone.
TEST_F(RegistroPrueba, UnaCorreccionBuscaDeNuevoEnLotesAnteriores) {
  const std::string original = Poner("junio", "a.pdf", PDFFactura(factura({.numero = "J-1"})));
  Procesar("junio");
  // Number, date and amounts all differ from J-1, so a match can come from the corrected number
  // alone.
  const Datos leida{
      .numero = "J-7", .fecha = "04/06/2024", .base = "10,00", .iva = "2,10", .total = "12,10"};
  const std::string ruta = Poner("julio", "b.pdf", PDFFactura(factura(leida)));
  auto docs = Procesar("julio");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_FALSE(docs[0].DuplicadaDe);

  auto r = sesion_->CorregirCampo(ruta, "Nº factura", "J-1");
  ASSERT_TRUE(r) << r.error().Texto();
  // With the number now J-1 and the same issuer, the June invoice matches although date and total
  // differ.
  EXPECT_EQ(r->DuplicadaDe, original);
  EXPECT_EQ(r->EstadoRevision, "duplicada");
  // The register keeps the new state too.
  EXPECT_EQ(EstadoRegistrado(rutaRegistro(), ruta), "duplicada");

  // Undoing the correction brings J-7 back, for which the register has no match.
  r = sesion_->QuitarCorreccion(ruta, "Nº factura");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_FALSE(r->DuplicadaDe);
  EXPECT_NE(r->EstadoRevision, "duplicada");
  EXPECT_EQ(sesion_->AvisoRegistro(), "");
}

// The withholding is one more field on the invoice that carries it, and none on the others.
TEST_F(RegistroPrueba, LaRetencionSeMuestraSoloDondeEsta) {
  // 100,00 + 21,00 - 15,00 = 106,00: it adds up once the withholding is counted.
  auto lineas = factura({.numero = "R-1", .total = "106,00"});
  lineas.insert(lineas.end() - 1, "IRPF -15%: -15,00");
  Poner("retencion", "con.pdf", PDFFactura(lineas));
  Poner("retencion", "sin.pdf", PDFFactura(factura({.numero = "R-2"})));
  auto docs = Procesar("retencion");
  ASSERT_EQ(docs.size(), 2u);
  // Printed as a negative, shown as the positive amount withheld.
  EXPECT_EQ(Campo(Doc(docs, "con.pdf"), "Retención IRPF").Valor, "15,00");
  EXPECT_EQ(Campo(Doc(docs, "con.pdf"), "Comprobación").Valor, "Cuadra");
  for (const char* nombre : {"Retención IRPF", "Recargo de equivalencia"}) {
    // The name is compared, not the value: the field must be absent rather than blank.
    EXPECT_EQ(Campo(Doc(docs, "sin.pdf"), nombre).Nombre, "") << nombre;
  }
}

TEST_F(RegistroPrueba, LaMemoriaDeProveedoresPoneElNombre) {
  // Blanks, hyphen and lower case are cleaned off: it is stored as B12345674, the id printed on
  // the invoices.
  ASSERT_TRUE(sesion_->GuardarProveedor(" b-12345674 ", "Talleres Ruiz SL"));
  EXPECT_EQ(sesion_->GuardarProveedor("B1234567X", "X").error().Texto(),
            "NIF no válido: \"B1234567X\"");
  Poner("marzo", "sin-nombre.pdf", PDFFactura(factura({.numero = "A-20", .emisor = ""})));
  auto docs = Procesar("marzo");
  ASSERT_EQ(docs.size(), 1u);
  auto emisor = Campo(docs[0], "Emisor");
  EXPECT_EQ(emisor.Valor, "Talleres Ruiz SL");
  // Set by completarEmisor, which found the tax id among the known suppliers.
  EXPECT_EQ(emisor.Origen, "proveedor");
  EXPECT_FALSE(emisor.Dudoso);
  EXPECT_EQ(docs[0].Emisor, "Talleres Ruiz SL");

  // A name the user types is learned; suppliers travel as CSV.
  auto r = sesion_->CorregirCampo(docs[0].RutaOriginal, "Emisor", "Talleres Ruiz e Hijos SL");
  ASSERT_TRUE(r) << r.error().Texto();
  auto csv = sesion_->ExportarProveedores(dir_ / "salida");
  ASSERT_TRUE(csv) << csv.error().Texto();
  // The typed name has replaced the earlier one under the same tax id: one row, not two.
  EXPECT_EQ(prueba::Leer(*csv),
            "\xEF\xBB\xBFNIF;Nombre;Origen\r\nB12345674;Talleres Ruiz e Hijos SL;usuario\r\n");
  ASSERT_TRUE(sesion_->OlvidarProveedor("B12345674"));
  EXPECT_TRUE(sesion_->Proveedores()->empty());
  // The quoted cell holds a ";" that must not split it, and the last line has no valid tax id and
  // is passed over.
  prueba::Escribir(dir_ / "otros.csv",
                   "NIF;Nombre;Origen\r\nB12345674;\"Talleres; Ruiz\";XML\r\nno;es;nada\r\n");
  EXPECT_EQ(sesion_->ImportarProveedores(dir_ / "otros.csv"), 1);
  // The file says XML, but an imported supplier is stored as given by the user.
  EXPECT_EQ(*sesion_->Proveedores(),
            (std::vector<registro::Proveedor>{{"B12345674", "Talleres; Ruiz", "usuario"}}));
}

TEST_F(RegistroPrueba, ElDesgloseCorregidoPorFilasMueveElVeredicto) {
  // Read as 100 + 21 against a total of 131,00: it does not add up.
  const std::string ruta =
      Poner("abril", "f.pdf", PDFFactura(factura({.numero = "A-21", .total = "131,00"})));
  auto docs = Procesar("abril");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].EstadoRevision, "a revisar");
  // Two good rows ahead of a row without a rate: the whole breakdown is refused, naming row 3.
  auto r = sesion_->CorregirDesglose(
      ruta, {{"21", "50,00", "10,50", ""}, {"10", "50", "5", ""}, {"", "1", "1", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "fila 3 del desglose: el tipo \"\" no es un porcentaje");
  r = sesion_->CorregirDesglose(ruta, {{"21", "100,00", "21,00", ""}, {"10", "x", "1", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "fila 2 del desglose: \"x\" no es un importe");
  // 100,00 + 9,09 + 21,00 + 0,91 = 131,00, the printed total.
  r = sesion_->CorregirDesglose(ruta, {{"21", "100,00", "21,00", ""}, {"10", "9,09", "0,91", ""}});
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(Campo(*r, "Desglose IVA").Valor, "21%: 100,00 → 21,00; 10%: 9,09 → 0,91");
  EXPECT_EQ(Campo(*r, "Base imponible").Valor, "109,09");
  EXPECT_EQ(Campo(*r, "Comprobación").Valor, "Cuadra");
  // The issuer's name was never certain (no label on the page): that alone is left.
  EXPECT_EQ(r->EstadoRevision, "a revisar");
  EXPECT_EQ(r->Motivo, "campo dudoso (amarillo): Emisor");
}

TEST_F(RegistroPrueba, UnRegistroBloqueadoNoDetieneElLote) {
  Poner("mayo", "a.pdf", PDFFactura(factura({.numero = "A-30"})));
  sqlite3* otro = nullptr;
  ASSERT_EQ(sqlite3_open(rutaRegistro().c_str(), &otro), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so the session cannot write while this
  // connection holds it.
  ASSERT_EQ(sqlite3_exec(otro, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto docs = Procesar("mayo");
  EXPECT_EQ(docs.size(), 1u);
  EXPECT_TRUE(sesion_->AvisoRegistro().starts_with("el registro de facturas está en uso"))
      << sesion_->AvisoRegistro();
  sqlite3_exec(otro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(otro);
  // Nothing was lost: the next action writes the batch.
  ASSERT_TRUE(sesion_->MarcarRevisado(docs[0].RutaOriginal, true));
  EXPECT_EQ(sesion_->AvisoRegistro(), "");
  // Asked in the name of another batch, with the same tax id and number, the register answers with
  // the May invoice if it was written.
  auto todos = reg_->Anotar({{.Lote = "otro", .NIF = "B12345674", .Numero = "A-30"}});
  ASSERT_TRUE(todos);
  ASSERT_EQ(todos->size(), 1u);
  ASSERT_TRUE(todos->front());
  // This state follows from MarcarRevisado, so the row is one written after the lock was freed.
  EXPECT_EQ(todos->front()->Estado, "revisada");
}

}  // namespace
}  // namespace lecturnia::sesion
