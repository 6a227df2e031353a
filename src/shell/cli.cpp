/*
 * Runs the command-line orders: Ejecutar picks one by the first argument and returns the exit code
 * of the process. An order answers a request for help first, then turns its arguments into options
 * or a usage error, and only after that opens what it needs, such as the signal handling, the
 * working area or a session. Convertir and Extraer can handle one part of the documents, and Unir
 * later joins such parts into one result. Errors and progress go to standard error; with --json
 * the other messages go there too, so that standard output carries nothing but JSON.
 */
#include "shell/cli.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ficheros.h"
#include "base/texto.h"
#include "conversion/convertir.h"
#include "conversion/partes.h"
#include "extraccion/campos.h"
#include "motores/imagen.h"
#include "motores/ocr.h"
#include "motores/pdf.h"
#include "pipeline/parte.h"
#include "salida/libro.h"
#include "sesion/sesion.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/registros.h"
#include "shell/senales.h"
#include "soporte/deps.h"
#include "soporte/logx.h"

namespace lecturnia::cli {
namespace fs = std::filesystem;

namespace {

// kFallos means the run finished but some document or export failed; kUso also covers whatever
// stops a run before it gives results. 130 is the shell's usual code for a process ended by Ctrl+C
// (128 + signal 2). Unir takes the larger of two codes, so the worse outcome must keep the higher
// number.
constexpr int kBien = 0, kFallos = 1, kUso = 2, kCancelado = 130;

// The defaults stated here are set elsewhere: the format and compression in LeerOpcionesConvertir,
// the language in Convertir. Change them together.
constexpr char kAyudaConvertir[] =
    "Uso: lecturnia convertir ENTRADA SALIDA [opciones]\n"
    "Convierte una carpeta o un archivo de PDF e imágenes en PDF buscables, texto y Word.\n"
    "La carpeta de salida refleja la de entrada; lo ya convertido se omite.\n\n"
    "  --formatos LISTA       pdf, txt y/o word separados por comas (por defecto: pdf)\n"
    "  --unido                un solo archivo por formato (resultado.pdf, …)\n"
    "  --compresion NIVEL     alta (sin pérdida de calidad), media (por defecto) o baja\n"
    "  --forzar-ocr           lee con OCR también las páginas que ya tienen texto\n"
    "  --sin-enderezar        no corrige la orientación ni la inclinación\n"
    "  --recursivo            incluye las subcarpetas\n"
    "  --sobrescribir         vuelve a convertir lo ya convertido y reemplaza lo que exista\n"
    "  --idioma CODIGO        idioma del OCR (spa, spa+eng, cat, …; por defecto el de los "
    "ajustes)\n"
    "  --parte K/N|auto       solo la parte K de N de los documentos (varias máquinas); auto:\n"
    "                         la del array de Slurm o del Job indexado de Kubernetes\n"
    "  --partes N             con --parte auto en Kubernetes: el número de partes\n";

// The defaults named here come from OpcionesExtraer, LeerCampo and LeerLibro, and the export
// formats are checked in LeerOpcionesExtraer; the text has to follow them.
constexpr char kAyudaExtraer[] =
    "Uso: lecturnia extraer ENTRADA [opciones]\n"
    "Lee los documentos de una carpeta o un archivo y extrae sus campos.\n"
    "Si se interrumpe, la misma orden repetida continúa donde quedó.\n\n"
    "  --perfil PERFIL        generico (campos propios, por defecto) o facturas\n"
    "  --campo \"NOMBRE=PALABRAS[:TIPO]\"\n"
    "                         un campo del perfil generico: palabras clave separadas por\n"
    "                         comas y tipo (texto, fecha, monto, email, telefono, isbn, dni,\n"
    "                         numero_factura o edad; por defecto texto); se puede repetir\n"
    "  --recursivo            incluye las subcarpetas\n"
    "  --lectura-completa     muestra también el texto completo de cada documento\n"
    "  --idioma CODIGO        idioma del OCR (spa, spa+eng, cat, …; por defecto el de los "
    "ajustes)\n"
    "  --json                 escribe los documentos en JSON (sin las palabras)\n"
    "  --exportar FORMATO     excel, txt, word o pdf (se puede repetir); reemplaza lo que exista\n"
    "  --unido                un solo archivo por formato (resultado.txt, …)\n"
    "  --salida CARPETA       carpeta de salida (por defecto OCR_<nombre> junto a la entrada)\n"
    "  --libro-aeat EJERCICIO NIF NOMBRE [R|V|G]\n"
    "                         genera el libro de facturas recibidas (perfil facturas)\n"
    "  --periodo 1T|2T|3T|4T  el libro de un trimestre (por defecto, el año entero)\n"
    "  --parte K/N|auto       solo la parte K de N de los documentos (varias máquinas); se\n"
    "                         guarda en la carpeta de salida para «lecturnia unir»\n"
    "  --partes N             con --parte auto en Kubernetes: el número de partes\n"
    "  --registro CONEXION    el registro de facturas donde buscar duplicados (perfil facturas):\n"
    "                         una conexión de PostgreSQL o «local» (por defecto, el de los\n"
    "                         ajustes; véase «lecturnia registro»); con --parte, las facturas\n"
    "                         se registran al unir las partes\n";

constexpr char kAyudaUnir[] =
    "Uso: lecturnia unir CARPETA... [opciones]\n"
    "Une las partes de una conversión o extracción hecha con --parte K/N en varias máquinas.\n"
    "CARPETA es la carpeta de salida de las partes (o la carpeta de una parte).\n"
    "La conversión recibe su informe-conversion.csv; la extracción queda como un solo lote,\n"
    "que la ventana abre para revisarlo y exportarlo.\n\n"
    "  --json                 escribe los documentos del lote en JSON (sin las palabras)\n"
    "  --exportar FORMATO     excel, txt, word o pdf (se puede repetir); reemplaza lo que exista\n"
    "  --unido                un solo archivo por formato (resultado.txt, …)\n"
    "  --salida CARPETA       carpeta de las exportaciones (por defecto OCR_<nombre> junto a la "
    "entrada)\n"
    "  --libro-aeat EJERCICIO NIF NOMBRE [R|V|G]\n"
    "                         genera el libro de facturas recibidas (lote del perfil facturas)\n"
    "  --periodo 1T|2T|3T|4T  el libro de un trimestre (por defecto, el año entero)\n"
    "  --registro CONEXION    el registro de facturas donde buscar duplicados (perfil facturas):\n"
    "                         una conexión de PostgreSQL o «local» (por defecto, el de los\n"
    "                         ajustes; véase «lecturnia registro»)\n";

constexpr char kAyudaAnalizar[] =
    "Uso: lecturnia analizar ENTRADA [--recursivo]\n"
    "Cuenta los archivos de la entrada y clasifica los PDF en digitales, escaneados y mixtos.\n";

// One state of a run for the progress line.
struct Avance {
  // Hecho must not exceed Total, because Barra works out the empty part of its bar as what is left
  // of 30.
  int Hecho = 0;
  int Total = 0;
  std::vector<std::string> Notas;  // shown after the count, e.g. "2 con error"
  std::string Archivo;
  int Paginas = 0;  // pages just read, for the rate
};

// The progress line on a terminal; nothing elsewhere.
class Barra {
 public:
  // The terminal check is made once, on standard error, where the line is drawn. The clock starts
  // here too, so the object should be created just before the work whose rate it shows.
  Barra() : activa_(::isatty(STDERR_FILENO) != 0), inicio_(std::chrono::steady_clock::now()) {}
  void Mostrar(const Avance& a) {
    // Paginas is what this one event adds, not a running total: it is summed here, and a total
    // would be counted again on each call.
    paginas_ += a.Paginas;
    if (!activa_) return;
    double minutos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio_).count() / 60;
    // Integer division rounds down: 3 of 7 gives 90 / 7 = 12 marks, and the bar fills up only when
    // Hecho reaches Total. A Total of 0 would divide by zero, so it shows an empty bar.
    int llenas = a.Total > 0 ? 30 * a.Hecho / a.Total : 0;
    // The carriage return goes back to the start and the escape sequence erases the line, so a
    // shorter text leaves no remains of a longer one.
    std::string linea = fmt::format("\r\x1b[K[{}{}] {}/{}", std::string(llenas, '#'),
                                    std::string(30 - llenas, ' '), a.Hecho, a.Total);
    for (const auto& n : a.Notas) linea += " · " + n;
    // Shown once there are pages and time to divide: 90 pages in 1.5 minutes give 60.0 pág/min.
    if (minutos > 0 && paginas_ > 0) linea += fmt::format(" · {:.1f} pág/min", paginas_ / minutos);
    if (!a.Archivo.empty()) linea += " · " + a.Archivo;
    std::cerr << linea << std::flush;
  }
  void Terminar() {
    // Erases the line without a newline, so the next message starts on a clean row. Call it before
    // printing results or errors.
    if (activa_) std::cerr << "\r\x1b[K" << std::flush;
  }

 private:
  bool activa_;
  std::chrono::steady_clock::time_point inicio_;
  int paginas_ = 0;
};

Avance DeConversion(const convertir::Progreso& p) {
  Avance a{p.Hecho, p.Total, {}, p.Archivo, 0};
  if (p.Omitidos) a.Notas.push_back(fmt::format("{} omitidos", p.Omitidos));
  if (p.Errores) a.Notas.push_back(fmt::format("{} con error", p.Errores));
  // Pages count towards the rate only if some document was really converted or one is named in the
  // event. With 5 done and 5 skipped and no file name they stay at 0; with 6 done and 5 skipped
  // they are added.
  if (p.Hecho > p.Omitidos || !p.Archivo.empty()) a.Paginas = p.Paginas;
  return a;
}

// A mistake in how the command was typed. The parsers return it instead of printing, and the order
// hands its text to ErrorDeUso along with its own help.
struct Uso {
  std::string error;
};

// Splits "a,b" lists.
std::vector<std::string> Lista(const std::string& s) {
  std::vector<std::string> r;
  size_t ini = 0;
  // Empty pieces are kept: "pdf,,txt" gives "pdf", "" and "txt", and an empty string gives one
  // empty piece.
  for (size_t p; (p = s.find(',', ini)) != std::string::npos; ini = p + 1)
    r.push_back(s.substr(ini, p - ini));
  r.push_back(s.substr(ini));
  return r;
}

// "--parte K/N|auto" and "--partes N" as typed; resolved once all options are read.
struct OpcionParte {
  // In both fields an empty string stands for an option that was not given.
  std::string valor;
  std::string partes;
};

// Reads "--parte" or "--partes" at position `i`; false when `a[i]` is neither.
bool LeerParte(const std::vector<std::string>& a, size_t& i, OpcionParte& p,
               std::optional<Uso>& uso) {
  // True means the option was recognised, even if its value is absent; the caller must therefore
  // look at `uso` before going on.
  if (a[i] != "--parte" && a[i] != "--partes") return false;
  if (i + 1 >= a.size()) {
    uso = Uso{"falta el valor de " + a[i]};
  } else {
    (a[i] == "--parte" ? p.valor : p.partes) = a[i + 1];
    // Leaves `i` on the value, and the caller's loop steps past it.
    ++i;
  }
  return true;
}

// Three outcomes: no part (the whole input), a part, or a usage error.
std::expected<std::optional<parte::Parte>, Uso> ResolverParte(const OpcionParte& o) {
  if (o.valor.empty()) {
    if (!o.partes.empty()) return std::unexpected(Uso{"--partes es para --parte auto"});
    return std::nullopt;
  }
  // A Resultado needs some content from the start; each path below either returns or replaces this
  // placeholder.
  Resultado<parte::Parte> p = Falla("");
  if (o.valor == "auto") {
    std::optional<int> n;
    if (!o.partes.empty()) {
      // The count is checked by reading it as part 1 of N, so both options share the same limits:
      // "8" becomes "1/8", of which only N = 8 is kept.
      auto leido = parte::Leer("1/" + o.partes);
      if (!leido) return std::unexpected(Uso{"--partes necesita un número de 1 a 100000"});
      n = leido->N;
    }
    // Without --partes, `n` is empty and the count has to come from the environment as well.
    p = parte::DelEntorno(n, parte::EntornoDelProceso());
  } else if (!o.partes.empty()) {
    // "K/N" already carries the count, so a second one is refused instead of choosing between
    // them.
    return std::unexpected(Uso{"--partes es para --parte auto"});
  } else {
    p = parte::Leer(o.valor);
  }
  if (!p) return std::unexpected(Uso{p.error().Texto()});
  return *p;
}

std::optional<Uso> LeerOpcionesConvertir(const std::vector<std::string>& a,
                                         convertir::Opciones& o) {
  std::vector<std::string> posicionales;
  OpcionParte parte;
  std::optional<Uso> uso;
  // Defaults are set before the loop, so an option given later simply replaces them. --formatos
  // replaces the whole list and does not add to it.
  o.Formatos = {"pdf"};
  o.Compresion = "media";
  o.Enderezar = true;
  // Starts at 1 because a[0] is the name of the order itself.
  for (size_t i = 1; i < a.size(); ++i) {
    // A reference to this element, so `x` still names the option after `valor` has moved `i` on to
    // its value; the error messages rely on that.
    const std::string& x = a[i];
    auto valor = [&]() -> std::optional<std::string> {
      if (i + 1 >= a.size()) return std::nullopt;
      // Whatever follows is taken as the value, even if it begins with "--".
      return a[++i];
    };
    if (LeerParte(a, i, parte, uso)) {
      if (uso) return uso;
    } else if (x == "--unido")
      o.Unido = true;
    else if (x == "--forzar-ocr")
      o.ForzarOCR = true;
    else if (x == "--sin-enderezar")
      o.Enderezar = false;
    else if (x == "--recursivo")
      o.Recursivo = true;
    else if (x == "--sobrescribir")
      o.Sobrescribir = true;
    else if (x == "--formatos" || x == "--compresion" || x == "--idioma") {
      auto v = valor();
      if (!v) return Uso{"falta el valor de " + x};
      if (x == "--formatos")
        o.Formatos = Lista(*v);
      else if (x == "--compresion")
        o.Compresion = *v;
      else
        o.Idioma = *v;
    } else if (x.starts_with("--")) {
      return Uso{"opción desconocida: " + x};
    } else {
      // Only words that start with "--" count as options, so something like "-x" ends up here as a
      // path.
      posicionales.push_back(x);
    }
  }
  if (posicionales.size() != 2)
    return Uso{"indica la carpeta o archivo de entrada y la carpeta de salida"};
  if (o.Compresion != "alta" && o.Compresion != "media" && o.Compresion != "baja") {
    return Uso{"compresión desconocida: " + o.Compresion + " (alta, media o baja)"};
  }
  o.Entrada = posicionales[0];
  o.Salida = posicionales[1];
  // Resolved after the loop because --parte and --partes may come in either order.
  auto p = ResolverParte(parte);
  if (!p) return p.error();
  o.Parte = *p;
  // The joined output is one file per format for the whole input, which a run that sees just its
  // own share of the documents cannot write.
  if (o.Parte && o.Unido) {
    return Uso{
        "--unido no se puede repartir en partes: quita --unido (cada documento tendrá sus "
        "propios archivos)"};
  }
  return std::nullopt;
}

// Looks at every position, so "convertir x --help" shows the help and ends with kBien without
// checking the other arguments.
bool Ayuda(const std::vector<std::string>& a) {
  for (const auto& x : a) {
    if (x == "--help" || x == "-h" || x == "--ayuda") return true;
  }
  return false;
}

// Returns kUso itself, so that a caller can report and leave in one statement.
int ErrorDeUso(const std::string& mensaje, const char* ayuda) {
  std::cerr << "Error: " << mensaje << "\n\n" << ayuda;
  return kUso;
}

// The stream is a parameter because Unir sends this report to standard error when standard output
// carries JSON.
void ImprimirInforme(const convertir::Informe& i, std::ostream& out = std::cout) {
  std::vector<std::string> partes = {fmt::format("{} convertido(s)", i.Convertidos)};
  // Skipped documents are mentioned only if there are some, while the other counts appear even at
  // zero: "3 convertido(s) · 0 con error · 0 de lectura dudosa o ilegible".
  if (i.Omitidos) partes.push_back(fmt::format("{} ya estaban hechos", i.Omitidos));
  partes.push_back(fmt::format("{} con error", i.Errores.size()));
  partes.push_back(fmt::format("{} de lectura dudosa o ilegible", i.Revisar.size()));
  std::string resumen;
  for (size_t k = 0; k < partes.size(); ++k) resumen += (k ? " · " : "") + partes[k];
  for (const auto& e : i.Errores) out << "Error: " << e << "\n";
  for (const auto& r : i.Revisar) out << "Revisar: " << r << "\n";
  out << "Listo: " << resumen << ".\n"
      << "Carpeta de salida: " << i.Salida << "\n";
  if (!i.Informe.empty()) out << "Informe: " << i.Informe << "\n";
}

// A scratch folder in the working-files area, removed when the run ends.
struct Temporal {
  std::unique_ptr<ficheros::Espacio> espacio;
  std::string ruta;
  // Has to be spelled out, because declaring the move constructor removes the implicit default
  // one.
  Temporal() = default;
  // The destructor below suppresses the implicit move, and the unique_ptr rules out copying;
  // without this line AbrirTemporal could not return the object inside its Resultado.
  Temporal(Temporal&&) = default;
  ~Temporal() {
    // A moved-from object has a null pointer, so the area is closed once, by the last owner.
    if (espacio) espacio->Cerrar();
  }
};

// The working-files area; a root that could not be trusted goes to the log.
Resultado<std::unique_ptr<ficheros::Espacio>> AbrirEspacio() {
  std::string aviso;
  // The notice is separate from the result, so it is logged even when the area opens.
  auto e = ficheros::AbrirEspacio("", &aviso);
  if (!aviso.empty()) logx::Error("espacio de trabajo: {}", aviso);
  return e;
}

// Reading needs the OCR data and the two programs: without them every
// document would fail with the engines' own messages.
bool ComponentesListos(const Contexto& ctx) {
  auto r = deps::Asegurar(ctx, app::UbicacionComponentes());
  // The message is printed here, so callers just return their exit code.
  if (!r) std::cerr << "Error: " << r.error().Texto() << "\n";
  return r.has_value();
}

Resultado<Temporal> AbrirTemporal() {
  auto e = AbrirEspacio();
  if (!e) return std::unexpected(e.error());
  Temporal t;
  t.espacio = std::move(*e);
  // This only composes the path inside the area; the folder is not created here.
  t.ruta = (fs::path(t.espacio->Dir()) / "convertir").string();
  return t;
}

int Convertir(const std::vector<std::string>& a) {
  if (Ayuda(a)) {
    std::cout << kAyudaConvertir;
    return kBien;
  }
  convertir::Opciones o;
  if (auto uso = LeerOpcionesConvertir(a, o)) return ErrorDeUso(uso->error, kAyudaConvertir);
  // The settings are read only if the command gave no language, so --idioma wins.
  if (o.Idioma.empty()) o.Idioma = config::Cargar().Idioma;
  auto [ctx, cancelar] = ConCancelar(Contexto());
  // Connected before the components are checked, so that a signal can cancel that step too. It
  // must stay alive for the whole run.
  senales::Senales senales(cancelar);
  if (!ComponentesListos(ctx)) return kUso;
  auto temporal = AbrirTemporal();
  if (!temporal) {
    std::cerr << "Error: " << temporal.error().Texto() << "\n";
    return kUso;
  }
  Barra barra;
  convertir::Informe informe;
  logx::Info("conversion iniciada");
  auto r = convertir::Ejecutar(
      ctx, nullptr, {}, o, temporal->ruta,
      [&](const convertir::Progreso& p) { barra.Mostrar(DeConversion(p)); }, informe);
  // The progress line is erased before any result, error or cancellation is printed.
  barra.Terminar();
  if (!r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
    return kUso;
  }
  // A cancelled conversion comes back as a success with this mark set, so it has to be tested
  // after the error and before the normal report.
  if (informe.Cancelado) {
    std::cout << fmt::format(
        "Cancelado: {} convertido(s). Vuelve a convertir la misma carpeta para "
        "continuar donde quedó.\n",
        informe.Convertidos);
    return kCancelado;
  }
  logx::Info("conversion terminada: {} convertidos, {} omitidos, {} errores", informe.Convertidos,
             informe.Omitidos, informe.Errores.size());
  ImprimirInforme(informe);
  // Documents with a doubtful reading are listed but do not change the exit code; errors do.
  return informe.Errores.empty() ? kBien : kFallos;
}

int Analizar(const std::vector<std::string>& a) {
  if (Ayuda(a)) {
    std::cout << kAyudaAnalizar;
    return kBien;
  }
  std::string entrada;
  bool recursivo = false;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--recursivo")
      recursivo = true;
    else if (a[i].starts_with("--"))
      return ErrorDeUso("opción desconocida: " + a[i], kAyudaAnalizar);
    else if (entrada.empty())
      entrada = a[i];
    else
      return ErrorDeUso("sobra el argumento " + a[i], kAyudaAnalizar);
  }
  if (entrada.empty()) return ErrorDeUso("indica la carpeta o archivo de entrada", kAyudaAnalizar);
  auto [ctx, cancelar] = ConCancelar(Contexto());
  senales::Senales senales(cancelar);
  // Only the PDF engine is filled in before the engines are passed on.
  motor::Motores m;
  m.Pdf = pdf::Compartido();
  auto r = convertir::Analizar(ctx, entrada, recursivo, m);
  if (!r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
    // Here a cancellation arrives as an error, unlike in Convertir, so it is told apart by its
    // kind to give 130.
    return EsCancelacion(r.error()) ? kCancelado : kUso;
  }
  std::cout << fmt::format(
      "Archivos: {}\nImágenes: {}\nPDF digitales: {}\nPDF escaneados: {}\nPDF mixtos: {}\n"
      "PDF sin analizar: {}\nPáginas de los PDF analizados: {}\n",
      r->Archivos, r->Imagenes, r->PDFDigitales, r->PDFEscaneados, r->PDFMixtos, r->PDFSinAnalizar,
      r->Paginas);
  if (r->Muestra) std::cout << "(solo se analizaron los primeros 300 PDF)\n";
  return kBien;
}

// ---- extraer ----

Avance DeExtraccion(const sesion::ProgresoEvento& p) {
  // The page count stays at 0, so Barra shows no pages per minute during an extraction.
  Avance a{static_cast<int>(p.Hecho), static_cast<int>(p.Total), {}, p.ArchivoActual, 0};
  if (p.Reanudados) a.Notas.push_back(fmt::format("{} ya leídos", p.Reanudados));
  return a;
}

// Also used by Unir, which fills in the output, book and register options and leaves the profile,
// fields and language as they are here.
struct OpcionesExtraer {
  std::string entrada;
  std::string perfil = perfil::IDGenerico;
  std::vector<sesion::CampoEntrada> campos;
  bool recursivo = false;
  bool completa = false;
  std::string idioma;
  bool json = false;
  std::vector<std::string> exportar;
  bool unido = false;
  std::string salida;
  std::optional<lecturnia::salida::ConfigAEAT> libro;
  std::string periodo;   // of the book; empty: the whole year
  std::string registro;  // `--registro`; empty: the setting's
  OpcionParte opcionParte;
  std::optional<parte::Parte> parte;
};

// "--libro-aeat EJERCICIO NIF NOMBRE [R|V|G]" from position `i` (the option).
std::optional<Uso> LeerLibro(const std::vector<std::string>& a, size_t& i, OpcionesExtraer& o) {
  // Needs three more words after the option, at i + 1 to i + 3.
  if (i + 3 >= a.size()) return Uso{"--libro-aeat necesita EJERCICIO NIF NOMBRE"};
  salida::ConfigAEAT c;
  // atoi gives 0 for text that is not a number, which the range check below then rejects.
  c.Ejercicio = std::atoi(a[i + 1].c_str());
  c.NIFTitular = std::string(texto::Recortar(a[i + 2]));
  c.Nombre = std::string(texto::Recortar(a[i + 3]));
  c.TipoLibro = "R";
  i += 3;
  // The type is optional, and only a one-character word is taken for it: after "2024 B12345674
  // Empresa", a "V" is the type, while "facturas" is left for the caller as the input. An input
  // with a one-character name must therefore come before this option.
  if (i + 1 < a.size() && !a[i + 1].starts_with("--") && a[i + 1].size() == 1) c.TipoLibro = a[++i];
  // The type is checked before the year, so when both are wrong the message is about the type.
  if (c.TipoLibro != "R" && c.TipoLibro != "V" && c.TipoLibro != "G") {
    return Uso{"tipo de libro no valido: " + texto::Q(c.TipoLibro) + " (R, V o G)"};
  }
  if (c.Ejercicio < 2000 || c.Ejercicio > 2100) {
    return Uso{fmt::format("ejercicio no valido: {}", c.Ejercicio)};
  }
  o.libro = c;
  return std::nullopt;
}

// "NOMBRE=PALABRAS[:TIPO]". What follows the last ":" is the type when it is
// one word; otherwise it belongs to the keywords ("Fecha=Fecha: de emisión").
std::expected<sesion::CampoEntrada, Uso> LeerCampo(const std::string& x) {
  // Splits at the first "=", so any later one belongs to the keywords.
  size_t igual = x.find('=');
  if (igual == std::string::npos) {
    return std::unexpected(
        Uso{"campo no válido: " + texto::Q(x) +
            " (escribe NOMBRE=PALABRAS[:TIPO]; tipos válidos: " + extract::ListaTipos() + ")"});
  }
  sesion::CampoEntrada c{std::string(texto::Recortar(x.substr(0, igual))), x.substr(igual + 1),
                         extract::TipoTexto};
  // "Total=TOTAL, IMPORTE:monto" gives the keywords "TOTAL, IMPORTE" and the type monto. In
  // "Fecha=Fecha: de emisión" the tail contains a space, so the text stays whole and the type is
  // texto. In "Fecha=Fecha:" the tail is empty: the colon is dropped and texto is kept.
  if (size_t dos = c.PalabraClave.rfind(':'); dos != std::string::npos) {
    std::string tipo(texto::Recortar(c.PalabraClave.substr(dos + 1)));
    if (tipo.find_first_of(" ,") == std::string::npos) {
      c.PalabraClave.resize(dos);
      if (!tipo.empty()) c.Tipo = tipo;
    }
  }
  // Checks name, keywords and type together, so a single word after the colon that is not a valid
  // type ends as a usage error here.
  if (auto e = extract::ErrorDeCampo({c.Nombre, c.PalabraClave, c.Tipo})) {
    return std::unexpected(Uso{*e});
  }
  return c;
}

std::optional<Uso> LeerOpcionesExtraer(const std::vector<std::string>& a, OpcionesExtraer& o) {
  std::optional<Uso> uso;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& x = a[i];
    // Comes before the branch for unknown options, which would otherwise reject --parte and
    // --partes.
    if (LeerParte(a, i, o.opcionParte, uso)) {
      if (uso) return uso;
    } else if (x == "--recursivo")
      o.recursivo = true;
    else if (x == "--lectura-completa")
      o.completa = true;
    else if (x == "--json")
      o.json = true;
    else if (x == "--unido")
      o.unido = true;
    else if (x == "--libro-aeat") {
      if (auto uso = LeerLibro(a, i, o)) return uso;
    } else if (x == "--perfil" || x == "--campo" || x == "--idioma" || x == "--exportar" ||
               x == "--salida" || x == "--periodo") {
      if (i + 1 >= a.size()) return Uso{"falta el valor de " + x};
      // `x` still refers to the option and `v` to its value, since both are references into `a`
      // and `i` is all that moves.
      const std::string& v = a[++i];
      if (x == "--perfil")
        o.perfil = v;
      else if (x == "--idioma")
        o.idioma = v;
      else if (x == "--salida")
        o.salida = v;
      else if (x == "--periodo")
        o.periodo = v;
      else if (x == "--exportar")
        o.exportar.push_back(v);
      else if (auto c = LeerCampo(v))
        o.campos.push_back(*c);
      else
        return c.error();
    } else if (std::string error; registros::LeerOpcion(a, i, o.registro, error)) {
      // The option was recognised in this branch; a non-empty error means its value could not be
      // used.
      if (!error.empty()) return Uso{error};
    } else if (x.starts_with("--")) {
      return Uso{"opción desconocida: " + x};
    } else if (o.entrada.empty()) {
      o.entrada = x;
    } else {
      return Uso{"sobra el argumento " + x};
    }
  }
  // The checks that combine options start here, after the loop, so the order in which they were
  // typed does not matter.
  if (o.entrada.empty()) return Uso{"indica la carpeta o archivo de entrada"};
  if (o.perfil != perfil::IDGenerico && o.perfil != perfil::IDFacturas) {
    return Uso{"perfil desconocido: " + o.perfil + " (generico o facturas)"};
  }
  if (o.perfil == perfil::IDFacturas && !o.campos.empty()) {
    return Uso{"el perfil facturas tiene sus propios campos: quita --campo"};
  }
  for (const auto& f : o.exportar) {
    if (f != "excel" && f != "txt" && f != "word" && f != "pdf") {
      return Uso{"formato desconocido: " + texto::Q(f) + " (excel, txt, word o pdf)"};
    }
  }
  if (o.libro && o.perfil != perfil::IDFacturas) {
    return Uso{"el libro de facturas recibidas necesita el perfil Facturas (--perfil facturas)"};
  }
  if (!o.periodo.empty() && !o.libro) return Uso{"--periodo es para el libro: añade --libro-aeat"};
  if (!o.registro.empty() && o.perfil != perfil::IDFacturas) {
    return Uso{"el registro de facturas es para el perfil facturas (--perfil facturas)"};
  }
  if (o.libro) {
    // --periodo may come before --libro-aeat, so the quarter can be set only now. An empty period
    // goes through the same call and stands for the whole year.
    auto t = salida::TrimestreDe(o.periodo);
    if (!t) return Uso{t.error().Texto()};
    o.libro->Trimestre = *t;
  }
  auto p = ResolverParte(o.opcionParte);
  if (!p) return p.error();
  o.parte = *p;
  // The joined batch is reopened by the window, from another folder: its
  // documents must be named by absolute paths.
  if (o.parte) {
    std::error_code ec;
    // lexically_normal works on the text alone and does not follow links. It keeps a final slash,
    // which the loop below removes: "datos/" becomes "/x/datos/" and then "/x/datos", while "/"
    // stays as it is.
    auto absoluta = fs::absolute(o.entrada, ec).lexically_normal();
    // If the absolute path cannot be worked out, the input stays as it was typed.
    if (!ec) o.entrada = absoluta.string();
    while (o.entrada.size() > 1 && o.entrada.back() == '/') o.entrada.pop_back();
  }
  if (o.parte && (!o.exportar.empty() || o.libro)) {
    return Uso{
        "una parte no exporta: exporta al unir las partes (lecturnia unir CARPETA --exportar …)"};
  }
  return std::nullopt;
}

std::string Rellenar(const std::string& s, size_t ancho) {
  // Measured with ContarRunas because size() counts bytes and an accented letter takes two in
  // UTF-8: "Número" has 6 characters but 7 bytes, and padding by bytes would push the columns out
  // of line. Text wider than the column is returned whole, not cut.
  size_t n = texto::ContarRunas(s);
  return n >= ancho ? s : s + std::string(ancho - n, ' ');
}

// One row per document: name, grade, fields and the doubtful ones.
void ImprimirTabla(const std::vector<sesion::DocumentoSalida>& docs) {
  // The header is an ordinary first row, so it also counts when the widths are worked out.
  std::vector<std::array<std::string, 4>> filas = {{"Documento", "Calidad", "Campos", "Dudosos"}};
  for (const auto& d : docs) {
    std::string campos, dudosos;
    // Only the values found: the invoices profile alone has ten fields.
    for (const auto& c : d.Campos.value_or(std::vector<sesion::CampoResultado>{})) {
      if (!c.Valor.empty()) campos += (campos.empty() ? "" : " · ") + c.Nombre + ": " + c.Valor;
      if (c.Dudoso) dudosos += (dudosos.empty() ? "" : ", ") + c.Nombre;
    }
    // An error comes before any grade. A document without a grade is shown as already read.
    std::string calidad = d.Error ? "error" : d.Calidad.empty() ? "(ya leído)" : d.Calidad;
    filas.push_back({d.NombreBase, calidad, campos, dudosos});
  }
  std::array<size_t, 4> ancho{};
  for (const auto& f : filas) {
    for (size_t k = 0; k < 4; ++k) ancho[k] = std::max(ancho[k], texto::ContarRunas(f[k]));
  }
  for (const auto& f : filas) {
    std::string linea;
    // The last column gets width 0, so long lists of doubtful fields add no padding to the other
    // rows.
    for (size_t k = 0; k < 4; ++k) linea += (k ? "  " : "") + Rellenar(f[k], k < 3 ? ancho[k] : 0);
    // Trimming removes the padding left behind by empty columns at the end of the row.
    std::cout << texto::Recortar(linea) << "\n";
  }
  // Errors and duplicates get lines of their own after the table, where long messages do not widen
  // the columns.
  for (const auto& d : docs) {
    if (d.Error) std::cout << "Error: " << d.NombreBase << ": " << *d.Error << "\n";
    if (d.DuplicadaDe)
      std::cout << "Duplicada: " << d.NombreBase << " de " << *d.DuplicadaDe << "\n";
  }
}

// `lote` (may be null) adds each document's full text.
void ImprimirJSON(const std::vector<sesion::DocumentoSalida>& docs,
                  const sesion::Sesion::Lote* lote) {
  // The ordered type keeps the fields as they were written instead of sorting them by name.
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (size_t k = 0; k < docs.size(); ++k) {
    nlohmann::ordered_json j = docs[k];
    j.erase("palabras");
    j.erase("primeraPagina");  // a preview of the working area, deleted when the run ends
    // Matched by position, so `docs` and the batch's results must have the same order and at least
    // as many results as documents.
    if (lote) j["textoCompleto"] = lote->resultados[k].TextoCompleto;
    lista.push_back(std::move(j));
  }
  // Accents are written as they are, not escaped. Bytes that are not valid UTF-8 are replaced;
  // with the default handler dump would throw and no document would be printed.
  std::cout << lista.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void ImprimirTextos(const sesion::Sesion::Lote& lote) {
  for (const auto& r : lote.resultados) {
    if (r.TextoCompleto.empty()) continue;
    std::cout << "\n== " << fs::path(r.Documento.RutaOriginal).filename().string() << " ==\n"
              << r.TextoCompleto << "\n";
  }
}

// Prints the batch and gives the exit code.
int Informar(const OpcionesExtraer& o, const sesion::Sesion& s,
             const std::vector<sesion::DocumentoSalida>& docs, int64_t reanudados) {
  auto lote = s.instantanea();
  auto r = s.ResumenLote();
  if (o.json) {
    // The full texts are passed on only if --lectura-completa asked for them.
    ImprimirJSON(docs, o.completa ? &lote : nullptr);
  } else {
    ImprimirTabla(docs);
    if (o.completa) ImprimirTextos(lote);
    std::cout << fmt::format(
        "Listo: {} documento(s) · {} correcto(s) · {} a revisar · {} con error.\n", r.Total,
        r.Correctos, r.Revisar, r.Errores);
    if (reanudados) {
      std::cout << fmt::format("{} ya estaban leídos de una ejecución anterior.\n", reanudados);
    }
  }
  // Documents to check by hand do not make the run fail; a single document with an error does.
  return r.Errores ? kFallos : kBien;
}

// The exports the command asked for; existing outputs are replaced without
// asking. Messages go to standard error when standard output carries JSON.
bool Exportar(const OpcionesExtraer& o, sesion::Sesion& s) {
  std::ostream& out = o.json ? std::cerr : std::cout;
  // Must come before the exports below, which write to the folder chosen in the session.
  if (!o.salida.empty()) s.ElegirSalida(o.salida);
  bool bien = true;
  for (const auto& f : o.exportar) {
    auto r = s.ExportarTodo(f, o.unido, nullptr);
    if (r) {
      out << "Exportado (" << f << ") en " << r->Ruta << "\n";
    } else {
      std::cerr << "Error al exportar " << f << ": " << r.error().Texto() << "\n";
      // One failed format does not stop the others; it is remembered and turns the final answer to
      // false.
      bien = false;
    }
  }
  if (o.libro) {
    auto r = s.ExportarAEAT(*o.libro, nullptr);
    if (!r) {
      std::cerr << "Error al generar el libro: " << r.error().Texto() << "\n";
      return false;
    }
    out << "Libro AEAT: " << r->Ruta;
    // Things to check in the book are announced but still count as a successful export.
    if (!r->Revisar.empty()) {
      out << " — " << r->Revisar.size() << " cosa(s) a revisar (ver libro-aeat-revisar.csv)";
    }
    out << "\n";
  }
  return bien;
}

// Hands the part's batch over in the output folder, for the join.
bool GuardarParte(const OpcionesExtraer& o, const sesion::Sesion& s, const std::string& carpeta) {
  // Dereferences o.parte, so the caller must have made sure that there is a part.
  auto r = s.GuardarParte(carpeta, *o.parte);
  if (!r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
    return false;
  }
  (o.json ? std::cerr : std::cout) << "Parte guardada en " << *r << "\n";
  return true;
}

// The invoices are checked against the register, and written to it.
void ConRegistro(sesion::Sesion& s, const std::string& conexion) {
  std::string aviso;
  auto r = registros::Abrir(conexion, aviso);
  // Any notice from opening the register travels into the session with it, and the orders print it
  // at the end through AvisoRegistro.
  s.FijarRegistro(std::move(r), aviso);
}

int Extraer(const std::vector<std::string>& a) {
  if (Ayuda(a)) {
    std::cout << kAyudaExtraer;
    return kBien;
  }
  OpcionesExtraer o;
  if (auto uso = LeerOpcionesExtraer(a, o)) return ErrorDeUso(uso->error, kAyudaExtraer);
  // Read once, because both the language and the choice of register depend on it.
  const config::Config ajustes = config::Cargar();
  if (o.idioma.empty()) o.idioma = ajustes.Idioma;
  auto conexion = registros::Elegida(o.registro, ajustes);
  // A connection that cannot be used is reported as a usage error before signals, components or
  // the working area are touched.
  if (!conexion) return ErrorDeUso(conexion.error().Texto(), kAyudaExtraer);
  auto [ctx, cancelar] = ConCancelar(Contexto());
  senales::Senales senales(cancelar);
  if (!ComponentesListos(ctx)) return kUso;
  // Without the area the batch still runs, in the temporary folder.
  std::unique_ptr<ficheros::Espacio> espacio;
  if (auto e = AbrirEspacio()) {
    espacio = std::move(*e);
  } else {
    logx::Error("no se pudo crear el espacio de trabajo: {}", e.error().Registro());
  }
  // Set on every path inside the block below. The block is there for the order of destruction: the
  // session holds a bare pointer to the working area, so it must be gone before the area is
  // closed.
  int codigo;
  {
    sesion::Sesion s(
        {pdf::Compartido(), std::make_shared<ocr::Tesseract>(), std::make_shared<imagen::Magick>()},
        espacio.get(), sesion::Sesion::Uso::kUnaVez);
    // A part is registered once, by the join, under the joined batch's key.
    if (o.perfil == perfil::IDFacturas && !o.parte) ConRegistro(s, *conexion);
    Barra barra;
    int64_t reanudados = 0;
    // The same folder goes to OlvidarParte before the reading and to GuardarParte after it; the
    // two must agree.
    const std::string carpeta = o.salida.empty() ? sesion::salidaPorDefecto(o.entrada) : o.salida;
    if (o.parte) sesion::Sesion::OlvidarParte(carpeta, *o.parte);
    auto docs = s.Procesar(
        ctx, nullptr, o.entrada, o.campos, o.recursivo, o.completa, o.idioma, o.perfil,
        [&](const sesion::ProgresoEvento& p) {
          // Each event overwrites the count, so Informar gets the one from the last event.
          reanudados = p.Reanudados;
          barra.Mostrar(DeExtraccion(p));
        },
        o.parte);
    barra.Terminar();
    if (!docs) {
      std::cerr << "Error: " << docs.error().Texto() << "\n";
      codigo = kUso;
    } else if (ctx.Terminado()) {
      (o.json ? std::cerr : std::cout) << fmt::format(
          "Cancelado: {} documento(s) leído(s). Repite la misma orden para "
          "continuar donde quedó.\n",
          docs->size());
      codigo = kCancelado;
    } else {
      codigo = Informar(o, s, *docs, reanudados);
      // The results have been printed by now; a failed export or part only changes the exit code.
      if (!Exportar(o, s)) codigo = kFallos;
      if (o.parte && !GuardarParte(o, s, carpeta)) codigo = kFallos;
    }
    if (auto aviso = s.AvisoRegistro(); !aviso.empty()) std::cerr << "Aviso: " << aviso << "\n";
  }
  // Failing to clean the area goes to the log alone and leaves the exit code as it was.
  if (espacio) {
    if (auto e = espacio->Cerrar(); !e) {
      logx::Error("no se pudo limpiar el espacio de trabajo: {}", e.error().Registro());
    }
  }
  return codigo;
}

// ---- unir ----

std::optional<Uso> LeerOpcionesUnir(const std::vector<std::string>& a,
                                    std::vector<std::string>& carpetas, OpcionesExtraer& o) {
  // Options about reading, such as --perfil or --campo, are not known here and end as unknown
  // options, since joining works on parts that were already read.
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& x = a[i];
    if (x == "--json") {
      o.json = true;
    } else if (x == "--unido") {
      o.unido = true;
    } else if (x == "--libro-aeat") {
      if (auto uso = LeerLibro(a, i, o)) return uso;
    } else if (x == "--exportar" || x == "--salida" || x == "--periodo") {
      // The assignment below first advances `i` and then picks its target; `x` is a reference to
      // the option's own element, so the choice is still right. For --exportar, emplace_back adds
      // an empty string and gives a reference to it, which receives the value.
      if (i + 1 >= a.size()) return Uso{"falta el valor de " + x};
      (x == "--salida"    ? o.salida
       : x == "--periodo" ? o.periodo
                          : o.exportar.emplace_back()) = a[++i];
    } else if (std::string error; registros::LeerOpcion(a, i, o.registro, error)) {
      if (!error.empty()) return Uso{error};
    } else if (x.starts_with("--")) {
      return Uso{"opción desconocida: " + x};
    } else {
      carpetas.push_back(x);
    }
  }
  if (carpetas.empty()) return Uso{"indica la carpeta de salida de las partes"};
  // The same list of formats as in LeerOpcionesExtraer; a new format has to be added in both.
  for (const auto& f : o.exportar) {
    if (f != "excel" && f != "txt" && f != "word" && f != "pdf") {
      return Uso{"formato desconocido: " + texto::Q(f) + " (excel, txt, word o pdf)"};
    }
  }
  if (!o.periodo.empty() && !o.libro) return Uso{"--periodo es para el libro: añade --libro-aeat"};
  if (o.libro) {
    auto t = salida::TrimestreDe(o.periodo);
    if (!t) return Uso{t.error().Texto()};
    o.libro->Trimestre = *t;
  }
  return std::nullopt;
}

// The extraction's parts joined into the batch the window reviews next;
// none when there are none. Exit code as `extraer` gives it.
std::optional<int> UnirExtraccion(const OpcionesExtraer& o,
                                  const std::vector<std::string>& carpetas,
                                  const std::string& conexion) {
  auto espacio = AbrirEspacio();
  // Here the area is required, whereas Extraer carries on without one.
  if (!espacio) {
    std::cerr << "Error: " << espacio.error().Texto() << "\n";
    return kUso;
  }
  int codigo;
  {
    // Opened with kRevision, not the kUnaVez of Extraer, because the joined batch is kept for the
    // window to open.
    sesion::Sesion s(
        {pdf::Compartido(), std::make_shared<ocr::Tesseract>(), std::make_shared<imagen::Magick>()},
        espacio->get(), sesion::Sesion::Uso::kRevision);
    // Opened only for a join of extraction parts: a conversion's join has no invoices.
    if (sesion::Sesion::HayPartes(carpetas)) ConRegistro(s, conexion);
    auto docs = s.UnirPartes(carpetas);
    // Two layers: the outer one is an error, the inner one tells whether there were any parts at
    // all. That is why the documents are reached with a double dereference.
    if (!docs) {
      std::cerr << "Error: " << docs.error().Texto() << "\n";
      codigo = kUso;
    } else if (!*docs) {
      return std::nullopt;
    } else {
      // Joining resumes nothing, hence the 0.
      codigo = Informar(o, s, **docs, 0);
      if (!Exportar(o, s)) codigo = kFallos;
    }
    if (auto aviso = s.AvisoRegistro(); !aviso.empty()) std::cerr << "Aviso: " << aviso << "\n";
  }
  if (auto e = (*espacio)->Cerrar(); !e) {
    logx::Error("no se pudo limpiar el espacio de trabajo: {}", e.error().Registro());
  }
  return codigo;
}

int Unir(const std::vector<std::string>& a) {
  if (Ayuda(a)) {
    std::cout << kAyudaUnir;
    return kBien;
  }
  std::vector<std::string> carpetas;
  OpcionesExtraer o;
  if (auto uso = LeerOpcionesUnir(a, carpetas, o)) return ErrorDeUso(uso->error, kAyudaUnir);
  auto conexion = registros::Elegida(o.registro, config::Cargar());
  if (!conexion) return ErrorDeUso(conexion.error().Texto(), kAyudaUnir);
  // The same folders are offered to both joins, the conversion's here and the extraction's below,
  // as they may hold parts of one kind or of both.
  auto conversion = convertir::UnirPartes(carpetas);
  if (!conversion) {
    std::cerr << "Error: " << conversion.error().Texto() << "\n";
    return kUso;
  }
  int codigo = kBien;
  if (*conversion) {
    ImprimirInforme(**conversion, o.json ? std::cerr : std::cout);  // stdout: the batch's JSON
    if (!(*conversion)->Errores.empty()) codigo = kFallos;
  }
  auto extraccion = UnirExtraccion(o, carpetas, *conexion);
  // Finding no parts of one kind is normal; it is an error only if neither join found any. front()
  // is valid because the parser refuses an empty list.
  if (!*conversion && !extraccion) {
    std::cerr << "Error: no hay partes que unir en " << texto::Q(carpetas.front()) << "\n";
    return kUso;
  }
  // The worse outcome wins: a conversion with errors (1) and an extraction that could not be
  // joined (2) give 2. An extraction without parts counts as kBien.
  return std::max(codigo, extraccion.value_or(kBien));
}

}  // namespace

// Must list the same words that Ejecutar dispatches; a word added to just one of them would be
// either refused or unreachable.
bool EsOrden(const std::string& orden) {
  return orden == "convertir" || orden == "analizar" || orden == "extraer" || orden == "unir" ||
         orden == "registro";
}

int Ejecutar(const std::vector<std::string>& args) {
  // args[0] is read right below, so an empty list has to leave first.
  if (args.empty()) return kUso;
  // The whole list is passed on, name included, which is why the parsers start at index 1.
  if (args[0] == "convertir") return Convertir(args);
  if (args[0] == "analizar") return Analizar(args);
  if (args[0] == "extraer") return Extraer(args);
  if (args[0] == "unir") return Unir(args);
  if (args[0] == "registro") return registros::Orden(args);
  return kUso;
}

}  // namespace lecturnia::cli
