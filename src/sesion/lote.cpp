/*
 * Keeps a batch's progress in a journal of one JSON object per line, so that an interrupted batch
 * can go on where it stopped. Abrir reads the old journal, keeps what still holds, rewrites it
 * through a temporary file and returns a Punto, whose Guardar appends each finished document.
 * Corrections and reviewed marks are appended to the same journal. Records carry the document's
 * size and time, and later lines win over earlier ones. Marker files beside the journal tell a
 * finished batch, and one that also holds the user's work, from one in progress.
 */
#include "sesion/lote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/cripto.h"
#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"

namespace lecturnia {
namespace {

// A journaled whole number that fits an int; a float or a number out of range
// is a damaged record (converting a huge float is undefined).
int corto(const nlohmann::ordered_json& v) {
  // The exceptions thrown here are caught in Decodificar, which drops the whole record. For
  // example, 3000000000 fits the 64-bit value but not an int, so it is refused instead of being
  // cut down.
  if (!v.is_number_integer()) throw std::out_of_range("número no entero");
  const int64_t n = v.get<int64_t>();
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    throw std::out_of_range("número fuera de rango");
  }
  return static_cast<int>(n);
}

// A missing key reads as 0; a key that is there with a wrong value still throws.
int corto(const nlohmann::ordered_json& j, const char* clave) {
  auto it = j.find(clave);
  return it == j.end() ? 0 : corto(*it);
}

// Page numbers as journaled.
std::vector<int> cortos(const nlohmann::ordered_json& j, const char* clave) {
  std::vector<int> r;
  auto it = j.find(clave);
  if (it == j.end()) return r;
  // get_ref demands an array and throws otherwise. Looping over the value directly would accept a
  // lone number as if it were a list of one.
  for (const auto& v : it->get_ref<const nlohmann::ordered_json::array_t&>()) r.push_back(corto(v));
  return r;
}

}  // namespace
}  // namespace lecturnia

namespace lecturnia::motor {

// Journal form of a word: the field names as keys.
void to_json(nlohmann::ordered_json& j, const Word& w) {
  // The library finds this pair of functions by the namespace of Word, so they must stay in
  // lecturnia::motor. The keys are the file format: from_json reads the same ones, and a renamed
  // key would make existing journals read as 0 or empty.
  j = nlohmann::ordered_json{{"Text", w.Text},   {"Left", w.Left},     {"Top", w.Top},
                             {"Width", w.Width}, {"Height", w.Height}, {"Conf", w.Conf},
                             {"Block", w.Block}, {"Par", w.Par},       {"Line", w.Line},
                             {"Num", w.Num},     {"Rot", w.Rot}};
}

void from_json(const nlohmann::ordered_json& j, Word& w) {
  // The values are matched to Word's members by position, so their order here must follow the
  // struct's declaration.
  w = Word{j.value("Text", std::string()),
           corto(j, "Left"),
           corto(j, "Top"),
           corto(j, "Width"),
           corto(j, "Height"),
           j.value("Conf", 0.0),
           corto(j, "Block"),
           corto(j, "Par"),
           corto(j, "Line"),
           corto(j, "Num"),
           corto(j, "Rot")};
}

}  // namespace lecturnia::motor

namespace lecturnia::lote {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr char kDiario[] = "lote.jsonl";
// The two markers are told apart by name and their content is not read. One is renamed into the
// other as the user's corrections and marks come and go.
constexpr char kMarca[] = "completo";
constexpr char kRevisado[] = "revisado";
constexpr size_t kLineaMax = 64u << 20;

// The flat form of a document's result as it goes to the journal. Tam and MTime identify the state
// of the file on disk; an empty Error means that the document was read.
struct registro {
  std::string Ruta;
  int64_t Tam = 0;
  int64_t MTime = 0;
  std::vector<std::string> Paginas;
  std::map<std::string, extract::Resultado> Campos;
  std::string Texto;
  std::vector<motor::Word> Palabras;
  std::vector<double> Angulos;
  std::string Calidad;
  std::vector<std::string> Motivos;
  std::vector<int> Fallidas;
  std::vector<int> SinLectura;
  std::string Error;
};

// Reads errno, so it has to be called before another system call can overwrite it.
std::string Sistema() { return mensajes::Motivo(errno); }

// Size and modification time (ns since the epoch); zeros when unreadable.
std::pair<int64_t, int64_t> Huella(const std::string& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0) return {0, 0};
  // Seconds and nanoseconds are joined in one number: 5 s and 20 ns give 5000000020. Doing it in
  // 64 bits keeps present-day times from overflowing.
  return {st.st_size, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

registro aRegistro(const pipeline::ResultadoDocumento& r) {
  registro g;
  g.Ruta = r.Documento.RutaOriginal;
  // The size and time are taken from disk now, when the record is made, not carried in the result.
  std::tie(g.Tam, g.MTime) = Huella(g.Ruta);
  g.Paginas = r.Paginas;
  g.Campos = r.Campos;
  g.Texto = r.TextoCompleto;
  g.Palabras = r.Palabras;
  g.Angulos = r.Angulos;
  g.Calidad = r.Calidad.Nivel;
  g.Motivos = r.Calidad.Motivos;
  g.Fallidas = r.PaginasFallidas;
  g.SinLectura = r.PaginasSinLectura;
  // Only the text of the error survives the journal; `documento` builds a new Error from it.
  if (r.Error) g.Error = r.Error->Texto();
  return g;
}

std::string Codificar(const registro& g) {
  // Path, size and time are written in every record. The other keys are left out when empty, which
  // loses nothing because Decodificar gives a missing key its empty default.
  Json j{{"ruta", g.Ruta}, {"tam", g.Tam}, {"mtime", g.MTime}};
  if (!g.Paginas.empty()) j["paginas"] = g.Paginas;
  if (!g.Campos.empty()) {
    Json campos = Json::object();
    for (const auto& [k, v] : g.Campos) campos[k] = v;
    j["campos"] = campos;
  }
  if (!g.Texto.empty()) j["texto"] = g.Texto;
  if (!g.Palabras.empty()) j["palabras"] = g.Palabras;
  if (!g.Angulos.empty()) j["angulos"] = g.Angulos;
  if (!g.Calidad.empty()) j["calidad"] = g.Calidad;
  if (!g.Motivos.empty()) j["calidadMotivos"] = g.Motivos;
  if (!g.Fallidas.empty()) j["paginasFallidas"] = g.Fallidas;
  if (!g.SinLectura.empty()) j["paginasSinLectura"] = g.SinLectura;
  if (!g.Error.empty()) j["error"] = g.Error;
  // Invalid UTF-8 from a file name or OCR text must not stop the journal.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A whole number of the journal, 0 when it is missing or not a whole number
// (a huge float would not fit and converting it is undefined).
int64_t entero(const Json& j, const char* clave) {
  auto it = j.find(clave);
  if (it == j.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

// Missing keys get defaults, but a key of the wrong type gives up the whole record, so its
// document is processed again instead of being taken half read. The second catch is for the
// exceptions of `corto`, which do not derive from the library's.
std::optional<registro> Decodificar(const Json& j) {
  try {
    registro g;
    g.Ruta = j.value("ruta", std::string());
    g.Tam = entero(j, "tam");
    g.MTime = entero(j, "mtime");
    g.Paginas = j.value("paginas", std::vector<std::string>{});
    if (j.contains("campos")) {
      for (const auto& [k, v] : j["campos"].items()) g.Campos[k] = v.get<extract::Resultado>();
    }
    g.Texto = j.value("texto", std::string());
    g.Palabras = j.value("palabras", std::vector<motor::Word>{});
    g.Angulos = j.value("angulos", std::vector<double>{});
    g.Calidad = j.value("calidad", std::string());
    g.Motivos = j.value("calidadMotivos", std::vector<std::string>{});
    g.Fallidas = cortos(j, "paginasFallidas");
    g.SinLectura = cortos(j, "paginasSinLectura");
    g.Error = j.value("error", std::string());
    return g;
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// One correction as journaled: the document's size and time tell whether it
// still applies.
struct anotacion {
  std::string Ruta;
  int64_t Tam = 0;
  int64_t MTime = 0;
  std::string Campo;
  // No value means that the correction was withdrawn; an empty string means that the user cleared
  // the field. The two must not be mixed up.
  std::optional<std::string> Valor;
};

// A reviewed mark as journaled, with the document's size and time as well.
struct marca {
  std::string Ruta;
  int64_t Tam = 0;
  int64_t MTime = 0;
  // False takes back an earlier mark of the same document.
  bool Revisado = false;
};

std::string CodificarCorreccion(const anotacion& a) {
  Json j{{"correccion", a.Campo}, {"ruta", a.Ruta}, {"tam", a.Tam}, {"mtime", a.MTime}};
  // A withdrawn correction is written as an explicit null. The "correccion" key is what `leer`
  // uses to recognise the line.
  j["valor"] = a.Valor ? Json(*a.Valor) : Json(nullptr);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string CodificarMarca(const marca& m) {
  Json j{{"revisado", m.Revisado}, {"ruta", m.Ruta}, {"tam", m.Tam}, {"mtime", m.MTime}};
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<anotacion> DecodificarCorreccion(const Json& j) {
  // The caller must have checked that "correccion" exists, because indexing a const object with a
  // missing key is undefined. The path goes through value(), which copes with its absence.
  if (!j["correccion"].is_string() || !j.value("ruta", Json()).is_string()) return std::nullopt;
  try {
    anotacion a{j["ruta"].get<std::string>(), entero(j, "tam"), entero(j, "mtime"),
                j["correccion"].get<std::string>(), std::nullopt};
    // A missing or null "valor" leaves the correction withdrawn; one that is neither null nor a
    // string throws, and the line is dropped.
    if (j.contains("valor") && !j["valor"].is_null()) a.Valor = j["valor"].get<std::string>();
    return a;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<marca> DecodificarMarca(const Json& j) {
  // As with corrections, the caller has to make sure that "revisado" is present before calling.
  if (!j["revisado"].is_boolean() || !j.value("ruta", Json()).is_string()) return std::nullopt;
  try {
    return marca{j["ruta"].get<std::string>(), entero(j, "tam"), entero(j, "mtime"),
                 j["revisado"].get<bool>()};
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The journal sorted by kind of line. Each list keeps the journal's order, which the "last one
// wins" rules rest on; the order between kinds is lost and is not needed.
struct Lectura {
  std::string clave;
  std::vector<registro> registros;
  std::vector<anotacion> anotaciones;
  std::vector<marca> marcas;
};

// The header is required, and without a valid one the whole journal is refused. Damaged lines
// after it are skipped one by one, so a line cut short by a crash does not cost the records before
// it.
Resultado<Lectura> leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return Falla(fmt::format("abriendo {}: {}", ruta, Sistema()));
  Lectura l;
  std::string linea;
  if (!std::getline(f, linea)) return Falla("el diario del lote está vacío");
  // With exceptions turned off, bad JSON comes back as a discarded value that has to be tested
  // for.
  Json cab = Json::parse(linea, nullptr, false);
  if (cab.is_discarded() || !cab.is_object() || !cab.contains("v") || cab["v"] != 1) {
    return Falla("cabecera invalida");
  }
  // A damaged header must not throw: a key of another type is no key.
  auto clave = cab.find("clave");
  if (clave != cab.end() && !clave->is_string()) return Falla("cabecera invalida");
  if (clave != cab.end()) l.clave = clave->get<std::string>();
  // A line above 64 MiB ends the reading, and what was read before it is kept.
  while (std::getline(f, linea) && linea.size() <= kLineaMax) {
    Json j = Json::parse(linea, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    // Corrections and marks have to be recognised before documents. Decodificar accepts an object
    // with missing keys, so a correction would pass for a document without pages, and
    // Reutilizables would then erase the good record of the same path.
    if (j.contains("correccion")) {
      if (auto a = DecodificarCorreccion(j)) l.anotaciones.push_back(std::move(*a));
    } else if (j.contains("revisado")) {
      if (auto m = DecodificarMarca(j)) l.marcas.push_back(std::move(*m));
    } else if (auto g = Decodificar(j)) {
      l.registros.push_back(std::move(*g));
    }
  }
  return l;
}

// The way back from aRegistro, without touching the disk. The recorded size and time are not
// passed on, so whoever needs them must compare them before converting.
pipeline::ResultadoDocumento documento(const registro& g) {
  pipeline::ResultadoDocumento r;
  r.Documento.RutaOriginal = g.Ruta;
  r.Paginas = g.Paginas;
  r.Campos = g.Campos;
  r.TextoCompleto = g.Texto;
  r.Palabras = g.Palabras;
  r.Angulos = g.Angulos;
  r.Calidad.Nivel = g.Calidad;
  r.Calidad.Motivos = g.Motivos;
  r.PaginasSinLectura = g.SinLectura;
  r.PaginasFallidas = g.Fallidas;
  if (!g.Error.empty()) r.Error = Error(g.Error);
  return r;
}

// Failed documents, and documents with a page that failed, are read again.
std::optional<pipeline::ResultadoDocumento> reaprovechable(const registro& g) {
  if (!g.Error.empty() || !g.Fallidas.empty() || g.Paginas.empty()) return std::nullopt;
  std::error_code ec;
  // This check is needed besides the size and time: Huella gives zeros for a file it cannot read,
  // so a document missing now would match a record written with zeros.
  if (!fs::exists(g.Ruta, ec)) return std::nullopt;
  auto [tam, mtime] = Huella(g.Ruta);
  if (tam != g.Tam || mtime != g.MTime) return std::nullopt;
  // The text alone is not enough: a page file that has since been deleted makes the document be
  // processed again.
  for (const auto& p : g.Paginas) {
    if (!fs::exists(p, ec)) return std::nullopt;
  }
  return documento(g);
}

// The last line of a document decides even when it cannot be reused. A good record followed by a
// failed one leaves the document out, so it is processed again.
std::map<std::string, pipeline::ResultadoDocumento> Reutilizables(const Lectura& l) {
  std::map<std::string, pipeline::ResultadoDocumento> r;
  for (const auto& g : l.registros) {
    auto doc = reaprovechable(g);
    if (doc) {
      r[g.Ruta] = std::move(*doc);
    } else {
      r.erase(g.Ruta);  // a later line wins
    }
  }
  return r;
}

// The document is as it was when the user's record was written.
template <typename Registro>
bool sinCambios(const Registro& r) {
  return Huella(r.Ruta) == std::pair{r.Tam, r.MTime};
}

// The corrections in force, in journal order (the last one of a field wins);
// those of a document changed on disk since are dropped.
correcciones::DelLote Vigentes(const Lectura& l) {
  correcciones::DelLote c;
  for (const auto& a : l.anotaciones) {
    if (!sinCambios(a)) continue;
    if (a.Valor) {
      // For one field, "1,00" followed by "2,00" leaves "2,00", and a later withdrawal removes it.
      c[a.Ruta][a.Campo] = *a.Valor;
    } else if (auto it = c.find(a.Ruta); it != c.end()) {
      it->second.erase(a.Campo);
      // A document left without corrections is removed, so that an empty map means that nothing is
      // in force; Liberar relies on that.
      if (it->second.empty()) c.erase(it);
    }
  }
  return c;
}

// The documents marked reviewed, in journal order (the last mark wins); a
// document changed on disk since has to be looked at again.
std::set<std::string> Revisados(const Lectura& l) {
  std::set<std::string> r;
  for (const auto& m : l.marcas) {
    // A mark taken back and a mark gone stale are treated alike: both undo an earlier one.
    if (m.Revisado && sinCambios(m)) {
      r.insert(m.Ruta);
    } else {
      r.erase(m.Ruta);
    }
  }
  return r;
}

// Either marker means that the batch was finished.
bool marcado(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / kMarca, ec) || fs::exists(dir / kRevisado, ec);
}

// Writes the header, the reused records, the corrections and the reviewed
// marks to the temporary journal, forced to disk before it replaces the old one.
Estado EscribirTemporal(const std::string& ruta, const std::string& clave, const Apertura& a) {
  // The journal holds the documents' text: for this user's eyes only.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it. If it fails, the
  // descriptor is still ours and is closed by hand.
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (f == nullptr) {
    if (fd >= 0) ::close(fd);
    return Falla(fmt::format("abriendo {}: {}", ruta, Sistema()));
  }
  ::fchmod(fd, 0600);
  char buffer[4096];
  // The buffer has to be set before the first write and must outlive the stream, which is closed
  // before this function returns.
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  std::string cuerpo = Json{{"v", 1}, {"clave", clave}}.dump() + "\n";
  std::fputs(cuerpo.c_str(), f);
  for (const auto& [ruta_doc, r] : a.reutilizables) {
    // Encoding the result again takes a fresh size and time from disk; reaprovechable has already
    // checked that they match the old record.
    std::string linea = Codificar(aRegistro(r)) + "\n";
    std::fwrite(linea.data(), 1, linea.size(), f);
  }
  for (const auto& [doc, campos] : a.correcciones) {
    // One size and time serve the document's whole set of corrections. Vigentes has dropped those
    // of changed documents, so a stale correction is not renewed here.
    auto [tam, mtime] = Huella(doc);
    for (const auto& [campo, valor] : campos) {
      std::string linea = CodificarCorreccion({doc, tam, mtime, campo, valor}) + "\n";
      std::fwrite(linea.data(), 1, linea.size(), f);
    }
  }
  for (const auto& doc : a.revisados) {
    auto [tam, mtime] = Huella(doc);
    std::string linea = CodificarMarca({doc, tam, mtime, true}) + "\n";
    std::fwrite(linea.data(), 1, linea.size(), f);
  }
  // The order matters: fflush hands the buffered data to the system, and fsync then forces it to
  // disk.
  bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  // The error text is saved before fclose, which can change errno. If the flush went well and the
  // close failed, the text is taken afterwards instead.
  std::string error = Sistema();
  bool cerrado = std::fclose(f) == 0;
  if (!ok || !cerrado)
    return Falla(fmt::format("escribiendo {}: {}", ruta, ok ? Sistema() : error));
  return {};
}

}  // namespace

// The key that ties a journal to its batch: same input, options, profile and fields give the same
// key. Spellings of one path are brought together first, so "/Docs/./Lote/" is normalised to
// "/Docs/Lote/", loses its last slash and is hashed as "\docs\lote".
std::string Clave(const std::string& entrada, bool recursivo, const std::string& idioma,
                  const std::string& perfil, const std::vector<extract::Campo>& campos) {
  std::string ruta = entrada;
  std::replace(ruta.begin(), ruta.end(), '\\', '/');
  ruta = fs::path(ruta).lexically_normal().generic_string();
  while (ruta.size() > 1 && ruta.back() == '/') ruta.pop_back();
  // An empty input stands for the current folder and shares the key of ".".
  if (ruta.empty()) ruta.push_back('.');
  std::replace(ruta.begin(), ruta.end(), '/', '\\');
  std::string t = fmt::format("1|{}|{}|{}|{}", texto::Minusculas(ruta),
                              recursivo ? "true" : "false", idioma, perfil);
  // Fields are added in the order given, so changing their order, keyword or type also changes the
  // key.
  for (const auto& c : campos) t += fmt::format("|{}={}/{}", c.Nombre, c.PalabraClave, c.Tipo);
  return cripto::Hex(cripto::SumaSha1(t)).substr(0, 16);
}

Json CamposAJSON(const std::vector<extract::Campo>& cs) {
  Json a = Json::array();
  for (const auto& c : cs)
    a.push_back(Json{{"nombre", c.Nombre}, {"clave", c.PalabraClave}, {"tipo", c.Tipo}});
  return a;
}

// Nothing is caught here: a missing key or a value that is not a string throws a JSON exception,
// which the caller has to handle.
std::vector<extract::Campo> CamposDeJSON(const Json& a) {
  std::vector<extract::Campo> cs;
  for (const auto& c : a) {
    cs.push_back({c.at("nombre").get<std::string>(), c.at("clave").get<std::string>(),
                  c.at("tipo").get<std::string>()});
  }
  return cs;
}

// Derived from the batch's key and the part's name, so parts of one batch get different keys and a
// part of another batch does not match.
std::string ClaveDeParte(const std::string& clave, const parte::Parte& p) {
  return cripto::Hex(cripto::SumaSha1(clave + "|" + parte::Nombre(p))).substr(0, 16);
}

Resultado<Apertura> Abrir(const std::string& dir_texto, const std::string& clave) {
  fs::path dir(dir_texto);
  std::error_code ec;
  if (auto c = ficheros::CrearCarpetaPrivada(dir_texto); !c) return std::unexpected(c.error());
  Apertura a;
  // A missing or damaged journal, or one with another key, is no error: the batch simply starts
  // from nothing.
  if (auto l = leer((dir / kDiario).string()); l && l->clave == clave) {
    a.correcciones = Vigentes(*l);
    a.revisados = Revisados(*l);
    // A finished batch is read again in full; only the corrections carry over.
    if (!marcado(dir)) a.reutilizables = Reutilizables(*l);
  }
  std::string temporal = (dir / (std::string(kDiario) + ".tmp")).string();
  // The new journal is complete on disk before the old one is touched, so a failure up to here
  // leaves the old batch as it was.
  if (auto r = EscribirTemporal(temporal, clave, a); !r) {
    return std::unexpected(r.error());
  }
  // Without markers the batch counts as in progress again, and a later Abrir may reuse its
  // records.
  fs::remove(dir / kMarca, ec);
  fs::remove(dir / kRevisado, ec);
  // Both names are in the same folder, so the rename swaps the journal in one step and a reader
  // sees either the old one or the new one whole.
  fs::rename(temporal, dir / kDiario, ec);
  if (ec) return Falla(mensajes::Sistema("renombrando", temporal, ec));
  std::string diario = (dir / kDiario).string();
  // In append mode each write goes to the current end of the file, which lets AnotarCorreccion add
  // lines through a descriptor of its own while this one is open.
  int fd = ::open(diario.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Falla(fmt::format("abriendo {}: {}", diario, Sistema()));
  a.punto = std::make_unique<Punto>(dir_texto, fd);
  return a;
}

// Reads without rewriting the journal or looking at the markers, so a finished batch gives its
// documents too. Another key is an error here, while Abrir starts afresh.
Resultado<Contenido> Leer(const std::string& dir, const std::string& clave) {
  auto l = leer((fs::path(dir) / kDiario).string());
  if (!l) return std::unexpected(l.error());
  if (l->clave != clave) return Falla("el diario es de otro lote");
  return Contenido{Reutilizables(*l), Vigentes(*l), Revisados(*l)};
}

// Gives the documents as recorded, failed and since changed ones included, because nothing is
// compared with the disk.
Resultado<std::vector<pipeline::ResultadoDocumento>> Documentos(const std::string& dir,
                                                                const std::string& clave) {
  auto l = leer((fs::path(dir) / kDiario).string());
  if (!l) return std::unexpected(l.error());
  if (l->clave != clave) return Falla("el diario es de otro lote");
  std::map<std::string, size_t> posicion;  // a later line wins
  std::vector<pipeline::ResultadoDocumento> r;
  for (const auto& g : l->registros) {
    // A repeated document keeps its first position and takes its latest content: lines A, B, A'
    // give A', B.
    auto [it, nuevo] = posicion.try_emplace(g.Ruta, r.size());
    if (nuevo) {
      r.push_back(documento(g));
    } else {
      r[it->second] = documento(g);
    }
  }
  return r;
}

namespace {

// One record written in a single write and forced to disk.
Estado escribirLinea(int fd, const std::string& linea, std::string_view nombre) {
  ssize_t n = ::write(fd, linea.data(), linea.size());
  // write returns -1 and sets errno on failure; a short count sets no errno, hence the separate
  // text.
  if (n != static_cast<ssize_t>(linea.size())) {
    return Falla(
        fmt::format("escribiendo {}: {}", nombre, n < 0 ? Sistema() : "escritura incompleta"));
  }
  if (::fsync(fd) != 0) return Falla(fmt::format("escribiendo {}: {}", nombre, Sistema()));
  return {};
}

// One line appended to the journal at `ruta`.
Estado anadir(const std::string& ruta, const std::string& linea) {
  // The journal is not created when missing: without the header that Abrir writes, the line could
  // not be read back.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Falla(fmt::format("abriendo {}: {}", ruta, Sistema()));
  Estado e = escribirLinea(fd, linea, ruta);
  ::close(fd);
  return e;
}

}  // namespace

Estado AnotarCorreccion(const std::string& dir, const std::string& ruta, const std::string& campo,
                        const std::optional<std::string>& valor) {
  auto [tam, mtime] = Huella(ruta);
  std::string linea = CodificarCorreccion({ruta, tam, mtime, campo, valor}) + "\n";
  // The line is written before the marker changes. If Conservar then fails, the caller gets an
  // error although the correction is already in the journal.
  if (auto e = anadir((fs::path(dir) / kDiario).string(), linea); !e) return e;
  return Conservar(dir);
}

// Follows the same steps as AnotarCorreccion. Taking a mark back is also an appended line, since
// earlier ones are not edited.
Estado AnotarRevisado(const std::string& dir, const std::string& ruta, bool revisado) {
  auto [tam, mtime] = Huella(ruta);
  std::string linea = CodificarMarca({ruta, tam, mtime, revisado}) + "\n";
  if (auto e = anadir((fs::path(dir) / kDiario).string(), linea); !e) return e;
  return Conservar(dir);
}

namespace {

// Turns one marker into the other; a batch without the first is left as it is.
Estado remarcar(const std::string& dir, const char* de, const char* a) {
  std::error_code ec;
  // A missing first marker means that the batch is unfinished or already carries the other one;
  // both count as success.
  if (!fs::exists(fs::path(dir) / de, ec)) return {};
  fs::rename(fs::path(dir) / de, fs::path(dir) / a, ec);
  if (ec) return std::unexpected(mensajes::Sistema("marcando el lote", dir, ec));
  return {};
}

}  // namespace

Estado Conservar(const std::string& dir) { return remarcar(dir, kMarca, kRevisado); }

// Undoes Conservar once no correction or reviewed mark is in force. Those of documents changed on
// disk do not count, as Vigentes and Revisados leave them out.
Estado Liberar(const std::string& dir) {
  auto l = leer((fs::path(dir) / kDiario).string());
  if (l && (!Vigentes(*l).empty() || !Revisados(*l).empty())) return {};
  return remarcar(dir, kRevisado, kMarca);
}

Punto::~Punto() { Cerrar(); }

Estado Punto::Guardar(const pipeline::ResultadoDocumento& r) {
  // The encoding, which also looks up the file, is done before taking the mutex, so threads saving
  // at once wait only for the write itself.
  std::string linea = Codificar(aRegistro(r)) + "\n";
  std::lock_guard l(mu_);
  // After Cerrar the descriptor's number may belong to another file, so a late save is refused
  // here.
  if (fd_ < 0) return Falla("el diario del lote está cerrado");
  return escribirLinea(fd_, linea, kDiario);
}

Estado Punto::Terminar() {
  // The journal is closed first, so no record can be added through this Punto once the marker
  // exists. Cerrar takes the mutex itself, and it must not be held here.
  Cerrar();
  std::string marca = (fs::path(dir_) / kMarca).string();
  int fd = ::open(marca.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Falla(fmt::format("abriendo {}: {}", marca, Sistema()));
  ::close(fd);
  return {};
}

void Punto::Cerrar() {
  std::lock_guard l(mu_);
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second call harmless: Terminar closes and the destructor calls again, without
  // closing a number that the system may have reused.
  fd_ = -1;
}

}  // namespace lecturnia::lote
