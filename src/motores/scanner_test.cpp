#include "motores/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lecturnia::scanner {
namespace {

namespace fs = std::filesystem;

class ScannerCarpeta : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "lecturnia-scanner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    raiz_ = plantilla;
  }
  void TearDown() override { fs::remove_all(raiz_); }

  std::string Ruta(const std::string& rel) const { return (fs::path(raiz_) / rel).string(); }
  void Archivo(const std::string& rel) const {
    fs::create_directories(fs::path(Ruta(rel)).parent_path());
    std::ofstream(Ruta(rel)) << "x";
  }

  std::string raiz_;
};

TEST(ScannerEsSoportado, PorExtensionSinImportarMayusculas) {
  struct Caso {
    const char* ruta;
    bool si;
  };
  const Caso casos[] = {{"A.PDF", true},
                        {"b.Tiff", true},
                        {"c.bmp", false},
                        {"d.webp", false},
                        {"notas", false},
                        {"e.jpeg", true},
                        {"f.JPG", true},
                        {"g.png", true},
                        {"h.tif", true},
                        {"doc.pdf.txt", false},
                        {"carpeta.pdf/notas", false},
                        {"/datos/i.Pdf", true},
                        {"sinpunto_pdf", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(EsSoportado(c.ruta), c.si);
  }
}

TEST_F(ScannerCarpeta, ScanUnNivelEnOrdenDeNombre) {
  Archivo("b.pdf");
  Archivo("a.PNG");
  Archivo("c.txt");
  Archivo("sub/dentro.pdf");
  fs::create_directory(Ruta("otra"));
  // Links are typed by themselves: one named like a PDF is a file, the other is ignored.
  fs::create_directory_symlink(Ruta("sub"), Ruta("enlace.pdf"));
  fs::create_directory_symlink(Ruta("sub"), Ruta("enlace"));

  auto r = Scan(raiz_);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->Archivos,
            (std::vector<std::string>{Ruta("a.PNG"), Ruta("b.pdf"), Ruta("enlace.pdf")}));
  EXPECT_EQ(r->Subcarpetas, (std::vector<std::string>{Ruta("otra"), Ruta("sub")}));
}

TEST_F(ScannerCarpeta, ScanDeCarpetaQueNoExisteFalla) {
  auto r = Scan(Ruta("no-existe"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("leyendo la carpeta " + Ruta("no-existe") + ": "))
      << r.error().Texto();
}

// A chain of folders whose full path outgrows PATH_MAX: the system refuses to
// examine its deep end, which works even for root (unlike a permission).
void CadenaLarga(const std::string& base) {
  const std::string nombre(250, 'd');
  int fd = ::open(base.c_str(), O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::mkdirat(fd, nombre.c_str(), 0755), 0);
    int hijo = ::openat(fd, nombre.c_str(), O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(hijo, 0);
    fd = hijo;
  }
  ::close(::openat(fd, "oculto.pdf", O_CREAT | O_WRONLY, 0644));
  ::close(fd);
}

// Removes what CadenaLarga made, by descriptors: the full paths are too long.
void BorrarCadena(int fd) {
  const std::string nombre(250, 'd');
  int hijo = ::openat(fd, nombre.c_str(), O_DIRECTORY);
  if (hijo >= 0) {
    BorrarCadena(hijo);
    ::unlinkat(fd, nombre.c_str(), AT_REMOVEDIR);
  }
  ::unlinkat(fd, "oculto.pdf", 0);
  ::close(fd);
}

TEST_F(ScannerCarpeta, RecursivoAnotaLoIlegibleYSigue) {
  Archivo("1.pdf");
  Archivo("a/2.jpg");
  Archivo("a/b/3.tif");
  Archivo("a/nota.txt");
  Archivo("z.png");
  fs::create_directory_symlink(Ruta("a"), Ruta("enlace"));  // not followed
  fs::create_directory(Ruta("largo"));
  CadenaLarga(Ruta("largo"));

  Recorrido r = ScanRecursivoOmitidas(raiz_);
  BorrarCadena(::open(Ruta("largo").c_str(), O_DIRECTORY));

  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Archivos, (std::vector<std::string>{Ruta("1.pdf"), Ruta("a/2.jpg"), Ruta("a/b/3.tif"),
                                                  Ruta("z.png")}));
  ASSERT_EQ(r.Omitidas.size(), 1u);
  EXPECT_TRUE(r.Omitidas[0].starts_with(Ruta("largo/ddd"))) << r.Omitidas[0];
}

TEST_F(ScannerCarpeta, RecursivoSinRaizDevuelveError) {
  Recorrido r = ScanRecursivoOmitidas(Ruta("no-existe"));
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Archivos.empty());
  EXPECT_TRUE(r.Omitidas.empty());
}

TEST_F(ScannerCarpeta, RecursivoSigueLaRaizSiEsEnlace) {
  Archivo("real/1.pdf");
  fs::create_directory_symlink(Ruta("real"), Ruta("elegida"));
  Recorrido r = ScanRecursivoOmitidas(Ruta("elegida"));
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Archivos, std::vector<std::string>{Ruta("elegida/1.pdf")});
}

}  // namespace
}  // namespace lecturnia::scanner

namespace lecturnia::scanner {
namespace {

TEST_F(ScannerCarpeta, ExtraccionAdmiteFacturasXMLPorSuRaiz) {
  const std::pair<const char*, const char*> archivos[] = {
      {"a.xml",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <nota> -->\n<fe:Facturae xmlns:fe=\"x\">"},
      {"b.XSIG", "<Facturae>"},
      {"c.xml",
       "<Invoice xmlns=\"urn:ejemplo:factura\">"},  // any namespace: the root's name decides
      {"d.xml", "<rsm:CrossIndustryInvoice>"},
      {"e.xml", "<?xml version=\"1.0\"?><pedido/>"},
      {"f.xml", "no es XML"},
      {"g.pdf", "x"},
  };
  for (const auto& [nombre, contenido] : archivos) std::ofstream(Ruta(nombre)) << contenido;
  auto conversion = Scan(raiz_);
  auto extraccion = Scan(raiz_, Modo::kExtraccion);
  ASSERT_TRUE(conversion && extraccion);
  EXPECT_EQ(conversion->Archivos, std::vector<std::string>{Ruta("g.pdf")});
  EXPECT_EQ(extraccion->Archivos,
            (std::vector<std::string>{Ruta("a.xml"), Ruta("b.XSIG"), Ruta("c.xml"), Ruta("d.xml"),
                                      Ruta("g.pdf")}));
  EXPECT_EQ(ScanRecursivoOmitidas(raiz_, Modo::kExtraccion).Archivos, extraccion->Archivos);
}

}  // namespace
}  // namespace lecturnia::scanner
