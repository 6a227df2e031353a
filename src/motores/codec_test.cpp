/*
 * Round-trips small computed pictures through the encoders and decoders, then feeds the readers
 * files from another writer, edited headers, cut or altered bytes and inputs they must refuse.
 * Sintetica supplies the reference pixels: lossless formats must give them back byte for byte,
 * while JPEG is judged by the mean difference per sample. Results are tested for success before
 * their value is compared, and refusals are mostly checked by their exact Spanish text, so
 * rewording a message in the codec breaks tests here. Each test that touches the disk works in its
 * own prueba::Carpeta, and those that call prueba::Convert also depend on that external
 * conversion.
 */
#include "motores/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "motores/prueba_motores.h"

namespace lecturnia::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// A smooth pattern, different in every channel, so swaps and shifts show.
Imagen Sintetica(int ancho, int alto, int canales) {
  Imagen img{ancho, alto, canales, {}};
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      for (int c = 0; c < canales; ++c) {
        // At x = 10, y = 5 the colour channels hold 45, 70 and 95. The modulo makes the colours
        // wrap on wide pictures, which gives JPEG sharp edges to encode. Alpha depends on the row
        // alone and stays within a byte up to y = 127.
        int v = c == 3 ? 255 - y * 2 : (x * (c + 1) * 3 + y * (3 - c)) % 256;
        img.Pixeles.push_back(static_cast<uint8_t>(v));
      }
    }
  }
  return img;
}

// Mean absolute difference per sample, on the 0 to 255 scale. Only the size of `a` bounds the
// loop, so `b` must hold at least as many samples and `a` must not be empty; callers compare the
// channel count first. The bytes are promoted to int before subtracting, so the difference can be
// negative before abs.
double DiferenciaMedia(const Imagen& a, const Imagen& b) {
  double suma = 0;
  for (size_t i = 0; i < a.Pixeles.size(); ++i) suma += std::abs(a.Pixeles[i] - b.Pixeles[i]);
  return suma / static_cast<double>(a.Pixeles.size());
}

// Gives the expected result of the formats that drop alpha: the first three bytes of each group of
// four, with the colours untouched. The input must have 4 channels, as the loop steps by four.
Imagen SinAlfa(const Imagen& img) {
  Imagen r{img.Ancho, img.Alto, 3, {}};
  for (size_t i = 0; i < img.Pixeles.size(); i += 4) {
    r.Pixeles.insert(r.Pixeles.end(), img.Pixeles.begin() + i, img.Pixeles.begin() + i + 3);
  }
  return r;
}

TEST(Codec, PNGYJPEGIdaYVueltaConCadaNumeroDeCanales) {
  for (int canales : {1, 3, 4}) {
    SCOPED_TRACE(canales);
    Imagen img = Sintetica(61, 37, canales);  // odd sizes: no row padding may creep in
    auto png = CodificarPNG(img);
    ASSERT_TRUE(png) << png.error().Texto();
    auto t = TamanoDe(*png);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Ancho, 61);
    EXPECT_EQ(t->Alto, 37);
    EXPECT_EQ(t->Tipo, Formato::kPNG);
    auto dp = Decodificar(*png);
    ASSERT_TRUE(dp) << dp.error().Texto();
    EXPECT_EQ(dp->Canales, canales);
    // PNG is lossless, so the whole buffers are compared; one padding byte at the end of a row
    // would change both size and contents.
    EXPECT_EQ(dp->Pixeles, img.Pixeles);

    auto jpg = CodificarJPEG(img, 95);
    ASSERT_TRUE(jpg) << jpg.error().Texto();
    EXPECT_EQ(Detectar(*jpg), Formato::kJPEG);
    auto dj = Decodificar(*jpg);
    ASSERT_TRUE(dj) << dj.error().Texto();
    ASSERT_EQ(dj->Canales, canales == 1 ? 1 : 3);  // JPEG has no alpha
    // JPEG loses detail, so closeness is enough here. The reference must lose its alpha first, or
    // the two buffers would be compared with samples of different channels side by side.
    EXPECT_LT(DiferenciaMedia(*dj, canales == 4 ? SinAlfa(img) : img), 10.0);

    prueba::Carpeta dir;
    ASSERT_TRUE(GuardarPNM(img, dir / "o.pnm"));
    auto tp = LeerTamano(dir / "o.pnm");
    ASSERT_TRUE(tp) << tp.error().Texto();
    EXPECT_EQ(tp->Tipo, Formato::kPNM);
    EXPECT_EQ(tp->Ancho, 61);
    auto dn = Cargar(dir / "o.pnm");
    ASSERT_TRUE(dn) << dn.error().Texto();
    EXPECT_EQ(dn->Pixeles, (canales == 4 ? SinAlfa(img) : img).Pixeles);  // no alpha, lossless
  }
}

TEST(Codec, LaCalidadJPEGCambiaElTamano) {
  Imagen img = Sintetica(120, 80, 3);
  auto baja = CodificarJPEG(img, 10), alta = CodificarJPEG(img, 95);
  ASSERT_TRUE(baja && alta);
  // Doubling the smaller size demands a clear gap between qualities 10 and 95, so a calidad that
  // was ignored would give equal sizes and fail.
  EXPECT_LT(baja->size() * 2, alta->size());
}

TEST(Codec, CodificarRechazaUnaImagenIncoherente) {
  // 10 x 10 x 3 needs 300 bytes and the buffer has 299, one short. The 2-channel image further
  // down has exactly its 200 bytes, so there the channel count alone is the reason to refuse.
  Imagen mal{10, 10, 3, Bytes(299)};
  EXPECT_FALSE(CodificarPNG(mal));
  EXPECT_FALSE(CodificarJPEG(mal, 90));
  EXPECT_FALSE(CodificarPNG(Imagen{10, 10, 2, Bytes(200)}));
}

// TIFF, WebP and CMYK JPEG files as ImageMagick writes them.
class CodecDeImageMagick : public ::testing::Test {
 protected:
  // Every conversion starts from this PNG. A fatal failure in SetUp makes GoogleTest skip the test
  // body, so no test runs without its source file.
  void SetUp() override { ASSERT_TRUE(GuardarPNG(original_, dir_ / "o.png")); }
  // Converts the source picture with `opciones` and loads the result; the extension of `nombre`
  // selects the output format. The options go between input and output because they act on the
  // picture already read. EXPECT is used since ASSERT needs a function returning void; after a
  // failed conversion the load still runs and its result goes to the caller.
  Resultado<Imagen> Via(const std::vector<std::string>& opciones, const std::string& nombre) {
    std::vector<std::string> args = {dir_ / "o.png"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    args.push_back(dir_ / nombre);
    EXPECT_TRUE(prueba::Convert(args));
    return Cargar(dir_ / nombre);
  }
  prueba::Carpeta dir_;
  Imagen original_ = Sintetica(50, 30, 3);
};

TEST_F(CodecDeImageMagick, TIFFYWebPSinPerdidasDanLosMismosPixeles) {
  // The second case stores the TIFF with its most significant byte first, so header fields must be
  // read in the order the file declares, not in the machine's own.
  struct Caso {
    std::vector<std::string> opciones;
    std::string nombre;
  } casos[] = {
      {{"-compress", "lzw"}, "t.tif"},
      {{"-compress", "none", "-endian", "MSB"}, "t-mm.tif"},
      {{"-define", "webp:lossless=true"}, "t.webp"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto img = Via(c.opciones, c.nombre);
    ASSERT_TRUE(img) << img.error().Texto();
    EXPECT_EQ(img->Canales, 3);
    EXPECT_EQ(img->Pixeles, original_.Pixeles);
    auto t = LeerTamano(dir_ / c.nombre);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Ancho, 50);
    EXPECT_EQ(t->Alto, 30);
  }
}

TEST_F(CodecDeImageMagick, TIFFGrisDaUnCanalYJPEGCMYKSeVuelveRGB) {
  auto gris = Via({"-colorspace", "Gray", "-compress", "zip"}, "g.tif");
  ASSERT_TRUE(gris) << gris.error().Texto();
  EXPECT_EQ(gris->Canales, 1);

  auto cmyk = Via({"-colorspace", "CMYK", "-quality", "95"}, "c.jpg");
  ASSERT_TRUE(cmyk) << cmyk.error().Texto();
  ASSERT_EQ(cmyk->Canales, 3);
  // The pattern covers most of the 0 to 255 range, so inverted colours would give a mean
  // difference far above 12, while the losses of quality 95 and of the colour conversions stay
  // below it.
  EXPECT_LT(DiferenciaMedia(*cmyk, original_), 12.0);  // colours kept, not inverted
}

TEST(Codec, CabeceraJPEGDetrasDeMetadatosGrandes) {
  auto jpg = CodificarJPEG(Sintetica(40, 20, 3), 80);
  ASSERT_TRUE(jpg);
  // Five full APP1 segments (320 KiB) between SOI and the frame header, as
  // cameras and colour profiles leave them.
  Bytes con(jpg->begin(), jpg->begin() + 2);
  for (int i = 0; i < 5; ++i) {
    // The length field 0xFFFF, 65535, counts its own two bytes, which leaves 65533 for the
    // payload. With the two marker bytes each segment takes 65537 bytes, and a wrong count would
    // send the reader into the middle of the filler.
    con.insert(con.end(), {0xFF, 0xE1, 0xFF, 0xFF});
    con.insert(con.end(), 65533, 'x');
  }
  // What followed SOI in the real JPEG comes after the filler, so the frame header is found only
  // by walking past all five segments.
  con.insert(con.end(), jpg->begin() + 2, jpg->end());
  prueba::Carpeta dir;
  prueba::Escribir(dir / "exif.jpg", std::string(con.begin(), con.end()));
  auto t = LeerTamano(dir / "exif.jpg");
  ASSERT_TRUE(t) << t.error().Texto();
  EXPECT_EQ(t->Ancho, 40);
  EXPECT_EQ(t->Alto, 20);
}

// A PNG whose IHDR claims another size (with a valid CRC).
Bytes PNGConCabecera(uint32_t ancho, uint32_t alto) {
  // After the 8-byte signature come the chunk length at 8, the type at 12, the width at 16, the
  // height at 20 and the CRC at 29. Numbers are big-endian: 20000 is written as 00 00 4E 20. The
  // pixel data remains that of a 2 x 2 picture.
  Bytes png = *CodificarPNG(Sintetica(2, 2, 1));
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(ancho >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(alto >> (24 - 8 * i));
  }
  // A PNG CRC covers the chunk type and its data but not the length: 4 + 13 = 17 bytes from offset
  // 12. It must be computed after the new size is written, or the reader would refuse the checksum
  // before looking at the size.
  uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// The user reads which file is damaged, in the program's words; what the
// library said stays in the log.
TEST(Codec, UnFicheroDanadoSeNombraConPalabrasDelPrograma) {
  prueba::Carpeta dir;
  Bytes png = *CodificarPNG(Sintetica(64, 64, 3));
  prueba::Escribir(dir / "roto.png", std::string(png.begin(), png.begin() + png.size() / 2));
  // Twelve bytes hold the signature and the length of the first chunk, enough to recognise a PNG
  // but not to reach its width. The half file above keeps its header and fails later, while
  // decoding pixels.
  prueba::Escribir(dir / "cabecera.png", std::string(png.begin(), png.begin() + 12));
  auto img = Cargar(dir / "roto.png");
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Texto(), "la imagen está dañada: no se puede leer \"roto.png\"");
  auto t = LeerTamano(dir / "cabecera.png");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Texto(), "la imagen está dañada: no se puede leer \"cabecera.png\"");
}

TEST(Codec, ImagenesDemasiadoGrandesSeRechazanSinReservarMemoria) {
  // Each case trips a different check. 40000 exceeds the longest side allowed; 20000 x 20000
  // passes that one but makes 400 million pixels, over the 120 million limit; 4000000000 exceeds
  // 2^31 - 1, the largest integer PNG allows, so the library itself refuses it.
  struct Caso {
    const char* nombre;
    Bytes datos;
    const char* error;
  } casos[] = {
      {"PNG de 40000 px de ancho", *CodificarPNG(Sintetica(40000, 1, 1)),
       "la imagen es demasiado grande (40000x1 px; el lado mayor admitido es 30000)"},
      {"JPEG de 40000 px de ancho", *CodificarJPEG(Sintetica(40000, 8, 1), 50),
       "la imagen es demasiado grande (40000x8 px; el lado mayor admitido es 30000)"},
      {"PNG que dice 20000x20000", PNGConCabecera(20000, 20000),
       "la imagen es demasiado grande (20000x20000 px; máximo 120 millones de píxeles)"},
      {"PNG que dice 4000000000 de ancho", PNGConCabecera(4000000000u, 1),
       "la imagen PNG está dañada: PNG unsigned integer out of range"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto img = Decodificar(c.datos);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().Texto(), c.error);
  }
  auto t = TamanoDe(casos[0].datos);  // the size itself is still readable
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Ancho, 40000);
}

// Every reader on cut and flipped bytes: an error or a coherent image, never a
// crash. A cut PNG, TIFF or WebP either fails or still holds every pixel (a cut
// in trailing metadata); only JPEG may give a partial picture.
TEST(Codec, FicherosCortadosOAlteradosNoRompenNada) {
  prueba::Carpeta dir;
  Imagen img = Sintetica(64, 48, 3);
  ASSERT_TRUE(GuardarPNG(img, dir / "o.png"));
  ASSERT_TRUE(prueba::Convert({dir / "o.png", "-compress", "lzw", dir / "o.tif"}));
  ASSERT_TRUE(prueba::Convert({dir / "o.png", "-define", "webp:lossless=true", dir / "o.webp"}));
  ASSERT_TRUE(GuardarPNM(img, dir / "o.pnm"));
  Bytes jpeg = *CodificarJPEG(img, 80);
  std::pair<const char*, std::string> ficheros[] = {{"pnm", prueba::Leer(dir / "o.pnm")},
                                                    {"jpeg", std::string(jpeg.begin(), jpeg.end())},
                                                    {"png", prueba::Leer(dir / "o.png")},
                                                    {"tiff", prueba::Leer(dir / "o.tif")},
                                                    {"webp", prueba::Leer(dir / "o.webp")}};
  // An error counts as coherent. A success must keep the 64 x 48 size and fill its buffer exactly,
  // 9216 bytes with 3 channels; the channel count is taken from the result itself.
  auto coherente = [](const Resultado<Imagen>& r) {
    return !r || (r->Ancho == 64 && r->Alto == 48 &&
                  r->Pixeles.size() == static_cast<size_t>(64 * 48 * r->Canales));
  };
  for (const auto& [nombre, datos] : ficheros) {
    SCOPED_TRACE(nombre);
    // An empty or tiny file would let the loops below pass having tried almost nothing.
    ASSERT_GT(datos.size(), 60u);
    Bytes b(datos.begin(), datos.end());
    // The step grows with the file, so there are at most 40 cuts whatever its size: 1000 bytes
    // give a step of 26 and 39 cuts. The first cut, at 0, is the empty input.
    for (size_t corte = 0; corte < b.size(); corte += 1 + b.size() / 40) {
      Bytes cortado(b.begin(), b.begin() + corte);
      (void)TamanoDe(cortado);
      auto r = Decodificar(cortado);
      EXPECT_TRUE(coherente(r)) << corte;
      // `nombre` is a const char*, so it is wrapped in a string to compare the text and not the
      // pointers.
      if (r && std::string(nombre) != "jpeg") {
        EXPECT_EQ(r->Pixeles, img.Pixeles) << corte;
      }
    }
    for (size_t i = 0; i < b.size(); i += 1 + b.size() / 60) {
      Bytes alterado = b;
      // The XOR inverts all eight bits, so the byte is sure to change whatever its value. Starting
      // from a fresh copy keeps the damage to one byte at a time.
      alterado[i] ^= 0xFF;
      (void)TamanoDe(alterado);
      EXPECT_TRUE(coherente(Decodificar(alterado))) << i;
    }
  }
}

TEST(Codec, ErroresDeEntrada) {
  prueba::Carpeta dir;
  prueba::Escribir(dir / "vacia.png", "");
  prueba::Escribir(dir / "texto.jpg", "esto no es una imagen");
  auto png = CodificarPNG(Sintetica(8, 6, 3));
  prueba::Escribir(dir / "en-verdad-png.jpg", std::string(png->begin(), png->end()));
  // Cargar and LeerTamano must give the same text for each bad file. A missing file is named by
  // its full path, while an empty or unrecognised one is named without its folder.
  struct Caso {
    std::string ruta;
    std::string error;  // empty: it loads
  } casos[] = {
      {dir / "vacia.png", "la imagen está vacía: \"vacia.png\""},
      {dir / "texto.jpg", "formato de imagen no reconocido: \"texto.jpg\""},
      {dir / "no-existe.png",
       "no se pudo leer la imagen \"" + dir / "no-existe.png" + "\": no existe"},
      {dir / "en-verdad-png.jpg", ""},  // the contents decide, not the name
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto img = Cargar(c.ruta);
    auto t = LeerTamano(c.ruta);
    if (c.error.empty()) {
      ASSERT_TRUE(img && t);
      EXPECT_EQ(t->Tipo, Formato::kPNG);
      continue;
    }
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().Texto(), c.error);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Texto(), c.error);
  }
}

// Encoded a band at a time, a JPEG is the one the whole picture gives; a
// picture it cannot take leaves no file.
TEST(Codec, JPEGPorBandasComoElEntero) {
  prueba::Carpeta dir;
  for (int canales : {1, 3}) {
    SCOPED_TRACE(canales);
    // Neither side is a multiple of 8: 301 = 37 x 8 + 5 and 157 = 19 x 8 + 5, so the last blocks
    // of each row and the last band are incomplete.
    const Imagen img = Sintetica(301, 157, canales);
    const std::string ruta = dir / "bandas.jpg";
    ASSERT_TRUE(GuardarJPEGPorBandas(ruta, img.Ancho, img.Alto, canales, 90,
                                     [&](int desde, int n, uint8_t* destino) {
                                       // As size_t, this also makes the offset `desde * fila` a
                                       // size_t product. With 3 channels a row has 903 bytes, so a
                                       // band starting at row 100 is copied from byte 90300.
                                       const size_t fila = static_cast<size_t>(img.Ancho) * canales;
                                       std::copy_n(&img.Pixeles[desde * fila], n * fila, destino);
                                     }));
    auto leida = Cargar(ruta);
    ASSERT_TRUE(leida) << leida.error().Texto();
    auto entera = CodificarJPEG(img, 90);
    ASSERT_TRUE(entera);
    auto esperada = Decodificar(*entera);
    ASSERT_TRUE(esperada);
    EXPECT_EQ(leida->Canales, canales);
    // As close to the picture as the whole encoding (this pattern is hard on JPEG).
    EXPECT_NEAR(DiferenciaMedia(*leida, img), DiferenciaMedia(*esperada, img), 0.5);
  }
  // Fills nothing, because both calls must be refused for their dimensions: 4 channels in the
  // first, zero width in the second.
  const auto nada = [](int, int, uint8_t*) {};
  EXPECT_FALSE(GuardarJPEGPorBandas(dir / "mal.jpg", 10, 10, 4, 90, nada));
  EXPECT_FALSE(GuardarJPEGPorBandas(dir / "mal.jpg", 0, 10, 3, 90, nada));
  EXPECT_FALSE(std::filesystem::exists(dir / "mal.jpg"));
}

// In grey, a colour JPEG comes from its luma, as do the other formats.
TEST(Codec, CargarGrisDaUnCanalConLaLuminancia) {
  prueba::Carpeta dir;
  const Imagen color = Sintetica(64, 48, 3);
  ASSERT_TRUE(GuardarJPEG(color, dir / "c.jpg", 95));
  ASSERT_TRUE(GuardarPNG(color, dir / "c.png"));
  for (const std::string nombre : {"c.jpg", "c.png"}) {
    SCOPED_TRACE(nombre);
    // The reference is computed from the same file decoded in colour, not from the original
    // picture, so JPEG losses are present on both sides and the tolerance can be small.
    auto entera = Cargar(dir / nombre);
    auto gris = CargarGris(dir / nombre);
    ASSERT_TRUE(entera && gris);
    ASSERT_EQ(gris->Canales, 1);
    ASSERT_EQ(gris->Ancho, 64);
    Imagen luma{64, 48, 1, {}};
    for (size_t i = 0; i < entera->Pixeles.size(); i += 3) {
      const uint8_t* p = &entera->Pixeles[i];
      // The weights add up to 1000 and the 500 rounds to nearest: (100, 150, 200) gives 140750,
      // then 141250 / 1000 = 141. White gives exactly 255, so the cast never wraps.
      luma.Pixeles.push_back(
          static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000));
    }
    EXPECT_LT(DiferenciaMedia(*gris, luma), 1.5);
  }
  // The first bytes are a JPEG signature, so the file gets past detection and must fail in the
  // grey decoder. The space after \xE0 also ends the hexadecimal escape.
  prueba::Escribir(dir / "rota.jpg", "\xFF\xD8\xFF\xE0 no es un JPEG");
  EXPECT_FALSE(CargarGris(dir / "rota.jpg"));
}

TEST(Codec, GuardarNoDejaFicherosAMedias) {
  prueba::Carpeta dir;
  Imagen img = Sintetica(20, 10, 1);
  ASSERT_TRUE(GuardarJPEG(img, dir / "p.jpg", 90));
  ASSERT_TRUE(GuardarPNG(img, dir / "p.png"));
  auto leida = Cargar(dir / "p.png");
  ASSERT_TRUE(leida);
  EXPECT_EQ(leida->Pixeles, img.Pixeles);
  // Nothing else is left in the folder: the temporary files were renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}), 2);

  // The parent folder does not exist, and the error must name the path the caller asked for, not
  // that of the temporary file.
  auto mal = GuardarPNG(img, dir / "no/existe/p.png");
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().Texto(),
            "no se pudo escribir la imagen \"" + dir / "no/existe/p.png" + "\": no existe");
  // 5 x 5 x 3 needs 75 bytes and only 3 are given. The target is the good p.png written above,
  // which shows that a refused image does not replace an existing file.
  auto incoherente = GuardarPNG(Imagen{5, 5, 3, Bytes(3)}, dir / "p.png");
  ASSERT_FALSE(incoherente);
  EXPECT_EQ(Cargar(dir / "p.png")->Pixeles, img.Pixeles);  // the old file is intact
}

}  // namespace
}  // namespace lecturnia::codec
