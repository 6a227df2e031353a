// Working files of the program (one session folder per run, batch folders that
// outlive it, ageing of leftovers), atomic saves, and file names and CSV cells
// that are safe to hand to other systems. Espacio is thread-safe; the free
// functions keep no state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lecturnia::ficheros {

// The working-files area of one program run.
class Espacio {
 public:
  Espacio(std::string dir, std::string base) : dir(std::move(dir)), base(std::move(base)) {}
  Espacio(const Espacio&) = delete;
  Espacio& operator=(const Espacio&) = delete;

  // The session folder: scratch work of this run only.
  const std::string& Dir() const { return dir; }
  // Makes (or reuses) the folder of the batch with this key and registers it.
  std::string DirLote(std::string_view clave);
  // Empties the session folder for a new batch.
  Estado NuevoLote();
  // Deletes the finished batch folders of this run other than `actual`.
  void SoltarTerminados(const std::string& actual);
  // True when `ruta` lies inside the session folder or a batch folder of this run.
  bool Contiene(const std::string& ruta);
  // Shutdown: deletes the finished batch folders of this run and the session
  // folder; unfinished batches stay for a later run to resume.
  Estado Cerrar();

 private:
  const std::string dir;              // session folder
  const std::string base;             // work-area root
  std::mutex mu;                      // guards pendient
  std::vector<std::string> pendient;  // batch folders used by this run, in order
};

// Opens the area under `raiz` (empty: the temporary folder's "lecturnia-trabajo"),
// ageing out what earlier runs left behind.
Resultado<std::unique_ptr<Espacio>> AbrirEspacio(const std::string& raiz);

// Deletes the entries of `raiz` older than `maxEdad` (unfinished batch folders:
// at least 72 hours since their journal changed); how many were deleted.
int LimpiarAntiguos(const std::string& raiz, std::chrono::seconds maxEdad);
// Deletes everything inside `carpeta`, keeping the folder; a missing folder is fine.
Estado vaciar(const std::string& carpeta);


// Writes `final` through a temporary file in the same folder that `escribir`
// fills and that is then renamed over `final`: readers see the old or the new
// complete file, never a partial one.
Estado GuardarAtomico(const std::string& final,
                      const std::function<Estado(const std::string& temporal)>& escribir);
Estado EscribirAtomico(const std::string& final, std::string_view datos);
// 8 lowercase hexadecimal digits from the secure random source.
Resultado<std::string> aleatorio();

// A file name that Windows accepts (outputs travel to other systems).
std::string NombreSeguro(std::string_view nombre);
// One safe base name (no extension) per path, unique ignoring letter case.
std::vector<std::string> NombresUnicos(const std::vector<std::string>& rutas);
// Keeps a spreadsheet from reading a text cell as a formula.
std::string NeutralizarCSV(std::string_view texto);

// Batch folders under `raiz` (empty: the default root), finished or not.
int ContarPendientes(const std::string& raiz);
// Deletes every batch folder under `raiz`; how many went, and the first error.
std::pair<int, Estado> DescartarPendientes(const std::string& raiz);

}  // namespace lecturnia::ficheros
