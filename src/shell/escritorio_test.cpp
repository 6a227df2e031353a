// The desktop window, started as the user starts it on a virtual screen of its
// own and used as a person would: the mouse drags folders onto it and presses
// its buttons, the screen is read back with OCR, and it is closed the ways a
// desktop closes programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/contexto.h"
#include "base/proceso.h"
#include "base/prueba.h"
#include "shell/prueba_pantalla.h"

namespace lecturnia {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

// The screenshot is enlarged before OCR: the page's small texts read better.
constexpr double kAumento = 1.5;

// A program running in the background until it ends or the object goes.
class Fondo {
 public:
  explicit Fondo(proceso::Orden o) {
    auto [ctx, cancelar] = ConCancelar(Contexto());
    cancelar_ = cancelar;
    fin_ = std::async(std::launch::async,
                      [ctx, o = std::move(o)] { return proceso::Ejecutar(ctx, o); });
  }
  ~Fondo() {
    cancelar_();
    if (fin_.valid()) fin_.wait();
  }
  Fondo(const Fondo&) = delete;
  Fondo& operator=(const Fondo&) = delete;

  // Its outcome; it is killed if it has not ended within `plazo`.
  proceso::Ejecucion Esperar(std::chrono::seconds plazo) {
    if (fin_.wait_for(plazo) == std::future_status::timeout) cancelar_();
    return fin_.get();
  }

 private:
  Cancelar cancelar_;
  std::future<proceso::Ejecucion> fin_;
};

struct Palabra {
  std::string texto;
  int x = 0, y = 0;  // its centre, in window pixels
};

// What the window shows, as OCR reads it: lines of text and each word's place.
struct Lectura {
  std::string texto;
  std::vector<Palabra> palabras;

  bool Dice(const std::string& frase) const { return texto.find(frase) != std::string::npos; }
  // The centre of the first run of words that starts like the words of
  // `frase` (OCR may glue punctuation to them).
  std::optional<Palabra> Donde(const std::string& frase) const {
    std::vector<std::string> buscadas;
    std::istringstream in(frase);
    for (std::string w; in >> w;) buscadas.push_back(w);
    for (size_t i = 0; i + buscadas.size() <= palabras.size(); ++i) {
      bool igual = true;
      for (size_t k = 0; k < buscadas.size() && igual; ++k) {
        igual = palabras[i + k].texto.starts_with(buscadas[k]);
      }
      if (igual) {
        const Palabra& a = palabras[i];
        const Palabra& b = palabras[i + buscadas.size() - 1];
        return Palabra{frase, (a.x + b.x) / 2, (a.y + b.y) / 2};
      }
    }
    return std::nullopt;
  }
};

// Tesseract's TSV: one row per word (level 5) with its box and text; the
// block, paragraph and line numbers tell where lines break.
Lectura LeerTsv(const std::string& tsv) {
  Lectura r;
  std::istringstream in(tsv);
  std::string fila, lineaAntes;
  while (std::getline(in, fila)) {
    std::vector<std::string> c;
    std::istringstream cs(fila);
    for (std::string campo; std::getline(cs, campo, '\t');) c.push_back(campo);
    if (c.size() < 12 || c[0] != "5" || c[11].find_first_not_of(' ') == std::string::npos) continue;
    std::string linea = c[2] + "." + c[3] + "." + c[4];
    if (!r.texto.empty()) r.texto += linea == lineaAntes ? " " : "\n";
    lineaAntes = linea;
    r.texto += c[11];
    int izq = std::stoi(c[6]), arr = std::stoi(c[7]), an = std::stoi(c[8]), al = std::stoi(c[9]);
    r.palabras.push_back({c[11], static_cast<int>((izq + an / 2) / kAumento),
                          static_cast<int>((arr + al / 2) / kAumento)});
  }
  return r;
}

// A fresh virtual screen with the program's window on it, its own home,
// settings, temporary and working folders, and scripted dialogs.
class Escritorio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (proceso::Ejecutar(Contexto(), {"sh", {"-c", "command -v Xvfb"}, {}, {}, {}}).error) {
      GTEST_SKIP() << "falta Xvfb";
    }
    pantalla_.emplace();
    ASSERT_FALSE(pantalla_->Nombre().empty()) << "la pantalla virtual no arrancó";
  }

  // The program before its screen.
  void TearDown() override { programa_.reset(); }

  std::vector<std::string> Entorno() const {
    auto e = prueba::EntornoDeEscritorio(dir_.ruta());
    e.insert(e.end(), {"DISPLAY=" + pantalla_->Nombre(),
                       // No GPU here: WebKit renders without its compositor.
                       "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                       "LECTURNIA_DIALOGOS=" + (dir_ / "respuestas.json")});
    return e;
  }

  // A short program on the screen, killed if it outlasts 30 seconds.
  proceso::Ejecucion Correr(const std::string& programa, std::vector<std::string> args,
                            const std::vector<std::string>& extra = {}) const {
    auto [ctx, cancelar] = ConTiempo(Contexto(), 30s);
    auto entorno = Entorno();
    entorno.insert(entorno.end(), extra.begin(), extra.end());
    auto r = proceso::Ejecutar(ctx, {programa, std::move(args), entorno, {}, {}});
    cancelar();
    return r;
  }

  // The first visible window with exactly this title, waiting for it.
  std::string BuscarVentana(const std::string& titulo) const {
    auto r = Correr("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + titulo + "$"});
    EXPECT_FALSE(r.error) << "no apareció la ventana " << titulo << ": " << r.errores;
    return r.salida.substr(0, r.salida.find('\n'));
  }

  struct Caja {
    int x = 0, y = 0, ancho = 0, alto = 0;
  };
  // Where a window is on the screen, from xdotool's "X=", "Y=", "WIDTH=" and
  // "HEIGHT=" lines.
  Caja Geometria(const std::string& ventana) const {
    auto r = Correr("xdotool", {"getwindowgeometry", "--shell", ventana});
    Caja c;
    std::istringstream in(r.salida);
    for (std::string l; std::getline(in, l);) {
      auto igual = l.find('=');
      if (igual == std::string::npos) continue;
      std::string clave = l.substr(0, igual);
      int valor = std::atoi(l.c_str() + igual + 1);
      if (clave == "X") c.x = valor;
      if (clave == "Y") c.y = valor;
      if (clave == "WIDTH") c.ancho = valor;
      if (clave == "HEIGHT") c.alto = valor;
    }
    return c;
  }

  // Starts the program with `args` in `carpeta` and waits until its page is on screen.
  void Abrir(std::vector<std::string> args = {}, std::string carpeta = "") {
    programa_ = std::make_unique<Fondo>(
        proceso::Orden{LECTURNIA_PROGRAMA, std::move(args), Entorno(), {}, std::move(carpeta)});
    ventana_ = BuscarVentana("Lecturnia");
    ASSERT_FALSE(ventana_.empty());
    auto g = Geometria(ventana_);
    origen_ = {g.x, g.y};
    ASSERT_TRUE(Esperar("Arrastra").Dice("Arrastra"));
  }

  // The window's pixels, then OCR of them. Dark theme: grey, negated and
  // enlarged; a second, black-and-white reading catches the labels that a
  // button's focus ring hides from the first. Both readings count.
  Lectura Leer() const {
    std::string png = dir_ / "captura.png";
    EXPECT_FALSE(Correr("import", {"-window", ventana_, png}).error);
    auto ocr = [this, png](std::string legible, std::vector<std::string> filtro) {
      std::vector<std::string> args{
          png,       "-colorspace", "Gray",
          "-negate", "-resize",     std::to_string(static_cast<int>(kAumento * 100)) + "%"};
      args.insert(args.end(), filtro.begin(), filtro.end());
      args.push_back(legible);
      auto c = Correr("/usr/bin/convert", args);
      if (c.error) return c;
      return Correr(
          "tesseract", {legible, "stdout", "-l", "spa", "tsv"},
          {"TESSDATA_PREFIX=" LECTURNIA_RECURSOS_PRUEBA "/tessdata", "OMP_THREAD_LIMIT=1"});
    };
    auto gris = std::async(std::launch::async, ocr, dir_ / "gris.png", std::vector<std::string>{});
    auto byn = ocr(dir_ / "byn.png", {"-threshold", "40%"});
    auto g = gris.get();
    EXPECT_FALSE(g.error || byn.error) << g.errores << byn.errores;
    Lectura r = LeerTsv(g.salida), b = LeerTsv(byn.salida);
    r.texto += "\n" + b.texto;
    r.palabras.insert(r.palabras.end(), b.palabras.begin(), b.palabras.end());
    return r;
  }

  // Reads the window until it shows `frase`; the last reading when time runs out.
  Lectura Esperar(const std::string& frase, std::chrono::seconds plazo = 60s) const {
    auto limite = Reloj::now() + plazo;
    Lectura l = Leer();
    while (!l.Dice(frase) && Reloj::now() < limite) {
      std::this_thread::sleep_for(300ms);
      l = Leer();
    }
    EXPECT_TRUE(l.Dice(frase)) << "no aparece «" << frase << "» en:\n" << l.texto << Guardar();
    return l;
  }

  // Keeps the last screenshot in the build tree for whoever reads a failure.
  std::string Guardar() const {
    auto nombre = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string copia = LECTURNIA_CAPTURAS "/fallo-" + nombre + ".png";
    std::error_code ec;
    fs::create_directories(LECTURNIA_CAPTURAS, ec);
    fs::copy_file(dir_ / "captura.png", copia, fs::copy_options::overwrite_existing, ec);
    return "\ncaptura: " + copia;
  }

  void Pulsar(const Lectura& l, const std::string& frase) const {
    auto p = l.Donde(frase);
    ASSERT_TRUE(p) << "no se ve «" << frase << "» en:\n" << l.texto << Guardar();
    auto r = Correr("xdotool", {"mousemove", std::to_string(origen_.first + p->x),
                                std::to_string(origen_.second + p->y), "click", "1"});
    ASSERT_FALSE(r.error) << r.errores;
  }

  // Drags `rutas` from the test tool's window and drops them at `punto` of the
  // program's window, moving the mouse in steps as a hand does.
  void Soltar(const std::vector<std::string>& rutas, const Palabra& punto) const {
    std::vector<std::string> args{"arrastrar"};
    args.insert(args.end(), rutas.begin(), rutas.end());
    Fondo fuente(proceso::Orden{VENTANA_PRUEBA, args, Entorno(), {}, {}});
    auto g = Geometria(BuscarVentana("arrastre-prueba"));
    int x0 = g.x + g.ancho / 2, y0 = g.y + g.alto / 2;
    int x1 = origen_.first + punto.x, y1 = origen_.second + punto.y;
    std::vector<std::string> pasos{
        "mousemove", std::to_string(x0), std::to_string(y0), "sleep", "0.3", "mousedown", "1"};
    constexpr int kPasos = 12;
    for (int i = 1; i <= kPasos; ++i) {
      pasos.insert(pasos.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * i / kPasos),
                                 std::to_string(y0 + (y1 - y0) * i / kPasos), "sleep", "0.1"});
    }
    pasos.insert(pasos.end(), {"sleep", "0.5", "mouseup", "1"});
    auto r = Correr("xdotool", pasos);
    ASSERT_FALSE(r.error) << r.errores;
    // The tool ends with its drag: the drop was taken or refused, not left hanging.
    auto f = fuente.Esperar(10s);
    EXPECT_FALSE(f.error) << "el arrastre no terminó: " << f.errores;
  }

  // `kill PID` sends to the program alone; Ctrl-C in the terminal that
  // started it, to its whole process group (WebKit's processes too).
  enum class A { kPrograma, kGrupo };
  void Senal(int senal, A a) const {
    auto r = Correr("xdotool", {"getwindowpid", ventana_});
    ASSERT_FALSE(r.error) << r.errores;
    int pid = std::atoi(r.salida.c_str());
    ASSERT_GT(pid, 0) << r.salida;
    ASSERT_EQ(::kill(a == A::kGrupo ? -pid : pid, senal), 0);
  }

  // What the working-files area holds now.
  std::vector<std::string> Trabajo() const {
    std::string raiz = dir_ / "run/lecturnia-trabajo";  // the private root under XDG_RUNTIME_DIR
    return fs::exists(raiz) ? prueba::Nombres(raiz) : std::vector<std::string>{};
  }

  // Opens the window, loads `hojas` scanned pages with the folder button and
  // starts converting them into `salidas`; `l` is the window once it runs.
  void EmpezarConversion(int hojas, const std::string& salidas, Lectura& l);

  prueba::Carpeta dir_;
  std::optional<prueba::Pantalla> pantalla_;  // after dir_: gone before its folder
  std::unique_ptr<Fondo> programa_;
  std::string ventana_;
  std::pair<int, int> origen_;
};

// One scanned-looking page per name, written as PNG into `carpeta`.
void Paginas(const std::string& carpeta, const std::vector<std::string>& nombres) {
  fs::create_directories(carpeta);
  std::string primera = carpeta + "/" + nombres.front();
  auto r = proceso::Ejecutar(
      Contexto(),
      {"/usr/bin/convert",
       {"-size", "1240x1754", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "28", "-fill",
        "black", "-annotate", "+100+200",
        "Acta de la reunion ordinaria del consejo\nCelebrada en Zamora el dia quince\n"
        "Asisten todos los miembros convocados\nSe aprueba el presupuesto del ejercicio",
        primera},
       {},
       {},
       {}});
  ASSERT_FALSE(r.error) << r.errores;
  for (size_t i = 1; i < nombres.size(); ++i) fs::copy_file(primera, carpeta + "/" + nombres[i]);
}

TEST_F(Escritorio, LaVentanaMuestraLaPagina) {
  ASSERT_NO_FATAL_FAILURE(Abrir());
  auto g = Geometria(ventana_);
  EXPECT_EQ(g.ancho, 1180);
  EXPECT_EQ(g.alto, 800);
  auto pistas = Correr("xprop", {"-id", ventana_, "WM_NORMAL_HINTS"});
  EXPECT_NE(pistas.salida.find("minimum size: 1100 by 700"), std::string::npos) << pistas.salida;

  // The page's scripts ran, and a bound method answered through the bridge:
  // the OCR language comes from the back end.
  auto l = Esperar("Castellano");
  fs::create_directories(LECTURNIA_CAPTURAS);
  std::string captura = LECTURNIA_CAPTURAS "/ventana.png";
  fs::copy_file(dir_ / "captura.png", captura, fs::copy_options::overwrite_existing);
  std::cout << "Captura de la ventana: " << captura << "\n";
  EXPECT_TRUE(l.Dice("Convertir documentos a texto")) << l.texto;
}

TEST_F(Escritorio, SoloCuentaLoSoltadoEnLaZona) {
  for (const char* c : {"Albaranes", "Recibos", "Tejado"}) {
    ASSERT_NO_FATAL_FAILURE(Paginas(dir_ / c, {"hoja.png"}));
  }
  ASSERT_NO_FATAL_FAILURE(Abrir());
  auto l = Leer();
  auto barra = l.Donde("Lecturnia");
  auto zona = l.Donde("Arrastra");
  ASSERT_TRUE(barra && zona) << l.texto;

  // Onto the top bar: nothing is loaded.
  ASSERT_NO_FATAL_FAILURE(Soltar({dir_ / "Tejado"}, *barra));
  for (int i = 0; i < 2; ++i) {
    l = Leer();
    EXPECT_FALSE(l.Dice("cargada") || l.Dice("Leyendo")) << l.texto;
  }

  // Two folders onto the zone, the drag entering over other parts of the
  // page first: the first folder is loaded, only at the drop.
  ASSERT_NO_FATAL_FAILURE(Soltar({dir_ / "Albaranes", dir_ / "Recibos"}, *zona));
  l = Esperar("Carpeta cargada");
  EXPECT_TRUE(l.Dice("Carpeta cargada: Albaranes")) << l.texto;
  EXPECT_FALSE(l.Dice("Recibos") || l.Dice("Tejado")) << l.texto;
}

// `lecturnia RUTA…`, as a file manager opens things with the program: the
// window opens with the first path loaded, as a drop would load it; a
// relative path counts from where the program was started.
TEST_F(Escritorio, AbreConLaRutaDada) {
  ASSERT_NO_FATAL_FAILURE(Paginas(dir_ / "Albaranes", {"hoja.png", "otra.png"}));
  ASSERT_NO_FATAL_FAILURE(Paginas(dir_ / "Recibos", {"recibo.png"}));
  struct Caso {
    std::vector<std::string> args;
    std::string carpeta, esperado;
  } casos[] = {
      {{dir_ / "Albaranes", dir_ / "Recibos"}, "", "Carpeta cargada: Albaranes"},
      {{"recibo.png"}, dir_ / "Recibos", "Archivo cargado: recibo.png"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    ASSERT_NO_FATAL_FAILURE(Abrir(c.args, c.carpeta));
    auto l = Esperar(c.esperado);
    EXPECT_FALSE(l.Dice("Recibos")) << l.texto;
    programa_.reset();
  }
}

void Escritorio::EmpezarConversion(int hojas, const std::string& salidas, Lectura& l) {
  std::vector<std::string> nombres;
  for (int i = 1; i <= hojas; ++i) nombres.push_back("hoja" + std::to_string(i) + ".png");
  std::string entrada = dir_ / "Actas";
  ASSERT_NO_FATAL_FAILURE(Paginas(entrada, nombres));
  fs::create_directories(salidas);
  prueba::Escribir(dir_ / "respuestas.json",
                   nlohmann::json{{"carpetas", {entrada, salidas}}}.dump());
  ASSERT_NO_FATAL_FAILURE(Abrir());
  ASSERT_NO_FATAL_FAILURE(Pulsar(Leer(), "Elegir carpeta"));
  l = Esperar(std::to_string(hojas) + " imagen");
  ASSERT_NO_FATAL_FAILURE(Pulsar(l, "Convertir a PDF buscable"));
  l = Esperar("Pausar");
}

int Pdfs(const std::string& carpeta) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    n += e.path().extension() == ".pdf";
  return n;
}

// A conversion blocks its call for a long time; meanwhile the window answers
// the mouse and the other calls (pause, resume) reach the running process.
TEST_F(Escritorio, RespondeMientrasConvierte) {
  constexpr int kHojas = 10;
  std::string salidas = dir_ / "salidas";
  Lectura l;
  ASSERT_NO_FATAL_FAILURE(EmpezarConversion(kHojas, salidas, l));
  ASSERT_NO_FATAL_FAILURE(Pulsar(l, "Pausar"));
  l = Esperar("En pausa");
  ASSERT_TRUE(l.Donde("Continuar")) << l.texto;
  // The run's progress events reached the page: "hechas / total" on the bar.
  EXPECT_TRUE(l.Dice("/ 10") || l.Dice("/10")) << l.texto;

  // Paused: once the pages being read are written, no new one starts.
  int antes = -1;
  for (auto limite = Reloj::now() + 60s; Pdfs(salidas) != antes && Reloj::now() < limite;) {
    antes = Pdfs(salidas);
    std::this_thread::sleep_for(5s);
  }
  EXPECT_LT(antes, kHojas);
  EXPECT_TRUE(Leer().Dice("En pausa")) << "la conversión no siguió en pausa";

  ASSERT_NO_FATAL_FAILURE(Pulsar(l, "Continuar"));
  for (auto limite = Reloj::now() + 180s; Pdfs(salidas) < kHojas && Reloj::now() < limite;) {
    std::this_thread::sleep_for(1s);
  }
  l = Esperar("Listo:");
  EXPECT_TRUE(l.Dice("Listo: 10 convertido(s).")) << l.texto;
  EXPECT_TRUE(l.Dice("Carpeta de salida:")) << l.texto;
  EXPECT_EQ(Pdfs(salidas), kHojas);
}

// The window closes cleanly whichever way the desktop asks: the program ends
// with code 0 and its working files are gone.
TEST_F(Escritorio, CierraLimpio) {
  struct Caso {
    const char* como;
    std::function<void()> cerrar;
  } casos[] = {
      {"cerrar la ventana",
       [this] {
         auto r = Correr(VENTANA_PRUEBA, {"cerrar", ventana_});
         ASSERT_FALSE(r.error) << r.errores;
       }},
      {"SIGTERM", [this] { Senal(SIGTERM, A::kPrograma); }},
      {"Ctrl-C (SIGINT)", [this] { Senal(SIGINT, A::kGrupo); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.como);
    ASSERT_NO_FATAL_FAILURE(Abrir());
    auto trabajo = Trabajo();  // this run's working folder
    ASSERT_TRUE(trabajo.size() == 1 && trabajo[0].starts_with("s-"))
        << ::testing::PrintToString(trabajo);
    ASSERT_NO_FATAL_FAILURE(c.cerrar());
    auto r = programa_->Esperar(60s);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(r.errores.find("CRITICAL"), std::string::npos) << r.errores;  // GTK's complaints
    EXPECT_EQ(Trabajo(), std::vector<std::string>{});
    programa_.reset();
  }
}

// The contact dialog hands the address to the system's mail program and puts
// it on the clipboard, where another program can paste it.
TEST_F(Escritorio, ContactoAbreElCorreoYCopiaLaDireccion) {
  const std::string correo = dir_ / "correo.txt";
  // A stand-in mail program, registered as the desktop does for mailto links.
  prueba::Escribir(dir_ / "datos/applications/correo-prueba.desktop",
                   "[Desktop Entry]\nType=Application\nName=Correo\n"
                   "Exec=sh -c 'printf %s \"$1\" > " +
                       correo +
                       "' sh %u\n"
                       "MimeType=x-scheme-handler/mailto;\n");
  prueba::Escribir(dir_ / "config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/mailto=correo-prueba.desktop\n");
  ASSERT_NO_FATAL_FAILURE(Abrir());
  ASSERT_NO_FATAL_FAILURE(Pulsar(Leer(), "Ayuda"));
  ASSERT_NO_FATAL_FAILURE(Pulsar(Esperar("Contacto"), "Contacto"));
  auto l = Esperar("Escribir a");
  ASSERT_NO_FATAL_FAILURE(Pulsar(l, "Escribir a"));
  for (auto limite = Reloj::now() + 30s; !fs::exists(correo) && Reloj::now() < limite;) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(fs::exists(correo) ? prueba::Leer(correo) : "", "mailto:" LECTURNIA_CONTACTO);

  ASSERT_NO_FATAL_FAILURE(Pulsar(Esperar("Copiar"), "Copiar"));
  Esperar("Copiado:");
  auto r = Correr(VENTANA_PRUEBA, {"portapapeles"});
  EXPECT_EQ(r.salida, LECTURNIA_CONTACTO) << r.errores;
}

// Closing the window while a conversion blocks its call: the run is cancelled,
// the program waits for it and ends with code 0, keeping only whole outputs.
TEST_F(Escritorio, CierraDuranteUnaConversion) {
  std::string salidas = dir_ / "salidas";
  Lectura l;
  ASSERT_NO_FATAL_FAILURE(EmpezarConversion(10, salidas, l));
  auto r = Correr(VENTANA_PRUEBA, {"cerrar", ventana_});
  ASSERT_FALSE(r.error) << r.errores;
  auto fin = programa_->Esperar(60s);
  EXPECT_EQ(fin.codigo, 0) << fin.errores;
  EXPECT_EQ(Trabajo(), std::vector<std::string>{});
  for (const auto& e : fs::recursive_directory_iterator(salidas)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().extension(), ".pdf") << e.path();  // none half-written
    }
  }
  programa_.reset();
}

}  // namespace
}  // namespace lecturnia
