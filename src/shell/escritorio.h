// The desktop window: the embedded page in a WebKitGTK view; each page call runs
// on its own thread and is answered on the GTK main thread; events from any
// thread, GTK dialogs (scripted ones for tests), drops onto the page's drop target.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "shell/app.h"
#include "shell/dialogos.h"

namespace lecturnia::escritorio {

// Runs the window until it closes, the page calls Salir or the process gets
// SIGINT or SIGTERM: `startup` of the App before the page can call, `shutdown`
// after the window is gone. A non-empty `entrada` (a folder or file path) is
// loaded by the page at start as if it had been dropped onto it.
Estado Ejecutar(app::App& app, const std::string& entrada = "");

// GTK dialogs opened on the main thread while the calling thread waits.
std::shared_ptr<dialogos::Dialogos> DialogosGTK();

// From now on, while the GTK main loop runs, every open dialog (and each one
// opened later) is answered with Cancel: an ending program waits on none.
// Callable from any thread.
void CancelarDialogos();

}  // namespace lecturnia::escritorio
