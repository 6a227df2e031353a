#include "shell/escritorio.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shell/pagina.h"
#include "soporte/logx.h"

namespace lecturnia::escritorio {
namespace {

using json = nlohmann::json;

constexpr char kEsquema[] = "lecturnia";
constexpr char kCanal[] = "lecturnia";

// The page's side of the bridge: calls as promises, events by name, the
// clipboard, and dropped paths delivered to the marked drop target.
constexpr char kPuente[] = R"js((() => {
  const pendientes = new Map();
  const oyentes = new Map();
  let siguiente = 1;
  const enviar = (m) => window.webkit.messageHandlers.lecturnia.postMessage(JSON.stringify(m));
  window.lecturnia = {
    llamar(metodo, ...args) {
      return new Promise((ok, mal) => {
        const id = siguiente++;
        pendientes.set(id, { ok, mal });
        enviar({ tipo: 'llamar', id, metodo, args });
      });
    },
    alEvento(nombre, fn) {
      if (!oyentes.has(nombre)) oyentes.set(nombre, []);
      oyentes.get(nombre).push(fn);
    },
    copiar(texto) { enviar({ tipo: 'copiar', texto: String(texto) }); },
    _responder(id, ok, valor) {
      const p = pendientes.get(id);
      if (!p) return;
      pendientes.delete(id);
      if (ok) p.ok(valor); else p.mal(new Error(valor));
    },
    _evento(nombre, datos) { for (const fn of oyentes.get(nombre) || []) fn(datos); },
    _soltar(x, y, rutas) {
      const el = document.elementFromPoint(x, y);
      const destino = el && el.closest('[data-soltar]');
      if (destino) destino.dispatchEvent(new CustomEvent('lecturnia-soltar', { detail: rutas, bubbles: true }));
    },
  };
})();)js";

// Runs `f` on the GTK main thread (at once when already there).
void EnPrincipal(std::function<void()> f) {
  auto* caja = new std::function<void()>(std::move(f));
  g_main_context_invoke(
      nullptr,
      [](gpointer d) -> gboolean {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(d));
        (*f)();
        return G_SOURCE_REMOVE;
      },
      caja);
}

// Runs `f` on the main thread and waits for its value (a dialog, for instance).
template <typename T>
T EnPrincipalYEsperar(std::function<T()> f) {
  std::promise<T> p;
  auto fut = p.get_future();
  EnPrincipal([&] { p.set_value(f()); });
  return fut.get();
}

GtkWindow* Principal() {
  GList* lista = gtk_window_list_toplevels();
  GtkWindow* r = nullptr;
  for (GList* l = lista; l != nullptr && r == nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) r = GTK_WINDOW(l->data);
  }
  g_list_free(lista);
  return r;
}

// Browser mode has no window of ours to hold a dialog: keep such a dialog above
// the browser so it is not lost behind it.
GtkWindow* Emergente(GtkWidget* d) {
  if (gtk_window_get_transient_for(GTK_WINDOW(d)) == nullptr) {
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  }
  return GTK_WINDOW(d);
}

std::string Elegir(const std::string& titulo, GtkFileChooserAction accion, bool crear,
                   const std::string& inicio, GtkFileFilter* filtro) {
  GtkWidget* d =
      gtk_file_chooser_dialog_new(titulo.c_str(), Principal(), accion, "_Cancelar",
                                  GTK_RESPONSE_CANCEL, "_Aceptar", GTK_RESPONSE_ACCEPT, nullptr);
  Emergente(d);
  auto* fc = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_create_folders(fc, crear);
  // The home folder rather than GTK's recent files, where a typed path does nothing.
  gtk_file_chooser_set_current_folder(fc, inicio.empty() ? g_get_home_dir() : inicio.c_str());
  if (filtro != nullptr) gtk_file_chooser_add_filter(fc, filtro);
  std::string r;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    g_autofree char* ruta = gtk_file_chooser_get_filename(fc);
    if (ruta != nullptr) r = ruta;
  }
  gtk_widget_destroy(d);
  return r;
}

// "*.pdf" becomes "*.[pP][dD][fF]": extensions match in any letter case.
std::string SinMayusculas(const std::string& patron) {
  std::string r;
  for (char c : patron) {
    if (g_ascii_isalpha(c)) {
      r += '[';
      r += g_ascii_tolower(c);
      r += g_ascii_toupper(c);
      r += ']';
    } else {
      r += c;
    }
  }
  return r;
}

class DialogosGtk final : public dialogos::Dialogos {
 public:
  Resultado<std::string> ElegirCarpeta(const std::string& titulo) override {
    return EnPrincipalYEsperar<std::string>(
        [&] { return Elegir(titulo, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, "", nullptr); });
  }
  Resultado<std::string> ElegirCarpetaNueva(const std::string& titulo,
                                            const std::string& inicio) override {
    return EnPrincipalYEsperar<std::string>([&] {
      return Elegir(titulo, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, inicio, nullptr);
    });
  }
  Resultado<std::string> ElegirArchivo(const std::string& titulo, const std::string& filtro,
                                       const std::string& patrones) override {
    return EnPrincipalYEsperar<std::string>([&] {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filtro.c_str());
      size_t ini = 0;
      for (size_t p; ini <= patrones.size(); ini = p + 1) {
        p = patrones.find(';', ini);
        if (p == std::string::npos) p = patrones.size();
        if (p > ini)
          gtk_file_filter_add_pattern(f, SinMayusculas(patrones.substr(ini, p - ini)).c_str());
      }
      return Elegir(titulo, GTK_FILE_CHOOSER_ACTION_OPEN, false, "", f);
    });
  }
  Resultado<bool> Preguntar(const std::string& titulo, const std::string& texto) override {
    return EnPrincipalYEsperar<bool>([&] {
      GtkWidget* d = gtk_message_dialog_new(Principal(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_YES_NO, "%s", texto.c_str());
      gtk_window_set_title(Emergente(d), titulo.c_str());
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
      bool si = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
      gtk_widget_destroy(d);
      return si;
    });
  }
  Estado Informar(const std::string& titulo, const std::string& texto) override {
    EnPrincipalYEsperar<bool>([&] {
      GtkWidget* d = gtk_message_dialog_new(Principal(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", texto.c_str());
      gtk_window_set_title(Emergente(d), titulo.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      return true;
    });
    return {};
  }
};

// One drag over the view (main thread only): its paths and its drop point
// arrive separately and in either order.
struct Arrastre {
  GdkDragContext* contexto = nullptr;  // weak
  json rutas = json::array();
  std::optional<std::pair<int, int>> punto;
};

struct Ventana {
  app::App* app = nullptr;
  std::string entrada;  // loaded by the page at start; empty for none
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
  bool cerrada = false;          // main thread only
  std::atomic<int> enCurso = 0;  // page calls still running
  Arrastre arrastre;
};

void Evaluar(Ventana* v, const std::string& js) {
  EnPrincipal([v, js] {
    if (v->cerrada) return;
    webkit_web_view_evaluate_javascript(v->vista, js.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

// A call from the page, on its own thread; the answer goes back on the main thread.
void Llamar(Ventana* v, json mensaje) {
  ++v->enCurso;
  std::thread([v, m = std::move(mensaje)] {
    long id = m.value("id", 0L);
    std::string metodo = m.value("metodo", "");
    json args = m.contains("args") ? m["args"] : json::array();
    auto r = v->app->Llamar(metodo, args);
    std::string valor =
        r ? r->dump(-1, ' ', false, json::error_handler_t::replace)
          : json(r.error().Texto()).dump(-1, ' ', false, json::error_handler_t::replace);
    Evaluar(v, "window.lecturnia._responder(" + std::to_string(id) + ", " + (r ? "true" : "false") +
                   ", " + valor + ")");
    --v->enCurso;  // the last touch of `v`
  }).detach();
}

void AlMensaje(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
  g_autofree char* texto = jsc_value_to_string(valor);
  json m = json::parse(texto ? texto : "", nullptr, false);
  if (!m.is_object()) return;
  std::string tipo = m.value("tipo", "");
  if (tipo == "llamar") {
    Llamar(v, std::move(m));
  } else if (tipo == "copiar") {
    std::string t = m.value("texto", "");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(), -1);
  }
}

void ServirPagina(WebKitURISchemeRequest* req, gpointer) {
  auto r = pagina::Buscar(webkit_uri_scheme_request_get_path(req));
  if (!r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no encontrado");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  // The bytes live in the program image: no copy, nothing to free.
  GInputStream* s = g_memory_input_stream_new_from_data(
      r->datos.data(), static_cast<gssize>(r->datos.size()), nullptr);
  webkit_uri_scheme_request_finish(req, s, static_cast<gint64>(r->datos.size()), r->tipo.c_str());
  g_object_unref(s);
}

// Only the embedded page is shown: mail links go to the system, other
// addresses are refused.
gboolean Decidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo, gpointer) {
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* accion =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
  std::string u = uri ? uri : "";
  if (u.starts_with(std::string(kEsquema) + ":")) return FALSE;
  webkit_policy_decision_ignore(d);
  if (u.starts_with("mailto:")) g_app_info_launch_default_for_uri(u.c_str(), nullptr, nullptr);
  return TRUE;
}

// The file paths a drag offers ("text/uri-list"); empty for its other targets.
json RutasDe(GtkSelectionData* sel) {
  json rutas = json::array();
  g_auto(GStrv) uris = gtk_selection_data_get_uris(sel);
  for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
    g_autofree char* ruta = g_filename_from_uri(*u, nullptr, nullptr);
    if (ruta != nullptr) rutas.push_back(ruta);
  }
  return rutas;
}

void Olvidar(Arrastre& a) {
  if (a.contexto != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(a.contexto), reinterpret_cast<gpointer*>(&a.contexto));
  }
  a = Arrastre{};
}

// Starts following `c`, forgetting any other drag. The pointer is weak: GTK
// clears it when that drag is gone, so a later drag never matches it.
void Seguir(Arrastre& a, GdkDragContext* c) {
  if (a.contexto == c) return;
  Olvidar(a);
  a.contexto = c;
  g_object_add_weak_pointer(G_OBJECT(c), reinterpret_cast<gpointer*>(&a.contexto));
}

// Once the drag has both dropped and delivered its paths, the page gets them
// with the drop point and decides whether it lies on its drop target.
void Entregar(Ventana* v) {
  Arrastre& a = v->arrastre;
  if (!a.punto || a.rutas.empty()) return;
  Evaluar(v, "window.lecturnia._soltar(" + std::to_string(a.punto->first) + ", " +
                 std::to_string(a.punto->second) + ", " +
                 a.rutas.dump(-1, ' ', false, json::error_handler_t::replace) + ")");
  Olvidar(a);
}

// WebKit asks for the data as soon as a drag enters the view: keep the paths
// until the drop.
void AlRecibirDatos(GtkWidget*, GdkDragContext* c, gint, gint, GtkSelectionData* sel, guint, guint,
                    gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  json rutas = RutasDe(sel);
  if (rutas.empty()) return;
  Seguir(v->arrastre, c);
  v->arrastre.rutas = std::move(rutas);
  Entregar(v);
}

// Only the drop point counts. FALSE: WebKit still handles the drop itself, so
// the page sees it and the drag ends normally.
gboolean AlSoltar(GtkWidget*, GdkDragContext* c, gint x, gint y, guint, gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  Seguir(v->arrastre, c);
  v->arrastre.punto = {x, y};
  Entregar(v);
  return FALSE;
}

WebKitWebView* CrearVista(Ventana* v) {
  WebKitWebContext* contexto = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(contexto, kEsquema, ServirPagina, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(contexto), kEsquema);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::lecturnia", G_CALLBACK(AlMensaje), v);
  webkit_user_content_manager_register_script_message_handler(ucm, kCanal);
  std::string guion = kPuente;
  if (!v->entrada.empty()) {
    guion += "window.lecturnia.entrada = " +
             json(v->entrada).dump(-1, ' ', false, json::error_handler_t::replace) + ";";
  }
  WebKitUserScript* puente =
      webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, puente);
  webkit_user_script_unref(puente);
  auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  g_object_unref(ucm);
  GdkRGBA fondo{27 / 255.0, 38 / 255.0, 54 / 255.0, 1};
  webkit_web_view_set_background_color(vista, &fondo);
  g_signal_connect(vista, "decide-policy", G_CALLBACK(Decidir), nullptr);
  g_signal_connect(vista, "drag-data-received", G_CALLBACK(AlRecibirDatos), v);
  g_signal_connect(vista, "drag-drop", G_CALLBACK(AlSoltar), v);
  return vista;
}

// Ctrl-C in the terminal and termination requests close the window the way
// its close button does, so the App shuts down as usual.
gboolean AlPedirFin(gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  if (!v->cerrada) gtk_window_close(GTK_WINDOW(v->ventana));
  return G_SOURCE_CONTINUE;
}

// The scripted dialogs when a test names its answers file, else real windows.
std::shared_ptr<dialogos::Dialogos> DialogosDelEscritorio() {
  return dialogos::Guionizado() ? dialogos::DelEntorno() : DialogosGTK();
}

// Page calls still running use the App and the window: wait for them (the
// App's shut-down already cancelled any run; its watchdog bounds the wait),
// serving the main loop they answer through and cancelling their dialogs.
void EsperarLlamadas(Ventana& v) {
  CancelarDialogos();
  while (v.enCurso > 0) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

std::shared_ptr<dialogos::Dialogos> DialogosGTK() { return std::make_shared<DialogosGtk>(); }

void CancelarDialogos() {
  g_timeout_add(
      50,
      [](gpointer) -> gboolean {
        GList* lista = gtk_window_list_toplevels();
        for (GList* l = lista; l != nullptr; l = l->next) {
          if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
          }
        }
        g_list_free(lista);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

Estado Ejecutar(app::App& app, const std::string& entrada) {
  // The desktop matches the window to lecturnia.desktop and its icon by this name.
  g_set_prgname("lecturnia");
  if (!gtk_init_check(nullptr, nullptr))
    return Falla("no se pudo abrir la pantalla (¿hay sesión gráfica?)");
  gtk_window_set_default_icon_name("lecturnia");
  Ventana v;
  v.app = &app;
  v.entrada = entrada;
  v.ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v.ventana), "Lecturnia");
  gtk_window_set_default_size(GTK_WINDOW(v.ventana), 1180, 800);
  GdkGeometry minimo{};
  minimo.min_width = 1100;
  minimo.min_height = 700;
  gtk_window_set_geometry_hints(GTK_WINDOW(v.ventana), nullptr, &minimo, GDK_HINT_MIN_SIZE);
  v.vista = CrearVista(&v);
  gtk_container_add(GTK_CONTAINER(v.ventana), GTK_WIDGET(v.vista));
  g_signal_connect(v.ventana, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<Ventana*>(d)->cerrada = true;
                     gtk_main_quit();
                   }),
                   &v);

  app::Shell shell;
  shell.emitir = [&v](std::string_view evento, const app::json& datos) {
    Evaluar(&v, "window.lecturnia._evento(" + json(std::string(evento)).dump() + ", " +
                    datos.dump(-1, ' ', false, app::json::error_handler_t::replace) + ")");
  };
  shell.salir = [&v] {
    EnPrincipal([&v] {
      if (!v.cerrada) gtk_widget_destroy(v.ventana);
    });
  };
  shell.dialogos = DialogosDelEscritorio();
  Contexto ctx;
  app.startup(ctx, shell);  // before the page can call
  webkit_web_view_load_uri(v.vista, "lecturnia://app/index.html");
  gtk_widget_show_all(v.ventana);
  guint senales[] = {g_unix_signal_add(SIGINT, AlPedirFin, &v),
                     g_unix_signal_add(SIGTERM, AlPedirFin, &v)};
  gtk_main();
  for (guint s : senales) g_source_remove(s);  // a second request now ends the program at once
  Olvidar(v.arrastre);
  app.shutdown(ctx);
  EsperarLlamadas(v);
  return {};
}

}  // namespace lecturnia::escritorio
