/*
 * Writes a PDF whose pages are full-page JPEGs with their words laid over them as invisible text,
 * so that they can be searched. Escribir opens a temporary file, escribir sends the objects to it
 * through an Escritor, and the result is renamed over the target. For each page, EscribirPagina
 * gets a JPEG from prepararImagen, works out the page size in points and has escribirTexto place
 * the words. Object numbers are fixed in advance, but offsets are noted as each object is written,
 * because the closing table needs them.
 */
#include "conversion/pdfbuscable.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "base/cripto.h"
#include "base/texto.h"
#include "motores/codec.h"

namespace lecturnia::pdfbuscable {
namespace fs = std::filesystem;

namespace {

// Helvetica advance widths (1/1000 of the font size) for the bytes the metrics
// name; every other byte counts 556.
int AnchoHelvetica(unsigned char b) {
  static const short kEspacioABarra[] = {278, 278, 355, 556, 556, 889, 667, 191,
                                         333, 333, 389, 584, 278, 333, 278, 278};
  static const short kDosPuntosACorchete[] = {
      278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667,
      556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278};
  static const short kMinusculas[] = {556, 556, 500, 556, 556, 278, 556, 556, 222,
                                      222, 500, 222, 833, 556, 556, 556, 556, 333,
                                      500, 278, 556, 500, 722, 500, 500, 500};
  if (b >= 32 && b <= 47) return kEspacioABarra[b - 32];
  // Entry 0 is ':', so 'A' (65) reads entry 7, which is 667. Digits fall between the tables and
  // take the final 556.
  if (b >= 58 && b <= 93) return kDosPuntosACorchete[b - 58];
  if (b == '_') return 556;
  if (b >= 'a' && b <= 'z') return kMinusculas[b - 'a'];
  return 556;
}

// "%.2f" as printf writes it.
std::string F2(double v) { return texto::Fijo(v, 2); }

// The bytes written so far give the offsets of the cross-reference table.
class Escritor {
 public:
  explicit Escritor(FILE* f) : f_(f) {}
  void Poner(std::string_view s) {
    // After a short write nothing more is sent, though the count goes on, so the offsets mean
    // something only while Ok() holds.
    if (ok_ && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) ok_ = false;
    n_ += s.size();
  }
  void Poner(const std::vector<uint8_t>& b) {
    Poner(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  size_t Escritos() const { return n_; }
  bool Ok() const { return ok_; }

 private:
  FILE* f_;
  size_t n_ = 0;
  bool ok_ = true;
};

// `ancho` and `alto` are the size of the JPEG itself. `escala` is the reduction already applied, 1
// if none, so dividing by it gives back the source size.
struct ImagenPreparada {
  std::vector<uint8_t> jpeg;
  int ancho = 0, alto = 0;
  bool gris = false;
  double escala = 1;
};

long Redondear(double v) { return std::lround(v); }  // halves away from zero

// Box filter; the result is grey for a grey source, else opaque RGBA.
codec::Imagen reducirImagen(const codec::Imagen& src, double escala) {
  codec::Imagen r;
  // The floor of 1 keeps a very thin image from losing a side: 2 pixels at 0.1 would round to 0.
  r.Ancho = std::max(1L, Redondear(src.Ancho * escala));
  r.Alto = std::max(1L, Redondear(src.Alto * escala));
  r.Canales = src.Canales == 1 ? 1 : 4;
  r.Pixeles.assign(static_cast<size_t>(r.Ancho) * r.Alto * r.Canales, 0);
  auto limites = [&](int i, int tope) {
    // Output pixel i averages the source pixels from i/escala up to (i+1)/escala. At 0.4, pixel 0
    // takes 0 and 1, and pixel 1 takes 2 to 4. The box is at least one pixel wide and is then cut
    // at the image edge.
    int a = static_cast<int>(std::floor(i / escala));
    int b = std::max(static_cast<int>(std::floor((i + 1) / escala)), a + 1);
    return std::pair{std::min(a, tope), std::min(b, tope)};
  };
  for (int y = 0; y < r.Alto; ++y) {
    auto [y0, y1] = limites(y, src.Alto);
    for (int x = 0; x < r.Ancho; ++x) {
      auto [x0, x1] = limites(x, src.Ancho);
      uint64_t suma[3] = {0, 0, 0}, n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx, ++n) {
          const uint8_t* p = &src.Pixeles[(static_cast<size_t>(sy) * src.Ancho + sx) * src.Canales];
          for (int c = 0; c < 3; ++c) {
            uint32_t v = src.Canales >= 3 ? p[c] : p[0];
            // Repeating the byte turns 255 into 65535, and the final shift by 8 brings it back to
            // 255. White with alpha 128 becomes 32896 and ends as 128.
            v |= v << 8;  // 16-bit value
            if (src.Canales == 4) v = v * p[3] / 255;  // premultiplied, as compositing over black
            suma[c] += v;
          }
        }
      }
      // An empty box would divide by zero below.
      if (n == 0) continue;
      uint8_t* d = &r.Pixeles[(static_cast<size_t>(y) * r.Ancho + x) * r.Canales];
      if (r.Canales == 1) {
        d[0] = static_cast<uint8_t>((suma[0] / n) >> 8);
      } else {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((suma[c] / n) >> 8);
        d[3] = 255;
      }
    }
  }
  return r;
}

// Whether a JPEG is grey or YCbCr (kept as it is), and its component count.
bool JPEGConservable(const std::string& datos, bool& gris) {
  tjhandle h = tjInitDecompress();
  if (h == nullptr) return false;
  int w = 0, hh = 0, sub = 0, espacio = 0;
  int r = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(datos.data()),
                              static_cast<unsigned long>(datos.size()), &w, &hh, &sub, &espacio);
  tjDestroy(h);
  if (r != 0) return false;
  // Only the header has been read. `gris` is set even when the colour space is then refused, so it
  // counts only if the result is true.
  gris = espacio == TJCS_GRAY;
  return espacio == TJCS_GRAY || espacio == TJCS_YCbCr;
}

Resultado<std::string> LeerFichero(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return Falla(fmt::format("open {}: {}", ruta, std::strerror(errno)));
  std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return Falla(fmt::format("read {}: {}", ruta, std::strerror(errno)));
  return datos;
}

Resultado<ImagenPreparada> prepararImagen(const std::string& ruta, int lado_max, int calidad) {
  auto datos = LeerFichero(ruta);
  if (!datos) return std::unexpected(datos.error());
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(datos->data()), datos->size());
  auto tam = codec::TamanoDe(bytes);
  if (!tam) {
    return Falla(fmt::format("imagen ilegible {}: ", texto::Q(fs::path(ruta).filename().string())),
                 tam.error());
  }
  // The limit is checked before Decodificar runs, so a refused image is never decoded.
  if (auto r = motor::ComprobarPixeles(tam->Ancho, tam->Alto); !r) return std::unexpected(r.error());
  int lado = std::max(tam->Ancho, tam->Alto);
  // A limit of 0 or less means no limit, and a smaller image is never enlarged.
  bool reducir = lado_max > 0 && lado_max < lado;
  ImagenPreparada p;
  // The source bytes are kept as they are, avoiding a second lossy encoding, only if no quality or
  // reduction is asked for. JPEGConservable stands last because it also fills `p.gris`, which this
  // early return relies on.
  if (tam->Tipo == codec::Formato::kJPEG && calidad == 0 && !reducir &&
      JPEGConservable(*datos, p.gris)) {
    p.jpeg.assign(bytes.begin(), bytes.end());
    p.ancho = tam->Ancho;
    p.alto = tam->Alto;
    return p;
  }
  auto img = codec::Decodificar(bytes);
  if (!img) return std::unexpected(img.error());
  if (reducir) {
    // A 4000 x 3000 image with a limit of 2000 gets 0.5 and becomes 2000 x 1500.
    p.escala = static_cast<double>(lado_max) / lado;
    *img = reducirImagen(*img, p.escala);
  }
  auto jpeg = codec::CodificarJPEG(*img, calidad > 0 ? calidad : 85);
  if (!jpeg) return std::unexpected(jpeg.error());
  p.jpeg = std::move(*jpeg);
  p.ancho = img->Ancho;
  p.alto = img->Alto;
  p.gris = img->Canales == 1;
  return p;
}

}  // namespace

// Turns UTF-8 into the one-byte encoding that the font object declares. ASCII and Latin-1 keep
// their values, some typographic signs become plain ones and the euro becomes 128. Everything else
// is dropped, control characters included, so the result can be empty.
std::string winAnsi(std::string_view t) {
  std::string r;
  for (size_t i = 0; i < t.size();) {
    size_t ini = i;
    char32_t c = texto::Siguiente(t, i);
    if (c == texto::kReemplazo && i - ini == 1) continue;  // invalid byte
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
      r += static_cast<char>(c);
    } else if (c == 0x2013 || c == 0x2014) {
      r += '-';
    } else if (c == 0x2018 || c == 0x2019) {
      r += '\'';
    } else if (c == 0x201C || c == 0x201D) {
      r += '"';
    } else if (c == 0x2022) {
      r += '*';
    } else if (c == 0x2026) {
      r += "...";
    } else if (c == 0x20AC) {
      r += static_cast<char>(128);
    }
  }
  return r;
}

// Parentheses delimit a PDF string and the backslash starts an escape, so all three need a
// backslash before them. High bytes become three octal digits, which keeps the stream ASCII: 233
// is written as \351.
std::string escaparPDF(std::string_view b) {
  std::string r;
  for (unsigned char c : b) {
    if (c == '\n' || c == '\r') {
      r += ' ';
    } else if (c == '(' || c == ')' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 128) {
      r += fmt::format("\\{:03o}", c);
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

// `sx` and `sy` are points per pixel of the word boxes, and `alto` is the page height in points.
// Words without encodable text or without area are left out.
void escribirTexto(std::string& flujo, const std::vector<motor::Word>& palabras, double sx,
                   double sy, double alto) {
  for (size_t i = 0; i < palabras.size(); ++i) {
    const auto& w = palabras[i];
    std::string t = winAnsi(w.Text);
    if (t.empty() || w.Width <= 0 || w.Height <= 0) continue;
    bool blanco = false;
    if (i + 1 < palabras.size()) {
      const auto& s = palabras[i + 1];
      // Only a word followed by another on the same line gets a blank, so extracted text keeps its
      // words apart.
      blanco = s.Block == w.Block && s.Par == w.Par && s.Line == w.Line;
    }
    if (blanco) t += ' ';
    double tam = std::max(1.0, w.Height * sy);
    int unidades = 0;
    for (unsigned char c : t) unidades += AnchoHelvetica(c);
    double ancho = unidades / 1000.0 * tam;
    if (ancho <= 0) continue;
    // The blank (278 of 1000) is left out, so the letters alone are fitted to the box. "ab" at
    // size 10 measures 11.12 points; in a box 22.24 points wide it gets a scale of 200 percent.
    double natural = blanco ? ancho - 0.278 * tam : ancho;
    double escala = std::clamp(w.Width * sx * 100 / natural, 5.0, 1000.0);
    double x = w.Left * sx;
    // PDF heights grow upwards from the bottom, while boxes are measured from the top. The
    // baseline is put at 80 percent of the box: top 100, height 20, `sy` 0.5 and page height 800
    // give 800 - 116 * 0.5 = 742.
    double y = alto - (w.Top + 0.8 * w.Height) * sy;
    flujo += "/F1 " + F2(tam) + " Tf " + texto::Fijo(escala, 1) + " Tz 1 0 0 1 " + F2(x) + " " +
             F2(y) + " Tm (" + escaparPDF(t) + ") Tj\n";
  }
}

namespace {

void Objeto(Escritor& e, std::vector<size_t>& offsets, int n, std::string_view dicc) {
  // The offset must be taken before anything is written, as it has to point at the object's
  // number.
  offsets[static_cast<size_t>(n)] = e.Escritos();
  e.Poner(fmt::format("{} 0 obj\n{}\nendobj\n", n, dicc));
}

Estado EscribirPagina(Escritor& e, std::vector<size_t>& offsets, int i, const Pagina& p,
                      const Opciones& o) {
  auto img = prepararImagen(p.Imagen, o.LadoMax, o.Calidad);
  if (!img) return Falla(fmt::format("pagina {}: ", i + 1), img.error());
  double ancho, alto;
  if (p.DPI > 0) {
    // Dividing by `escala` keeps the physical size of the source: 2480 pixels at 300 DPI give
    // 595.2 points, even if the JPEG was reduced to 1240. Without a DPI the longer side is set to
    // 842 points.
    ancho = img->ancho / img->escala * 72 / p.DPI;
    alto = img->alto / img->escala * 72 / p.DPI;
  } else {
    double lado = std::max(img->ancho, img->alto);
    ancho = img->ancho * 842.0 / lado;
    alto = img->alto * 842.0 / lado;
  }
  // Objects 1 to 4 are shared and each page takes three more, for page, text and image: 5, 6, 7
  // for the first and 8, 9, 10 for the second.
  int k = 3 * i;
  Objeto(e, offsets, k + 5,
         fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << "
                     "/F1 3 0 R >> /XObject << /Im0 {} 0 R >> >> /Contents {} 0 R >>",
                     F2(ancho), F2(alto), k + 7, k + 6));
  // An image is drawn in a unit square, so the matrix stretches it to the page, and q/Q keep that
  // matrix away from the text. Mode 3 Tr draws text invisibly.
  std::string flujo = "q " + F2(ancho) + " 0 0 " + F2(alto) + " 0 0 cm /Im0 Do Q\nBT 3 Tr\n";
  // Multiplying by `escala` undoes the reduction, because the word boxes are in pixels of the
  // image before it was reduced.
  double sx = ancho / img->ancho * img->escala;
  double sy = alto / img->alto * img->escala;
  escribirTexto(flujo, p.Palabras, sx, sy, alto);
  flujo += "ET\n";
  offsets[static_cast<size_t>(k + 6)] = e.Escritos();
  // The length counts the stream alone, not the line break written before endstream.
  e.Poner(fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n", k + 6, flujo.size()));
  e.Poner(flujo);
  e.Poner("\nendstream\nendobj\n");
  offsets[static_cast<size_t>(k + 7)] = e.Escritos();
  e.Poner(fmt::format("{} 0 obj\n<< /Type /XObject /Subtype /Image /Width {} /Height {} "
                      "/ColorSpace /{} /BitsPerComponent 8 /Filter /DCTDecode /Length {} "
                      ">>\nstream\n",
                      k + 7, img->ancho, img->alto, img->gris ? "DeviceGray" : "DeviceRGB",
                      img->jpeg.size()));
  e.Poner(img->jpeg);
  e.Poner("\nendstream\nendobj\n");
  return {};
}

Estado escribir(Escritor& e, const std::vector<Pagina>& paginas, const Opciones& o) {
  int n = static_cast<int>(paginas.size());
  // Slot 0 belongs to the table's free entry, so two pages need 11 slots, 0 to 10.
  std::vector<size_t> offsets(static_cast<size_t>(3 * n + 5), 0);
  // The four high bytes in the comment line mark the file as binary for tools that would treat it
  // as text.
  e.Poner("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  std::string hijos;
  for (int i = 0; i < n; ++i) hijos += fmt::format("{}{} 0 R", i ? " " : "", 3 * i + 5);
  Objeto(e, offsets, 1, "<< /Type /Catalog /Pages 2 0 R >>");
  Objeto(e, offsets, 2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", n, hijos));
  Objeto(e, offsets, 3,
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  Objeto(e, offsets, 4, "<< /Producer (Lecturnia) /Creator (Lecturnia) >>");
  for (int i = 0; i < n; ++i) {
    if (auto r = EscribirPagina(e, offsets, i, paginas[static_cast<size_t>(i)], o); !r) return r;
    // Stops preparing further pages once a write has failed; the check at the end reports it.
    if (!e.Ok()) break;
  }
  size_t xref = e.Escritos();
  // Table entries must be exactly 20 bytes long, so the space before each line break is needed.
  e.Poner(fmt::format("xref\n0 {}\n0000000000 65535 f \n", 3 * n + 5));
  for (int i = 1; i <= 3 * n + 4; ++i) e.Poner(fmt::format("{:010d} 00000 n \n", offsets[static_cast<size_t>(i)]));
  e.Poner(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n",
                      3 * n + 5, xref));
  if (!e.Ok()) return Falla(fmt::format("escribiendo PDF: {}", std::strerror(errno)));
  return {};
}

// Creates the temporary file exclusively, beside the target.
Resultado<std::pair<std::string, FILE*>> CrearTemporal(const fs::path& carpeta) {
  for (int intento = 0; intento < 10; ++intento) {
    auto azar = cripto::Aleatorio(6);
    if (!azar) return std::unexpected(azar.error());
    std::string ruta = (carpeta / (".pdf-" + cripto::Hex(reinterpret_cast<const uint8_t*>(azar->data()), azar->size()))).string();
    int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a name already taken is worth another try with new random bytes.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Falla(fmt::format("creando {}: {}", ruta, std::strerror(errno)));
    return std::pair{ruta, ::fdopen(fd, "wb")};
  }
  return Falla("no se pudo crear un fichero temporal");
}

}  // namespace

Estado Escribir(const std::string& ruta, const std::vector<Pagina>& paginas, const Opciones& o) {
  if (paginas.empty()) return Falla("no hay paginas que escribir");
  fs::path destino(ruta);
  // A bare file name has an empty parent, which stands for the current folder.
  fs::path carpeta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return Falla(fmt::format("creando {}: {}", carpeta.string(), ec.message()));
  auto tmp = CrearTemporal(carpeta);
  if (!tmp) return std::unexpected(tmp.error());
  auto [temporal, f] = *tmp;
  // The stream uses this buffer until fclose, so it must live that long, and it has to be set
  // before the first write.
  std::vector<char> buffer(1 << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  Escritor e(f);
  Estado r = escribir(e, paginas, o);
  // The data is forced to disk before the rename, so the target name is not given to contents
  // still in memory. The file is closed whatever the outcome.
  bool cerrado = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  cerrado = std::fclose(f) == 0 && cerrado;
  if (r && !cerrado) r = Falla(fmt::format("escribiendo PDF: {}", std::strerror(errno)));
  if (r) {
    // rename replaces the target at once: readers never see a missing file.
    fs::rename(temporal, destino, ec);
    if (ec) r = Falla(fmt::format("renombrando a {}: {}", ruta, ec.message()));
  }
  // Also reached when the rename fails. A target that was there before keeps its contents.
  if (!r) fs::remove(temporal, ec);
  return r;
}

}  // namespace lecturnia::pdfbuscable
