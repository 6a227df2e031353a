// Working files of the program (a private root per user, one session folder
// per run, batch folders that outlive it and that one run at a time holds,
// ageing of leftovers), atomic saves, and file names and CSV cells that are
// safe to hand to other systems. Espacio is thread-safe; the free functions
// keep no state.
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

// The batch folder is held by another run of the program.
extern const Marca kLoteEnUso;

// The working-files area of one program run. The session folder and every
// batch folder it hands out stay locked until Cerrar (or the end of the
// process), so no other run empties, resumes or purges them meanwhile.
class Espacio {
 public:
  Espacio(std::string dir, std::string base, int cerrojo, bool efimera)
      : dir(std::move(dir)), base(std::move(base)), cerrojo(cerrojo), efimera(efimera) {}
  ~Espacio();
  Espacio(const Espacio&) = delete;
  Espacio& operator=(const Espacio&) = delete;

  // The session folder: scratch work of this run only.
  const std::string& Dir() const { return dir; }
  // The work-area root.
  const std::string& Raiz() const { return base; }
  // Makes (or reuses) the folder of the batch with this key, registers it and
  // holds it; a batch that another live run holds gives kLoteEnUso.
  Resultado<std::string> DirLote(std::string_view clave);
  // Empties the session folder for a new batch.
  Estado NuevoLote();
  // Deletes the finished batch folders of this run other than `actual`.
  void SoltarTerminados(const std::string& actual);
  // True when `ruta` lies inside the session folder or a batch folder of this run.
  bool Contiene(const std::string& ruta);
  // Shutdown: deletes the finished batch folders of this run and the session
  // folder and lets go of the rest; unfinished batches stay for a later run.
  Estado Cerrar();

 private:
  struct Tomado {
    std::string ruta;
    int fd;  // the folder, locked
  };
  void soltar(Tomado& t, bool borrar);

  const std::string dir;         // session folder
  const std::string base;        // work-area root
  int cerrojo;                   // the session folder, locked for the life of the run
  const bool efimera;            // a root of this run alone: Cerrar deletes it
  std::mutex mu;                 // guards pendient and cerrojo
  std::vector<Tomado> pendient;  // batch folders used by this run, in order
};

// The user's private root: "lecturnia-trabajo" under $XDG_RUNTIME_DIR when it
// is set, else "lecturnia-<uid>" in the temporary folder.
std::string RaizPorDefecto();

// Opens the area under `raiz` (empty: RaizPorDefecto), which must be a folder
// of this user and not a link; it is made private (0700). Deletes what earlier
// runs left behind. When the default root is not safe to use (another user's,
// or a link), the area gets a fresh private root of its own, deleted at
// Cerrar; `aviso` then says why, for the log.
Resultado<std::unique_ptr<Espacio>> AbrirEspacio(const std::string& raiz,
                                                 std::string* aviso = nullptr);

// Deletes the entries of `raiz` older than `maxEdad` (unfinished batch folders:
// at least 72 hours since their journal changed) and the session folders of
// runs that ended; a folder a live run holds is left alone. How many went.
int LimpiarAntiguos(const std::string& raiz, std::chrono::seconds maxEdad);
// Deletes everything inside `carpeta`, keeping the folder; a missing folder is
// fine, a link is refused. Never follows a link inside.
Estado vaciar(const std::string& carpeta);
// Creates `ruta` (parents as usual) with the last folder private (0700).
Estado CrearCarpetaPrivada(const std::string& ruta);

// Writes `final` through a temporary file in the same folder that `escribir`
// fills and that is then renamed over `final`: readers see the old or the new
// complete file, never a partial one.
Estado GuardarAtomico(const std::string& final,
                      const std::function<Estado(const std::string& temporal)>& escribir);
Estado EscribirAtomico(const std::string& final, std::string_view datos);
// Several files saved as one batch: each written through its own temporary
// file beside it (`escribir` may leave one unwritten: that file is left as
// it was); they replace the old files only when every one was written, else
// all the old ones stay. One result per file.
std::vector<Estado> GuardarJuntos(
    const std::vector<std::string>& finales,
    const std::function<Estado(size_t i, const std::string& temporal)>& escribir);
// True for the name of a temporary file GuardarAtomico made for `nombre`
// (a crash between writing and renaming leaves one behind).
bool EsTemporalDe(std::string_view temporal, std::string_view nombre);
// 8 lowercase hexadecimal digits from the secure random source.
Resultado<std::string> aleatorio();

// At most `max` bytes of `s`, never cutting a UTF-8 sequence: names made from
// a user's file name must stay within the file system's 255 bytes.
std::string_view RecortarBytes(std::string_view s, size_t max);
// A file name that Windows accepts (outputs travel to other systems).
std::string NombreSeguro(std::string_view nombre);
// One safe base name (no extension) per path, unique ignoring letter case.
std::vector<std::string> NombresUnicos(const std::vector<std::string>& rutas);
// Keeps a spreadsheet from reading a text cell as a formula.
std::string NeutralizarCSV(std::string_view texto);

// Batch folders under `raiz` (empty: the default root) that no live run holds,
// finished or not.
int ContarPendientes(const std::string& raiz);
// Deletes those batch folders; how many went, and the first error.
std::pair<int, Estado> DescartarPendientes(const std::string& raiz);

}  // namespace lecturnia::ficheros
