/*
 * Builds diagnostic events, screens them against an allow-list, keeps them in a local queue file,
 * and packs the user's feedback into a zip. An event starts in Nuevo, may gain error details in
 * ConError, and joins the queue in Registrar, which runs Verificar first. Struct events and raw
 * JSON both end in verificarObjeto, so one set of rules covers them. Public methods that touch the
 * folder take mu_ themselves and the SinCerrojo ones expect it held; the mutex is not recursive,
 * so calling a public one under the lock would deadlock.
 */
#include "soporte/diagnostico.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/archivos.h"
#include "base/cripto.h"
#include "base/ficheros.h"
#include "base/mensajes.h"
#include "base/texto.h"
#include "base/zip.h"
#include "soporte/instalacion.h"
#include "soporte/logx.h"

namespace lecturnia::diagnostico {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Stands in for the real identifier while recording is off. Its version digit 4 and variant digit
// 8 let it pass the uuid pattern in verificarValor.
constexpr const char* kIDCero = "00000000-0000-4000-8000-000000000000";
constexpr size_t kMaxCola = 500;
// Counted in bytes, so an accented letter in UTF-8 uses two of them.
constexpr size_t kMaxOpinion = 20000;
constexpr size_t kLineasRegistro = 500;

// The uuid, correo and nif patterns decide whether an event is refused; ruta, fichero and numero
// rewrite a message in Depurar.
struct Patrones {
  RE2 uuid{"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"};
  RE2 correo{"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+"};
  // Two shapes: seven or eight digits and a letter, with an optional X, Y or Z in front
  // (12345678Z), or a letter, seven digits and a control character (B1234567A). The control letter
  // is not computed, so any letter in its range matches.
  RE2 nif{R"((?i)\b[XYZ]?\d{7,8}[A-Z]\b|\b[A-HJNPQRSUVW]\d{7}[0-9A-J]\b)"};
  // Starts at a drive letter, a double backslash or a segment between two slashes, and runs to the
  // next white space.
  RE2 ruta{R"((?i)([a-z]:[\\/]|\\\\|[\\/][^\s/\\]+[\\/])\S*)"};
  RE2 fichero{R"((?i)\S+\.(pdf|jpe?g|png|tiff?|bmp|webp|docx?|txt|csv|xlsx?|zip|json|exe|dll)\b)"};
  RE2 numero{R"(\d{8,})"};
};

const Patrones& patrones() {
  // Compiled once, on the first call, and shared by all threads; initialising a local static is
  // thread-safe.
  static const Patrones p;
  return p;
}

std::string entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  // An unset variable gives a null pointer, which std::string must not be built from. Callers
  // therefore see unset and empty as the same.
  return v ? v : "";
}

std::string usuario() {
  std::string u = entorno("USER");
  return u.empty() ? entorno("LOGNAME") : u;
}

std::string equipo() {
  char nombre[256] = {};
  // gethostname may cut a long name without ending it; the zeroed buffer and the byte held back
  // keep a terminator in place.
  if (::gethostname(nombre, sizeof nombre - 1) != 0) return "";
  return nombre;
}

// The user's and computer's names, when long enough to be told apart from words.
std::vector<std::string> nombresPropios() {
  std::vector<std::string> r;
  for (const auto& n : {usuario(), equipo()}) {
    // Counted in characters, not bytes. The check also drops empty names, which would be found in
    // every text and make verificarTexto refuse everything.
    if (texto::ContarRunas(n) > 2) r.push_back(n);
  }
  return r;
}

// White space runs become one blank; at most `n` characters.
std::string compactar(std::string_view s, size_t n) {
  std::u32string r;
  bool hueco = false;
  for (char32_t c : texto::Decodificar(texto::Recortar(s))) {
    if (texto::EsEspacio(c)) {
      hueco = true;
      continue;
    }
    if (hueco) r += U' ';
    hueco = false;
    r += c;
  }
  // Cut after decoding, so a multi-byte character is never split, and after joining blanks, so
  // they count once. The limit is in characters; the encoded result can have more bytes.
  if (r.size() > n) r.resize(n);
  return texto::Codificar(r);
}

std::string ahoraRFC3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is in seconds east of UTC. The sign is written apart from the digits: -12600 s gives
  // -210 minutes and prints as "-03:30".
  long off = tm.tm_gmtoff / 60;
  return fmt::format("{}{}{:02}:{:02}", b, off < 0 ? '-' : '+', std::abs(off) / 60,
                     std::abs(off) % 60);
}

std::string fechaLocal(std::chrono::system_clock::time_point cuando, const char* formato) {
  std::time_t t = std::chrono::system_clock::to_time_t(cuando);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The expanded format must fit in these 64 bytes with its terminator; past that, strftime leaves
  // the contents unspecified.
  char b[64];
  std::strftime(b, sizeof b, formato, &tm);
  return b;
}

std::string cpuDeProc() {
  std::ifstream f("/proc/cpuinfo");
  std::string linea;
  while (std::getline(f, linea)) {
    // The line repeats for each logical processor, so the first one is enough. Without such a line
    // the result is empty and to_json leaves out cpu_model.
    if (!linea.starts_with("model name")) continue;
    size_t dos = linea.find(':');
    if (dos != std::string::npos) return std::string(texto::Recortar(linea.substr(dos + 1)));
  }
  return "";
}

// "es_ES.UTF-8" -> "es-ES"; the C locale names no language.
std::string localeDelEntorno() {
  std::string l;
  // The same precedence the C library uses for messages; an empty variable counts as unset and the
  // next one is tried.
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (l = entorno(v); !l.empty()) break;
  }
  // Without a dot or an at sign, find_first_of gives npos and the whole text stays. "C.UTF-8"
  // becomes "C" here and is dropped by the next test.
  l = l.substr(0, l.find_first_of(".@"));
  if (l == "C" || l == "POSIX") return "";
  std::replace(l.begin(), l.end(), '_', '-');
  return l;
}

std::string leer(const fs::path& p) {
  // A file that cannot be opened reads as empty, so a missing id leads to a new one and a missing
  // queue to no events.
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The diagnostics folder is private to the user.
void crearCarpeta(const fs::path& dir) {
  // Errors are not reported from here. Only the last folder gets mode 0700: missing parents take
  // the default mode, and a folder that already exists keeps its own.
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
}

bool escribirPrivado(const fs::path& p, std::string_view datos) {
  return archivos::Escribir(p.string(), datos, 0600).has_value();
}

std::string uuidNuevo() {
  auto b = cripto::Aleatorio(16);
  std::string s = b ? *b : std::string(16, '\0');
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10: 0xAB becomes 0x4B and
  // 0xF7 becomes 0xB7. Without this, installIDSinCerrojo would reject most stored identifiers and
  // make new ones.
  s[6] = static_cast<char>((s[6] & 0x0F) | 0x40);
  s[8] = static_cast<char>((s[8] & 0x3F) | 0x80);
  std::string h = cripto::Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

// Indent -1 keeps an event on one line, as the queue format needs; line breaks inside strings come
// out escaped. Invalid UTF-8 is replaced instead of throwing.
std::string aTexto(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

lecturnia::Estado verificarTexto(const std::string& clave, const std::string& v) {
  const Patrones& p = patrones();
  // One backslash anywhere is enough to refuse, and ":/" catches "d:/datos" as well as web
  // addresses. The error names the field and not its text, so the log line in Registrar does not
  // repeat the data.
  if (v.find('\\') != std::string::npos || v.find(":/") != std::string::npos ||
      RE2::PartialMatch(v, p.correo) || RE2::PartialMatch(v, p.nif)) {
    return Falla(fmt::format("el campo {} lleva un dato prohibido", texto::Q(clave)));
  }
  // Both sides are folded, so "MariaJose" is found for the user mariajose, also inside a longer
  // word.
  std::string plegado = texto::Plegar(v);
  for (const auto& n : nombresPropios()) {
    if (plegado.find(texto::Plegar(n)) != std::string::npos) {
      return Falla(
          fmt::format("el campo {} lleva el nombre de usuario o de equipo", texto::Q(clave)));
    }
  }
  return {};
}

// Declared ahead because verificarMetricas and verificarValor call each other.
lecturnia::Estado verificarValor(const std::string& clave, const Json& v);

lecturnia::Estado verificarMetricas(const Json& m) {
  static const char* kMetricas[] = {"documentos", "paginas", "seg_por_pagina", "resultado"};
  for (const auto& [k, v] : m.items()) {
    // k is a std::string, so the comparison is by contents and not by pointer.
    if (std::ranges::find(kMetricas, k) == std::end(kMetricas)) {
      return Falla(fmt::format("metrica {} no permitida", texto::Q(k)));
    }
    if (auto r = verificarValor(k, v); !r) return r;
  }
  return {};
}

// Texts are checked for personal data; objects and lists are walked.
lecturnia::Estado verificarValor(const std::string& clave, const Json& v) {
  if (v.is_object() && clave == "metrics") return verificarMetricas(v);
  if (v.is_structured()) {
    for (const auto& [k, dentro] : v.items()) {
      // Elements of a list keep the key of the list, since items() would name them "0", "1" and so
      // on. A list under install_id thus still has each text checked as a UUID.
      if (auto r = verificarValor(v.is_object() ? k : clave, dentro); !r) return r;
    }
    return {};
  }
  // Numbers, booleans and null carry no text and pass.
  if (!v.is_string()) return {};
  const std::string& s = v.get_ref<const std::string&>();
  // Handled before the text checks because a valid identifier can look like a NIF: one that starts
  // "1234567a-" matches that pattern.
  if (clave == "install_id") {
    if (!RE2::FullMatch(s, patrones().uuid)) return Falla("install_id no es un UUID v4");
    return {};
  }
  return verificarTexto(clave, s);
}

lecturnia::Estado verificarObjeto(const Json& j) {
  static const char* kClaves[] = {"install_id", "app_version", "cpu_model", "ram_mb",
                                  "locale",     "event",       "ts",        "error_code",
                                  "component",  "message",     "metrics"};
  // Looked up with contains first, since operator[] on a const object must not be given a missing
  // key. A missing event becomes "" and an event of 5 becomes "5", and both are refused below.
  const Json* ev = j.contains("event") ? &j["event"] : nullptr;
  std::string evento = ev && ev->is_string() ? ev->get<std::string>() : ev ? aTexto(*ev) : "";
  if (evento != "install" && evento != "error") {
    return Falla(fmt::format("evento {} no permitido (solo install y error)", texto::Q(evento)));
  }
  // All keys are checked before any value, so an unknown field is reported ahead of a bad text.
  for (const auto& [k, v] : j.items()) {
    if (std::ranges::find(kClaves, k) == std::end(kClaves)) {
      return Falla(fmt::format("campo {} fuera de la lista blanca", texto::Q(k)));
    }
  }
  for (const auto& [k, v] : j.items()) {
    if (auto r = verificarValor(k, v); !r) return r;
  }
  return {};
}

}  // namespace

void to_json(Json& j, const Evento& e) {
  // A braced list of pairs that begin with a string becomes an object. The ordered type keeps
  // insertion order, so the order of these statements is the order in the output.
  j = Json{{"install_id", e.InstallID}, {"app_version", e.AppVersion}};
  if (!e.CPUModel.empty()) j["cpu_model"] = e.CPUModel;
  if (e.RAMMB != 0) j["ram_mb"] = e.RAMMB;
  if (!e.Locale.empty()) j["locale"] = e.Locale;
  j["event"] = e.Evento;
  j["ts"] = e.TS;
  if (!e.ErrorCode.empty()) j["error_code"] = e.ErrorCode;
  if (!e.Componente.empty()) j["component"] = e.Componente;
  if (!e.Mensaje.empty()) j["message"] = e.Mensaje;
  if (!e.Metricas) return;
  // Made an object from the start: with every metric at zero it is written as {} and not as null.
  Json m = Json::object();
  if (e.Metricas->documentos != 0) m["documentos"] = e.Metricas->documentos;
  if (e.Metricas->paginas != 0) m["paginas"] = e.Metricas->paginas;
  if (e.Metricas->seg_por_pagina != 0) m["seg_por_pagina"] = e.Metricas->seg_por_pagina;
  if (!e.Metricas->resultado.empty()) m["resultado"] = e.Metricas->resultado;
  j["metrics"] = m;
}

Evento ConError(Evento e, std::string_view codigo, std::string_view componente,
                std::string_view mensaje) {
  // Code and component are only tidied and cut, not redacted; a NIF or a user name in them makes
  // Verificar refuse the event later.
  e.ErrorCode = compactar(codigo, 40);
  e.Componente = compactar(componente, 30);
  e.Mensaje = Depurar(mensaje);
  return e;
}

std::string Depurar(std::string_view entrada) {
  const Patrones& p = patrones();
  std::string s = logx::limpiar(entrada);
  for (const auto& n : nombresPropios()) {
    // The name is quoted so that the dot in a host such as "pc.local" matches only a dot. A name
    // that gives no valid pattern is skipped.
    RE2 nombre("(?i)" + RE2::QuoteMeta(n));
    if (nombre.ok()) RE2::GlobalReplace(&s, nombre, "<usuario>");
  }
  // Paths go before file names because a path match ends at white space: if logx::limpiar leaves
  // "C:\a\b c.pdf" as it is, it becomes "<ruta> <archivo>".
  RE2::GlobalReplace(&s, p.ruta, "<ruta>");
  RE2::GlobalReplace(&s, p.fichero, "<archivo>");
  RE2::GlobalReplace(&s, p.numero, "<n>");
  // Cutting comes last. Done earlier, it could leave half a name or number that no pattern
  // recognises.
  return compactar(s, 160);
}

lecturnia::Estado Verificar(const Evento& e) { return verificarObjeto(Json(e)); }

lecturnia::Estado VerificarJSON(std::string_view json) {
  // With exceptions turned off, bad text gives a discarded value. Valid JSON that is not an
  // object, such as a list, gets the same error.
  Json j = Json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Falla("el evento no es un objeto JSON valido");
  return verificarObjeto(j);
}

Equipo equipoActual() {
  Equipo e;
  e.cpu = cpuDeProc();
  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    // totalram counts blocks of mem_unit bytes, so the product is taken in 64 bits before the
    // shift to MiB: 4194304 blocks of 4096 bytes give 16384.
    e.ramMB = static_cast<int64_t>(static_cast<uint64_t>(si.totalram) * si.mem_unit >> 20);
  }
  e.locale = localeDelEntorno();
  return e;
}

bool Diagnostico::Activo() const { return !texto::Recortar(a_.destino).empty(); }

std::string Diagnostico::InstallID() {
  std::lock_guard l(mu_);
  return installIDSinCerrojo();
}

// Does not ask Activo, so it creates the folder and the file in any case; IDInstalacion and Nuevo
// ask first. Anything but a full UUID v4 in the file, a damaged or missing one included, is
// replaced.
std::string Diagnostico::installIDSinCerrojo() {
  fs::path dir(a_.carpeta);
  std::string guardado(texto::Recortar(leer(dir / "id")));
  if (RE2::FullMatch(guardado, patrones().uuid)) return guardado;
  std::string id = uuidNuevo();
  crearCarpeta(dir);
  escribirPrivado(dir / "id", id + "\n");  // not stored: a new one next time
  return id;
}

std::string Diagnostico::IDInstalacion() { return Activo() ? InstallID() : ""; }

Evento Diagnostico::Nuevo(std::string_view version, std::string_view evento) {
  Equipo eq = equipoActual();
  Evento e;
  // While recording is off the fixed identifier is used, so a preview writes nothing to disk.
  e.InstallID = Activo() ? InstallID() : kIDCero;
  e.AppVersion = version;
  e.CPUModel = compactar(eq.cpu, 80);
  e.RAMMB = eq.ramMB;
  e.Locale = compactar(eq.locale, 20);
  e.Evento = evento;
  e.TS = ahoraRFC3339();
  return e;
}

bool Diagnostico::Registrar(const Evento& e) {
  if (!Activo()) return false;
  // Checked before the lock is taken and the folder touched, so a refused event leaves no trace in
  // the queue.
  if (auto r = Verificar(e); !r) {
    logx::Error("diagnostico: evento descartado ({})", r.error().Registro());
    return false;
  }
  std::lock_guard l(mu_);
  auto lineas = pendientesSinCerrojo();
  lineas.push_back(aTexto(Json(e)));
  // Drops the oldest lines: 500 stored plus this one make 501, so writing starts at index 1.
  size_t desde = lineas.size() > kMaxCola ? lineas.size() - kMaxCola : 0;
  std::string datos;
  for (size_t i = desde; i < lineas.size(); ++i) datos += lineas[i] + "\n";
  fs::path dir(a_.carpeta);
  crearCarpeta(dir);
  // Whole or not at all, and two programs writing at once never share a temporary.
  auto r = ficheros::GuardarAtomico((dir / "cola.jsonl").string(), [&](const std::string& t) {
    return archivos::Escribir(t, datos, 0600);
  });
  return r.has_value();
}

bool Diagnostico::RegistrarInstalacion(std::string_view version) {
  fs::path marca = fs::path(a_.carpeta) / "instalado";
  std::error_code ec;
  if (!Activo() || fs::exists(marca, ec)) return false;
  // The marker is written only after the event is queued, so a failed attempt is tried again on
  // the next call.
  if (!Registrar(Nuevo(version, "install"))) return false;
  // Taken only now because Nuevo and Registrar lock mu_ themselves.
  std::lock_guard l(mu_);
  crearCarpeta(a_.carpeta);
  return escribirPrivado(marca, "1\n");
}

std::vector<std::string> Diagnostico::Pendientes() {
  std::lock_guard l(mu_);
  return pendientesSinCerrojo();
}

std::vector<std::string> Diagnostico::pendientesSinCerrojo() {
  std::vector<std::string> r;
  std::istringstream s(leer(fs::path(a_.carpeta) / "cola.jsonl"));
  for (std::string linea; std::getline(s, linea);) {
    // Blank lines are skipped; the others are returned as stored, without parsing.
    if (!texto::Recortar(linea).empty()) r.push_back(linea);
  }
  return r;
}

int Diagnostico::BorrarCola() {
  std::lock_guard l(mu_);
  // Counted under the same lock as the removal, so no other thread can queue an event in between.
  // The id and instalado files stay, so the install event is not queued again.
  int n = static_cast<int>(pendientesSinCerrojo().size());
  std::error_code ec;
  fs::remove(fs::path(a_.carpeta) / "cola.jsonl", ec);
  return n;
}

std::string Diagnostico::VistaPrevia(std::string_view version) {
  std::string r;
  if (Activo()) {
    r = fmt::format("Modo: {}. Destino: {}\n", a_.modo, a_.destino);
  } else {
    r = "En esta versión el envío de diagnóstico NO está activo: no se ha enviado ni se guarda "
        "nada para enviar.\n"
        "Esto es solo la muestra de los únicos datos que llevaría cada evento:\n";
  }
  // Built by the same Nuevo and to_json as a recorded event, so the preview follows any change in
  // the fields. When active, this also creates the identifier if there is none.
  r += "\n" + Json(Nuevo(version, "install")).dump(2, ' ', false, Json::error_handler_t::replace);
  r += "\n\nNunca se incluyen: rutas, nombres de archivo o carpeta, texto o imágenes de "
       "documentos, resultados, NIF o clientes, usuario o nombre del equipo, MAC, número de "
       "serie ni IP.\n";
  auto cola = Pendientes();
  if (!cola.empty()) {
    // Shows the last 20 at most: with 500 queued it starts at index 480. The heading still gives
    // the full count.
    size_t desde = cola.size() > 20 ? cola.size() - 20 : 0;
    std::vector<std::string> ultimos(cola.begin() + static_cast<ptrdiff_t>(desde), cola.end());
    r += fmt::format("\nEventos en cola ({}), últimos:\n{}\n", cola.size(),
                     fmt::join(ultimos, "\n"));
  }
  return r;
}

Ajustes AjustesDelPrograma() {
  fs::path base(entorno("LOCALAPPDATA"));
  std::string datos = instalacion::CarpetaDatos();
  // Installed, what the program keeps between runs is the user's data.
  if (base.empty() && instalacion::Instalada() && !datos.empty()) {
    return {(fs::path(datos) / "diagnostico").string(), LECTURNIA_DIAGNOSTICO_DESTINO,
            LECTURNIA_DIAGNOSTICO_MODO};
  }
  if (base.empty()) {
    std::string xdg = entorno("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset.
    base = xdg.empty() ? fs::path(entorno("HOME")) / ".config" : fs::path(xdg);
  }
  return {(base / "Lecturnia" / "diagnostico").string(), LECTURNIA_DIAGNOSTICO_DESTINO,
          LECTURNIA_DIAGNOSTICO_MODO};
}

Diagnostico& Global() {
  // Never deleted, so code that runs at exit can still use it. The environment is read on the
  // first call only; later changes do not move the folder.
  static Diagnostico* d = new Diagnostico(AjustesDelPrograma());
  return *d;
}

std::string IDInstalacion() { return Global().IDInstalacion(); }
bool RegistrarInstalacion(std::string_view version) {
  return Global().RegistrarInstalacion(version);
}
std::vector<std::string> Pendientes() { return Global().Pendientes(); }
int BorrarCola() { return Global().BorrarCola(); }
std::string VistaPrevia(std::string_view version) { return Global().VistaPrevia(version); }

namespace {

#if defined(__linux__)
constexpr const char* kSistema = "linux";
#else
constexpr const char* kSistema = "desconocido";
#endif
#if defined(__x86_64__)
constexpr const char* kArquitectura = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArquitectura = "arm64";
#else
constexpr const char* kArquitectura = "desconocida";
#endif
#if defined(__clang__)
// Clang's version text already names the compiler, while GCC's is only the number and needs the
// prefix.
constexpr const char* kCompilador = __VERSION__;
#else
constexpr const char* kCompilador = "GCC " __VERSION__;
#endif

// The processors this process may run on, as the pipeline counts them.
int procesadores() {
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return CPU_COUNT(&cpus);
  // Reached when the kernel's mask does not fit in cpu_set_t, for instance. This counts the
  // processors online and ignores the affinity.
  return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

std::string registroUnido() {
  return fmt::format("{}", fmt::join(logx::Ultimas(kLineasRegistro), "\n"));
}

}  // namespace

std::string InfoSistema(const DatosSistema& d) {
  return fmt::format(
      "Version: {}\nSistema: {}/{}\nCPU: {}\nCompilador: {}\nIdioma OCR: {}\n"
      "Perfil: {}\nIdiomas instalados: {}\nFecha: {}\n",
      d.version, kSistema, kArquitectura, procesadores(), kCompilador, d.idiomaOCR, d.perfil,
      fmt::join(d.idiomasInstalados, ","),
      fechaLocal(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M"));
}

std::string VistaPreviaRegistro(std::string_view sistema) {
  // The log is read at each call, so a package saved later can hold newer lines than this preview.
  return fmt::format("=== sistema.txt ===\n{}\n=== registro.txt ===\n{}", sistema, registroUnido());
}

lecturnia::Estado ComprobarOpinion(std::string_view texto) {
  if (texto.size() > kMaxOpinion) return Falla("el texto es demasiado largo");
  return {};
}

Resultado<std::string> GuardarOpiniones(const std::string& carpeta, std::string_view texto,
                                        std::string_view sistema, bool conRegistro,
                                        std::chrono::system_clock::time_point ahora) {
  if (auto r = ComprobarOpinion(texto); !r) return std::unexpected(r.error());
  std::string nombre = fmt::format("Lecturnia-opinion-{}.zip", fechaLocal(ahora, "%Y%m%d-%H%M"));
  std::string ruta = (fs::path(carpeta) / nombre).string();
  std::vector<zip::Entrada> entradas{{"opinion.txt", std::string(texto) + "\n"},
                                     {"sistema.txt", std::string(sistema)}};
  if (conRegistro) entradas.push_back({"registro.txt", registroUnido() + "\n"});
  // The user picked the folder: one that has gone is an error, not made anew.
  std::error_code ec;
  // Passing ec keeps the test from throwing; a path that exists but is not a folder gets the same
  // error.
  if (!fs::is_directory(carpeta, ec)) {
    return std::unexpected(mensajes::Sistema("guardando en", carpeta, ENOENT));
  }
  // The whole archive is built in memory before the folder is written to, so a failure here leaves
  // nothing behind.
  auto bytes = zip::Comprimir(entradas);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = ficheros::EscribirAtomico(ruta, *bytes); !r) return std::unexpected(r.error());
  return ruta;
}

}  // namespace lecturnia::diagnostico
