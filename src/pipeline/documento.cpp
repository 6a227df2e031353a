#include "pipeline/documento.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/cripto.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "extraccion/exactos.h"
#include "motores/figuras.h"
#include "motores/imagen.h"
#include "motores/ocr.h"
#include "motores/orientar.h"
#include "motores/pdf.h"
#include "motores/recuadros.h"
#include "soporte/logx.h"

namespace lecturnia::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr int kDPINativo = 120;
constexpr int kDPIRasterPorDefecto = 300;

// The watchdog operations do nothing when the document has no watchdog.
void trabajar(const Config& c) {
  if (c.vig) c.vig->trabajar();
}
void fin(const Config& c) {
  if (c.vig) c.vig->fin();
}
// A pulse is also when the working space is measured (at most once a second).
void pulso(const Config& c) {
  if (c.vig) c.vig->pulso();
  if (c.presu) c.presu->comprobar();
}

std::string extension(const std::string& ruta) {
  return texto::Minusculas(fs::path(ruta).extension().string());
}

Config completar(const Config& entrada) {
  Config c = entrada;
  if (!c.Motores.Pdf) c.Motores.Pdf = pdf::Compartido();
  if (!c.Motores.Ocr) c.Motores.Ocr = std::make_shared<ocr::Tesseract>();
  if (!c.Motores.Img) c.Motores.Img = std::make_shared<imagen::Magick>();
  if (c.vig) {
    c.Motores.Ocr = std::make_shared<ocrConPulso>(c.Motores.Ocr, [v = c.vig, p = c.presu] {
      v->pulso();
      if (p) p->comprobar();
    });
  }
  if (!c.Perfil) c.Perfil = std::make_shared<perfil::Generico>();
  return c;
}

Estado prepararCarpeta(const std::string& carpeta) {
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  if (fs::create_directories(carpeta, ec); ec) {
    return Falla(fmt::format("no se pudo crear la carpeta de trabajo {}: {}", texto::Q(carpeta),
                             mensajes::Motivo(ec)));
  }
  fs::permissions(carpeta, fs::perms(0700), ec);  // page images and texts of the user's documents
  return {};
}

// What the page tasks leave for the collection, one slot per page.
struct Pagina {
  orientar::Resultado r;
  std::optional<Error> err;
  bool nativa = false;                 // taken from the text layer
  bool conNativo = false;              // had usable native words (read by OCR only if forced)
  bool vacia = false;                  // draws nothing: not read
  std::vector<motor::Word> deFiguras;  // read on its pictures, also in r.Palabras
};

struct enCurso {
  const Contexto& ctx;
  const std::string& ruta;
  const std::vector<double>& angulos;
  const Config& cfg;
  const std::string carpeta;
  Division div;
  std::vector<Pagina> paginas;
};

std::string carpetaPagina(const std::string& carpeta, size_t i) {
  return (fs::path(carpeta) / fmt::format("p{:03d}", i + 1)).string();
}

// Tesseract's automatic layout finds nothing in a crop of a few short lines.
constexpr int kPSMFigura = 6;

std::vector<motor::FiguraPDF> figurasDe(const enCurso& d, size_t i) {
  return i < d.div.figuras.size() ? d.div.figuras[i] : std::vector<motor::FiguraPDF>{};
}

// The pictures of a native page read by OCR, their words joined to the
// layer's. A picture that cannot be read leaves the page as its layer has it.
void leerFiguras(enCurso& d, size_t i) {
  Pagina& p = d.paginas[i];
  const auto figs = figurasDe(d, i);
  for (size_t k = 0; k < figs.size(); ++k) {
    if (auto e = d.ctx.Comprobar(); !e) {
      p.err = e.error();
      return;
    }
    auto r = d.cfg.Motores.Ocr->Leer(d.ctx, figs[k].Imagen, d.cfg.Idioma, kPSMFigura);
    if (!r) {
      if (d.ctx.Terminado() || EsCancelacion(r.error())) {
        p.err = r.error();
        return;
      }
      logx::Error("figura {} de la pagina {} de {}: {}", k + 1, i + 1, logx::Nombre(d.ruta),
                  r.error().Registro());
      continue;
    }
    auto ws = figuras::EnLaPagina(figs[k], *r, p.r.Palabras, static_cast<int>(k) + 2);
    p.deFiguras.insert(p.deFiguras.end(), ws.begin(), ws.end());
  }
  p.r.Palabras = figuras::Juntar(std::move(p.r.Palabras), p.deFiguras);
}

// Orientation and OCR of a page read as an image.
void orientarPagina(enCurso& d, size_t i) {
  Pagina& p = d.paginas[i];
  const Config& cfg = d.cfg;
  std::optional<double> angulo;
  if (i < d.angulos.size()) {
    angulo = d.angulos[i];
  } else if (cfg.SinEnderezado) {
    angulo = 0.0;
  }
  auto r = orientar::Procesar(d.ctx, d.div.imagenes[i], carpetaPagina(d.carpeta, i), cfg.Idioma,
                              angulo, cfg.Motores, !cfg.SinVistaPrevia);
  pulso(cfg);
  if (r) {
    p.r = std::move(*r);
  } else {
    p.err = r.error();
  }
}

// One page that needs OCR (a native one only on its pictures): under a unit
// of the page semaphore and a work section.
void leerPagina(enCurso& d, size_t i) {
  Pagina& p = d.paginas[i];
  const Config& cfg = d.cfg;
  if (cfg.sem) {
    if (auto t = cfg.sem->tomar(d.ctx); !t) {
      p.err = t.error();
      return;
    }
  }
  trabajar(cfg);
  try {
    if (p.nativa) {
      leerFiguras(d, i);
    } else {
      orientarPagina(d, i);
    }
  } catch (...) {
    std::string valor = textoExcepcion();
    logx::Error("panico en la pagina {} de {}: {}\n{}", i + 1, logx::Nombre(d.ruta), valor, pila());
    p.err = Error(fmt::format("fallo interno en la página {}: {}", i + 1, valor));
  }
  fin(cfg);
  if (cfg.sem) cfg.sem->soltar();
}

// Runs every page. Native pages are done at once, but for the pictures on
// them, which are read with the OCR pages. The OCR pages all pass the
// pause check together, as if each had started its own task now; then a pool
// no larger than the page semaphore reads them, so a document of thousands
// of pages does not start thousands of threads that would only queue.
void leerPaginas(enCurso& d) {
  std::vector<size_t> ocr;
  for (size_t i = 0; i < d.paginas.size(); ++i) {
    Pagina& p = d.paginas[i];
    if (p.nativa) {
      p.r = {d.div.imagenes[i], (*d.div.nativas)[i], 0, 0};
      pulso(d.cfg);
      if (!figurasDe(d, i).empty()) ocr.push_back(i);
    } else {
      ocr.push_back(i);
    }
  }
  if (ocr.empty()) return;
  if (auto e = Esperar(d.cfg.Control, d.ctx); !e) {
    for (size_t i : ocr) d.paginas[i].err = e.error();
    return;
  }
  const int cpus = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const size_t hilos =
      std::min(ocr.size(), static_cast<size_t>(d.cfg.sem ? d.cfg.sem->capacidad() : cpus));
  std::atomic<size_t> siguiente{0};
  std::vector<std::jthread> pool;
  for (size_t h = 0; h < hilos; ++h) {
    pool.emplace_back([&] {
      for (size_t k; (k = siguiente++) < ocr.size();) leerPagina(d, ocr[k]);
    });
  }
}

}  // namespace

// ---- Names and folders ----

std::string nombreSinExtension(const std::string& ruta) {
  std::string base = fs::path(ruta).filename().string();
  auto punto = base.rfind('.');
  return punto == std::string::npos ? base : base.substr(0, punto);
}

// The digest is of the path as given: on a case-sensitive file system two
// folders differing only in letter case hold different documents, which must
// not share (and wipe) one working folder.
std::string idCorto(const std::string& ruta) {
  auto suma = cripto::SumaSha1(ruta);
  // The name only helps a person find the folder: a long one is cut so that
  // the folder's name stays within the file system's 255 bytes.
  std::string nombre = texto::Codificar(texto::Decodificar(nombreSinExtension(ruta)).substr(0, 60));
  return nombre + "_" + cripto::Hex(suma.data(), 4);
}

std::string dirTrabajo(const std::string& dirTemporal, const std::string& ruta) {
  return (fs::path(dirTemporal) / idCorto(ruta)).string();
}

// ---- Splitting ----

Resultado<Division> obtenerPaginas(const Contexto& ctx, const std::string& documento,
                                   const std::string& carpeta, const Config& cfg) {
  // An XML invoice is shown through a page drawn from its data.
  std::string ruta = documento;
  if (exactos::EsFacturaXML(documento)) {
    auto vista = exactos::VistaXML(documento, carpeta);
    if (!vista) return Falla(vista.error());
    ruta = *vista;
  }
  const std::string ext = extension(ruta);
  Division d;
  if (ext == ".pdf") {
    const std::string raster = (fs::path(carpeta) / "raster").string();
    auto* conTexto = dynamic_cast<motor::PDFTexto*>(cfg.Motores.Pdf.get());
    if (conTexto != nullptr && !cfg.SoloOCR) {
      auto r = conTexto->PaginasConTexto(ctx, ruta, raster, cfg.DPIRaster);
      if (!r) return Falla(r.error());
      d.nativas.emplace();
      for (auto& p : *r) {
        d.imagenes.push_back(p.Imagen);
        d.vacias.push_back(p.Vacia);
        d.figuras.push_back(std::move(p.Figuras));
        d.dpis.push_back(p.DPI);
        if (!p.Aviso.empty()) d.avisos.push_back(std::move(p.Aviso));
        d.nativas->push_back(motor::TextoNativoUtil(p.Palabras) ? std::move(p.Palabras)
                                                                : std::vector<motor::Word>{});
      }
      return d;
    }
    auto r = cfg.Motores.Pdf->Paginas(ctx, ruta, raster, cfg.DPIRaster);
    if (!r) return Falla(r.error());
    d.imagenes = std::move(*r);
    return d;
  }
  if (ext == ".tif" || ext == ".tiff") {
    if (auto* tiff = dynamic_cast<motor::TIFFMultipagina*>(cfg.Motores.Img.get())) {
      auto r = tiff->PaginasTIFF(ctx, ruta, (fs::path(carpeta) / "tiff").string());
      if (!r) return Falla(r.error());
      if (r->size() >= 2) {
        d.imagenes = std::move(*r);
        return d;
      }
    }
  }
  d.imagenes = {ruta};
  return d;
}

// ---- Text ----

std::string textoCompleto(const std::vector<motor::Word>& palabras) {
  std::string s;
  for (size_t k = 0; k < palabras.size(); ++k) {
    const auto& w = palabras[k];
    if (k > 0) {
      const auto& a = palabras[k - 1];
      if (a.Block != w.Block || a.Par != w.Par) {
        s += "\n\n";
      } else if (a.Line == w.Line) {
        s += ' ';
      } else {
        s += '\n';
      }
    }
    s += w.Text;
  }
  return s;
}

// ---- Blank pages ----

double fraccionOscura(const codec::Imagen& img) {
  int64_t vistos = 0, oscuros = 0;
  const int c = img.Canales;
  for (int y = 0; y < img.Alto; y += 2) {
    for (int x = 0; x < img.Ancho; x += 2) {
      const uint8_t* px = &img.Pixeles[(static_cast<size_t>(y) * img.Ancho + x) * c];
      int gris = c >= 3 ? (299 * px[0] + 587 * px[1] + 114 * px[2] + 500) / 1000 : px[0];
      ++vistos;
      if (gris < 100) ++oscuros;
    }
  }
  return vistos == 0 ? 1.0 : static_cast<double>(oscuros) / static_cast<double>(vistos);
}

bool hojaEnBlanco(const std::string& imagen) {
  auto t = codec::LeerTamano(imagen);
  if (!t || !motor::ComprobarPixeles(t->Ancho, t->Alto)) return false;
  auto img = codec::Cargar(imagen);
  return img && fraccionOscura(*img) < 0.0005;
}

// ---- The document ----

namespace {

ResultadoDocumento fallido(ResultadoDocumento r, std::vector<std::string> paginas, Error e) {
  ResultadoDocumento f;
  f.Documento = std::move(r.Documento);
  f.Paginas = std::move(paginas);
  f.Error = std::move(e);
  return f;
}

// Appends the pages in order; false (with the document's error set) when the
// document as a whole fails.
bool recoger(enCurso& d, ResultadoDocumento& res, std::vector<bool>& fallidas) {
  const size_t n = d.paginas.size();
  const bool esPDF = extension(d.ruta) == ".pdf";
  const int dpiRaster = d.cfg.DPIRaster < 1 ? kDPIRasterPorDefecto : d.cfg.DPIRaster;
  size_t nFallidas = 0;
  for (size_t i = 0; i < n; ++i) {
    Pagina& p = d.paginas[i];
    if (p.err) {
      if (d.ctx.Terminado() || EsCancelacion(*p.err) || ++nFallidas == n) {
        res = fallido(std::move(res), d.div.imagenes, *p.err);
        return false;
      }
      logx::Error("pagina {} de {}: {} (se sigue con las demas)", i + 1, logx::Nombre(d.ruta),
                  p.err->Registro());
      res.PaginasFallidas.push_back(static_cast<int>(i + 1));
      fallidas[i] = true;
      p.r = {d.div.imagenes[i], {}, 0, 0};
      p.deFiguras.clear();
    }
    res.PalabrasPaginas.push_back(p.r.Palabras);
    res.PalabrasFiguras.push_back(p.deFiguras);
    res.TextoPaginas.push_back(textoCompleto(p.r.Palabras));
    res.TiposPagina.push_back(p.nativa ? "digital" : "escaneada");
    const int propia = i < d.div.dpis.size() ? d.div.dpis[i] : 0;
    res.DPIPaginas.push_back(p.nativa || p.conNativo ? kDPINativo
                             : esPDF                 ? (propia > 0 ? propia : dpiRaster)
                                                     : 0);
    res.Paginas.push_back(p.r.RutaPreview);
    res.Angulos.push_back(p.r.Angulo);
  }
  if (n > 0) res.Palabras = res.PalabrasPaginas[0];
  return true;
}

// Grades the pages not failed and sorts the pages without words into blank
// and unread ones. A blank page is no bad reading: it is said to have no text.
void calificar(enCurso& d, ResultadoDocumento& res, const std::vector<bool>& fallidas) {
  calidad::Informe inf;
  inf.Nivel = calidad::kBuena;
  const bool conPalabras = std::any_of(res.PalabrasPaginas.begin(), res.PalabrasPaginas.end(),
                                       [](const auto& p) { return !p.empty(); });
  bool calificada = false;
  for (size_t i = 0; i < d.paginas.size(); ++i) {
    if (fallidas[i]) continue;
    const auto& palabras = res.PalabrasPaginas[i];
    if (palabras.empty() &&
        (d.paginas[i].vacia ||
         hojaEnBlanco((fs::path(carpetaPagina(d.carpeta, i)) / "color.jpg").string()))) {
      res.PaginasSinTexto.push_back(static_cast<int>(i + 1));
    } else if (!palabras.empty() || !conPalabras) {
      auto p = calidad::Evaluar(palabras, d.paginas[i].nativa);
      if (!calificada || calidad::Gravedad(p.Nivel) >= calidad::Gravedad(inf.Nivel))
        inf = std::move(p);
      calificada = true;
    } else {
      res.PaginasSinLectura.push_back(static_cast<int>(i + 1));
    }
  }
  res.Nativo = !d.paginas.empty() && std::all_of(d.paginas.begin(), d.paginas.end(),
                                                 [](const Pagina& p) { return p.nativa; });
  std::vector<int> noLeidas = res.PaginasFallidas;
  noLeidas.insert(noLeidas.end(), res.PaginasSinLectura.begin(), res.PaginasSinLectura.end());
  std::sort(noLeidas.begin(), noLeidas.end());
  if (!noLeidas.empty()) {
    if (inf.Nivel == calidad::kBuena) inf.Nivel = calidad::kDudosa;
    inf.Motivos.push_back("no se pudo leer la(s) página(s) " + texto::Lista(noLeidas));
  }
  if (!res.PaginasSinTexto.empty()) {
    // Only blank pages: nothing was read, which is worth a look.
    if (!calificada && inf.Nivel == calidad::kBuena) inf.Nivel = calidad::kDudosa;
    inf.Motivos.push_back(
        fmt::format("sin texto: {} página(s) en blanco", res.PaginasSinTexto.size()));
  }
  res.Calidad = std::move(inf);
}

// For invoices, the frames drawn on the pages that have words, in the image
// their words came from; a page whose image cannot be read just has none.
perfil::Recuadros marcosDe(const perfil::Perfil& p, const ResultadoDocumento& res) {
  perfil::Recuadros r;
  if (p.ID() != perfil::IDFacturas) return r;
  r.resize(res.Paginas.size());
  for (size_t i = 0; i < r.size(); ++i) {
    if (res.PalabrasPaginas[i].empty()) continue;
    if (auto m = recuadros::Buscar(res.Paginas[i])) r[i] = std::move(*m);
  }
  return r;
}

}  // namespace

ResultadoDocumento procesarDocumento(const Contexto& ctx, const std::string& ruta,
                                     const std::vector<double>& angulos, const Config& entrada) {
  const Config cfg = completar(entrada);
  enCurso d{ctx, ruta, angulos, cfg, dirTrabajo(cfg.DirTemporal, ruta), {}, {}};
  ResultadoDocumento res;
  res.Documento = {ruta, angulos};
  if (auto e = prepararCarpeta(d.carpeta); !e) return fallido(std::move(res), {}, e.error());

  // While splitting, the engines pulse once per page: the budget grows with them.
  auto vistas = std::make_shared<std::atomic<size_t>>(0);
  trabajar(cfg);
  auto div = obtenerPaginas(motor::ConPulso(ctx,
                                            [&cfg, vistas] {
                                              pulso(cfg);
                                              if (cfg.presu) cfg.presu->paginas(++*vistas);
                                            }),
                            ruta, d.carpeta, cfg);
  fin(cfg);
  if (!div) return fallido(std::move(res), {}, div.error());
  if (cfg.presu) cfg.presu->paginas(div->imagenes.size());
  pulso(cfg);
  d.div = std::move(*div);

  d.paginas.resize(d.div.imagenes.size());
  for (size_t i = 0; i < d.paginas.size(); ++i) {
    Pagina& p = d.paginas[i];
    p.conNativo = d.div.nativas && !(*d.div.nativas)[i].empty();
    p.vacia = i < d.div.vacias.size() && d.div.vacias[i];
    p.nativa = p.vacia || (p.conNativo && (i >= angulos.size() || angulos[i] == 0));
  }
  leerPaginas(d);

  std::vector<bool> fallidas(d.paginas.size());
  if (!recoger(d, res, fallidas)) return res;
  res.Campos = cfg.Perfil->ExtraerConMarcos(res.PalabrasPaginas, marcosDe(*cfg.Perfil, res),
                                            cfg.Campos, cfg.Idioma);
  calificar(d, res, fallidas);
  res.Calidad.Motivos.insert(res.Calidad.Motivos.end(), d.div.avisos.begin(), d.div.avisos.end());
  if (res.Calidad.Nivel == calidad::kIlegible || !res.PaginasFallidas.empty() ||
      !res.PaginasSinLectura.empty()) {
    for (auto& [nombre, v] : res.Campos) v.Dudoso = v.Dudoso || !v.Valor.empty();
  }
  if (cfg.Perfil->ID() == perfil::IDFacturas) {
    auto e = exactos::Aplicar(ruta, d.div.imagenes, std::move(res.Campos));
    res.Campos = std::move(e.Campos);
    res.Calidad.Motivos.insert(res.Calidad.Motivos.end(), e.Avisos.begin(), e.Avisos.end());
  }
  std::vector<motor::Word> todas;
  for (const auto& p : res.PalabrasPaginas) todas.insert(todas.end(), p.begin(), p.end());
  res.TextoCompleto = textoCompleto(todas);
  return res;
}

}  // namespace lecturnia::pipeline
