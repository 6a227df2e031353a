// The checkpoint journal that makes extraction batches resumable: one JSON
// line per finished document in "lote.jsonl", forced to disk at once, one per
// correction or reviewed mark the user makes, and the "completo" marker of a
// batch that ran to its end ("revisado" while it is kept for a later run of
// the program: the review session's batch, or one holding the user's work).
// Punto is thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "extraccion/diccionario.h"
#include "pipeline/parte.h"
#include "pipeline/pipeline.h"
#include "sesion/correcciones.h"

namespace lecturnia::lote {

// The batch key: 16 lower-case hex digits over what determines the results.
std::string Clave(const std::string& entrada, bool recursivo, const std::string& idioma,
                  const std::string& perfil, const std::vector<extract::Campo>& campos);

// The key of one part's batch of a split run: its own, so that parts never
// share a batch folder, not even on one machine.
std::string ClaveDeParte(const std::string& clave, const parte::Parte& p);

// The batch's field list as the working-files area keeps it; reading throws
// nlohmann's exceptions on a damaged list.
nlohmann::ordered_json CamposAJSON(const std::vector<extract::Campo>& campos);
std::vector<extract::Campo> CamposDeJSON(const nlohmann::ordered_json& lista);

// An open journal.
class Punto {
 public:
  Punto(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
  ~Punto();
  Punto(const Punto&) = delete;
  Punto& operator=(const Punto&) = delete;

  // Appends one record in a single write and forces it to disk.
  Estado Guardar(const pipeline::ResultadoDocumento& r);
  // Closes the journal and writes the "completo" marker.
  Estado Terminar();
  // Closes the journal; the batch stays resumable. Idempotent.
  void Cerrar();

 private:
  const std::string dir_;
  std::mutex mu_;  // guards fd_
  int fd_;
};

struct Apertura {
  std::unique_ptr<Punto> punto;
  // Documents journaled by an earlier run that need no new reading, by path.
  std::map<std::string, pipeline::ResultadoDocumento> reutilizables;
  // The user's corrections of documents that have not changed on disk since.
  correcciones::DelLote correcciones;
  // The documents the user marked reviewed, unchanged on disk since.
  std::set<std::string> revisados;
};

// Opens the batch folder's journal, keeping only the records still reusable
// and the corrections still valid.
Resultado<Apertura> Abrir(const std::string& dir, const std::string& clave);

// What a finished batch's journal holds, whatever its marker says: the
// reviewed batch of an earlier run of the program, resumed as it was left.
struct Contenido {
  std::map<std::string, pipeline::ResultadoDocumento> documentos;
  correcciones::DelLote correcciones;
  std::set<std::string> revisados;
};
Resultado<Contenido> Leer(const std::string& dir, const std::string& clave);

// Every document of a journal as last written, read or failed, with its page
// images as journaled and without checking that they or the document are
// still there: a finished batch handed over from another run.
Resultado<std::vector<pipeline::ResultadoDocumento>> Documentos(const std::string& dir,
                                                                const std::string& clave);

// Appends one correction (no value: the field goes back to what was read),
// forced to disk; the last record of a field wins when the journal is read.
Estado AnotarCorreccion(const std::string& dir, const std::string& ruta, const std::string& campo,
                        const std::optional<std::string>& valor);
// Appends the document's reviewed mark (set or taken away), forced to disk.
Estado AnotarRevisado(const std::string& dir, const std::string& ruta, bool revisado);
// Keeps a finished batch for a later run of the program.
Estado Conservar(const std::string& dir);
// A kept batch that is no longer under review is finished like any other,
// unless its journal holds the user's corrections or marks.
Estado Liberar(const std::string& dir);

}  // namespace lecturnia::lote
