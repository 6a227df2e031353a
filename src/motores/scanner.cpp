#include "motores/scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/mensajes.h"
#include "base/texto.h"

namespace lecturnia::scanner {

namespace fs = std::filesystem;

namespace {

struct Entrada {
  std::string nombre;
  std::string ruta;
  std::error_code ec;  // set when its type could not be read
  bool carpeta = false;
};

// The folder's entries in name order, each typed by itself (links not followed).
Resultado<std::vector<Entrada>> leerCarpeta(const std::string& carpeta) {
  std::error_code ec;
  std::vector<Entrada> out;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    Entrada e{it->path().filename().string(), it->path().string(), {}, false};
    const fs::file_status st = it->symlink_status(e.ec);
    e.carpeta = !e.ec && st.type() == fs::file_type::directory;
    out.push_back(std::move(e));
  }
  if (ec) return Falla(fmt::format("leyendo la carpeta {}: {}", carpeta, mensajes::Motivo(ec)));
  std::sort(out.begin(), out.end(),
            [](const Entrada& a, const Entrada& b) { return a.nombre < b.nombre; });
  return out;
}

void recorrer(const std::string& carpeta, Recorrido& r, Modo modo);

void visitar(const std::vector<Entrada>& entradas, Recorrido& r, Modo modo) {
  for (const Entrada& e : entradas) {
    if (e.ec) {
      r.Omitidas.push_back(e.ruta);
    } else if (e.carpeta) {
      recorrer(e.ruta, r, modo);
    } else if (EsSoportado(e.ruta, modo)) {
      r.Archivos.push_back(e.ruta);
    }
  }
}

// A folder below the root that cannot be listed is noted and skipped whole.
void recorrer(const std::string& carpeta, Recorrido& r, Modo modo) {
  auto entradas = leerCarpeta(carpeta);
  if (!entradas) {
    r.Omitidas.push_back(carpeta);
    return;
  }
  visitar(*entradas, r, modo);
}

// The local name of the first element: what kind of XML document this is.
bool esFacturaXML(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::string s(4096, '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(f.gcount()));
  size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (true) {
    i = s.find('<', i);
    if (i == std::string::npos || i + 1 >= s.size()) return false;
    const char c = s[i + 1];
    if (c == '?' || c == '!') {
      const auto fin = s.find(s.compare(i, 4, "<!--") == 0 ? "-->" : ">", i);
      if (fin == std::string::npos) return false;
      i = fin;
      continue;
    }
    const size_t finNombre = s.find_first_of(" \t\r\n/>", i + 1);
    if (finNombre == std::string::npos) return false;
    std::string nombre = s.substr(i + 1, finNombre - i - 1);
    if (auto dos = nombre.find(':'); dos != std::string::npos) nombre.erase(0, dos + 1);
    static constexpr std::array<std::string_view, 4> kRaices = {"Facturae", "Invoice", "CreditNote",
                                                                "CrossIndustryInvoice"};
    return std::find(kRaices.begin(), kRaices.end(), nombre) != kRaices.end();
  }
}

}  // namespace

bool EsSoportado(const std::string& ruta, Modo modo) {
  static constexpr std::array<std::string_view, 6> kExtensiones = {".jpg", ".jpeg", ".png",
                                                                   ".tif", ".tiff", ".pdf"};
  const std::string nombre = fs::path(ruta).filename().string();
  const size_t punto = nombre.rfind('.');
  if (punto == std::string::npos) return false;
  const std::string ext = texto::Minusculas(std::string_view(nombre).substr(punto));
  if (modo == Modo::kExtraccion && (ext == ".xml" || ext == ".xsig")) return esFacturaXML(ruta);
  return std::find(kExtensiones.begin(), kExtensiones.end(), ext) != kExtensiones.end();
}

Resultado<Listado> Scan(const std::string& carpeta, Modo modo) {
  auto entradas = leerCarpeta(carpeta);
  if (!entradas) return Falla(entradas.error());
  Listado l;
  for (const Entrada& e : *entradas) {
    if (e.carpeta) {
      l.Subcarpetas.push_back(e.ruta);
    } else if (EsSoportado(e.ruta, modo)) {
      l.Archivos.push_back(e.ruta);
    }
  }
  return l;
}

Recorrido ScanRecursivoOmitidas(const std::string& raiz, Modo modo) {
  Recorrido r;
  // Listing the root follows it when it is a link: the user chose it as a folder.
  auto entradas = leerCarpeta(raiz);
  if (!entradas) {
    r.Err = entradas.error();
    return r;
  }
  visitar(*entradas, r, modo);
  return r;
}

}  // namespace lecturnia::scanner
