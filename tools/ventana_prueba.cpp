// Test tool for the desktop window under a virtual screen, doing what a person
// or a window manager would:
//   ventana_prueba arrastrar RUTA...  shows a window titled "arrastre-prueba"
//       whose content can be dragged away as the paths' file addresses
//       ("text/uri-list"); it ends when that drag ends.
//   ventana_prueba cerrar VENTANA     asks the X window VENTANA (a number) to
//       close, as a window manager's close button does (WM_DELETE_WINDOW).
//   ventana_prueba portapapeles       prints the text on the clipboard, as a
//       paste into another program would get it.
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Arrastrar(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  static std::vector<std::string> uris;
  for (int i = 2; i < argc; ++i) {
    g_autofree char* u = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (u == nullptr) return 2;
    uris.emplace_back(u);
  }
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ventana), "arrastre-prueba");
  gtk_window_set_default_size(GTK_WINDOW(ventana), 300, 120);
  // Below the program's window (1180 × 800 at the corner): both stay visible.
  gtk_window_move(GTK_WINDOW(ventana), 100, 860);
  GtkWidget* caja = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(caja), gtk_label_new("ARRASTRAR"));
  gtk_container_add(GTK_CONTAINER(ventana), caja);
  GtkTargetEntry lista{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(caja, GDK_BUTTON1_MASK, &lista, 1, GDK_ACTION_COPY);
  g_signal_connect(
      caja, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer) {
        std::vector<char*> v;
        for (auto& u : uris) v.push_back(u.data());
        v.push_back(nullptr);
        gtk_selection_data_set_uris(sel, v.data());
      }),
      nullptr);
  g_signal_connect(caja, "drag-end",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(ventana);
  gtk_main();
  return 0;
}

int Cerrar(const char* id) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::strtoul(id, nullptr, 0);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return ok != 0 ? 0 : 1;
}

int Portapapeles() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  g_autofree char* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (t == nullptr) return 1;
  std::cout << t;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string orden = argc > 1 ? argv[1] : "";
  if (orden == "arrastrar" && argc > 2) return Arrastrar(argc, argv);
  if (orden == "cerrar" && argc == 3) return Cerrar(argv[2]);
  if (orden == "portapapeles" && argc == 2) return Portapapeles();
  std::cerr << "uso: ventana_prueba arrastrar RUTA... | ventana_prueba cerrar VENTANA | "
               "ventana_prueba portapapeles\n";
  return 2;
}
