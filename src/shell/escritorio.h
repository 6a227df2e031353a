// The desktop window: a GTK window showing the embedded page in a WebKitGTK
// view, with the page's calls answered by the App (each call on its own
// thread, answered on the GTK main thread), events pushed from any thread,
// native dialogs and file drops onto the page's marked drop target.
#pragma once

#include <memory>

#include "base/error.h"
#include "shell/app.h"
#include "shell/dialogos.h"

namespace lecturnia::escritorio {

// Runs the window until it closes or the page calls Salir: `startup` of the
// App before the page can call, `shutdown` after the window is gone.
Estado Ejecutar(app::App& app);

// GTK dialogs opened on the main thread while the calling thread waits.
std::shared_ptr<dialogos::Dialogos> DialogosGTK();

}  // namespace lecturnia::escritorio
