#include "escritores/pdfbuscable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/cripto.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "escritores/imagenpdf.h"
#include "motores/capatexto.h"
#include "motores/codec.h"
#include "motores/imagen.h"

namespace lecturnia::pdfbuscable {
namespace fs = std::filesystem;

namespace {

// "%.2f" as printf writes it.
std::string F2(double v) { return texto::Fijo(v, 2); }

// The bytes written so far give the offsets of the cross-reference table.
class Escritor {
 public:
  explicit Escritor(FILE* f) : f_(f) {}
  void Poner(std::string_view s) {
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

void Objeto(Escritor& e, std::vector<size_t>& offsets, int n, std::string_view dicc) {
  offsets[static_cast<size_t>(n)] = e.Escritos();
  e.Poner(fmt::format("{} 0 obj\n{}\nendobj\n", n, dicc));
}

// Where the source picture goes on a page of `canvas` pixels (the review image):
// turned `angulo` degrees clockwise about the centre, scaled so that its turned
// box fills the canvas. Null when the two do not describe the same page.
std::optional<std::string> Colocacion(int w, int h, int ancho_c, int alto_c, double angulo,
                                      double s) {
  const auto f = capatexto::PixelesPorUnidad(w, h, ancho_c, alto_c, angulo);
  if (!f) return std::nullopt;
  const auto [c, si] = capatexto::CosSen(angulo);
  const double ws = w * *f * s, hs = h * *f * s, wc = ancho_c * s, hc = alto_c * s;
  const double sn = -si;  // clockwise on the page is a negative turn in PDF's y-up space
  const double e = wc / 2 - ws / 2 * c + hs / 2 * sn, fy = hc / 2 - ws / 2 * sn - hs / 2 * c;
  return fmt::format("{} {} {} {} {} {} cm", texto::Fijo(ws * c, 4), texto::Fijo(ws * sn, 4),
                     texto::Fijo(-hs * sn, 4), texto::Fijo(hs * c, 4), texto::Fijo(e, 4),
                     texto::Fijo(fy, 4));
}

// What one page shows: its picture, its size in points and how it is drawn.
struct Dibujo {
  ImagenPDF img;
  double ancho = 0, alto = 0;  // page units
  double s = 0;                // page units per pixel of the review image
  int unidad = 1;              // points per page unit
  std::string cm;
};

// Page size from the review image (pixels, before any reduction). Viewers
// take at most 14400 units a side, so a larger page (a poster, a plan) is
// measured in units of several points.
void Medidas(Dibujo& d, double ancho_px, double alto_px, int dpi) {
  d.s = dpi > 0 ? 72.0 / dpi : 842.0 / std::max(ancho_px, alto_px);
  d.unidad = static_cast<int>(std::max(1.0, std::ceil(std::max(ancho_px, alto_px) * d.s / 14400)));
  d.s /= d.unidad;
  d.ancho = ancho_px * d.s;
  d.alto = alto_px * d.s;
}

// The words' frame: the review image, or the page turned as the image tool
// turns it.
Resultado<codec::Tamano> Lienzo(const Pagina& p) {
  auto t = codec::LeerTamano(p.Imagen);
  if (!t || !p.SinGirar) return t;
  const auto l = imagen::LienzoDeRotar(t->Ancho, t->Alto, p.Angulo);
  return codec::Tamano{l.Ancho, l.Alto, t->Tipo};
}

// `ruta` (page `pagina` of a TIFF) turned onto the page; fails when it
// cannot be read or does not fit the canvas.
Resultado<Dibujo> Girada(const Pagina& p, const codec::Tamano& lienzo, const std::string& ruta,
                         int pagina, const Opciones& o) {
  auto img = prepararImagen(ruta, pagina, o.LadoMax, o.Calidad);
  if (!img) return Falla(img.error());
  Dibujo d;
  Medidas(d, lienzo.Ancho, lienzo.Alto, p.DPI);
  const int w = static_cast<int>(std::lround(img->ancho / img->escala));
  const int h = static_cast<int>(std::lround(img->alto / img->escala));
  auto cm = Colocacion(w, h, lienzo.Ancho, lienzo.Alto, p.Angulo, d.s);
  if (!cm) {
    return Falla(fmt::format("la imagen {} no es la de la página",
                             texto::Q(fs::path(ruta).filename().string())));
  }
  d.img = std::move(*img);
  d.cm = *cm;
  return d;
}

// The original picture turned onto the page when it is readable and fits;
// else the page before its turn, turned the same way; else the review image.
Resultado<Dibujo> Preparar(const Pagina& p, const Opciones& o) {
  auto lienzo = Lienzo(p);
  if (lienzo && !p.Original.empty()) {
    if (auto d = Girada(p, *lienzo, p.Original, p.PaginaOriginal, o)) return d;
  }
  if (p.SinGirar) return lienzo ? Girada(p, *lienzo, p.Imagen, 0, o) : Falla(lienzo.error());
  auto img = prepararImagen(p.Imagen, 0, o.LadoMax, o.Calidad);
  if (!img) return Falla(img.error());
  Dibujo d;
  Medidas(d, img->ancho / img->escala, img->alto / img->escala, p.DPI);
  d.img = std::move(*img);
  d.cm = F2(d.ancho) + " 0 0 " + F2(d.alto) + " 0 0 cm";
  return d;
}

Estado EscribirPagina(Escritor& e, std::vector<size_t>& offsets, int i, const Pagina& p,
                      const Opciones& o) {
  auto d = Preparar(p, o);
  if (!d) return Falla(fmt::format("página {}: ", i + 1), d.error());
  int k = 3 * i;
  Objeto(e, offsets, k + 5,
         fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}]{} /Resources << /Font << "
                     "/F1 3 0 R >> /XObject << /Im0 {} 0 R >> >> /Contents {} 0 R >>",
                     F2(d->ancho), F2(d->alto),
                     d->unidad > 1 ? fmt::format(" /UserUnit {}", d->unidad) : "", k + 7, k + 6));
  std::string flujo = "q " + d->cm + " /Im0 Do Q\nBT 3 Tr\n";
  capatexto::escribirTexto(flujo, p.Palabras, d->s, d->s, d->alto);
  flujo += "ET\n";
  offsets[static_cast<size_t>(k) + 6] = e.Escritos();
  e.Poner(fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n", k + 6, flujo.size()));
  e.Poner(flujo);
  e.Poner("\nendstream\nendobj\n");
  offsets[static_cast<size_t>(k) + 7] = e.Escritos();
  e.Poner(
      fmt::format("{} 0 obj\n<< /Type /XObject /Subtype /Image /Width {} /Height {} {} "
                  "/Length {} >>\nstream\n",
                  k + 7, d->img.ancho, d->img.alto, d->img.dicc, d->img.datos.size()));
  e.Poner(d->img.datos);
  e.Poner("\nendstream\nendobj\n");
  return {};
}

Estado escribir(Escritor& e, const std::vector<Pagina>& paginas, const Opciones& o) {
  int n = static_cast<int>(paginas.size());
  std::vector<size_t> offsets(static_cast<size_t>(3 * n + 5), 0);
  e.Poner("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  std::string hijos;
  for (int i = 0; i < n; ++i) hijos += fmt::format("{}{} 0 R", i ? " " : "", 3 * i + 5);
  Objeto(e, offsets, 1, "<< /Type /Catalog /Pages 2 0 R >>");
  Objeto(e, offsets, 2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", n, hijos));
  Objeto(e, offsets, 3, capatexto::kFuente);
  Objeto(e, offsets, 4, "<< /Producer (Lecturnia) /Creator (Lecturnia) >>");
  for (int i = 0; i < n; ++i) {
    if (auto r = EscribirPagina(e, offsets, i, paginas[static_cast<size_t>(i)], o); !r) return r;
    if (!e.Ok()) break;
  }
  size_t xref = e.Escritos();
  e.Poner(fmt::format("xref\n0 {}\n0000000000 65535 f \n", 3 * n + 5));
  for (int i = 1; i <= 3 * n + 4; ++i)
    e.Poner(fmt::format("{:010d} 00000 n \n", offsets[static_cast<size_t>(i)]));
  e.Poner(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n",
                      3 * n + 5, xref));
  if (!e.Ok()) return Falla(fmt::format("escribiendo PDF: {}", mensajes::Motivo(errno)));
  return {};
}

// Creates the temporary file exclusively, beside the target.
Resultado<std::pair<std::string, FILE*>> CrearTemporal(const fs::path& carpeta) {
  for (int intento = 0; intento < 10; ++intento) {
    auto azar = cripto::Aleatorio(6);
    if (!azar) return std::unexpected(azar.error());
    std::string ruta =
        (carpeta /
         (".pdf-" + cripto::Hex(reinterpret_cast<const uint8_t*>(azar->data()), azar->size())))
            .string();
    int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Falla(fmt::format("creando {}: {}", ruta, mensajes::Motivo(errno)));
    return std::pair{ruta, ::fdopen(fd, "wb")};
  }
  return Falla("no se pudo crear un fichero temporal");
}

}  // namespace

Estado Escribir(const std::string& ruta, const std::vector<Pagina>& paginas, const Opciones& o) {
  if (paginas.empty()) return Falla("no hay páginas que escribir");
  fs::path destino(ruta);
  fs::path carpeta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return Falla(fmt::format("creando {}: {}", carpeta.string(), mensajes::Motivo(ec)));
  auto tmp = CrearTemporal(carpeta);
  if (!tmp) return std::unexpected(tmp.error());
  auto [temporal, f] = *tmp;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  Escritor e(f);
  Estado r = escribir(e, paginas, o);
  bool cerrado = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  cerrado = std::fclose(f) == 0 && cerrado;
  if (r && !cerrado) r = Falla(fmt::format("escribiendo PDF: {}", mensajes::Motivo(errno)));
  if (r) {
    // rename replaces the target at once: readers never see a missing file.
    fs::rename(temporal, destino, ec);
    if (ec) r = Falla(fmt::format("renombrando a {}: {}", ruta, mensajes::Motivo(ec)));
  }
  if (!r) fs::remove(temporal, ec);
  return r;
}

}  // namespace lecturnia::pdfbuscable
