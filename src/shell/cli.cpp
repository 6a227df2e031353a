#include "shell/cli.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/texto.h"
#include "conversion/convertir.h"
#include "motores/pdf.h"
#include "sesion/ficheros.h"
#include "shell/config.h"
#include "soporte/logx.h"

namespace lecturnia::cli {
namespace fs = std::filesystem;

namespace {

constexpr int kBien = 0, kFallos = 1, kUso = 2, kCancelado = 130;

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
    "  --sobrescribir         vuelve a convertir lo ya convertido\n"
    "  --idioma CODIGO        idioma del OCR (spa, spa+eng, cat, …; por defecto el de los ajustes)\n";

constexpr char kAyudaAnalizar[] =
    "Uso: lecturnia analizar ENTRADA [--recursivo]\n"
    "Cuenta los archivos de la entrada y clasifica los PDF en digitales, escaneados y mixtos.\n";

// Ctrl-C and termination requests cancel the run instead of killing it: the
// signals are blocked in every thread and one thread waits for them.
class Senales {
 public:
  explicit Senales(Cancelar cancelar) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);  // our own wake-up at the end
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    hilo_ = std::jthread([this, cancelar = std::move(cancelar)] {
      int sig = 0;
      while (sigwait(&set_, &sig) == 0) {
        if (sig == SIGUSR1) return;
        recibida_ = true;
        cancelar();
      }
    });
  }
  ~Senales() {
    pthread_kill(hilo_.native_handle(), SIGUSR1);
  }
  bool Recibida() const { return recibida_; }

 private:
  sigset_t set_;
  std::atomic<bool> recibida_ = false;
  std::jthread hilo_;
};

// The progress line on a terminal; nothing elsewhere.
class Barra {
 public:
  Barra() : activa_(::isatty(STDERR_FILENO) != 0), inicio_(std::chrono::steady_clock::now()) {}
  void Mostrar(const convertir::Progreso& p) {
    if (p.Hecho > p.Omitidos || !p.Archivo.empty()) paginas_ += p.Paginas;
    if (!activa_) return;
    double minutos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio_).count() / 60;
    int llenas = p.Total > 0 ? 30 * p.Hecho / p.Total : 0;
    std::string linea = fmt::format("\r\x1b[K[{}{}] {}/{}", std::string(llenas, '#'),
                                    std::string(30 - llenas, ' '), p.Hecho, p.Total);
    if (p.Omitidos) linea += fmt::format(" · {} omitidos", p.Omitidos);
    if (p.Errores) linea += fmt::format(" · {} con error", p.Errores);
    if (minutos > 0 && paginas_ > 0) linea += fmt::format(" · {:.1f} pág/min", paginas_ / minutos);
    if (!p.Archivo.empty()) linea += " · " + p.Archivo;
    std::cerr << linea << std::flush;
  }
  void Terminar() {
    if (activa_) std::cerr << "\r\x1b[K" << std::flush;
  }

 private:
  bool activa_;
  std::chrono::steady_clock::time_point inicio_;
  int paginas_ = 0;
};

struct Uso {
  std::string error;
};

// Splits "a,b" lists.
std::vector<std::string> Lista(const std::string& s) {
  std::vector<std::string> r;
  size_t ini = 0;
  for (size_t p; (p = s.find(',', ini)) != std::string::npos; ini = p + 1) r.push_back(s.substr(ini, p - ini));
  r.push_back(s.substr(ini));
  return r;
}

std::optional<Uso> LeerOpcionesConvertir(const std::vector<std::string>& a, convertir::Opciones& o) {
  std::vector<std::string> posicionales;
  o.Formatos = {"pdf"};
  o.Compresion = "media";
  o.Enderezar = true;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& x = a[i];
    auto valor = [&]() -> std::optional<std::string> {
      if (i + 1 >= a.size()) return std::nullopt;
      return a[++i];
    };
    if (x == "--unido") o.Unido = true;
    else if (x == "--forzar-ocr") o.ForzarOCR = true;
    else if (x == "--sin-enderezar") o.Enderezar = false;
    else if (x == "--recursivo") o.Recursivo = true;
    else if (x == "--sobrescribir") o.Sobrescribir = true;
    else if (x == "--formatos" || x == "--compresion" || x == "--idioma") {
      auto v = valor();
      if (!v) return Uso{"falta el valor de " + x};
      if (x == "--formatos") o.Formatos = Lista(*v);
      else if (x == "--compresion") o.Compresion = *v;
      else o.Idioma = *v;
    } else if (x.starts_with("--")) {
      return Uso{"opción desconocida: " + x};
    } else {
      posicionales.push_back(x);
    }
  }
  if (posicionales.size() != 2) return Uso{"indica la carpeta o archivo de entrada y la carpeta de salida"};
  if (o.Compresion != "alta" && o.Compresion != "media" && o.Compresion != "baja") {
    return Uso{"compresión desconocida: " + o.Compresion + " (alta, media o baja)"};
  }
  o.Entrada = posicionales[0];
  o.Salida = posicionales[1];
  return std::nullopt;
}

bool Ayuda(const std::vector<std::string>& a) {
  for (const auto& x : a) {
    if (x == "--help" || x == "-h" || x == "--ayuda") return true;
  }
  return false;
}

int ErrorDeUso(const std::string& mensaje, const char* ayuda) {
  std::cerr << "Error: " << mensaje << "\n\n" << ayuda;
  return kUso;
}

void ImprimirInforme(const convertir::Informe& i) {
  std::vector<std::string> partes = {fmt::format("{} convertido(s)", i.Convertidos)};
  if (i.Omitidos) partes.push_back(fmt::format("{} ya estaban hechos", i.Omitidos));
  partes.push_back(fmt::format("{} con error", i.Errores.size()));
  partes.push_back(fmt::format("{} de lectura dudosa o ilegible", i.Revisar.size()));
  std::string resumen;
  for (size_t k = 0; k < partes.size(); ++k) resumen += (k ? " · " : "") + partes[k];
  for (const auto& e : i.Errores) std::cout << "Error: " << e << "\n";
  for (const auto& r : i.Revisar) std::cout << "Revisar: " << r << "\n";
  std::cout << "Listo: " << resumen << ".\n" << "Carpeta de salida: " << i.Salida << "\n";
  if (!i.Informe.empty()) std::cout << "Informe: " << i.Informe << "\n";
}

// A scratch folder in the working-files area, removed when the run ends.
struct Temporal {
  std::unique_ptr<ficheros::Espacio> espacio;
  std::string ruta;
  Temporal() = default;
  Temporal(Temporal&&) = default;
  ~Temporal() {
    if (espacio) espacio->Cerrar();
  }
};

Resultado<Temporal> AbrirTemporal() {
  auto e = ficheros::AbrirEspacio("");
  if (!e) return std::unexpected(e.error());
  Temporal t;
  t.espacio = std::move(*e);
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
  if (o.Idioma.empty()) o.Idioma = config::Cargar().Idioma;
  auto [ctx, cancelar] = ConCancelar(Contexto());
  Senales senales(cancelar);
  auto temporal = AbrirTemporal();
  if (!temporal) {
    std::cerr << "Error: " << temporal.error().Texto() << "\n";
    return kUso;
  }
  Barra barra;
  convertir::Informe informe;
  logx::Info("conversion iniciada");
  auto r = convertir::Ejecutar(ctx, nullptr, {}, o, temporal->ruta,
                               [&](const convertir::Progreso& p) { barra.Mostrar(p); }, informe);
  barra.Terminar();
  if (!r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
    return kUso;
  }
  if (informe.Cancelado) {
    std::cout << fmt::format("Cancelado: {} convertido(s). Vuelve a convertir la misma carpeta para "
                             "continuar donde quedó.\n", informe.Convertidos);
    return kCancelado;
  }
  logx::Info("conversion terminada: {} convertidos, {} omitidos, {} errores", informe.Convertidos,
             informe.Omitidos, informe.Errores.size());
  ImprimirInforme(informe);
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
    if (a[i] == "--recursivo") recursivo = true;
    else if (a[i].starts_with("--")) return ErrorDeUso("opción desconocida: " + a[i], kAyudaAnalizar);
    else if (entrada.empty()) entrada = a[i];
    else return ErrorDeUso("sobra el argumento " + a[i], kAyudaAnalizar);
  }
  if (entrada.empty()) return ErrorDeUso("indica la carpeta o archivo de entrada", kAyudaAnalizar);
  auto [ctx, cancelar] = ConCancelar(Contexto());
  Senales senales(cancelar);
  motor::Motores m;
  m.Pdf = pdf::Compartido();
  auto r = convertir::Analizar(ctx, entrada, recursivo, m);
  if (!r) {
    std::cerr << "Error: " << r.error().Texto() << "\n";
    return EsCancelacion(r.error()) ? kCancelado : kUso;
  }
  std::cout << fmt::format(
      "Archivos: {}\nImágenes: {}\nPDF digitales: {}\nPDF escaneados: {}\nPDF mixtos: {}\n"
      "PDF sin analizar: {}\nPáginas de los PDF analizados: {}\n",
      r->Archivos, r->Imagenes, r->PDFDigitales, r->PDFEscaneados, r->PDFMixtos,
      r->PDFSinAnalizar, r->Paginas);
  if (r->Muestra) std::cout << "(solo se analizaron los primeros 300 PDF)\n";
  return kBien;
}

}  // namespace

bool EsOrden(const std::string& orden) { return orden == "convertir" || orden == "analizar"; }

int Ejecutar(const std::vector<std::string>& args) {
  if (args.empty()) return kUso;
  if (args[0] == "convertir") return Convertir(args);
  if (args[0] == "analizar") return Analizar(args);
  return kUso;
}

}  // namespace lecturnia::cli
