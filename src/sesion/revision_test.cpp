#include <gtest/gtest.h>

#include <filesystem>

#include "motores/prueba_motores.h"
#include "sesion/prueba_sesion.h"
#include "sesion/sesion.h"

namespace lecturnia::sesion {
namespace {
namespace fs = std::filesystem;

// A session with one digital document read with the given fields and profile.
class Revision : public ConSesion {
 protected:
  void SetUp() override {
    ConSesion::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "docs");
    fs::copy_file(LECTURNIA_FIXTURES "/sesion/factura.pdf", ruta_);
  }

  void Procesar(const std::vector<CampoEntrada>& campos, const std::string& perfil) {
    auto r = sesion_->Procesar(Contexto(), nullptr, dir_ / "docs", campos, false, false, "spa",
                               perfil, nullptr);
    ASSERT_TRUE(r) << r.error().Texto();
  }
  perfil::Valores Campos() const { return sesion_->instantanea().resultados.at(0).Campos; }

  const std::string ruta_ = dir_ / "docs/factura.pdf";
};

// Assigned from the page's words or typed into the panel, a typed field of the
// user's own takes a value of its type, as the reader would hold it, or
// nothing: the document stays as it was and the user is told why.
TEST_F(Revision, UnCampoConTipoSoloTomaValoresDeSuTipo) {
  struct Caso {
    const char* tipo;
    const char* bueno;
    const char* guardado;  // as the reader holds it
    const char* malo;
    const char* como;
  } casos[] = {
      {"monto", "1.234,56 EUR", "1.234,56", "COMPRA", "un importe válido"},
      {"fecha", " 12 de marzo de 2024 ", "12 de marzo de 2024", "de caducidad", "una fecha válida"},
      {"dni", "X1234567L", "X1234567L", "12345678A", "un DNI, NIE o CIF válido"},
      {"email", "ana.ruiz@correo-x.es", "ana.ruiz@correo-x.es", "ana@",
       "un correo electrónico válido"},
      {"telefono", "(+34) 912 345 678", "(+34) 912 345 678", "12-03-2024", "un teléfono válido"},
      {"isbn", "978-84-376-0494-7", "978-84-376-0494-7", "978-84-376-0494-8", "un ISBN válido"},
      {"numero_factura", "FA-2024/0012", "FA-2024/0012", "121,00", "un número de factura válido"},
      {"edad", "42", "42", "1234", "una edad válida"},
  };
  std::vector<CampoEntrada> campos = {{"Libre", "Pago", "texto"}};
  for (const auto& c : casos) campos.push_back({std::string("Campo ") + c.tipo, "Total", c.tipo});
  Procesar(campos, "generico");
  const perfil::Valores leidos = Campos();

  for (const auto& c : casos) {
    const std::string campo = std::string("Campo ") + c.tipo;
    SCOPED_TRACE(campo);
    const std::string error =
        std::string("«") + c.malo + "» no es " + c.como + " para «" + campo + "».";
    for (auto r : {sesion_->AsignarCampo(ruta_, campo, c.malo),
                   sesion_->CorregirCampo(ruta_, campo, c.malo)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Texto(), error);
    }
    EXPECT_EQ(Campos().at(campo), leidos.at(campo));

    auto r = sesion_->AsignarCampo(ruta_, campo, c.bueno);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(Campos().at(campo).Valor, c.guardado);
    // A typed field can still be emptied by the user.
    ASSERT_TRUE(sesion_->CorregirCampo(ruta_, campo, ""));
    EXPECT_EQ(Campos().at(campo).Valor, "");
  }
  ASSERT_TRUE(sesion_->AsignarCampo(ruta_, "Libre", "COMPRA"));
  EXPECT_EQ(Campos().at("Libre").Valor, "COMPRA");
}

// The invoice fields keep the rules of their own reader: any text is taken.
TEST_F(Revision, LosCamposDeFacturaNoSeComprueban) {
  Procesar({}, "facturas");
  ASSERT_TRUE(sesion_->AsignarCampo(ruta_, "Fecha", "pendiente"));
  EXPECT_EQ(Campos().at("Fecha").Valor, "pendiente");
}

}  // namespace
}  // namespace lecturnia::sesion
