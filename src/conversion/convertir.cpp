#include "conversion/convertir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/archivos.h"
#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "escritores/imagenpdf.h"
#include "escritores/pdfbuscable.h"
#include "escritores/texto.h"
#include "conversion/partes.h"
#include "conversion/plan.h"
#include "motores/codec.h"
#include "motores/imagen.h"
#include "motores/pdf_capa.h"
#include "escritores/unirpdf.h"
#include "escritores/docx.h"
#include "soporte/logx.h"

namespace lecturnia::convertir {
namespace fs = std::filesystem;

namespace {

constexpr char kInforme[] = "informe-conversion.csv";

pdfbuscable::Opciones Compresion(const std::string& c) {
  if (c.empty() || c == "media") return {2000, 75};
  if (c == "baja") return {1500, 60};
  return {0, 0};
}

bool Dudosa(const pipeline::ResultadoDocumento& r) {
  return r.Calidad.Nivel == "ilegible" || r.Calidad.Nivel == "dudosa";
}

std::string Aviso(const pipeline::ResultadoDocumento& r) {
  return Dudosa(r) ? "Aviso: lectura " + r.Calidad.Nivel + " — revisar con el original." : "";
}

std::vector<std::string> TextosDe(const pipeline::ResultadoDocumento& r) {
  if (!r.TextoPaginas.empty()) return r.TextoPaginas;
  return {r.TextoCompleto};
}

std::string Unir(const std::vector<std::string>& v, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) r += (i ? std::string(sep) : "") + v[i];
  return r;
}

Estado Crear(const fs::path& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return Falla(mensajes::Sistema("creando la carpeta", carpeta.string(), ec));
  return {};
}

// Streams the input into the atomic temporary file.
Estado copiar(const std::string& origen, const std::string& destino) {
  return ficheros::GuardarAtomico(destino, [&](const std::string& tmp) -> Estado {
    std::ifstream in(origen, std::ios::binary);
    if (!in) return Falla(mensajes::Sistema("abriendo", origen, errno));
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.flush();
    if (!out || in.bad()) return Falla(fmt::format("copiando {}", origen));
    return {};
  });
}

// The state the two writer threads share.
struct Ejecucion {
  const Contexto& ctx;
  const Opciones& op;
  const std::vector<std::string>& formatos;
  const std::map<std::string, const entrada*>& por_origen;
  std::string partes;
  const FuncionProgreso& progreso;
  Informe& informe;

  std::mutex mu{};  // guards everything below and the progress callback
  int hecho = 0, errores = 0;
  std::map<std::string, std::string> parte_de{};  // rel -> joined-PDF part
  std::vector<exportacion::DocTexto> unidos{};
};

// The words a page's copy gains: all those read on a scanned page; on a
// digital one only those read on its pictures, the text layer has the rest.
const std::vector<motor::Word>* palabrasNuevas(const pipeline::ResultadoDocumento& r, size_t i) {
  const bool digital = i < r.TiposPagina.size() && r.TiposPagina[i] == "digital";
  if (digital) return i < r.PalabrasFiguras.size() ? &r.PalabrasFiguras[i] : nullptr;
  return i < r.PalabrasPaginas.size() ? &r.PalabrasPaginas[i] : nullptr;
}

bool conFiguras(const pipeline::ResultadoDocumento& r) {
  return std::any_of(r.PalabrasFiguras.begin(), r.PalabrasFiguras.end(),
                     [](const auto& p) { return !p.empty(); });
}

std::vector<pdf::PaginaCapa> paginasCapa(const pipeline::ResultadoDocumento& r) {
  std::vector<pdf::PaginaCapa> paginas(r.Paginas.size());
  for (size_t i = 0; i < r.Paginas.size(); ++i) {
    const auto* palabras = palabrasNuevas(r, i);
    if (palabras == nullptr || palabras->empty()) continue;
    auto t = codec::LeerTamano(r.Paginas[i]);
    if (!t) continue;
    const double angulo = i < r.Angulos.size() ? r.Angulos[i] : 0;
    const auto l = imagen::LienzoDeRotar(t->Ancho, t->Alto, angulo);  // the words' frame
    paginas[i] = {true, *palabras, l.Ancho, l.Alto, angulo};
  }
  return paginas;
}

// From the page images, each turned as it was read; an image file's own
// bytes are drawn where they fit.
std::vector<pdfbuscable::Pagina> paginasImagen(const pipeline::ResultadoDocumento& r, bool esPDF) {
  std::vector<pdfbuscable::Pagina> paginas;
  for (size_t i = 0; i < r.Paginas.size(); ++i) {
    pdfbuscable::Pagina p;
    p.Imagen = r.Paginas[i];
    p.SinGirar = true;
    if (i < r.Angulos.size()) p.Angulo = r.Angulos[i];
    if (i < r.PalabrasPaginas.size()) p.Palabras = r.PalabrasPaginas[i];
    if (i < r.DPIPaginas.size()) p.DPI = r.DPIPaginas[i];
    if (!esPDF) {
      p.Original = r.Documento.RutaOriginal;
      p.PaginaOriginal = static_cast<int>(i);
    }
    paginas.push_back(std::move(p));
  }
  return paginas;
}

void aRevisar(Ejecucion& x, const pipeline::ResultadoDocumento& r, const std::string& motivo) {
  std::lock_guard l(x.mu);
  x.informe.Revisar.push_back(
      fmt::format("{}: {}", fs::path(r.Documento.RutaOriginal).filename().string(), motivo));
}

// A PDF keeps its own pages (images as they came, vectors, fonts) with the words
// laid over the pages read; a digital one is copied unless it is damaged or
// its pictures had text its layer lacks. A PDF that cannot be rewritten sound
// is rebuilt from its page images.
Estado escribirPDF(Ejecucion& x, const std::string& destino,
                   const pipeline::ResultadoDocumento& r) {
  if (auto c = Crear(fs::path(destino).parent_path()); !c) return c;
  const std::string& origen = r.Documento.RutaOriginal;
  const bool esPDF = texto::Minusculas(fs::path(origen).extension().string()) == ".pdf";
  const auto opciones = Compresion(x.op.Compresion);
  if (!esPDF || x.op.ForzarOCR) {
    auto e = pdfbuscable::Escribir(destino, paginasImagen(r, esPDF), opciones);
    if (e && !esPDF && pdfbuscable::JPEGDanado(origen))
      aRevisar(x, r, "la imagen JPEG está cortada o dañada; se ha guardado lo que se pudo leer");
    return e;
  }
  auto limpio = pdf::LeeLimpio(origen);
  if (limpio && *limpio && r.Nativo && !conFiguras(r)) return copiar(origen, destino);
  auto capa =
      limpio ? pdf::EscribirConCapa(origen, paginasCapa(r), destino,
                                    *limpio ? pdf::Origen::kLimpio : pdf::Origen::kSinComprobar)
             : Estado(Falla(limpio.error()));
  if (capa) {
    if (!*limpio)
      aRevisar(x, r, "el PDF estaba dañado y se ha guardado reparado; compruébalo con el original");
    return capa;
  }
  auto imagenes = pdfbuscable::Escribir(destino, paginasImagen(r, esPDF), opciones);
  if (imagenes) {
    aRevisar(
        x, r,
        fmt::format("{}; se ha rehecho con las imágenes de sus páginas", capa.error().Texto()));
  }
  return imagenes;
}

Estado EscribirTexto(const std::string& destino, const std::string& datos) {
  if (auto c = Crear(fs::path(destino).parent_path()); !c) return c;
  return ficheros::EscribirAtomico(destino, datos);
}

// An output a user already has is replaced only when asked to.
bool conservar(const Ejecucion& x, const std::string& ruta) {
  std::error_code ec;
  return !x.op.Sobrescribir && !x.op.Unido && fs::file_size(ruta, ec) > 0 && !ec;
}

Estado escribirSalidas(Ejecucion& x, const entrada& e, const pipeline::ResultadoDocumento& r) {
  auto textos = TextosDe(r);
  exportacion::DocTexto doc{e.rel, textos, Aviso(r), {}};
  for (const auto& f : x.formatos) {
    if (conservar(x, e.salida.at(f))) continue;
    if (f == "pdf") {
      std::string destino = e.salida.at(f);
      if (x.op.Unido) {
        std::string plano = e.rel;
        for (size_t p; (p = plano.find('/')) != std::string::npos;) plano.replace(p, 1, "__");
        destino = (fs::path(x.partes) / (ficheros::NombreSeguro(plano) + ".pdf")).string();
      }
      if (auto w = escribirPDF(x, destino, r); !w) return Falla("PDF: ", w.error());
      if (x.op.Unido) {
        std::lock_guard l(x.mu);
        x.parte_de[e.rel] = destino;
      }
    } else if (f == "txt" && !x.op.Unido) {
      if (auto w = EscribirTexto(e.salida.at(f), exportacion::Texto(doc)); !w) {
        return Falla("TXT: ", w.error());
      }
    } else if (f == "word" && !x.op.Unido) {
      auto bytes = exportacion::Docx({doc});
      if (!bytes) return Falla("Word: ", bytes.error());
      if (auto w = EscribirTexto(e.salida.at(f), *bytes); !w) return Falla("Word: ", w.error());
    }
  }
  if (x.op.Unido) {
    std::lock_guard l(x.mu);
    x.unidos.push_back(std::move(doc));
  }
  return {};
}

void Contar(Ejecucion& x, const pipeline::ResultadoDocumento& r, const std::string& nombre,
            const Estado& resultado) {
  std::lock_guard l(x.mu);
  if (!resultado) {
    if (x.ctx.Terminado()) return;  // interrupted: neither finished nor failed
    ++x.errores;
    x.informe.Errores.push_back(nombre + ": " + resultado.error().Texto());
  } else {
    ++x.informe.Convertidos;
    if (Dudosa(r)) {
      x.informe.Revisar.push_back(fmt::format("{}: lectura {} ({})", nombre, r.Calidad.Nivel,
                                              Unir(r.Calidad.Motivos, "; ")));
    }
  }
  ++x.hecho;
  if (x.progreso) {
    x.progreso({x.hecho, x.informe.Total, x.informe.Omitidos, x.errores, nombre,
                static_cast<int>(r.Paginas.size())});
  }
}

void Escritor(Ejecucion& x, pipeline::Cola<pipeline::ResultadoDocumento>& cola) {
  while (auto r = cola.Recibir()) {
    std::string nombre = fs::path(r->Documento.RutaOriginal).filename().string();
    Estado resultado;
    auto it = x.por_origen.find(r->Documento.RutaOriginal);
    if (r->Error) {
      resultado = std::unexpected(*r->Error);
    } else if (it == x.por_origen.end()) {
      resultado = Falla("documento inesperado");
    } else {
      // One document's fault must not end the run and leave the rest unwritten.
      try {
        resultado = escribirSalidas(x, *it->second, *r);
      } catch (...) {
        logx::Error("fallo escribiendo las salidas: {}", pipeline::textoExcepcion());
        resultado = Falla("fallo interno al escribir sus salidas");
      }
    }
    if (!r->DirTrabajo.empty()) {
      std::error_code ec;
      fs::remove_all(r->DirTrabajo, ec);  // page images do not outlive the document
    }
    Contar(x, *r, nombre, resultado);
  }
}

// The library's own text goes to the log; the user reads what it means.
std::string causaLegible(const Error& e) {
  logx::Error("archivo unido: {}", e.Registro());
  const std::string& t = e.Texto();
  if (t.find("No space left") != std::string::npos) return "no queda espacio en el disco";
  if (t.find("Permission denied") != std::string::npos) return "no hay permiso para escribir";
  return "no se pudieron unir los PDF de los documentos";
}

Estado unirPDF(Ejecucion& x, const std::vector<entrada>& plan, const std::string& destino) {
  std::vector<std::string> partes;
  for (const auto& e : plan) {
    if (auto it = x.parte_de.find(e.rel); it != x.parte_de.end()) partes.push_back(it->second);
  }
  if (partes.empty()) return {};
  if (auto u = unirpdf::Unir(partes, destino); !u)
    return Falla("unir PDF: " + causaLegible(u.error()));
  return {};
}

// One joined output into `destino`; nothing written when there is nothing to join.
Estado escribirUnido(Ejecucion& x, const std::vector<entrada>& plan, const std::string& f,
                     const std::string& destino) {
  if (f == "pdf") return unirPDF(x, plan, destino);
  if (f == "txt") {
    return archivos::Escribir(destino, exportacion::TextoUnido(x.unidos), 0644);
  }
  auto bytes = exportacion::Docx(x.unidos);
  if (!bytes) return std::unexpected(bytes.error());
  return archivos::Escribir(destino, *bytes, 0644);
}

// The joined outputs are one batch: they replace the old ones only when all
// were written, else the old ones all stay. One error line per output that failed.
std::vector<std::string> cerrarUnidos(Ejecucion& x, const std::vector<entrada>& plan) {
  std::map<std::string, size_t> posicion;
  for (size_t i = 0; i < plan.size(); ++i) posicion[plan[i].rel] = i;
  std::stable_sort(x.unidos.begin(), x.unidos.end(), [&](const auto& a, const auto& b) {
    return posicion[a.Nombre] < posicion[b.Nombre];
  });
  std::vector<std::string> destinos;
  for (const auto& f : x.formatos)
    destinos.push_back((fs::path(x.op.Salida) / ("resultado" + extension(f))).string());
  auto hechos = ficheros::GuardarJuntos(destinos, [&](size_t i, const std::string& tmp) {
    return escribirUnido(x, plan, x.formatos[i], tmp);
  });
  std::vector<std::string> errores;
  for (size_t i = 0; i < hechos.size(); ++i) {
    if (hechos[i]) continue;
    errores.push_back(fmt::format("archivo unido: {}: {}",
                                  fs::path(destinos[i]).filename().string(),
                                  hechos[i].error().Texto()));
  }
  return errores;
}

std::string Celda(const std::string& t) {
  std::string n = ficheros::NeutralizarCSV(t), r = "\"";
  for (char c : n)
    r += c == '"' ? std::string("\"\"") : c == '\n' ? std::string(" ") : std::string(1, c);
  return r + "\"";
}

Estado escribirInforme(const std::string& ruta, const Informe& i) {
  std::string t = "\xEF\xBB\xBFTipo;Detalle\r\n";
  for (const auto& e : i.Errores) t += "Error;" + Celda(e) + "\r\n";
  for (const auto& e : i.Revisar) t += "Revisar;" + Celda(e) + "\r\n";
  return ficheros::EscribirAtomico(ruta, t);
}

}  // namespace

// A report is replaced only by a new one: with nothing to report, an old
// report gives way to one that lists nothing. A report that cannot be written
// leaves no old one to mislead, and says so.
void CerrarInforme(Informe& informe) {
  std::sort(informe.Errores.begin(), informe.Errores.end());
  std::sort(informe.Revisar.begin(), informe.Revisar.end());
  std::string ruta = (fs::path(informe.Salida) / kInforme).string();
  std::error_code ec;
  bool antiguo = fs::exists(ruta, ec);
  if (informe.Errores.empty() && informe.Revisar.empty() && !antiguo) return;
  if (auto e = escribirInforme(ruta, informe); !e) {
    fs::remove(ruta, ec);
    informe.Errores.push_back(
        fmt::format("{}: no se pudo escribir: {}", kInforme, e.error().Texto()));
    return;
  }
  informe.Informe = ruta;
}

namespace {

// A part leaves its own report, always: it is also the proof that the part
// ran to its end.
void Terminar(Informe& informe, const Opciones& op) {
  if (!op.Parte) return CerrarInforme(informe);
  std::sort(informe.Errores.begin(), informe.Errores.end());
  std::sort(informe.Revisar.begin(), informe.Revisar.end());
  auto r = GuardarParte(informe, *op.Parte);
  if (!r) {
    informe.Errores.push_back(r.error().Texto());
    return;
  }
  informe.Informe = *r;
}

// Temporary files that a run stopped between writing and renaming left beside
// the outputs it plans now.
void limpiarTemporales(const std::vector<entrada>& plan, const Opciones& op,
                       const std::vector<std::string>& formatos) {
  std::map<fs::path, std::vector<std::string>> nombres;  // folder -> output names
  auto& raiz = nombres[fs::path(op.Salida)];
  if (op.Parte) {
    raiz.push_back(NombreParte(*op.Parte));
  } else {
    raiz.push_back(kInforme);
    for (const auto& f : formatos) raiz.push_back("resultado" + extension(f));
  }
  for (const auto& e : plan) {
    for (const auto& [f, ruta] : e.salida) {
      nombres[fs::path(ruta).parent_path()].push_back(fs::path(ruta).filename().string());
    }
  }
  for (const auto& [carpeta, suyos] : nombres) {
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(carpeta, ec)) {
      std::string n = d.path().filename().string();
      if (!n.starts_with(".~")) continue;
      auto suyo = [&](const std::string& s) { return ficheros::EsTemporalDe(n, s); };
      if (std::any_of(suyos.begin(), suyos.end(), suyo)) fs::remove(d.path(), ec);
    }
  }
}

}  // namespace

Estado Ejecutar(const Contexto& ctx, std::shared_ptr<pipeline::Control> control,
                const motor::Motores& motores, const Opciones& op, const std::string& temporal,
                const FuncionProgreso& progreso, Informe& informe) {
  informe.Salida = op.Salida;
  if (op.Salida.empty()) return Falla("falta la carpeta de salida");
  auto formatos = formatosValidos(op.Formatos);
  if (!formatos) return std::unexpected(formatos.error());
  if (auto c = comprobarSalida(op.Entrada, op.Salida); !c) return c;
  if (op.Parte && op.Unido) {
    return Falla(
        "los archivos unidos no se pueden hacer por partes: quita --unido (cada documento "
        "tendrá sus propios archivos)");
  }
  auto l = listar(op.Entrada, op.Recursivo);
  if (!l) return std::unexpected(l.error());
  auto mia = [&](const std::string& a) {
    return !op.Parte || parte::Toca(*op.Parte, parte::Relativa(a, l->base));
  };
  for (const auto& o : l->omitidas) {
    if (!mia(o)) continue;
    informe.Errores.push_back("carpeta o archivo sin acceso (se omite): " +
                              fs::path(o).filename().string());
  }
  std::erase_if(l->archivos, [&](const std::string& a) { return dentroDe(a, op.Salida); });
  if (l->archivos.empty())
    return Falla(fmt::format("no hay PDF ni imágenes en {}", texto::Q(op.Entrada)));
  if (auto ya = UnidosQueExisten(op); !ya.empty()) {
    return Falla(
        fmt::format("ya existe {} en la carpeta de salida: para reemplazarlo, elige "
                    "sobrescribir (--sobrescribir)",
                    texto::Q(ya.front())));
  }
  // Names are planned over the whole input, so that a part names its outputs
  // as a single run would.
  auto plan = planificar(l->archivos, l->base, op.Salida, *formatos);
  std::erase_if(plan, [&](const entrada& e) { return !mia(e.origen); });
  informe.Total = static_cast<int>(plan.size());
  if (auto c = Crear(op.Salida); !c)
    return Falla("no se pudo crear la carpeta de salida: ", c.error());
  if (auto c = Crear(temporal); !c) return c;
  limpiarTemporales(plan, op, *formatos);
  // Until this run ends, the part has not been done.
  if (op.Parte) OlvidarParte(op.Salida, *op.Parte);

  std::vector<pipeline::Documento> documentos;
  std::map<std::string, const entrada*> por_origen;
  for (const auto& e : plan) {
    if (!op.Unido && !op.Sobrescribir && yaConvertido(e)) {
      ++informe.Omitidos;
      continue;
    }
    documentos.push_back({e.origen, {}});
    por_origen[e.origen] = &e;
  }
  Ejecucion x{ctx,      op,     *formatos, por_origen, (fs::path(temporal) / "partes").string(),
              progreso, informe};
  x.hecho = informe.Omitidos;
  if (progreso) progreso({x.hecho, informe.Total, informe.Omitidos, 0, "", 0});

  pipeline::Config cfg;
  cfg.Idioma = op.Idioma;
  cfg.DirTemporal = temporal;
  cfg.Motores = motores;
  cfg.Control = std::move(control);
  cfg.SoloOCR = op.ForzarOCR;
  cfg.SinEnderezado = !op.Enderezar;
  cfg.SinVistaPrevia = true;  // the PDF draws each page turned itself
  auto cola = pipeline::Procesar(ctx, std::move(documentos), cfg);
  {
    std::jthread a([&] { Escritor(x, *cola); });
    std::jthread b([&] { Escritor(x, *cola); });
  }
  if (ctx.Terminado()) {
    informe.Cancelado = true;
    return {};
  }
  if (op.Unido) {
    auto errores = cerrarUnidos(x, plan);
    // No joined output was written: no document has its output.
    if (!errores.empty()) informe.Convertidos = 0;
    for (auto& e : errores) informe.Errores.push_back(std::move(e));
  }
  Terminar(informe, op);
  return {};
}

std::vector<std::string> UnidosQueExisten(const Opciones& op) {
  std::vector<std::string> r;
  auto formatos = formatosValidos(op.Formatos);
  if (!op.Unido || op.Sobrescribir || !formatos) return r;
  for (const auto& f : *formatos) {
    std::error_code ec;
    std::string nombre = "resultado" + extension(f);
    if (fs::exists(fs::path(op.Salida) / nombre, ec)) r.push_back(nombre);
  }
  return r;
}

Resultado<Resumen> Analizar(const Contexto& ctx, const std::string& entrada, bool recursivo,
                            const motor::Motores& motores) {
  auto l = listar(entrada, recursivo);
  if (!l) return std::unexpected(l.error());
  Resumen r;
  r.Archivos = static_cast<int>(l->archivos.size());
  auto* tipos = dynamic_cast<motor::PDFTipos*>(motores.Pdf.get());
  int clasificados = 0;
  for (const auto& a : l->archivos) {
    if (texto::Minusculas(fs::path(a).extension().string()) != ".pdf") {
      ++r.Imagenes;
      continue;
    }
    if (tipos == nullptr) {
      ++r.PDFSinAnalizar;
      continue;
    }
    if (clasificados >= 300) {
      ++r.PDFSinAnalizar;
      r.Muestra = true;
      continue;
    }
    if (auto fin = ctx.Err()) return std::unexpected(*fin);
    auto t = tipos->TiposPaginas(ctx, a);
    ++clasificados;
    if (!t || t->empty()) {
      ++r.PDFSinAnalizar;
      continue;
    }
    r.Paginas += static_cast<int>(t->size());
    auto con = std::count(t->begin(), t->end(), true);
    if (con == static_cast<long>(t->size())) {
      ++r.PDFDigitales;
    } else if (con == 0) {
      ++r.PDFEscaneados;
    } else {
      ++r.PDFMixtos;
    }
  }
  return r;
}

void from_json(const nlohmann::json& j, Opciones& o) {
  o.Entrada = j.value("entrada", std::string());
  o.Salida = j.value("salida", std::string());
  o.Recursivo = j.value("recursivo", false);
  o.Idioma = j.value("idioma", std::string());
  o.Formatos = j.value("formatos", std::vector<std::string>{});
  o.Unido = j.value("unido", false);
  o.Compresion = j.value("compresion", std::string());
  o.ForzarOCR = j.value("forzarOCR", false);
  o.Enderezar = j.value("enderezar", false);
  o.Sobrescribir = j.value("sobrescribir", false);
}

void to_json(nlohmann::ordered_json& j, const Progreso& p) {
  j = {{"hecho", p.Hecho},     {"total", p.Total},     {"omitidos", p.Omitidos},
       {"errores", p.Errores}, {"archivo", p.Archivo}, {"paginas", p.Paginas}};
}

void to_json(nlohmann::ordered_json& j, const Informe& i) {
  j = {{"total", i.Total},     {"convertidos", i.Convertidos}, {"omitidos", i.Omitidos},
       {"errores", i.Errores}, {"revisar", i.Revisar},         {"cancelado", i.Cancelado},
       {"salida", i.Salida},   {"informe", i.Informe}};
}

void to_json(nlohmann::ordered_json& j, const Resumen& r) {
  j = {{"archivos", r.Archivos},         {"imagenes", r.Imagenes},
       {"pdfDigitales", r.PDFDigitales}, {"pdfEscaneados", r.PDFEscaneados},
       {"pdfMixtos", r.PDFMixtos},       {"pdfSinAnalizar", r.PDFSinAnalizar},
       {"paginas", r.Paginas},           {"muestra", r.Muestra}};
}

}  // namespace lecturnia::convertir
