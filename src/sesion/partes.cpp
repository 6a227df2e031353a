// Extraction batches split over machines: each part hands its batch over in
// a folder of the shared output tree, and the join makes one batch of them in
// this machine's working-files area, as a single run would have left it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "sesion/lote.h"
#include "sesion/sesion.h"
#include "soporte/logx.h"

namespace lecturnia::sesion {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Writes a processed batch out as one part folder, and reads a set of such folders back into one
// batch. GuardarParte copies the session's results, page images included, into a temporary folder
// and renames it into place. UnirPartes goes the other way: hallarPartes finds and reads the
// folders, traerDocumentos gathers their pages and documents, and the merged batch is saved under
// its key and published. The key, made from the input and its settings, ties the two halves
// together: parts whose keys differ are refused.
constexpr char kPrefijo[] = "extraccion-";
constexpr char kDatos[] = "parte.json";

// One part found for the join.
struct Hallada {
  parte::Parte parte;
  fs::path dir;
  Json datos;
  // Their page paths are relative to `dir` until llevarPaginas repoints them.
  std::vector<pipeline::ResultadoDocumento> documentos;
};

// Overwrites an existing target, so joining the same parts twice into one folder does not fail on
// the images of the first time.
Estado copiar(const fs::path& de, const fs::path& a) {
  std::error_code ec;
  fs::copy_file(de, a, fs::copy_options::overwrite_existing, ec);
  if (ec) return Falla(mensajes::Sistema("copiando", de.string(), ec));
  return {};
}

// Copies the document's page images into `dir` under `prefijo` and points its
// pages at the copies, named relative to `dir` when `relativas`.
Estado llevarPaginas(pipeline::ResultadoDocumento& r, const fs::path& origen, const fs::path& dir,
                     const std::string& prefijo, bool relativas) {
  for (size_t j = 0; j < r.Paginas.size(); ++j) {
    const fs::path de = origen / r.Paginas[j];  // `origen` is empty for absolute paths
    // Page numbers count from 1 and the extension is lowercased: with prefix "d2", a first page
    // ending in .PNG becomes "d2-p1.png".
    const std::string nombre =
        fmt::format("{}-p{}{}", prefijo, j + 1, texto::Minusculas(de.extension().string()));
    if (auto c = copiar(de, dir / nombre); !c) return c;
    // Relative names let a part folder be read from wherever another machine sees the shared tree;
    // the joined batch stays put and gets full paths.
    r.Paginas[j] = relativas ? nombre : (dir / nombre).string();
  }
  return {};
}

// The part's folder, made beside its final name and renamed over it.
Estado escribirParte(const fs::path& tmp, const Json& datos, const std::string& clave,
                     std::vector<pipeline::ResultadoDocumento> docs) {
  // Uses the batch's own checkpoint format, so that leerParte can load the documents with
  // lote::Documentos and the same key.
  auto a = lote::Abrir(tmp.string(), clave);
  if (!a) return std::unexpected(a.error());
  for (size_t i = 0; i < docs.size(); ++i) {
    // `docs` is a copy, so repointing its pages at the part's folder leaves the session's results
    // alone.
    if (auto p = llevarPaginas(docs[i], "", tmp, fmt::format("d{}", i + 1), true); !p) return p;
    if (auto g = a->punto->Guardar(docs[i]); !g) return g;
  }
  if (auto t = a->punto->Terminar(); !t) return t;
  // Comes last because carpetasDeParte takes this file as the mark of a part: a folder whose
  // documents failed to save does not get it.
  return ficheros::EscribirAtomico((tmp / kDatos).string(), datos.dump(2) + "\n");
}

// Swaps the new folder in by renames alone. A rename cannot land on a folder that has content, so
// the present one first steps aside under a dotted name.
Estado reemplazar(const fs::path& tmp, const fs::path& final) {
  std::error_code ec;
  const fs::path viejo = final.parent_path() / ("." + final.filename().string() + ".viejo");
  fs::remove_all(viejo, ec);
  if (fs::exists(final, ec)) fs::rename(final, viejo, ec);
  // `ec` carries over from the step before: if the old folder could not be moved aside, the new
  // one is not renamed.
  if (!ec) fs::rename(tmp, final, ec);
  if (ec) return Falla(mensajes::Sistema("renombrando", tmp.string(), ec));
  fs::remove_all(viejo, ec);
  return {};
}

// The part folders in `carpeta`, or `carpeta` itself when it is one.
std::vector<fs::path> carpetasDeParte(const fs::path& carpeta) {
  std::error_code ec;
  // Lets the user name either the output folder or one part inside it.
  if (fs::exists(carpeta / kDatos, ec)) return {carpeta};
  std::vector<fs::path> r;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    // Both the name and the data file are required; the temporary and set-aside folders begin with
    // a dot, not with kPrefijo.
    if (parte::DeNombre(e.path().filename().string(), kPrefijo, "") &&
        fs::exists(e.path() / kDatos, ec))
      r.push_back(e.path());
  }
  return r;
}

Resultado<Hallada> leerParte(const fs::path& dir) {
  const std::string nombre = texto::Q(dir.filename().string());
  std::ifstream f(dir / kDatos, std::ios::binary);
  // With exceptions off, a missing or malformed file gives a discarded value, which the object
  // check below turns into the damaged-part error.
  Json datos = Json::parse(f, nullptr, false);
  try {
    if (!datos.is_object()) throw std::runtime_error("");
    Hallada h{{datos.at("parte").get<int>(), datos.at("partes").get<int>()}, dir, datos, {}};
    auto docs = lote::Documentos(dir.string(), datos.at("clave").get<std::string>());
    if (!docs) return Falla(fmt::format("la parte {} está dañada: ", nombre), docs.error());
    h.documentos = std::move(*docs);
    return h;
  } catch (const std::exception&) {
    return Falla(fmt::format("la parte {} está dañada: vuelve a ejecutarla", nombre));
  }
}

// Every part of one run, or why not.
Resultado<std::vector<Hallada>> hallarPartes(const std::vector<std::string>& carpetas) {
  std::map<fs::path, Hallada> porDir;  // a folder named twice counts once
  for (const auto& c : carpetas) {
    for (const auto& dir : carpetasDeParte(c)) {
      std::error_code ec;
      auto canon = fs::weakly_canonical(dir, ec);
      if (porDir.contains(canon)) continue;
      auto h = leerParte(dir);
      if (!h) return std::unexpected(h.error());
      porDir.emplace(canon, std::move(*h));
    }
  }
  // Follows the map, so the parts come out in path order rather than by part number.
  std::vector<Hallada> r;
  std::vector<parte::Parte> partes;
  for (auto& [dir, h] : porDir) {
    partes.push_back(h.parte);
    r.push_back(std::move(h));
  }
  // No parts is an empty success; UnirPartes tells it apart from an error.
  if (r.empty()) return r;
  if (auto c = parte::Completas(partes, "la extracción"); !c) return std::unexpected(c.error());
  for (const auto& h : r) {
    if (h.datos.at("clave") != r.front().datos.at("clave")) {
      return Falla(
          "las partes no son del mismo lote: cada una se ejecutó con otra entrada, idioma, "
          "perfil o campos");
    }
  }
  return r;
}

// What the parts were run with, as the first part's settings say.
struct Ajustes {
  std::string clave;
  std::string ruta;
  bool recursivo = false;
  std::string idioma;
  std::shared_ptr<const perfil::Perfil> perfil;
  std::vector<extract::Campo> campos;
  bool completa = false;
};

Resultado<Ajustes> ajustesDe(const Json& datos) {
  try {
    // Values are given in the order Ajustes declares them; `clave` and `ruta` are both strings, so
    // a swap would compile unnoticed. A wrong JSON type throws and lands in the catch.
    return Ajustes{datos.at("clave"),
                   datos.at("ruta"),
                   datos.at("recursivo"),
                   datos.at("idioma"),
                   perfil::PorID(datos.at("perfil").get<std::string>()),
                   lote::CamposDeJSON(datos.at("campos")),
                   datos.at("completa")};
  } catch (const std::exception&) {
    return Falla("los datos de las partes están dañados: vuelve a ejecutar la primera parte");
  }
}

// The parts' documents by path, their page images copied into `dir`.
Resultado<std::map<std::string, pipeline::ResultadoDocumento>> traerDocumentos(
    std::vector<Hallada>& partes, const fs::path& dir) {
  std::map<std::string, pipeline::ResultadoDocumento> hechos;
  for (auto& h : partes) {
    for (size_t i = 0; i < h.documentos.size(); ++i) {
      auto& r = h.documentos[i];
      // Every part numbers its documents from 1, so the part's name keeps the images of two first
      // documents apart in the shared `dir`.
      const std::string prefijo = fmt::format("{}-d{}", parte::Nombre(h.parte), i + 1);
      if (auto c = llevarPaginas(r, h.dir, dir, prefijo, false); !c) {
        return Falla(fmt::format("la {} está incompleta: ", parte::Nombre(h.parte)), c.error());
      }
      // If two parts bring the same input path, the later one replaces the earlier.
      hechos.insert_or_assign(r.Documento.RutaOriginal, std::move(r));
    }
  }
  return hechos;
}

// In the input's own order when it still lists them all; else by path.
std::vector<pipeline::ResultadoDocumento> ordenar(
    std::map<std::string, pipeline::ResultadoDocumento>& hechos, std::vector<std::string> listado) {
  std::erase_if(listado, [&](const std::string& r) { return !hechos.contains(r); });
  std::vector<pipeline::ResultadoDocumento> r;
  // Fewer listed than gathered means some inputs are gone or could not be listed: with three
  // documents and two still listed, all three go by path and none is lost.
  if (listado.size() != hechos.size()) {
    for (auto& [ruta, doc] : hechos) r.push_back(std::move(doc));
    return r;
  }
  for (const auto& ruta : listado) r.push_back(std::move(hechos.at(ruta)));
  return r;
}

}  // namespace

// Looks at names and the presence of the data file alone, so true does not promise that the join
// will succeed.
bool Sesion::HayPartes(const std::vector<std::string>& carpetas) {
  return std::any_of(carpetas.begin(), carpetas.end(),
                     [](const std::string& c) { return !carpetasDeParte(c).empty(); });
}

std::string Sesion::CarpetaParte(const std::string& carpeta, const parte::Parte& p) {
  return (fs::path(carpeta) / (kPrefijo + parte::Nombre(p))).string();
}

void Sesion::OlvidarParte(const std::string& carpeta, const parte::Parte& p) {
  std::error_code ec;
  fs::remove_all(CarpetaParte(carpeta, p), ec);
}

Resultado<std::string> Sesion::GuardarParte(const std::string& carpeta,
                                            const parte::Parte& p) const {
  auto l = instantanea();
  if (l.rutaEntrada.empty()) return Falla("no hay un lote procesado todavía");
  // The part's number is left out of the key, so the parts of one run share it, as hallarPartes
  // requires.
  const std::string clave =
      lote::Clave(l.rutaEntrada, l.recursivo, l.idioma, l.perfil->ID(), l.campos);
  Json datos{{"clave", clave},
             {"parte", p.K},
             {"partes", p.N},
             {"ruta", l.rutaEntrada},
             {"recursivo", l.recursivo},
             {"idioma", l.idioma},
             {"perfil", l.perfil->ID()},
             {"campos", lote::CamposAJSON(l.campos)},
             {"completa", l.lecturaCompleta}};
  const fs::path final = CarpetaParte(carpeta, p);
  const fs::path tmp = final.parent_path() / ("." + final.filename().string() + ".tmp");
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (auto e = escribirParte(tmp, datos, clave, l.resultados); !e) {
    fs::remove_all(tmp, ec);
    return Falla(
        fmt::format("no se pudo guardar la {} en la carpeta de salida: ", parte::Nombre(p)),
        e.error());
  }
  if (auto r = reemplazar(tmp, final); !r) return std::unexpected(r.error());
  return final.string();
}

Resultado<std::optional<std::vector<DocumentoSalida>>> Sesion::UnirPartes(
    const std::vector<std::string>& carpetas) {
  auto partes = hallarPartes(carpetas);
  if (!partes) return std::unexpected(partes.error());
  if (partes->empty()) return std::nullopt;
  if (!espacio) return Falla("no hay espacio de trabajo donde unir el lote");
  auto g = ajustesDe(partes->front().datos);
  if (!g) return std::unexpected(g.error());
  auto dir = espacio->DirLote(g->clave);
  if (!dir) return std::unexpected(dir.error());
  if (uso == Uso::kRevision) soltarRevision(*dir);
  // Pages first: a part that cannot be read leaves the batch as it was.
  auto hechos = traerDocumentos(*partes, *dir);
  if (!hechos) return std::unexpected(hechos.error());
  // The user's corrections of this batch, from an earlier join, carry over.
  auto a = lote::Abrir(*dir, g->clave);
  if (!a) return std::unexpected(a.error());
  // Saved before ordenar, which moves the documents out of the map.
  for (const auto& [ruta, r] : *hechos) {
    if (auto e = a->punto->Guardar(r); !e) return std::unexpected(e.error());
  }
  (void)a->punto->Terminar();
  if (uso == Uso::kRevision) (void)lote::Conservar(*dir);
  auto listado = listar(g->ruta, g->recursivo);
  // A failed listing counts as an empty one, which makes ordenar fall back to path order.
  auto resultados = ordenar(*hechos, listado ? *listado : std::vector<std::string>{});
  logx::Info("lote unido de {} partes: {} documento(s)", partes->size(), resultados.size());
  return publicar({g->ruta, g->recursivo, g->idioma, g->perfil, g->campos, g->completa,
                   std::move(resultados), *dir, g->clave, std::move(a->correcciones),
                   std::move(a->revisados)});
}

}  // namespace lecturnia::sesion
