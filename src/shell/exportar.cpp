// The output-folder choice and the exports the page asks for: the session
// writes, the App asks before overwriting and tells the user where it went.
#include <filesystem>

#include <fmt/format.h>

#include "base/texto.h"
#include "shell/app.h"

namespace lecturnia::app {

namespace fs = std::filesystem;

// Asks the user where to save and what to overwrite, and hands the writing to the session. Apart
// from the AEAT book, the exports pass their result through avisarExportacionCompletada, which
// shows where the files went and returns that path. An empty path means that nothing was chosen or
// written, which is not an error. The remembered folder and the loaded input are shared state, so
// they are read and set under mu, with the lock released before a dialog opens or the session is
// called.
void to_json(json& j, const ResultadoAEAT& r) {
  json incidencias = json::array();
  for (const auto& i : r.Incidencias) {
    incidencias.push_back(json{{"archivo", i.Archivo}, {"ruta", i.Ruta}, {"motivo", i.Motivo}});
  }
  j = json{{"ruta", r.Ruta}, {"revisar", r.Revisar}, {"incidencias", std::move(incidencias)}};
}

Resultado<std::string> App::ElegirCarpetaSalida() {
  std::string inicio, entrada;
  {
    // Both values are copied in one short lock, so the mutex is not held while the dialog waits
    // for the user.
    std::lock_guard l(mu);
    inicio = ultimoDestino;
    entrada = entradaCargada;
  }
  // A new input gets a folder of its own, not the one of the batch before it.
  auto nombre = entrada.empty() ? sesion->NombreCarpetaSalida()
                                : fs::path(sesion::salidaPorDefecto(entrada)).filename().string();
  auto elegida = shell.dialogos->ElegirCarpetaNueva(
      "Elige dónde guardar: se creará la carpeta «" + nombre + "» dentro de la que elijas", inicio);
  // A failed dialog and an empty choice both leave here, before the remembered folder or the
  // session's output changes.
  if (!elegida || elegida->empty()) return elegida;
  {
    std::lock_guard l(mu);
    // Remembers the folder as picked, before the name is added, so the next dialog starts where
    // the user was.
    ultimoDestino = *elegida;
  }
  auto p = fs::path(*elegida);
  if (!p.has_filename()) p = p.parent_path();  // "…/OCR_x/" names OCR_x too
  // With the name OCR_x, picking /docs gives /docs/OCR_x, while picking /docs/OCR_x is kept as it
  // is, so the folder is not nested inside itself.
  auto destino = p.filename() == nombre ? *elegida : (p / nombre).string();
  sesion->ElegirSalida(destino);
  return destino;
}

// Sets the output folder without a dialog. A relative path is refused because its meaning would
// depend on the working directory of the process.
Estado App::FijarCarpetaSalida(const std::string& carpeta) {
  if (carpeta.empty() || !fs::path(carpeta).is_absolute()) {
    return Falla("la carpeta de salida no es válida: " + texto::Q(carpeta));
  }
  sesion->ElegirSalida(carpeta);
  return {};
}

// One question covers the whole list, whose names are not shown. A dialog that fails passes its
// error to the session in place of an answer.
Resultado<bool> App::confirmarSobrescritura(const std::vector<std::string>&) {
  return shell.dialogos->Preguntar(
      "Ya existe un archivo",
      "Ya hay un archivo de salida con ese nombre. ¿Quieres sobrescribirlo?");
}

Resultado<std::string> App::avisarExportacionCompletada(const Resultado<sesion::Exportado>& r) {
  if (!r) return Falla(r.error());
  if (!r->Escrito) return std::string();
  // The files are written: a box that cannot be shown changes nothing for the page.
  (void)shell.dialogos->Informar("Exportación completada",
                                 "Se exportó correctamente en:\n" + r->Ruta);
  return r->Ruta;
}

Resultado<std::string> App::ExportarTodo(const std::string& formato, bool unido) {
  auto confirmar = [this](const auto& v) { return confirmarSobrescritura(v); };
  return avisarExportacionCompletada(sesion->ExportarTodo(formato, unido, confirmar));
}

Resultado<std::string> App::ExportarIndividual(const std::string& ruta,
                                               const std::string& formato) {
  auto confirmar = [this](const auto& v) { return confirmarSobrescritura(v); };
  return avisarExportacionCompletada(sesion->ExportarIndividual(ruta, formato, confirmar));
}

Resultado<ResultadoAEAT> App::ExportarLibroAEAT(int ejercicio, const std::string& nif,
                                                const std::string& nombre, const std::string& tipo,
                                                const std::string& periodo) {
  // All the checks come before the settings are saved, so a refused request leaves the remembered
  // holder as it was.
  if (tipo != "R" && tipo != "V" && tipo != "G") {
    return Falla(fmt::format("tipo de libro no valido: {} (R, V o G)", texto::Q(tipo)));
  }
  // Both ends are accepted: 2000 and 2100 pass, 1999 and 2101 fail.
  if (ejercicio < 2000 || ejercicio > 2100) {
    return Falla(fmt::format("ejercicio no valido: {}", ejercicio));
  }
  auto trimestre = salida::TrimestreDe(periodo);
  if (!trimestre) return Falla(trimestre.error());
  // A holder's id that is not valid is neither remembered nor put in a file name.
  if (auto e = salida::ComprobarTitular(nif); !e) return Falla(e.error());
  // Remembering the holder is a convenience: a failed save does not stop the book.
  (void)modificarConfig([&](config::Config& c) { c.AEAT = {ejercicio, nif, nombre, tipo}; });
  salida::ConfigAEAT cfgLibro;
  cfgLibro.Ejercicio = ejercicio;
  cfgLibro.NIFTitular = nif;
  cfgLibro.Nombre = nombre;
  cfgLibro.TipoLibro = tipo;
  cfgLibro.Trimestre = *trimestre;
  auto r =
      sesion->ExportarAEAT(cfgLibro, [this](const auto& v) { return confirmarSobrescritura(v); });
  if (!r) return Falla(r.error());
  // Nothing written is a success with an empty path and empty lists, and the page has to tell it
  // from a finished book by that.
  if (!r->Escrito) return ResultadoAEAT{};
  // The same incidents go out twice: whole, with their path, and as lines of text. An Archivo
  // "a.pdf" with the Motivo "sin fecha" becomes "a.pdf: sin fecha".
  ResultadoAEAT res{r->Ruta, {}, r->Revisar};
  for (const auto& i : r->Revisar)
    res.Revisar.push_back(fmt::format("{}: {}", i.Archivo, i.Motivo));
  return res;
}

Resultado<std::string> App::ExportarCSVContable() {
  auto confirmar = [this](const auto& v) { return confirmarSobrescritura(v); };
  return avisarExportacionCompletada(sesion->ExportarCSVContable(confirmar));
}

Resultado<std::string> App::ExportarProveedores() {
  auto carpeta = shell.dialogos->ElegirCarpeta("Elige dónde guardar la lista de proveedores");
  if (!carpeta || carpeta->empty()) return carpeta;
  auto ruta = sesion->ExportarProveedores(*carpeta);
  if (!ruta) return Falla(ruta.error());
  // The session returns just a path here, so it is wrapped as a written export to get the same
  // notice as the others.
  return avisarExportacionCompletada(sesion::Exportado{*ruta, true, {}});
}

Resultado<int> App::ImportarProveedores() {
  auto ruta = shell.dialogos->ElegirArchivo("Elegir la lista de proveedores", "CSV", "*.csv");
  if (!ruta) return Falla(ruta.error());
  // Choosing no file counts as zero imported, not as a failure.
  if (ruta->empty()) return 0;
  return sesion->ImportarProveedores(*ruta);
}

}  // namespace lecturnia::app
