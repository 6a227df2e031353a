/*
 * Exports two invoices to a test folder and checks the file twice: its raw bytes for the mark and
 * line ends, then its cells as Python's csv module parses them. The second check shows that
 * quoting holds for an independent reader. It needs /usr/bin/python3.
 */
#include "salida/contable.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/proceso.h"
#include "base/prueba.h"

namespace lecturnia::salida {
namespace {

using namespace std::chrono;

// Read back as a spreadsheet or accounting program would: Python's csv module
// with ";" as separator, the byte-order mark taken off.
nlohmann::json LeerCSV(const std::string& ruta) {
  const char* guion = R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    print(json.dumps(list(csv.reader(f, delimiter=';'))))
)";
  auto e = proceso::Ejecutar(Contexto(), {"/usr/bin/python3", {"-c", guion, ruta}, {}, {}, {}});
  EXPECT_EQ(e.codigo, 0) << e.errores;
  // With exceptions off, output that is not JSON gives a discarded value, so the caller's is_array
  // check fails the test instead of a throw.
  return nlohmann::json::parse(e.salida, nullptr, false);
}

TEST(CSVContable, UnaLineaPorTipoLeidaDeVuelta) {
  Factura dosTipos;
  dosTipos.Numero = "A-17";
  dosTipos.Fecha = sys_days{2024y / 5 / 3};
  dosTipos.NIFEmisor = "B12345674";
  // Holds both the separator and quotes, so the cell must be quoted and its inner quotes doubled
  // to come back unchanged.
  dosTipos.Emisor = "Talleres; Ruiz \"El Rápido\"";
  dosTipos.Lineas = parseDesglose("21%: 1.000,00 → 210,00; 10%: 50,00 → 5,00 (+ recargo 0,70)");
  // In cents. The first row ends as 1000,00 + 210,00 - 150,00 = 1060,00; the second keeps its full
  // 50,00 + 5,00 + 0,70 = 55,70.
  dosTipos.Retencion = 15000;
  Factura sinLineas;
  // Starts like a formula, so it must come back with an apostrophe in front.
  sinLineas.Numero = "=1+1";
  sinLineas.Total = 999;
  sinLineas.TieneTotal = true;
  prueba::Carpeta dir;
  const std::string ruta = dir / "contable.csv";
  ASSERT_TRUE(ExportarCSVContable({dosTipos, sinLineas}, ruta));
  const std::string bytes = prueba::Leer(ruta);
  EXPECT_TRUE(
      bytes.starts_with("\xEF\xBB\xBF"
                        "Fecha;Número;"));
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);

  auto filas = LeerCSV(ruta);
  ASSERT_TRUE(filas.is_array()) << filas;
  using V = std::vector<std::string>;
  EXPECT_EQ(filas, nlohmann::json(std::vector<V>{
                       {"Fecha", "Número", "NIF", "Nombre", "Base", "Tipo", "Cuota", "Recargo",
                        "Retención", "Total"},
                       {"03/05/2024", "A-17", "B12345674", "Talleres; Ruiz \"El Rápido\"",
                        "1000,00", "21,00", "210,00", "0,00", "150,00", "1060,00"},
                       {"03/05/2024", "A-17", "B12345674", "Talleres; Ruiz \"El Rápido\"", "50,00",
                        "10,00", "5,00", "0,70", "0,00", "55,70"},
                       {"", "'=1+1", "", "", "", "", "", "", "", "9,99"},
                   }));
}

}  // namespace
}  // namespace lecturnia::salida
