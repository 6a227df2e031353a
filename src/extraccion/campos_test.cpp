#include "extraccion/campos.h"

#include <gtest/gtest.h>

#include "extraccion/prueba_palabras.h"

namespace lecturnia::extract {
namespace {

using motor::Word;
using prueba::Pagina;
using prueba::Palabras;
using prueba::Renglon;

Campo campo(std::string clave, std::string tipo = TipoTexto) {
  return {.Nombre = "X", .PalabraClave = std::move(clave), .Tipo = std::move(tipo)};
}

std::string textos(const std::vector<Word>& ws) {
  std::string r;
  for (const auto& w : ws) r += (r.empty() ? "" : "|") + w.Text;
  return r;
}

TEST(Sinonimos, PartirEnComas) {
  EXPECT_EQ(sinonimos(campo(" Monto, Costo ,, Coste ")),
            (std::vector<std::string>{"Monto", "Costo", "Coste"}));
  EXPECT_TRUE(sinonimos(campo(" , ,")).empty());
  EXPECT_TRUE(sinonimos(campo("")).empty());
}

TEST(LocalizarFrase, Casos) {
  auto ws = Pagina({
      {"Factura IV 21,00 IVS"},             // line 1: words 0..3
      {"Numcro de cliente: 4471"},          // line 2: words 4..7
      {"Fecha de"},                         // line 3: words 8..9
      {"nacimiento 01/02/1990"},            // line 4: words 10..11
      {"Referencia del expediente: AB-1"},  // line 5: words 12..15
  });
  struct Caso {
    const char* forma;
    std::optional<Hallazgo> esperado;
  } casos[] = {
      {"IVA", Hallazgo{1, 1}},  // IV and IVS are both at distance 1: the first wins
      {"iva", Hallazgo{1, 1}},
      {"factur", Hallazgo{0, 0}},
      {"Importe", std::nullopt},
      {"  ", std::nullopt},
      {"Número de cliente", Hallazgo{4, 6}},  // 18 bytes allow 3 edits: 3 here
      {"numero  de\tcliente", Hallazgo{4, 6}},
      {"Fecha de nacimiento", std::nullopt},            // the phrase crosses a line
      {"referensia de expedientes", Hallazgo{12, 14}},  // 25 bytes allow 4 edits: 3 here
      {"referencia de cliente", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.forma);
    EXPECT_EQ(localizarFrase(ws, c.forma), c.esperado);
  }
  EXPECT_EQ(localizarPalabraClave(ws, "CLIENTE"), 6);
  EXPECT_EQ(localizarPalabraClave({}, "total"), -1);
}

TEST(LocalizarFrase, VentanaExigeNumerosConsecutivos) {
  auto ws = Palabras({"Total a pagar"}, 1);
  ws[2].Num = 5;  // a word missing between "a" and "pagar"
  EXPECT_FALSE(localizarFrase(ws, "total a pagar"));
  ws[2].Num = 3;
  EXPECT_EQ(localizarFrase(ws, "total a pagar"), (Hallazgo{0, 2}));
}

TEST(RestoDeLaLinea, CortaEnHuecoAncho) {
  // Helper words are 24 px high: a gap above 72 px (more than 6 blanks) cuts.
  auto ws = Pagina({{"Nombre: Juan  Pérez      Ruiz       Fecha: 01/01/2024"}, {"Otra linea"}});
  EXPECT_EQ(textos(restoDeLaLinea(ws, ws[0])), "Juan|Pérez|Ruiz");
  EXPECT_EQ(textos(restoDeLaLinea(ws, ws[4])), "01/01/2024");
  EXPECT_EQ(textos(restoDeLaLinea(ws, ws[5])), "");
  // The gap between the anchor and the first value word is not tested.
  auto lejos = Pagina({{"Total:                          121,00"}});
  EXPECT_EQ(textos(restoDeLaLinea(lejos, lejos[0])), "121,00");
  // Words come in Num order, whatever the list order.
  std::vector<Word> desorden{ws[3], ws[1], ws[0], ws[2]};
  EXPECT_EQ(textos(restoDeLaLinea(desorden, ws[0])), "Juan|Pérez|Ruiz");
  EXPECT_EQ(textos(lineaSiguiente(ws, ws[0])), "Otra|linea");
  EXPECT_EQ(textos(lineaSiguiente(ws, ws[6])), "");
}

TEST(AplicarRegex, PatronesPorTipo) {
  struct Caso {
    const char* tipo;
    const char* texto;
    const char* esperado;
  } casos[] = {
      {TipoFecha, "emitida el 3/04/2024 y pagada", "3/04/2024"},
      {TipoMonto, "1.234,56 EUR", "1.234,56"},
      {TipoMonto, "EUR € 99,90", "€ 99,90"},
      {TipoEmail, "correo: ana.ruiz+f@correo-x.es.", "ana.ruiz+f@correo-x.es."},
      {TipoTelefono, "Tel (+34) 912 345 678 ext", "(+34) 912 345 678"},
      {TipoISBN, "ISBN 978-84-376-0494-7", "978-84-376-0494-7"},
      {TipoDNI, "DNI 12345678Z, X1234567L", "12345678Z"},
      {TipoNumeroFactura, "nº: FA-2024/0012 de enero", "FA-2024/0012"},
      {TipoNumeroFactura, "sin cifras", "sin"},  // no match holds a digit: the first one
      {TipoEdad, "tiene 1234 o 42 años", "42"},
      {TipoFecha, "no hay fecha", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tipo) + ": " + c.texto);
    const RE2* p = patronDe(c.tipo);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(aplicarRegex(*p, c.texto), c.esperado);
  }
  EXPECT_EQ(patronDe(TipoTexto), nullptr);
  EXPECT_EQ(patronDe("otro"), nullptr);
}

TEST(NormalizarMonto, Casos) {
  struct Caso {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"1.234,56", "1.234,56"},
      {"1,234.56", "1.234,56"},
      {"1 234 567.8", "1.234.567.8"},
      {"12", "12"},
      {"$ 40", "$ 40"},
      {"€1.000", "€1.000"},
      {"€ 1000,50", "€1000,50"},
      {"$12/50", "$12,50"},
      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(normalizarMonto(c.entrada), c.salida);
  }
}

TEST(ExtraerCampo, ValorDelRestoDeLaLinea) {
  struct Caso {
    const char* nombre;
    Campo c;
    std::vector<Renglon> pagina;
    Resultado esperado;
  } casos[] = {
      {"segunda forma con distancia 1",
       campo("Importe, Total"),
       {{"Factura simplificada"}, {"Total: 121,00 EUR"}},
       {"121,00 EUR", 95, false}},
      {"monto con miles y centimos",
       campo("Total", TipoMonto),
       {{"Total 1.234,56 EUR"}},
       {"1.234,56", 95, false}},
      {"monto con coma de miles",
       campo("Total", TipoMonto),
       {{"Total 1,234.56"}},
       {"1.234,56", 95, false}},
      {"monto con un decimal", campo("Total", TipoMonto), {{"Total 12,5"}}, {"12", 95, false}},
      {"monto con signo", campo("Total", TipoMonto), {{"Total $ 40"}}, {"$ 40", 95, false}},
      {"fecha sin fecha",
       campo("Fecha", TipoFecha),
       {{"Fecha: pendiente de pago"}},
       {"pendiente de pago", 95, false}},
      {"valor en la linea siguiente",
       campo("Dirección postal"),
       {{"Dirección postal:"}, {"Calle Mayor 1"}, {"28013 Madrid"}},
       {"Calle Mayor 1", 95, false}},
      {"frase de varias palabras",
       campo("Nombre y apellidos", TipoTexto),
       {{"Nombre y apellidos: Ana Ruiz"}},
       {"Ana Ruiz", 95, false}},
      {"primera forma sin valor decide",
       campo("Importe, Total"),
       {{"Importe"}, {}, {"Total 121,00"}},
       {"", 0, true}},
      {"sin forma encontrada", campo("Referencia"), {{"Total 121,00"}}, {"", 0, true}},
      {"clave vacia", campo(" , ,"), {{"Total 121,00"}}, {"", 0, true}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ExtraerCampo(Pagina(c.pagina), c.c), c.esperado);
  }
}

TEST(ExtraerCampo, ConfianzaMediaDeTodasLasPalabrasDelValor) {
  auto ws = Palabras({"Total: 121,00 EUR"}, 1);
  ws[1].Conf = 90;
  ws[2].Conf = 20;  // left out by the pattern, still counted
  EXPECT_EQ(ExtraerCampo(ws, campo("Total", TipoMonto)), (Resultado{"121,00", 55, true}));
  ws[2].Conf = 30;
  EXPECT_EQ(ExtraerCampo(ws, campo("Total", TipoMonto)), (Resultado{"121,00", 60, false}));
}

TEST(ExtraerCampoDocumento, ValorSoloDeLaPaginaDeLaClave) {
  // Line numbers restart on every page: page 2's line 1 must not join the
  // value found on page 1's line 1, and a keyword on page 2 reads page 2.
  std::vector<std::vector<Word>> paginas{Pagina({{"Cliente:"}, {"Ana Ruiz"}}),
                                         Pagina({{"Pedido 77"}, {"Total 50,00"}})};
  EXPECT_EQ(ExtraerCampoDocumento(paginas, campo("Cliente")), (Resultado{"Ana Ruiz", 95, false}));
  EXPECT_EQ(ExtraerCampoDocumento(paginas, campo("Total")), (Resultado{"50,00", 95, false}));
  // Equal distance on two pages: the earlier page wins.
  paginas[1] = Pagina({{"Cliente: Luis Gil"}});
  EXPECT_EQ(ExtraerCampoDocumento(paginas, campo("Cliente")).Valor, "Ana Ruiz");
  EXPECT_EQ(ExtraerCampoDocumento({}, campo("Cliente")), (Resultado{"", 0, true}));
}

}  // namespace
}  // namespace lecturnia::extract
