#include "motores/qr.h"

#include <gtest/gtest.h>

#include "motores/prueba_qr.h"

namespace lecturnia::qr {
namespace {

const std::string kVerifactu =
    "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie="
    "A-2025%2F0042&fecha=14-03-2025&importe=121.00";
const std::string kTicketBAI =
    "https://batuz.eus/QRTBAI/?id=TBAI-B12345674-140325-btFpwP8dcLGAF-237&s=A&nf=0042&i=121.00"
    "&cr=123";

TEST(QR, DrawnPagesCleanAndDegraded) {
  prueba::Carpeta dir;
  struct Caso {
    const char* nombre;
    prueba::Dano dano;
  } casos[] = {
      {"limpia", {}},
      {"desenfocada", {.desenfoque = 2.5}},
      {"jpeg30", {.calidadJPEG = 30}},
      {"torcida5", {.giro = 5}},
      {"a150dpi", {.dpi = 150}},
      {"todo", {.dpi = 150, .desenfoque = 1.5, .calidadJPEG = 30, .giro = 5}},
  };
  for (const auto& url : {kVerifactu, kTicketBAI}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.nombre) + " " + url.substr(0, 20));
      auto img = prueba::PaginaConQR(dir.ruta(), url, c.dano, c.nombre);
      ASSERT_FALSE(img.empty());
      auto r = Leer(img);
      ASSERT_TRUE(r) << r.error().Texto();
      EXPECT_EQ(*r, std::vector<std::string>{url});
    }
  }
}

TEST(QR, PageWithoutCodeOrWithHalfACodeGivesNothing) {
  prueba::Carpeta dir;
  ASSERT_TRUE(prueba::Convert({"-size", "600x800", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
                               "30", "-annotate", "+50+100", "FACTURA 1", dir / "sin.png"}));
  auto r = Leer(dir / "sin.png");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  // A code cut in half (a torn or folded print) must not yield a text.
  ASSERT_TRUE(prueba::Qrencode(kVerifactu, 8, dir / "qr.png"));
  ASSERT_TRUE(
      prueba::Convert({dir / "qr.png", "-gravity", "south", "-chop", "0x200", dir / "mitad.png"}));
  r = Leer(dir / "mitad.png");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(QR, DamagedImageIsAnError) {
  prueba::Carpeta dir;
  prueba::Escribir(dir / "rota.png", "\x89PNG\r\n\x1a\n truncado");
  auto r = Leer(dir / "rota.png");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Texto().find("codigos QR"), std::string::npos);
}

}  // namespace
}  // namespace lecturnia::qr
