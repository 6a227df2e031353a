// The desktop window, started as the user starts it, under a virtual screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/proceso.h"
#include "motores/codec.h"

namespace lecturnia {
namespace {
namespace fs = std::filesystem;

std::array<int, 3> Pixel(const codec::Imagen& img, int x, int y) {
  const uint8_t* p = &img.Pixeles[(static_cast<size_t>(y) * img.Ancho + x) * img.Canales];
  return {p[0], p[1], p[2]};
}

TEST(Escritorio, LaVentanaMuestraLaPagina) {
  auto captura = fs::temp_directory_path() / ("lecturnia-ventana-" + std::to_string(::getpid()) + ".png");
  // No GPU and root here: rendering without the compositor. A clean settings
  // folder, so the language shown is the default one.
  std::string guion =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 \"$0\" & pid=$!; sleep 15; "
      "import -window root \"$1\"; kill $pid; wait $pid; true";
  proceso::Orden o{"xvfb-run",
                   {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", guion, LECTURNIA_PROGRAMA,
                    captura.string()},
                   {"LECTURNIA_RECURSOS=" LECTURNIA_RECURSOS_PRUEBA,
                    "XDG_CONFIG_HOME=" + (fs::temp_directory_path() / "lecturnia-ventana-config").string()},
                   {},
                   {}};
  auto r = proceso::Ejecutar(Contexto(), o);
  ASSERT_FALSE(r.error) << r.error->Texto() << r.errores;
  auto img = codec::Cargar(captura.string());
  ASSERT_TRUE(img.has_value()) << img.error().Texto();
  // The window (1180 × 800 at the screen's corner) is painted, the screen around it is not.
  EXPECT_NE(Pixel(*img, 1000, 700), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(Pixel(*img, 1250, 1000), (std::array<int, 3>{0, 0, 0}));

  // Read the window as a person would: dark theme, so negated and enlarged.
  auto legible = captura.string() + ".png";
  ASSERT_FALSE(proceso::Ejecutar(Contexto(), {"/usr/bin/convert",
                                              {captura.string(), "-crop", "1180x800+0+0",
                                               "-colorspace", "Gray", "-negate", "-resize",
                                               "150%", legible},
                                              {}, {}, {}})
                   .error);
  auto ocr = proceso::Ejecutar(
      Contexto(), {"tesseract", {legible, "stdout", "-l", "spa"},
                   {"TESSDATA_PREFIX=" LECTURNIA_RECURSOS_PRUEBA "/tessdata"}, {}, {}});
  fs::remove(captura);
  fs::remove(legible);
  // The page's scripts ran, and a bound method answered through the bridge:
  // the OCR language comes from the back end.
  EXPECT_NE(ocr.salida.find("Convertir documentos a texto"), std::string::npos) << ocr.salida;
  EXPECT_NE(ocr.salida.find("Castellano"), std::string::npos) << ocr.salida;
}

}  // namespace
}  // namespace lecturnia
