// The GTK dialogs, answered the way a person would: the default button, a
// chosen file. Needs a screen; CTest runs it under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "shell/escritorio.h"

namespace lecturnia::escritorio {
namespace {
namespace fs = std::filesystem;

// The visible dialog, once it is shown.
GtkWindow* Dialogo() {
  GList* lista = gtk_window_list_toplevels();
  GtkWindow* r = nullptr;
  for (GList* l = lista; l != nullptr; l = l->next) {
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      r = GTK_WINDOW(l->data);
  }
  g_list_free(lista);
  return r;
}

// Runs `pedir` on another thread (as the App does) while the main loop runs;
// `responder` acts on the dialog once it appears.
void Con(std::function<void()> pedir, std::function<void(GtkWindow*)> responder) {
  std::thread t([&] {
    pedir();
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  struct Estado {
    std::function<void(GtkWindow*)>* responder;
    bool hecho = false;
  } e{&responder};
  g_timeout_add(
      50,
      [](gpointer d) -> gboolean {
        auto* e = static_cast<Estado*>(d);
        if (e->hecho) return G_SOURCE_REMOVE;
        if (GtkWindow* w = Dialogo()) {
          e->hecho = true;
          (*e->responder)(w);
        }
        return e->hecho ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &e);
  gtk_main();
  t.join();
}

class DialogosGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "sin pantalla";
    }
  }
};

TEST_F(DialogosGtk, PreguntaConNoPorDefecto) {
  auto d = DialogosGTK();
  std::optional<Resultado<bool>> r;
  std::string titulo;
  Con([&] { r = d->Preguntar("Sobrescribir", "¿Reemplazar los archivos?"); },
      [&](GtkWindow* w) {
        titulo = gtk_window_get_title(w);
        gtk_window_activate_default(w);  // Enter
      });
  ASSERT_TRUE(r && r->has_value());
  EXPECT_FALSE(**r);
  EXPECT_EQ(titulo, "Sobrescribir");

  Con([&] { r = d->Preguntar("Sobrescribir", "¿Reemplazar?"); },
      [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_YES); });
  ASSERT_TRUE(r && r->has_value());
  EXPECT_TRUE(**r);
}

TEST_F(DialogosGtk, ArchivoConSuFiltroEnCualquierCaja) {
  auto dir = fs::temp_directory_path() / ("lecturnia-dialogos-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "FACTURA.PDF") << "%PDF";
  auto d = DialogosGTK();
  std::optional<Resultado<std::string>> r;
  bool acepta_mayusculas = false;
  Con([&] { r = d->ElegirArchivo("Elegir archivo", "PDF e imágenes", "*.pdf;*.png"); },
      [&](GtkWindow* w) {
        auto* fc = GTK_FILE_CHOOSER(w);
        GtkFileFilter* f = gtk_file_chooser_get_filter(fc);
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = "FACTURA.PDF";
        acepta_mayusculas = f != nullptr && gtk_file_filter_filter(f, &info);
        gtk_file_chooser_set_filename(fc, (dir / "FACTURA.PDF").c_str());
        // The chooser selects asynchronously: accept once it has.
        g_timeout_add(
            500,
            [](gpointer w) -> gboolean {
              gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
              return G_SOURCE_REMOVE;
            },
            w);
      });
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, (dir / "FACTURA.PDF").string());
  EXPECT_TRUE(acepta_mayusculas);

  Con([&] { r = d->ElegirCarpeta("Elegir carpeta"); },
      [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, "");  // cancelled
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lecturnia::escritorio
