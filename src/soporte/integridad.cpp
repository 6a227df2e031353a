#include "soporte/integridad.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/cripto.h"
#include "base/mensajes.h"
#include "base/texto.h"

namespace lecturnia::integridad {

namespace fs = std::filesystem;

namespace {

constexpr size_t kLineaMaxima = 64 * 1024;

// One manifest line as digest and relative path; false for lines to skip.
bool entrada(std::string_view linea, std::string& suma, std::string& relativa) {
  linea = texto::Recortar(linea);
  if (linea.empty() || linea.front() == '#') return false;
  size_t corte = linea.find("  ");
  if (corte == std::string_view::npos) return false;
  suma = texto::Minusculas(linea.substr(0, corte));
  relativa = std::string(linea.substr(corte + 2));
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Entradas(std::string_view manifiesto) {
  std::vector<std::pair<std::string, std::string>> r;
  while (!manifiesto.empty()) {
    size_t fin = manifiesto.find('\n');
    std::string_view linea = manifiesto.substr(0, fin);
    manifiesto.remove_prefix(fin == std::string_view::npos ? manifiesto.size() : fin + 1);
    if (linea.size() > kLineaMaxima) break;  // the reader gives up on an overlong line
    std::string suma, relativa;
    if (entrada(linea, suma, relativa)) r.emplace_back(std::move(suma), std::move(relativa));
  }
  return r;
}

Comprobacion VerificarContra(const std::string& dir, std::string_view manifiesto) {
  Comprobacion c;
  for (const auto& [suma, relativa] : Entradas(manifiesto)) {
    ++c.comprobados;
    auto real = Huella((fs::path(dir) / relativa).string());
    if (!real) {
      c.faltan.push_back(relativa);
    } else if (*real != suma) {
      c.modificados.push_back(relativa);
    }
  }
  return c;
}

Resultado<std::string> Huella(const std::string& ruta) {
  auto suma = cripto::SumaSha256Fichero(ruta);
  if (!suma) return std::unexpected(suma.error());
  return cripto::Hex(*suma);
}

Resultado<std::string> HuellaPrograma() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(mensajes::Sistema("leyendo", "/proc/self/exe", ec));
  return Huella(exe.string());
}

std::vector<std::string> VerificarIntegridad(const std::string& dir, const Anotar& anotar) {
  return VerificarIntegridad(dir, Manifiesto(), anotar);
}

std::vector<std::string> VerificarIntegridad(const std::string& dir, std::string_view manifiesto,
                                             const Anotar& anotar) {
  Comprobacion c = VerificarContra(dir, manifiesto);
  std::vector<std::string> mal;
  for (const auto& m : c.modificados) mal.push_back("modificado: " + m);
  for (const auto& f : c.faltan) mal.push_back("falta: " + f);
  if (!mal.empty()) {
    anotar(logx::Nivel::Error, fmt::format("integridad: {} componente(s) con problemas: {}",
                                           mal.size(), fmt::join(mal, "; ")));
  } else if (c.comprobados > 0) {
    anotar(logx::Nivel::Info,
           fmt::format("integridad: {} componentes comprobados, todo correcto", c.comprobados));
  }
  return mal;
}

}  // namespace lecturnia::integridad
