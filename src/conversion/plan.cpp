/*
 * Decides what a conversion run reads and where it writes, before any document is converted.
 * Formats are normalised by formatosValidos, listar turns the input into a list of files plus the
 * base folder, and planificar mirrors that base under the output folder with names that stay
 * unique. comprobarSalida rejects output folders that equal or contain the input, and yaConvertido
 * looks at the planned paths on disk. Nothing here creates or changes files.
 */
#include "conversion/plan.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "motores/scanner.h"

namespace lecturnia::convertir {
namespace fs = std::filesystem;

namespace {

// The whole path with links resolved; when it does not exist, its parent's
// resolution joined with the last name.
fs::path resolverEnlaces(const fs::path& p) {
  // Climbs until some ancestor exists, then puts the missing names back. If /a/enlace links to /b,
  // /a/enlace/nueva gives /b/nueva although nueva does not exist yet.
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (!ec) return r;
  // Ends the recursion where there is no higher folder left to try.
  if (p == p.root_path() || !p.has_parent_path() || p.parent_path() == p) return p;
  return resolverEnlaces(p.parent_path()) / p.filename();
}

std::string Minusculas(const std::string& s) { return texto::Minusculas(s); }

}  // namespace

// Anything other than "pdf" and "word" gets .txt, so names should come from formatosValidos.
std::string extension(const std::string& formato) {
  if (formato == "pdf") return ".pdf";
  if (formato == "word") return ".docx";
  return ".txt";
}

// Trims and lowercases each name and keeps the order of first mention. A single unknown name
// rejects the whole list, and the message quotes the normalised form.
Resultado<std::vector<std::string>> formatosValidos(const std::vector<std::string>& formatos) {
  std::vector<std::string> r;
  for (const auto& f : formatos) {
    std::string n = Minusculas(std::string(texto::Recortar(f)));
    if (n != "pdf" && n != "txt" && n != "word") {
      return Falla(fmt::format("formato desconocido: {}", texto::Q(n)));
    }
    if (std::find(r.begin(), r.end(), n) == r.end()) r.push_back(n);
  }
  if (r.empty()) return Falla("elige al menos un formato de salida");
  return r;
}

// A folder becomes the base itself; for a single file the base is its parent, so its planned name
// has no subfolders. Only a recursive listing fills `omitidas`.
Resultado<listado> listar(const std::string& entrada, bool recursivo) {
  std::error_code ec;
  auto estado = fs::status(entrada, ec);
  if (ec) return Falla(mensajes::Sistema("leyendo", entrada, ec));
  listado l;
  if (fs::is_directory(estado)) {
    l.base = entrada;
    if (recursivo) {
      auto r = scanner::ScanRecursivoOmitidas(entrada);
      if (r.Err) return std::unexpected(*r.Err);
      l.archivos = std::move(r.Archivos);
      l.omitidas = std::move(r.Omitidas);
    } else {
      auto r = scanner::Scan(entrada);
      if (!r) return std::unexpected(r.error());
      l.archivos = std::move(r->Archivos);
    }
    // planificar hands out numbered names in list order, so sorting gives the same names on each
    // run over the same files.
    std::sort(l.archivos.begin(), l.archivos.end());
    return l;
  }
  if (!scanner::EsSoportado(entrada)) {
    return Falla(fmt::format("{} no es un PDF ni una imagen soportada",
                             texto::Q(fs::path(entrada).filename().string())));
  }
  l.archivos = {entrada};
  l.base = fs::path(entrada).parent_path().string();
  return l;
}

// Compares the two folders after resolving links, so another spelling of the same place is
// recognised too. The output folder need not exist.
Estado comprobarSalida(const std::string& entrada, const std::string& salida) {
  std::error_code ec1, ec2;
  fs::path in = fs::absolute(entrada, ec1), out = fs::absolute(salida, ec2);
  if (ec1 || ec2) return {};
  in = resolverEnlaces(in.lexically_normal());
  out = resolverEnlaces(out.lexically_normal());
  std::error_code ec;
  // For a single file the folder that holds it is the one to protect.
  if (fs::is_regular_file(in, ec)) in = in.parent_path();
  // The path leads from the output to the input. With input /d/in, output /d gives "in" and /d/in
  // gives ".", both rejected; /d/in/OCR gives ".." and /d/otra gives "../in", both accepted.
  fs::path rel = in.lexically_relative(out);
  if (rel.empty()) return {};  // no relative path (another root)
  std::string r = rel.generic_string();
  // Testing for "../" with its slash keeps a folder whose name merely begins with two dots from
  // passing as a step upwards.
  if (r == ".." || r.starts_with("../")) return {};
  return Falla(
      "la carpeta de salida no puede ser la de entrada ni contenerla: elige otra carpeta de "
      "salida (por ejemplo, una carpeta nueva dentro o al lado)");
}

// Works on the text of the paths and does not resolve links, unlike comprobarSalida. The folder
// itself does not count as inside.
bool dentroDe(const std::string& ruta, const std::string& carpeta) {
  std::error_code ec;
  std::string r = fs::absolute(ruta, ec).lexically_normal().string();
  std::string c = fs::absolute(carpeta, ec).lexically_normal().string();
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  // The added slash keeps /in/OCR2/a.pdf from counting as inside /in/OCR.
  return r.starts_with(c + "/");
}

namespace {

// Relative path of `archivo` from `base` (its file name when there is none).
fs::path Relativa(const std::string& archivo, const std::string& base) {
  fs::path rel = fs::path(archivo).lexically_relative(base);
  // A path leading out of the base would also lead out of the output folder once joined to it.
  if (rel.empty() || rel.generic_string().starts_with("..")) rel = fs::path(archivo).filename();
  return rel;
}

// Looks for the dot in the last name only, so "v1.2/acta" stays whole, while "sub/x.pdf" gives
// "sub/x" and "a.b.pdf" gives "a.b".
std::string SinExtension(const fs::path& rel) {
  std::string s = rel.generic_string();
  std::string nombre = rel.filename().string();
  auto punto = nombre.rfind('.');
  if (punto == std::string::npos) return s;
  return s.substr(0, s.size() - (nombre.size() - punto));
}

// `nombre` without its trailing "_" and digits.
std::string SinSufijo(std::string nombre) {
  // "x_2" gives "x", and a name made only of digits ends up empty.
  while (!nombre.empty() &&
         (nombre.back() == '_' || (nombre.back() >= '0' && nombre.back() <= '9'))) {
    nombre.pop_back();
  }
  return nombre;
}

}  // namespace

// Works in two passes: the first counts files that differ only in extension or letter case, the
// second names each one. The results follow the order of `archivos`, and their `rel` values are
// unique even when case is ignored.
std::vector<entrada> planificar(const std::vector<std::string>& archivos, const std::string& base,
                                const std::string& salida,
                                const std::vector<std::string>& formatos) {
  std::map<std::string, int> por_clave;
  for (const auto& a : archivos) ++por_clave[Minusculas(SinExtension(Relativa(a, base)))];
  std::set<std::string> dados;
  std::vector<entrada> plan;
  for (const auto& a : archivos) {
    fs::path rel = Relativa(a, base);
    fs::path sin_ext = SinExtension(rel);
    std::string carpeta = sin_ext.parent_path().generic_string();
    // Only the last name is cleaned; the subfolders are kept as they are.
    std::string nombre = ficheros::NombreSeguro(sin_ext.filename().string());
    // The key uses the name before cleaning. factura.pdf and Factura.JPG share it and become
    // factura_pdf and Factura_jpg, whereas a?b.pdf and a*b.png do not and are left to the
    // numbering below.
    if (por_clave[Minusculas(sin_ext.generic_string())] > 1) {
      std::string ext = rel.extension().string();
      nombre += "_" + Minusculas(ext.empty() ? ext : ext.substr(1));
    }
    auto junto = [&](const std::string& n) {
      return carpeta.empty() ? n : fmt::format("{}/{}", carpeta, n);
    };
    // Numbering starts from the name without its old suffix, so a second "x_2" tries "x_2" again
    // and then "x_3", not "x_2_2". For "12_3" the root is empty and the result is "_2".
    std::string raiz = SinSufijo(nombre);
    for (int i = 2; dados.contains(Minusculas(junto(nombre))); ++i) {
      nombre = raiz + "_" + std::to_string(i);
    }
    // Recorded in lowercase like the lookup, after the final name is settled.
    dados.insert(Minusculas(junto(nombre)));
    entrada e{a, junto(nombre), {}};
    for (const auto& f : formatos)
      e.salida[f] = (fs::path(salida) / (e.rel + extension(f))).string();
    plan.push_back(std::move(e));
  }
  return plan;
}

// True only when each planned output exists and has content. One missing or empty file makes the
// whole document count as not converted.
bool yaConvertido(const entrada& e) {
  for (const auto& [formato, ruta] : e.salida) {
    std::error_code ec;
    auto tam = fs::file_size(ruta, ec);
    if (ec || tam == 0) return false;
  }
  return true;
}

}  // namespace lecturnia::convertir
