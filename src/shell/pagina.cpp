/*
 * Maps a request path onto the embedded assets under frontend/dist and pairs the bytes found with
 * a media type picked by the path's ending.
 */
#include "shell/pagina.h"

#include <utility>

#include "base/activos.h"

namespace lecturnia::pagina {
namespace {

std::string tipoDe(std::string_view ruta) {
  constexpr std::pair<std::string_view, std::string_view> tipos[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  };
  for (const auto& [ext, tipo] : tipos) {
    if (ruta.ends_with(ext)) return std::string(tipo);
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<Recurso> Buscar(std::string_view ruta) {
  if (ruta.empty() || ruta == "/") ruta = "/index.html";
  if (ruta.find("..") != std::string_view::npos) return std::nullopt;
  // The path brings its own leading slash: "/assets/app.js" becomes "frontend/dist/assets/app.js",
  // while "app.js" would become "frontend/distapp.js".
  auto datos = activos::Buscar("frontend/dist" + std::string(ruta));
  if (!datos) return std::nullopt;
  return Recurso{*datos, tipoDe(ruta)};
}

}  // namespace lecturnia::pagina
