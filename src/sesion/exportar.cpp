// The session's exports: the output folder rule, exports of the batch, of one
// document and of the received-invoices book, and the overwrite question.
#include <filesystem>

#include "base/texto.h"
#include "salida/export.h"
#include "sesion/sesion.h"
#include "soporte/logx.h"

namespace lecturnia::sesion {
namespace fs = std::filesystem;

namespace {

constexpr char kNadaQueExportar[] = "no hay nada procesado para exportar";

bool FormatoValido(const std::string& f) {
  return f == "pdf" || f == "txt" || f == "word" || f == "excel";
}

// The existing paths among `rutas`, asked about; true to go ahead.
Resultado<bool> confirmarSiExisten(const Confirmar& confirmar,
                                   const std::vector<std::string>& rutas) {
  std::vector<std::string> existen;
  for (const auto& r : rutas) {
    std::error_code ec;
    auto info = fs::status(r, ec);
    if (!ec && fs::exists(info)) existen.push_back(r);
  }
  if (existen.empty() || !confirmar) return true;
  return confirmar(existen);
}

// Writes `docs` in one format; `destino` is the workbook's path for Excel.
Estado Escribir(const std::string& formato, const exportacion::Documentos& docs,
                const exportacion::Campos& campos, bool completo, const std::string& carpeta,
                bool unido, const std::string& destino) {
  if (formato == "word") return exportacion::ExportarWord(docs, campos, carpeta, unido);
  if (formato == "excel") return exportacion::ExportarExcel(docs, campos, completo, destino);
  if (formato == "pdf") return exportacion::ExportarPDF(docs, carpeta, unido);
  return exportacion::ExportarTXT(docs, campos, completo, carpeta, unido);
}

std::string Carpeta(const Sesion::Lote& l) {
  if (!l.dirSalidaElegida.empty()) return l.dirSalidaElegida;
  return l.rutaEntrada.empty() ? "" : salidaPorDefecto(l.rutaEntrada);
}

}  // namespace

std::string Sesion::NombreCarpetaSalida() const {
  std::lock_guard l(mu);
  if (rutaEntrada.empty()) return "OCR_salida";
  return fs::path(salidaPorDefecto(rutaEntrada)).filename().string();
}

std::string Sesion::SalidaPrevista(const std::string& ruta) const {
  std::lock_guard l(mu);
  return dirSalidaElegida.empty() ? salidaPorDefecto(ruta) : dirSalidaElegida;
}

std::string Sesion::SalidaActual() const {
  std::lock_guard l(mu);
  if (!dirSalidaElegida.empty()) return dirSalidaElegida;
  return rutaEntrada.empty() ? "" : salidaPorDefecto(rutaEntrada);
}

void Sesion::ElegirSalida(const std::string& carpeta) {
  {
    std::lock_guard l(mu);
    dirSalidaElegida = carpeta;
  }
  logx::Info("carpeta de salida elegida: {}", logx::Nombre(carpeta));
}

Resultado<Exportado> Sesion::ExportarTodo(const std::string& formato, bool unido,
                                          const Confirmar& confirmar) const {
  Lote l = instantanea();
  if (l.resultados.empty()) return Falla(kNadaQueExportar);
  if (!FormatoValido(formato)) return Falla("formato desconocido: " + texto::Q(formato));
  std::string carpeta = Carpeta(l);
  auto rutas = exportacion::RutasSalida(carpeta, formato, unido, l.resultados);
  auto seguir = confirmarSiExisten(confirmar, rutas);
  if (!seguir) return std::unexpected(seguir.error());
  if (!*seguir) return Exportado{};
  auto e = Escribir(formato, l.resultados, l.campos, l.lecturaCompleta, carpeta, unido,
                    rutas.empty() ? "" : rutas.front());
  if (!e) {
    logx::Error("exportar {} fallo: {}", formato, e.error().Registro());
    return std::unexpected(e.error());
  }
  logx::Info("exportado {} ({} documento(s)) en {}", formato, l.resultados.size(),
             logx::Nombre(carpeta));
  // The review report never makes the export fail.
  auto [listados, informe] = exportacion::ExportarInforme(l.resultados, l.campos, carpeta);
  if (!informe) {
    logx::Error("no se pudo escribir el informe de revision: {}", informe.error().Registro());
  } else if (listados > 0) {
    logx::Info("informe de revision: {} documento(s) con error o a revisar", listados);
  }
  return Exportado{carpeta, true, {}};
}

Resultado<Exportado> Sesion::ExportarIndividual(const std::string& ruta, const std::string& formato,
                                                const Confirmar& confirmar) const {
  Lote l = instantanea();
  auto it = std::find_if(l.resultados.begin(), l.resultados.end(),
                         [&](const auto& r) { return r.Documento.RutaOriginal == ruta; });
  if (it == l.resultados.end()) {
    return Falla("documento no encontrado en el lote procesado: " + texto::Q(ruta));
  }
  if (!FormatoValido(formato)) return Falla("formato desconocido: " + texto::Q(formato));
  std::string carpeta = Carpeta(l);
  std::string destino = exportacion::RutaIndividual(carpeta, formato, ruta);
  auto seguir = confirmarSiExisten(confirmar, {destino});
  if (!seguir) return std::unexpected(seguir.error());
  if (!*seguir) return Exportado{};
  auto e = Escribir(formato, {*it}, l.campos, l.lecturaCompleta, carpeta, false, destino);
  if (!e) {
    logx::Error("exportar individual {} fallo: {}", formato, e.error().Registro());
    return std::unexpected(e.error());
  }
  return Exportado{carpeta, true, {}};
}

Resultado<Exportado> Sesion::ExportarAEAT(const salida::ConfigAEAT& cfg,
                                          const Confirmar& confirmar) const {
  Lote l = instantanea();
  if (l.resultados.empty()) return Falla(kNadaQueExportar);
  if (!l.perfil || l.perfil->ID() != "facturas") {
    return Falla("el libro de facturas recibidas necesita el perfil Facturas");
  }
  std::vector<salida::Incidencia> revisar;
  std::vector<salida::Factura> facturas;
  for (const auto& r : l.resultados) {
    std::string nombre = fs::path(r.Documento.RutaOriginal).filename().string();
    if (r.Error) {
      revisar.push_back({nombre, "no se pudo leer: " + r.Error->Texto()});
    } else {
      facturas.push_back(salida::Normalizar(nombre, r.Campos));
    }
  }
  std::string carpeta = Carpeta(l);
  auto seguir = confirmarSiExisten(confirmar, {(fs::path(carpeta) / cfg.NombreFichero()).string()});
  if (!seguir) return std::unexpected(seguir.error());
  if (!*seguir) return Exportado{};
  auto libro = salida::ExportarRecibidas(facturas, carpeta, cfg);
  if (!libro.Ruta) {
    logx::Error("exportar libro AEAT fallo: {}", libro.Ruta.error().Registro());
    return std::unexpected(libro.Ruta.error());
  }
  revisar.insert(revisar.end(), libro.Incidencias.begin(), libro.Incidencias.end());
  auto lista =
      salida::EscribirIncidencias(revisar, (fs::path(carpeta) / "libro-aeat-revisar.csv").string());
  if (!lista) {
    logx::Error("no se pudo escribir la lista de revision del libro AEAT: {}",
                lista.error().Registro());
  }
  logx::Info("libro AEAT: {} factura(s), {} a revisar, en {}", facturas.size(), revisar.size(),
             logx::Nombre(*libro.Ruta));
  return Exportado{*libro.Ruta, true, std::move(revisar)};
}

}  // namespace lecturnia::sesion
