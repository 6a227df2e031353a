// Diagnostics that never carry personal data: the minimal event record and its
// strict allow-list check, the local queue of checked events, the installation
// identifier, the plain-language preview of what an event holds, and the
// feedback package the user saves and sends by their own means. Recording is
// active only when the build fixes a destination (the shipped build does not).
// Thread-safe: each Diagnostico serialises its file operations.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lecturnia::diagnostico {

struct Metricas {
  int64_t documentos = 0;
  int64_t paginas = 0;
  double seg_por_pagina = 0;
  std::string resultado;
};

// One event; the JSON keys follow the member order, empty optional members omitted.
struct Evento {
  std::string InstallID;
  std::string AppVersion;
  std::string CPUModel;
  int64_t RAMMB = 0;
  std::string Locale;
  std::string Evento;  // "install" or "error"
  std::string TS;      // RFC 3339 local time with offset
  std::string ErrorCode;
  std::string Componente;
  std::string Mensaje;
  std::optional<diagnostico::Metricas> Metricas;
};
void to_json(nlohmann::ordered_json& j, const Evento& e);

// The event with its error details, cleaned and cut to size.
Evento ConError(Evento e, std::string_view codigo, std::string_view componente,
                std::string_view mensaje);
// An error message without personal data: log redaction, user and computer
// names, paths, file names and long numbers removed; at most 160 characters.
std::string Depurar(std::string_view texto);
// The allow-list check; the error names the refused field.
lecturnia::Estado Verificar(const Evento& e);
lecturnia::Estado VerificarJSON(std::string_view json);

struct Equipo {
  std::string cpu;     // processor model, empty when unknown
  int64_t ramMB = 0;   // total physical memory, 0 when unknown
  std::string locale;  // e.g. "es-ES", empty when unknown
};
Equipo equipoActual();

struct Ajustes {
  std::string carpeta;  // where id, cola.jsonl and instalado live
  std::string destino;  // recording is active when not blank
  std::string modo;     // label shown by the preview when active
};

// One diagnostics folder with its lock. The free functions below use the
// process-wide one built from the build settings; tests build their own.
class Diagnostico {
 public:
  explicit Diagnostico(Ajustes a) : a_(std::move(a)) {}

  bool Activo() const;
  // The stored installation identifier, or a new one (stored when possible).
  std::string InstallID();
  // InstallID when recording is active, else empty.
  std::string IDInstalacion();
  Evento Nuevo(std::string_view version, std::string_view evento);
  // Queues a checked event; false when not active, refused or not written.
  bool Registrar(const Evento& e);
  // Queues the "install" event once per installation.
  bool RegistrarInstalacion(std::string_view version);
  std::vector<std::string> Pendientes();
  int BorrarCola();
  // What an event would hold, in plain language, with the queued events.
  std::string VistaPrevia(std::string_view version);

 private:
  std::string installIDSinCerrojo();                // requires mu_
  std::vector<std::string> pendientesSinCerrojo();  // requires mu_

  const Ajustes a_;
  std::mutex mu_;  // guards every file operation on a_.carpeta
};

// The build settings with the diagnostics folder: LOCALAPPDATA when set, else
// the user configuration folder, then Lecturnia/diagnostico; an installed
// program without LOCALAPPDATA keeps it in its user data folder.
Ajustes AjustesDelPrograma();
Diagnostico& Global();

// The process-wide forms.
std::string IDInstalacion();
bool RegistrarInstalacion(std::string_view version);
std::vector<std::string> Pendientes();
int BorrarCola();
std::string VistaPrevia(std::string_view version);

// What the application knows that goes into the system summary.
struct DatosSistema {
  std::string version;
  std::string idiomaOCR;
  std::string perfil;
  std::vector<std::string> idiomasInstalados;
};
// The system summary: one "label: value" line per item.
std::string InfoSistema(const DatosSistema& d);
// The feedback package's contents as the user previews them.
std::string VistaPreviaRegistro(std::string_view sistema);
// Refuses an opinion over 20,000 bytes; checked before asking for a folder.
lecturnia::Estado ComprobarOpinion(std::string_view texto);
// Writes "Lecturnia-opinion-<yyyymmdd-hhmm>.zip" into `carpeta` (opinion.txt,
// sistema.txt and, with `conRegistro`, registro.txt with the last log lines)
// and returns its path. On failure no file is left behind.
Resultado<std::string> GuardarOpiniones(
    const std::string& carpeta, std::string_view texto, std::string_view sistema, bool conRegistro,
    std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());

}  // namespace lecturnia::diagnostico
