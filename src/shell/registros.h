// Which register of invoices the program uses: the setting, or `--registro`
// for one run; the line the page shows about it; and the command
// `lecturnia registro` that keeps the choice in the settings, never with a
// password. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "registro/registro.h"
#include "shell/config.h"

namespace lecturnia::registros {

// The value of `--registro` that names this computer's own register.
inline constexpr char kLocal[] = "local";

// The connection to use: `opcion` (the value of `--registro`; empty when not
// given) or else the setting's; empty for this computer's register. A
// connection with a password is refused with a Spanish message.
Resultado<std::string> Elegida(const std::string& opcion, const config::Config& c);

// "Registro: este equipo" or "Registro compartido: servidor X, base Y".
std::string Texto(const std::string& conexion);

// The register `conexion` names; `aviso` gets why it cannot be used now (the
// shared one is kept all the same: it queues and tries again).
std::shared_ptr<registro::Registro> Abrir(const std::string& conexion, std::string& aviso);

// Takes "--registro VALOR" at `args[i]` (moving `i` past it); false when
// `args[i]` is another option. A missing value leaves `error` set.
bool LeerOpcion(const std::vector<std::string>& args, size_t& i, std::string& valor,
                std::string& error);

// `lecturnia registro [CONEXION|local]`: shows the register in use, or
// checks and keeps another; the exit code.
int Orden(const std::vector<std::string>& args);

}  // namespace lecturnia::registros
