/*
 * Runs the application behind the page: it prepares the session, the register and the reading
 * components at start-up, then lets one process run at a time. Procesar and Convertir first wait
 * for the components, then take the process slot, run in the session with progress sent as events,
 * and free the slot. Pause, resume and cancel reach the run through the handles kept in that slot.
 * Three mutexes split the shared state: settings, component readiness and the slot; slow work is
 * mostly done outside them. `startup` must come first, as it sets the shell and replaces the
 * session.
 */
#include "shell/app.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/texto.h"
#include "extraccion/campos.h"
#include "motores/imagen.h"
#include "motores/ocr.h"
#include "motores/pdf.h"
#include "motores/toolpath.h"
#include "registro/registro.h"
#include "soporte/diagnostico.h"
#include "soporte/integridad.h"
#include "shell/registros.h"
#include "soporte/logx.h"

namespace lecturnia::app {

namespace {

// Fills only the engines left out, so one supplied through the options is kept.
motor::Motores completar(motor::Motores m) {
  if (!m.Pdf) m.Pdf = pdf::Compartido();
  if (!m.Ocr) m.Ocr = std::make_shared<ocr::Tesseract>();
  if (!m.Img) m.Img = std::make_shared<imagen::Magick>();
  return m;
}

}  // namespace

// The initialisers rely on the members' declaration order: options, then engines, then session.
// This first session has no workspace; startup replaces it when one can be opened.
App::App(Opciones o)
    : opciones(std::move(o)),
      motores(completar(opciones.motores)),
      sesion(std::make_unique<sesion::Sesion>(motores, nullptr)) {}

App::~App() {
  // Declared outside the locked block so that the join happens after recMu is released:
  // prepararRecursos takes that mutex, and joining under it would deadlock. The other tasks are
  // joined when `tareas` is destroyed, which is first among the members because it is declared
  // last.
  std::jthread p;
  {
    std::lock_guard l(recMu);
    p = std::move(preparacion);
  }
}

std::unique_ptr<App> NewApp(Opciones o) { return std::make_unique<App>(std::move(o)); }

deps::Ubicacion UbicacionComponentes() {
  return {toolpath::Tessdata(), toolpath::ProgramaTesseract(), toolpath::ProgramaMagick()};
}

void App::abrirRegistro() {
  Resultado<std::string> conexion;
  {
    std::lock_guard l(mu);
    conexion = registros::Elegida(opciones.registro, cfg);
    conexionRegistro = conexion.value_or("");
  }
  if (!conexion) {
    logx::Error("registro de facturas: {}", conexion.error().Texto());
    sesion->FijarRegistro(nullptr, conexion.error().Texto());
    return;
  }
  // An empty connection means this computer's register, opened here directly; any other goes
  // through the shared path, which connects in the background.
  if (conexion->empty()) {
    std::string aviso;
    auto r = registros::Abrir(*conexion, aviso);
    sesion->FijarRegistro(r, aviso);
    return;
  }
  abrirCompartido(*conexion);
}

// A server that does not answer must not hold the window up: the first use
// (here, in the background) connects and sends what waited.
void App::abrirCompartido(const std::string& conexion) {
  logx::Info("registro de facturas: {}", registros::Texto(conexion));
  auto abierto = registro::Abrir(conexion, nullptr);
  if (!abierto) {
    logx::Error("registro de facturas: {}", abierto.error().Texto());
    sesion->FijarRegistro(nullptr, abierto.error().Texto());
    return;
  }
  std::shared_ptr<registro::Registro> r = std::move(*abierto);
  sesion->FijarRegistro(r);
  // The task holds its own reference to the register. If the first query fails, the session keeps
  // the register and gets the error text with it.
  tareas.emplace_back([this, r] {
    if (auto p = r->Proveedores(); !p) {
      logx::Error("registro de facturas: {}", p.error().Texto());
      sesion->FijarRegistro(r, p.error().Texto());
    }
  });
}

std::string App::RegistroEnUso() {
  std::lock_guard l(mu);
  return registros::Texto(conexionRegistro);
}

void App::emitir(std::string_view evento, const json& datos) const {
  if (shell.emitir) shell.emitir(evento, datos);
}

// ---- Start and stop ----

void App::startup(const Contexto& c, Shell s) {
  ctx = c;
  shell = std::move(s);
  if (!shell.dialogos) shell.dialogos = dialogos::DelEntorno();
  std::string idiomaCfg;
  {
    std::lock_guard l(mu);
    cfg = config::Cargar();
    idiomaCfg = cfg.Idioma;
  }
  logx::Info("Lecturnia arrancado. log={} recursos={} idioma={}", logx::Ruta(),
             toolpath::Recursos(), idiomaCfg);
  std::string aviso;
  // A failure here does not stop the start: the session made by the constructor, without a
  // workspace, stays in use.
  if (auto e = ficheros::AbrirEspacio("", &aviso); !e) {
    logx::Error("no se pudo crear el espacio de trabajo: {}", e.error().Registro());
  } else {
    if (!aviso.empty()) logx::Error("espacio de trabajo: {}", aviso);
    espacio = std::move(*e);
    sesion = std::make_unique<sesion::Sesion>(motores, espacio.get());
  }
  // Has to follow the session's replacement above, since the register is set on the session object
  // and would be lost with the old one.
  abrirRegistro();
  {
    std::lock_guard l(recMu);
    // The signal must exist before the thread starts, because prepararRecursos takes its trigger
    // from it.
    recursosListos = ConCancelar(Contexto());
    preparacion = std::jthread([this] { prepararRecursos(); });
  }
  tareas.emplace_back([this] { verificarIntegridad(); });
  tareas.emplace_back([v = opciones.version] { diagnostico::RegistrarInstalacion(v); });
}

void App::shutdown(const Contexto&) {
  CancelarProceso();
  // A paused run is released after the cancel, so that it can go on to its end and free the slot
  // awaited below.
  ReanudarProceso();
  // Started before the wait, so that the wait is bounded too: six seconds by default.
  vigilarCierre();
  esperarProcesoLibre();  // a cancelled run may still be writing working files
  if (espacio) {
    if (auto e = espacio->Cerrar(); !e) {
      logx::Error("no se pudo limpiar el espacio de trabajo: {}", e.error().Registro());
    }
  }
  logx::Info("Lecturnia cerrado");
}

// Never stopped: a shut-down that outlasts the delay ends the process. It holds
// copies only, so it may outlive this App.
void App::vigilarCierre() const {
  auto terminar = opciones.terminarProceso;
  if (!terminar) terminar = [](int codigo) { std::_Exit(codigo); };
  std::thread([terminar, plazo = opciones.plazoCierre] {
    std::this_thread::sleep_for(plazo);
    logx::Error("el cierre tardo demasiado: se fuerza la salida");
    terminar(0);
  }).detach();
}

void App::verificarIntegridad() {
  // Checked without the lock; only storing the result needs it, so settings stay available
  // meanwhile.
  auto problemas = integridad::VerificarIntegridad(toolpath::Recursos());
  std::lock_guard l(mu);
  integridadMal = std::move(problemas);
}

// ---- The process slot ----

Resultado<App::Proceso> App::iniciarProceso() {
  std::lock_guard l(procMu);
  // `cancelProc` doubles as the busy flag. Testing and setting it under one lock keeps two
  // simultaneous calls from both taking the slot.
  if (cancelProc) return Falla("ya hay un proceso en marcha: espera a que termine o cancelalo");
  auto [hijo, cancelar] = ConCancelar(ctx);
  cancelProc = cancelar;
  ctrlProc = std::make_shared<pipeline::Control>();
  auto terminar = [this, cancelar] {
    cancelar();
    {
      std::lock_guard l2(procMu);
      cancelProc = nullptr;
      ctrlProc = nullptr;
    }
    procLibre.notify_all();
  };
  return Proceso{hijo, ctrlProc, terminar};
}

void App::esperarProcesoLibre() {
  std::unique_lock l(procMu);
  procLibre.wait(l, [this] { return !cancelProc; });
}

bool App::procesoEnMarcha() {
  std::lock_guard l(procMu);
  return static_cast<bool>(cancelProc);
}

Resultado<std::vector<sesion::DocumentoSalida>> App::Procesar(
    const std::string& ruta, const std::vector<sesion::CampoEntrada>& campos, bool recursivo,
    bool lecturaCompleta) {
  // Fields are checked before the wait for components, so a wrong one is reported at once and
  // without taking the slot.
  for (const auto& c : campos) {
    if (auto e = extract::ErrorDeCampo({c.Nombre, c.PalabraClave, c.Tipo})) return Falla(*e);
  }
  if (auto e = esperarRecursos(); !e) return Falla(e.error());
  auto p = iniciarProceso();
  if (!p) return Falla(p.error());
  auto r = sesion->Procesar(
      p->ctx, p->control, ruta, campos, recursivo, lecturaCompleta, idioma(), PerfilActual(),
      [this](const sesion::ProgresoEvento& e) { emitir("progreso", json(e)); });
  // Until this runs the slot counts as busy: another process would be refused and shutdown would
  // keep waiting.
  p->terminar();
  return r;
}

Resultado<convertir::Informe> App::Convertir(convertir::Opciones o) {
  if (auto e = esperarRecursos(); !e) return Falla(e.error());
  // Asked before the slot is taken, so an open question does not block another process. A failed
  // dialog and a "no" both end here with nothing converted.
  if (auto ya = convertir::UnidosQueExisten(o); !ya.empty()) {
    auto si = shell.dialogos->Preguntar(
        "Ya existe un archivo",
        fmt::format(
            "Ya hay un archivo unido ({}) en la carpeta de salida. ¿Quieres sobrescribirlo?",
            ya.front()));
    if (!si) return Falla(si.error());
    if (!*si) {
      return Falla(fmt::format("no se ha convertido nada: ya existe {} en la carpeta de salida",
                               texto::Q(ya.front())));
    }
    o.Sobrescribir = true;
  }
  auto p = iniciarProceso();
  if (!p) return Falla(p.error());
  if (o.Idioma.empty()) o.Idioma = idioma();
  auto r = sesion->Convertir(p->ctx, p->control, o, [this](const convertir::Progreso& e) {
    emitir("convertir", json(e));
  });
  p->terminar();
  return r;
}

void App::CancelarProceso() {
  Cancelar c;
  {
    std::lock_guard l(procMu);
    // Copied under the lock and called outside it, as the run needs procMu to free its slot. With
    // no run the copy is empty and nothing happens.
    c = cancelProc;
  }
  if (c) c();
}

bool App::PausarProceso() {
  std::shared_ptr<pipeline::Control> c;
  {
    std::lock_guard l(procMu);
    // The shared copy keeps the control alive even if the run ends right after the lock is
    // released. The result tells whether there was a run to pause.
    c = ctrlProc;
  }
  pipeline::Pausar(c);
  return c != nullptr;
}

bool App::ReanudarProceso() {
  std::shared_ptr<pipeline::Control> c;
  {
    std::lock_guard l(procMu);
    c = ctrlProc;
  }
  pipeline::Reanudar(c);
  return c != nullptr;
}

// ---- Component readiness ----

void App::prepararRecursos() {
  Cancelar disparar;
  {
    std::lock_guard l(recMu);
    disparar = recursosListos->second;
  }
  auto avisar = [this](const deps::Estado& e) {
    // Goes through text because the events use the ordered JSON type and the state is converted
    // with the plain one.
    emitir("recursos", json::parse(nlohmann::json(e).dump()));
  };
  auto r = opciones.asegurar ? opciones.asegurar(ctx, avisar)
                             : deps::Asegurar(ctx, UbicacionComponentes(), avisar);
  {
    std::lock_guard l(recMu);
    recursosErr = r ? std::nullopt : std::optional<Error>(r.error());
  }
  // Fired after the result is stored; the other way round, a waiter could wake and miss the error.
  disparar();
}

Estado App::esperarRecursos() {
  std::optional<Contexto> senal;
  {
    std::lock_guard l(recMu);
    if (recursosListos) senal = recursosListos->first;
  }
  // Waits without recMu, which the preparation needs to store its result. Before start-up there is
  // no signal, so the call returns at once.
  if (senal) senal->EsperarFin();
  std::lock_guard l(recMu);
  if (recursosErr) return Falla(*recursosErr);
  return {};
}

void App::ReintentarRecursos() {
  std::jthread anterior;
  {
    std::lock_guard l(recMu);
    // Does nothing before start-up or while a preparation is still running, so two never overlap.
    if (!recursosListos || !recursosListos->first.Terminado()) return;
    recursosListos = ConCancelar(Contexto());
    recursosErr.reset();
    anterior = std::move(preparacion);  // has finished: joined below, outside the lock
    preparacion = std::jthread([this] { prepararRecursos(); });
  }
}

std::vector<std::string> App::RecursosFaltantes() const {
  return deps::Faltan(UbicacionComponentes());
}

// ---- Settings ----

std::string App::idioma() {
  std::lock_guard l(mu);
  return cfg.Idioma;
}

Estado App::modificarConfig(const std::function<void(config::Config&)>& cambio) {
  std::lock_guard l(mu);
  // The change runs with `mu` held, so it must not call idioma() or anything else that locks it.
  // If saving fails, the caller gets the error but the change stays in memory.
  cambio(cfg);
  return config::Guardar(cfg);
}

}  // namespace lecturnia::app
