/*
 * Checks the image tool at three levels. TIFF files built byte by byte feed the header readers; a
 * shell script put in ImageMagick's place records command lines and environment, and its silence
 * shows which work stays in-process; the real program then runs on small rendered pages. The
 * policy folder is made once and shared by the whole process, so the case that needs it unmade
 * runs in a child process.
 */
#include "motores/imagen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <thread>

#include "base/texto.h"
#include "motores/codec.h"
#include "motores/preparar.h"
#include "motores/prueba_motores.h"

namespace lecturnia::imagen {
namespace {

namespace fs = std::filesystem;

// ---- TIFF files built byte by byte ----

struct Entrada {
  // The tests use tags 256 (width) and 257 (height) with types 3 (SHORT), 4 (LONG) and 16 (LONG8);
  // type 1 (BYTE) is there to be skipped. The value sits in the entry itself.
  uint16_t etiqueta, tipo;
  uint64_t valor;
};
// One directory at an absolute file offset. `siguiente` is the offset of the next one and 0 ends
// the chain, so the defaults make a last, empty directory.
struct Directorio {
  Directorio(uint64_t o, std::vector<Entrada> e = {}, uint64_t s = 0,
             std::optional<uint64_t> c = std::nullopt)
      : offset(o), entradas(std::move(e)), siguiente(s), cuenta(c) {}
  uint64_t offset;
  std::vector<Entrada> entradas;
  uint64_t siguiente;
  std::optional<uint64_t> cuenta;  // a lying entry count
};

// Builds a small TIFF in memory, classic or BigTIFF, in either byte order. Overlaps are not
// checked: a later directory overwrites an earlier one, so the offsets must leave room.
class TIFF {
 public:
  TIFF(bool big, bool be) : big_(big), be_(be) {}

  std::string Construir(uint64_t primero, const std::vector<Directorio>& dirs) {
    b_ = be_ ? "MM" : "II";
    // Version 42 is classic, with a 4-byte first offset at byte 4. Version 43 is BigTIFF: the
    // offset size 8 at byte 4, two zero bytes, and an 8-byte first offset at byte 8.
    Poner(2, big_ ? 43 : 42, 2);
    if (big_) {
      Poner(4, 8, 2);
      Poner(8, primero, 8);
    } else {
      Poner(4, primero, 4);
    }
    for (const auto& d : dirs) {
      size_t cs = big_ ? 8 : 2, es = big_ ? 20 : 12, vs = big_ ? 8 : 4;
      // A given `cuenta` changes just this field; the entries and the next offset are laid out by
      // the real number. With 40 declared and none written, the reader looks for the next offset
      // at 16 + 2 + 40 * 12 = 498, past the end at 22, and keeps the one page it counted.
      Poner(d.offset, d.cuenta.value_or(d.entradas.size()), cs);
      for (size_t i = 0; i < d.entradas.size(); ++i) {
        const auto& e = d.entradas[i];
        uint64_t at = d.offset + cs + i * es;
        Poner(at, e.etiqueta, 2);
        Poner(at + 2, e.tipo, 2);
        Poner(at + 4, 1, vs);
        size_t n = e.tipo == 3 ? 2 : e.tipo == 16 ? 8 : 4;  // left-justified in the field
        // In a classic file a LONG8 runs 4 bytes past its field. What follows, an entry or the
        // next offset, is written later and covers them.
        Poner(at + 4 + vs, e.valor, n);
      }
      Poner(d.offset + cs + d.entradas.size() * es, d.siguiente, vs);
    }
    return b_;
  }

 private:
  void Poner(uint64_t off, uint64_t v, size_t n) {
    if (b_.size() < off + n) b_.resize(off + n, '\0');
    for (size_t i = 0; i < n; ++i) {
      size_t shift = 8 * (be_ ? n - 1 - i : i);
      b_[off + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  }
  bool big_, be_;
  std::string b_;
};

// `n` empty directories, the first at 16, clear of both kinds of header, each pointing `paso`
// bytes on: Cadena(2, 32) puts them at 16 and 48. `paso` must hold a whole directory, 6 bytes in
// classic files (2 + 4) and 16 in BigTIFF (8 + 8).
std::vector<Directorio> Cadena(int n, uint64_t paso) {
  std::vector<Directorio> r;
  for (int i = 0; i < n; ++i) {
    uint64_t off = 16 + i * paso;
    r.emplace_back(off, std::vector<Entrada>{}, i + 1 < n ? off + paso : 0);
  }
  return r;
}

TEST(CabeceraTIFF, ContarPaginas) {
  std::vector<Directorio> bucle = {{16, {{256, 3, 5}}, 64}, {64, {{256, 3, 5}}, 16}};
  // The counter goes on while it has 500 pages or fewer, hence 501 for a chain of 600. Entry
  // counts may reach 1048576, so 1048577 is one too many. Literals with zero bytes inside need the
  // explicit length 8; "II," is version 44 and "II+" is 43, whose first offset at byte 8 is not
  // there.
  struct Caso {
    const char* nombre;
    std::string datos;
    int paginas;
  } casos[] = {
      {"clasico de dos", TIFF(false, false).Construir(16, Cadena(2, 32)), 2},
      {"big-endian de dos", TIFF(false, true).Construir(16, Cadena(2, 32)), 2},
      {"BigTIFF de tres", TIFF(true, false).Construir(16, Cadena(3, 40)), 3},
      {"el ultimo apunta al primero", TIFF(false, false).Construir(16, bucle), 2},
      {"se apunta a si mismo", TIFF(false, false).Construir(16, {{16, {}, 16}}), 1},
      {"600 directorios se cortan en 501", TIFF(false, false).Construir(16, Cadena(600, 8)), 501},
      {"primer directorio fuera del fichero", TIFF(false, false).Construir(4096, {}), 0},
      {"BigTIFF con cuenta de entradas imposible",
       TIFF(true, false).Construir(16, {{16, {}, 0, 1048577}}), 0},
      {"siguiente ilegible tras una pagina", TIFF(false, false).Construir(16, {{16, {}, 0, 40}}),
       1},
      {"menos de 8 bytes", "II*\0", 0},
      {"firma ajena", std::string("XX*\0\x08\0\0\0", 8), 0},
      {"version desconocida", std::string("II,\0\x08\0\0\0", 8), 0},
      {"BigTIFF sin offset", std::string("II+\0\x08\0\0\0", 8), 0},
  };
  prueba::Carpeta dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Escribir(dir / "t.tif", c.datos);
    EXPECT_EQ(ContarPaginasTIFF(dir / "t.tif"), c.paginas);
  }
  EXPECT_EQ(ContarPaginasTIFF(dir / "no-existe.tif"), 0);
}

TEST(CabeceraTIFF, Dimensiones) {
  using D = std::optional<Dimensiones>;
  // A side with no usable entry stays 0 and the whole result is empty. In the cut file two entries
  // are declared and one written: the second starts at 30 and needs 12 bytes, but the file ends at
  // 34, so the height is missing. 3000000000 does not fit an int and is capped at INT_MAX.
  struct Caso {
    const char* nombre;
    std::string datos;
    D esperado;
  } casos[] = {
      {"SHORT y LONG", TIFF(false, false).Construir(16, {{16, {{256, 3, 2480}, {257, 4, 3508}}}}),
       Dimensiones{2480, 3508}},
      {"SHORT y LONG big-endian",
       TIFF(false, true).Construir(16, {{16, {{256, 3, 2480}, {257, 4, 3508}}}}),
       Dimensiones{2480, 3508}},
      {"BigTIFF con LONG8",
       TIFF(true, true).Construir(16, {{16, {{256, 16, 5000}, {257, 3, 7000}}}}),
       Dimensiones{5000, 7000}},
      {"LONG8 no vale en clasico",
       TIFF(false, false).Construir(16, {{16, {{256, 16, 50}, {257, 3, 70}}}}), std::nullopt},
      {"tipo BYTE se salta", TIFF(false, false).Construir(16, {{16, {{256, 1, 50}, {257, 3, 70}}}}),
       std::nullopt},
      {"la ultima etiqueta repetida gana",
       TIFF(false, false).Construir(16, {{16, {{256, 3, 10}, {257, 3, 20}, {256, 4, 30}}}}),
       Dimensiones{30, 20}},
      {"anchura enorme se limita",
       TIFF(false, false).Construir(16, {{16, {{256, 4, 3000000000}, {257, 3, 9}}}}),
       Dimensiones{INT_MAX, 9}},
      {"sin entradas", TIFF(false, false).Construir(16, {{16, {}}}), std::nullopt},
      {"cuenta de mas de 4096", TIFF(false, false).Construir(16, {{16, {{256, 3, 1}}, 0, 5000}}),
       std::nullopt},
      {"entradas cortadas por el final",
       TIFF(false, false).Construir(16, {{16, {{256, 3, 10}}, 0, 2}}), std::nullopt},
      {"primer offset 0", TIFF(false, false).Construir(0, {}), std::nullopt},
  };
  prueba::Carpeta dir;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::Escribir(dir / "t.tif", c.datos);
    D d = DimensionesTIFF(dir / "t.tif");
    ASSERT_EQ(d.has_value(), c.esperado.has_value());
    if (d) {
      EXPECT_EQ(d->Ancho, c.esperado->Ancho);
      EXPECT_EQ(d->Alto, c.esperado->Alto);
    }
  }
}

// ---- command lines, through a stand-in that records them ----

const std::vector<std::string> kLimites = {"-limit", "memory", "2GiB",  "-limit", "map",    "2GiB",
                                           "-limit", "disk",   "4GiB",  "-limit", "area",   "128MP",
                                           "-limit", "width",  "30000", "-limit", "height", "30000",
                                           "-limit", "time",   "300"};

// The limits go ahead of the command's own arguments, as ejecutar puts them. The list repeats the
// tool's own, so a changed limit must be changed in both.
std::vector<std::string> ConLimites(std::vector<std::string> args) {
  args.insert(args.begin(), kLimites.begin(), kLimites.end());
  return args;
}

// Runs the tool against a script that writes down its arguments and environment and makes no
// image. The calls still succeed: the script exits with 0, and failing to set the mode of a
// missing output is not reported. A missing `args` file means that no program ran.
class MagickGrabado : public ::testing::Test {
 protected:
  void SetUp() override {
    // One argument per line, and `>` empties the file on each run, so Args() shows the last
    // command alone.
    prueba::Guion(dir_ / "recursos/magick/magick",
                  "printf '%s\\n' \"$@\" > \"$REGISTRO\"\n"
                  "printf '%s\\n' \"$MAGICK_CONFIGURE_PATH\" \"$MAGICK_TEMPORARY_PATH\" > "
                  "\"$REGISTRO.entorno\"\n");
  }
  std::vector<std::string> Args() { return prueba::Lineas(dir_ / "args"); }
  std::string Gris(int ancho, int alto) {
    std::string ruta = dir_ / fmt::format("g{}x{}.png", ancho, alto);
    codec::Imagen img{ancho, alto, 1, std::vector<uint8_t>(size_t(ancho) * alto, 200)};
    EXPECT_TRUE(codec::GuardarPNG(img, ruta));
    return ruta;
  }
  // Its header is whole but its pixels are cut off: our codec cannot decode
  // it, so the cleaning falls to ImageMagick.
  std::string GrisCortada(int ancho, int alto) {
    std::string ruta = Gris(ancho, alto);
    // 60 bytes keep the signature (8) and the IHDR chunk (25) with width and height, which
    // LadoMayor needs to choose the blur.
    fs::resize_file(ruta, 60);
    return ruta;
  }
  // Must stay first: the variables below take their paths from it, and members are initialised in
  // order of declaration.
  prueba::Carpeta dir_;
  prueba::Variable registro_{"REGISTRO", dir_ / "args"};
  prueba::Variable recursos_{"LECTURNIA_RECURSOS", dir_ / "recursos"};
  Magick m_;
};

TEST_F(MagickGrabado, NormalizarConSuDesenfoqueSegunElLadoMayor) {
  std::string a4000 = GrisCortada(4000, 10), a1000 = GrisCortada(10, 1000);
  prueba::Escribir(dir_ / "ilegible.png", "no es una imagen");
  ASSERT_TRUE(m_.Normalizar(Contexto(), a4000, "c.jpg", "g.png"));
  // Blur for a longer side of 4000: 4000 / 160 = 25, a quarter of it 6.25, printed with one
  // decimal as 6.2. `[0]` takes the first page alone, and the colour page is written midway,
  // before the turn to grey.
  EXPECT_EQ(Args(), ConLimites({"png:" + a4000 + "[0]",
                                "-auto-orient",
                                "+repage",
                                "-background",
                                "white",
                                "-alpha",
                                "remove",
                                "-alpha",
                                "off",
                                "-quality",
                                "90",
                                "-write",
                                "c.jpg",
                                "-colorspace",
                                "Gray",
                                "(",
                                "+clone",
                                "-resize",
                                "25%",
                                "-blur",
                                "0x6.2",
                                "-resize",
                                "400%",
                                ")",
                                "-compose",
                                "Divide_Src",
                                "-composite",
                                "-normalize",
                                "-depth",
                                "8",
                                "g.png"}));
  // 1000 / 160 = 6.25 is raised to the floor of 8, giving 2.0; the unreadable file has side 0 and
  // falls back to 25, giving 6.2; 8000 / 160 = 50 gives 12.5. The 10 x 1000 image shows that
  // height counts as well as width.
  std::pair<std::string, std::string> casos[] = {
      {a1000, "0x2.0"}, {dir_ / "ilegible.png", "0x6.2"}, {GrisCortada(8000, 10), "0x12.5"}};
  for (const auto& [ruta, sigma] : casos) {
    SCOPED_TRACE(ruta);
    ASSERT_TRUE(m_.Normalizar(Contexto(), ruta, "c.jpg", "g.png"));
    auto args = Args();
    auto blur = std::find(args.begin(), args.end(), "-blur");
    ASSERT_NE(blur, args.end());
    EXPECT_EQ(*(blur + 1), sigma);
  }
}

TEST_F(MagickGrabado, RotarAmpliarYPrefijosDeFormato) {
  // Each rotation here has something that keeps it out of the in-process path: a TIFF or BMP
  // output, a BMP input, or a red background. Enlarging goes to ImageMagick whatever the format.
  // 0.04 is below the 0.05 degree threshold, so no -rotate is passed; 1.257 * 100 is cut, not
  // rounded, to 125.
  struct Caso {
    const char* nombre;
    std::function<Estado()> llamada;
    std::vector<std::string> args;
  } casos[] = {
      {"rotar -1.5",
       [&] { return m_.Rotar(Contexto(), "/a/scan.JPG", "o.tif", -1.5, ""); },
       {"jpeg:/a/scan.JPG", "-background", "white", "-rotate", "-1.50", "+repage", "o.tif"}},
      {"rotar 90 con fondo",
       [&] { return m_.Rotar(Contexto(), "p.jpeg", "o.png", 90, "red"); },
       {"jpeg:p.jpeg", "-background", "red", "-rotate", "90.00", "+repage", "o.png"}},
      {"rotar 0.04 copia",
       [&] { return m_.Rotar(Contexto(), "p.tiff", "o.bmp", 0.04, ""); },
       {"tiff:p.tiff", "o.bmp"}},
      {"rotar desde BMP",
       [&] { return m_.Rotar(Contexto(), "p.bmp", "o.png", 3, "black"); },
       {"bmp:p.bmp", "-background", "black", "-rotate", "3.00", "+repage", "o.png"}},
      {"ampliar 2",
       [&] { return m_.Ampliar(Contexto(), "p.webp", "o.png", 2); },
       {"webp:p.webp", "-filter", "Lanczos", "-resize", "200%", "o.png"}},
      {"ampliar 3",
       [&] { return m_.Ampliar(Contexto(), "p.bmp", "o.png", 3); },
       {"bmp:p.bmp", "-filter", "Lanczos", "-resize", "300%", "o.png"}},
      {"ampliar 1.257 trunca",
       [&] { return m_.Ampliar(Contexto(), "p.TIF", "o.png", 1.257); },
       {"tiff:p.TIF", "-filter", "Lanczos", "-resize", "125%", "o.png"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = c.llamada();
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(Args(), ConLimites(c.args));
  }
  // Left over from the calls above; unless it goes, the last check could not tell whether the GIF
  // call ran anything.
  fs::remove(dir_ / "args");
  auto gif = m_.Rotar(Contexto(), "/a/scan.gif", "o.png", 10, "");
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error().Texto(), "formato de imagen no admitido: \"scan.gif\"");
  EXPECT_FALSE(fs::exists(dir_ / "args"));  // nothing ran
}

// PNG and JPEG outputs of a decodable input never reach ImageMagick.
TEST_F(MagickGrabado, RotarAPNGOJPEGNoEjecutaImageMagick) {
  std::string gris = Gris(300, 200);
  // Turned 2.5 degrees, 300 x 200 spans 308.4 x 212.9, held in a canvas of 310 x 214; a quarter
  // turn swaps the sides. -0.04 is too small to turn, but PNG to JPEG changes the format, so the
  // image is decoded and encoded instead of copied.
  struct Caso {
    std::string salida;
    double grados;
    std::string fondo;
    codec::Formato tipo;
    int ancho, alto;
  } casos[] = {
      {dir_ / "r.png", 2.5, "", codec::Formato::kPNG, 310, 214},
      {dir_ / "r.JPG", 90, "white", codec::Formato::kJPEG, 200, 300},
      {dir_ / "r.jpeg", -0.04, "black", codec::Formato::kJPEG, 300, 200},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.salida);
    auto r = m_.Rotar(Contexto(), gris, c.salida, c.grados, c.fondo);
    ASSERT_TRUE(r) << r.error().Texto();
    auto t = codec::LeerTamano(c.salida);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Tipo, c.tipo);
    EXPECT_EQ(t->Ancho, c.ancho);
    EXPECT_EQ(t->Alto, c.alto);
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(MagickGrabado, RotarSinImageMagickFallaSinDejarSalida) {
  prueba::Escribir(dir_ / "rota.png", "\x89PNG\r\n\x1a\n no es el resto");
  std::string gris = Gris(30, 20);
  auto [cancelado, cancelar] = ConCancelar(Contexto());
  // Cancelled before the call: rotarAqui checks the context ahead of any reading, so a good input
  // fails as well.
  cancelar();
  struct Caso {
    const char* nombre;
    Contexto ctx;
    std::string entrada, salida;
  } casos[] = {
      {"dañada", Contexto(), dir_ / "rota.png", dir_ / "r.png"},
      {"no existe", Contexto(), dir_ / "no-existe.jpg", dir_ / "r.jpg"},
      {"carpeta de salida inexistente", Contexto(), gris, dir_ / "no/r.png"},
      {"cancelado", cancelado, gris, dir_ / "r.png"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = m_.Rotar(c.ctx, c.entrada, c.salida, 10, "");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Texto().starts_with("falló al rotar " + texto::Q(c.entrada) + ": "))
        << r.error().Texto();
    EXPECT_EQ(EsCancelacion(r.error()), c.ctx.Terminado());
    EXPECT_FALSE(fs::exists(c.salida));
  }
  for (const auto& e : fs::directory_iterator(dir_.ruta())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();  // no half-written image left behind
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(MagickGrabado, LaPoliticaDeSeguridad) {
  // Any command that reaches ImageMagick would do: the policy folder is made at the first one in
  // the process and stays until exit, so it can be read after the call.
  ASSERT_TRUE(m_.Ampliar(Contexto(), "p.png", "o.png", 2));
  auto entorno = prueba::Lineas(dir_ / "args.entorno");
  ASSERT_EQ(entorno.size(), 2u);
  EXPECT_EQ(entorno[0], entorno[1]);  // policy and temporary files in one folder
  EXPECT_TRUE(fs::path(entorno[0]).filename().string().starts_with("lecturnia-magick-"));
  std::string politica = entorno[0] + "/policy.xml";
  EXPECT_EQ(prueba::Leer(politica),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<policymap>\n"
            "  <policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"map\" value=\"2GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"disk\" value=\"4GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"area\" value=\"128MP\"/>\n"
            "  <policy domain=\"resource\" name=\"width\" value=\"30KP\"/>\n"
            "  <policy domain=\"resource\" name=\"height\" value=\"30KP\"/>\n"
            "  <policy domain=\"resource\" name=\"time\" value=\"300\"/>\n"
            "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
            "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
            "  <policy domain=\"coder\" rights=\"read|write\" "
            "pattern=\"{JPEG,JPG,PNG,TIFF,TIF,BMP,WEBP,PGM,PPM,PNM}\"/>\n"
            "  <policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>\n"
            "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
            "  <policy domain=\"path\" rights=\"none\" pattern=\"|*\"/>\n"
            "</policymap>\n");
  EXPECT_EQ(fs::file_size(politica), 824u);
  struct stat st;
  ASSERT_EQ(::stat(politica.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A run killed with -9 never removes its policy folder: the next run does,
// and only that one (a live run's folder is locked; a fresh one may not be yet).
TEST(PoliticasHuerfanas, SoloLasQueNadieTiene) {
  prueba::Carpeta tmp;
  const auto viejo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (std::string n : {"lecturnia-magick-muerto", "lecturnia-magick-vivo",
                        "lecturnia-magick-nuevo", "otra-carpeta"}) {
    fs::create_directory(tmp / n);
    prueba::Escribir(tmp / n + "/policy.xml", "<policymap/>");
    // Done after the file is written, because adding an entry to a folder renews its modification
    // time. `nuevo` keeps the present time and so falls within the one-minute grace for folders
    // not locked yet.
    if (n != "lecturnia-magick-nuevo") fs::last_write_time(tmp / n, viejo);
  }
  // flock belongs to the open file description, so this lock blocks the function's own open of the
  // same folder even within one process. The descriptor must stay open until the call returns.
  const int fd = ::open((tmp / "lecturnia-magick-vivo").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // 1 is `muerto` alone: `vivo` is locked, `nuevo` is too recent and `otra-carpeta` lacks the
  // prefix.
  EXPECT_EQ(LimpiarPoliticasHuerfanas(tmp.ruta()), 1);
  ::close(fd);
  EXPECT_FALSE(fs::exists(tmp / "lecturnia-magick-muerto"));
  for (std::string n : {"lecturnia-magick-vivo", "lecturnia-magick-nuevo", "otra-carpeta"}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(fs::exists(tmp / n + "/policy.xml"));
  }
}

TEST(MagickSinPolitica, NadaSeEjecutaSinLaPolitica) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no folder made yet
  // With TMPDIR on a folder that does not exist, temp_directory_path gives an error, crearPolitica
  // returns an empty name and ejecutar starts nothing. The variable must be set before the first
  // command, because the result is kept for the life of the process.
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", "/no-existe/lecturnia", 1);
        auto r = Magick().Ampliar(Contexto(), "p.png", "o.png", 2);
        std::fprintf(stderr, "%s", r ? "ok" : r.error().Texto().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "magick falló al ampliar \"p.png\": no se pudo preparar la politica de seguridad de "
      "ImageMagick: no se ejecuta sin ella");
}

TEST_F(MagickGrabado, CancelarDuranteLaDivisionMataAlProceso) {
  // exec keeps the shell's process number, so the pid written down is that of the sleeping process
  // that cancelling must kill.
  prueba::Guion(dir_ / "recursos/magick/magick", "echo $$ > \"$REGISTRO.pid\"\nexec sleep 60\n");
  prueba::Escribir(dir_ / "dos.tif", TIFF(false, false).Construir(16, Cadena(2, 32)));
  auto [ctx, cancelar] = ConCancelar(Contexto());
  std::jthread vigia([&, cancelar = cancelar] {
    // The shell creates the file before echo fills it, so an empty one means wait. Cancelling
    // before the program runs would fail at the context check and give another message.
    while (!fs::exists(dir_ / "args.pid") || prueba::Leer(dir_ / "args.pid").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancelar();
  });
  auto r = m_.PaginasTIFF(ctx, dir_ / "dos.tif", dir_ / "paginas");
  ASSERT_FALSE(r);
  EXPECT_TRUE(EsCancelacion(r.error())) << r.error().Texto();
  // A killed run has no positive exit code, so the error keeps the "magick falló" form and goes
  // without the "página 1 del TIFF" prefix given to failures of the program itself.
  EXPECT_TRUE(r.error().Texto().starts_with("magick falló al separar la página 1 de \"" +
                                            dir_ / "dos.tif" + "\": "))
      << r.error().Texto();
  pid_t pid = std::stoi(prueba::Leer(dir_ / "args.pid"));
  EXPECT_EQ(::kill(pid, 0), -1);  // gone, and reaped
}

TEST_F(MagickGrabado, DemasiadasPaginas) {
  prueba::Escribir(dir_ / "muchas.tif", TIFF(false, false).Construir(16, Cadena(600, 8)));
  auto r = m_.PaginasTIFF(Contexto(), dir_ / "muchas.tif", dir_ / "paginas");
  ASSERT_FALSE(r);
  // 501, not 600: counting stops one past the maximum. The check comes before create_directories,
  // so no folder is left.
  EXPECT_EQ(r.error().Texto(),
            "el TIFF tiene demasiadas páginas (501; máximo 500): divídelo antes");
  EXPECT_FALSE(fs::exists(dir_ / "paginas"));
}

// ---- the real ImageMagick ----

class MagickReal : public ::testing::Test {
 protected:
  // A page with a line of text, `ancho` x about 90 pixels.
  std::string Pagina(const std::string& nombre, const std::string& texto) {
    std::string ruta = dir_ / nombre;
    EXPECT_TRUE(prueba::Convert({"-background", "white", "-fill", "black", "-font", "DejaVu-Sans",
                                 "-pointsize", "30", "-bordercolor", "white", "-border", "20",
                                 "label:" + texto, ruta}));
    return ruta;
  }
  codec::Tamano Tam(const std::string& ruta) {
    auto t = codec::LeerTamano(ruta);
    EXPECT_TRUE(t) << ruta;
    return t.value_or(codec::Tamano{});
  }
  prueba::Carpeta dir_;
  prueba::Variable recursos_{"LECTURNIA_RECURSOS", dir_ / "recursos"};
  Magick m_;
};

TEST_F(MagickReal, NormalizarRotarYAmpliar) {
  std::string p = Pagina("p.png", "Base imponible 100,00");
  codec::Tamano t = Tam(p);
  ASSERT_TRUE(m_.Normalizar(Contexto(), p, dir_ / "c.jpg", dir_ / "g.png"));
  EXPECT_EQ(Tam(dir_ / "c.jpg").Tipo, codec::Formato::kJPEG);
  auto gris = codec::Cargar(dir_ / "g.png");
  ASSERT_TRUE(gris);
  EXPECT_EQ(gris->Canales, 1);
  EXPECT_EQ(gris->Ancho, t.Ancho);
  EXPECT_EQ(gris->Alto, t.Alto);
  EXPECT_EQ(Tam(dir_ / "c.jpg").Ancho, t.Ancho);

  ASSERT_TRUE(m_.Rotar(Contexto(), p, dir_ / "r90.png", 90, ""));
  EXPECT_EQ(Tam(dir_ / "r90.png").Ancho, t.Alto);
  ASSERT_TRUE(m_.Rotar(Contexto(), p, dir_ / "r0.png", 0.04, ""));
  EXPECT_EQ(Tam(dir_ / "r0.png").Ancho, t.Ancho);
  ASSERT_TRUE(m_.Ampliar(Contexto(), p, dir_ / "x2.png", 2));
  EXPECT_EQ(Tam(dir_ / "x2.png").Ancho, 2 * t.Ancho);
}

// Turned by a few degrees, a bilevel page stays bilevel (the OCR engine reads
// it faster so); a grey one keeps its blended edges.
TEST_F(MagickReal, RotarUnaPaginaBitonalLaDejaBitonal) {
  const std::string gris = Pagina("gris.png", "Base imponible 100,00");
  ASSERT_TRUE(prueba::Convert({gris, "-monochrome", dir_ / "bn.png"}));
  for (auto [entrada, bitonal] :
       {std::pair<std::string, bool>{dir_ / "bn.png", true}, {gris, false}}) {
    SCOPED_TRACE(entrada);
    ASSERT_TRUE(m_.Rotar(Contexto(), entrada, dir_ / "girada.pgm", 3, ""));
    // Blending in the rotation makes greys; they go back to two levels where the input had two.
    // The greater height shows that the page was really turned.
    auto r = codec::Cargar(dir_ / "girada.pgm");
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(preparar::Bitonal(*r), bitonal);
    EXPECT_GT(Tam(dir_ / "girada.pgm").Alto, Tam(entrada).Alto);
  }
}

TEST_F(MagickReal, UnJPEGDerechoEsSuPropiaPaginaEnColor) {
  const std::string p = Pagina("p.jpg", "Base imponible 100,00");
  const std::string jpeg = prueba::Leer(p);
  ASSERT_TRUE(m_.Normalizar(Contexto(), p, dir_ / "c.jpg", dir_ / "g.png"));
  EXPECT_EQ(prueba::Leer(dir_ / "c.jpg"), jpeg);  // no second generation
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "c.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private, whatever the input's mode
  // Lying on its side by its EXIF block: the colour page is the one turned upright.
  const std::string exif = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0,    0,    'M', 'M',
                            0,      42,     0, 0,  0,   8,   0,   1,   0x01, 0x12, 0,   3,
                            0,      0,      0, 1,  0,   6,   0,   0,   0,    0,    0,   0};
  // A JPEG opens with a two-byte start marker and the EXIF segment goes straight after it. With a
  // turn declared the bytes can no longer be copied: the page is decoded, turned and encoded, and
  // its width becomes the old height.
  prueba::Escribir(dir_ / "tumbada.jpg", jpeg.substr(0, 2) + exif + jpeg.substr(2));
  ASSERT_TRUE(m_.Normalizar(Contexto(), dir_ / "tumbada.jpg", dir_ / "c.jpg", dir_ / "g.png"));
  const codec::Tamano t = Tam(p);
  EXPECT_EQ(Tam(dir_ / "c.jpg").Ancho, t.Alto);
  EXPECT_EQ(Tam(dir_ / "g.png").Ancho, t.Alto);
}

TEST_F(MagickReal, EntradasQueImageMagickRechaza) {
  std::string p = Pagina("p.png", "Total");
  fs::copy_file(p, dir_ / "en-verdad-png.jpg");
  prueba::Escribir(dir_ / "vacia.png", "");
  // ImageMagick's own words stay in the log.
  struct Caso {
    // Both names pass the extension check, our codec gives up on them and ImageMagick exits with
    // an error. Its output is turned into these messages, which name the file without its folder.
    std::string entrada, error;
  } casos[] = {
      {dir_ / "vacia.png", "la imagen está dañada: no se puede leer \"vacia.png\""},
      {dir_ / "no-existe.png", "no existe \"no-existe.png\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    auto r = m_.Normalizar(Contexto(), c.entrada, dir_ / "c.jpg", dir_ / "g.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), c.error);
  }
  // Our own decoder goes by the file's content, not its name.
  EXPECT_TRUE(
      m_.Normalizar(Contexto(), dir_ / "en-verdad-png.jpg", dir_ / "c.jpg", dir_ / "g.png"));
  // A coder the policy does not list is refused even when asked for by name.
  auto gif = m_.Rotar(Contexto(), p, dir_ / "o.gif", 10, "");
  // A .gif output is not written in-process, so the call reaches ImageMagick, where the policy
  // refuses the coder. The message names the input, not the output.
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error().Texto(), "formato de imagen no admitido: \"p.png\"");
}

TEST_F(MagickReal, LasImagenesDeTrabajoSonPrivadasSeaCualSeaLaUmask) {
  std::string p = Pagina("p.png", "Total");
  ASSERT_TRUE(prueba::Convert({p, dir_ / "p.bmp"}));
  // With umask 0 nothing is masked out, so files ImageMagick creates would be open to all without
  // the chmod after the run.
  const mode_t antes = ::umask(0);
  // Written by our codec (a PNG output) and by ImageMagick (a TIFF output, a BMP input).
  auto a = m_.Rotar(Contexto(), p, dir_ / "girada.png", 5, "white");
  auto b = m_.Rotar(Contexto(), p, dir_ / "girada.tif", 5, "white");
  auto c = m_.Normalizar(Contexto(), dir_ / "p.bmp", dir_ / "c.jpg", dir_ / "g.png");
  ::umask(antes);
  // Checked after the umask is back: it belongs to the whole process, and a failed ASSERT leaves
  // the test at once.
  ASSERT_TRUE(a && b && c);
  for (const char* f : {"girada.png", "girada.tif", "c.jpg", "g.png"}) {
    SCOPED_TRACE(f);
    struct stat st;
    ASSERT_EQ(::stat((dir_ / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(MagickReal, DividirUnTIFF) {
  // Different texts give different widths, so the checks below also prove the order of the pages.
  std::string a = Pagina("a.png", "Primera"), b = Pagina("b.png", "Segunda pagina");
  ASSERT_TRUE(prueba::Convert({a, b, dir_ / "dos.tif"}));
  ASSERT_TRUE(prueba::Convert({a, dir_ / "una.tif"}));
  ASSERT_EQ(ContarPaginasTIFF(dir_ / "dos.tif"), 2);

  auto paginas = m_.PaginasTIFF(Contexto(), dir_ / "dos.tif", dir_ / "pags");
  ASSERT_TRUE(paginas) << paginas.error().Texto();
  EXPECT_EQ(*paginas,
            (std::vector<std::string>{dir_ / "pags/pag-0000.png", dir_ / "pags/pag-0001.png"}));
  EXPECT_EQ(Tam((*paginas)[0]).Ancho, Tam(a).Ancho);
  EXPECT_EQ(Tam((*paginas)[1]).Ancho, Tam(b).Ancho);
  EXPECT_EQ(Tam((*paginas)[1]).Tipo, codec::Formato::kPNG);

  // Fewer than two pages means nothing to split: an empty list, returned before the folder is
  // made.
  auto una = m_.PaginasTIFF(Contexto(), dir_ / "una.tif", dir_ / "pags1");
  ASSERT_TRUE(una);
  EXPECT_TRUE(una->empty());
  EXPECT_FALSE(fs::exists(dir_ / "pags1"));

  int pulsos = 0;
  auto con = m_.PaginasTIFF(motor::ConPulso(Contexto(), [&] { ++pulsos; }), dir_ / "dos.tif",
                            dir_ / "pags2");
  ASSERT_TRUE(con);
  EXPECT_EQ(pulsos, 2);  // one per page
}

TEST(LadoMayor, SegunLaCabecera) {
  prueba::Carpeta dir;
  // 30 x 70 in one channel is 2100 bytes, and 70 shows that the larger side is taken. The GIF and
  // the missing file give 0, which sends Normalizar's blur to its default.
  ASSERT_TRUE(codec::GuardarJPEG(codec::Imagen{30, 70, 1, std::vector<uint8_t>(2100, 9)},
                                 dir / "a.jpg", 80));
  prueba::Escribir(dir / "b.gif", "GIF89a");
  EXPECT_EQ(LadoMayor(dir / "a.jpg"), 70);
  EXPECT_EQ(LadoMayor(dir / "b.gif"), 0);
  EXPECT_EQ(LadoMayor(dir / "no-existe.png"), 0);
}

}  // namespace
}  // namespace lecturnia::imagen
