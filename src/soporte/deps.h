// Makes sure the reading components (OCR language data, the Tesseract and
// ImageMagick programs) are usable before the first document is read, and
// names the missing ones. The shipped build has its components installed and
// only checks; a build with downloads fetches missing language data from a
// mirror folder or address, checked against the compiled digests. Stateless;
// the application runs one preparation at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/error.h"

namespace lecturnia::deps {

// One progress state of the preparation, as the page receives it.
struct Estado {
  std::string Texto;
  int Pct = 0;  // 0-100
  bool Listo = false;
  std::string Error;  // empty unless a step failed
};
void to_json(nlohmann::json& j, const Estado& e);  // "error" only when not empty

using Avisar = std::function<void(const Estado&)>;

// Where the components are expected. The caller applies the tool-path rules
// (environment overrides, the copy under recursos/, the search path).
struct Ubicacion {
  std::string tessdata;   // language data folder
  std::string tesseract;  // the Tesseract program found; a bare name when not found
  std::string magick;     // the ImageMagick program found; a bare name when not found
};

// Fetches one address: `cabecera` gets the status and the announced length
// (-1 when none) before the body, `parte` each piece of the body; either may
// return false to stop. Fails when the address cannot be fetched at all or the
// context ended before the body did.
class Cliente {
 public:
  virtual ~Cliente() = default;
  virtual lecturnia::Estado Get(const Contexto& ctx, const std::string& url,
                                const std::function<bool(int, int64_t)>& cabecera,
                                const std::function<bool(std::string_view)>& parte) = 0;
};

// False in the packaged build (components installed with the program).
bool DescargasDelPrograma();

struct Descargas {
  bool activas = DescargasDelPrograma();
  Cliente* cliente = nullptr;  // none: local folders and file:// addresses, else HTTP(S)
  std::string plantilla;       // language data address, "%s" for the code; empty: the build's
};

// The display names of the missing components, in preparation order.
std::vector<std::string> Faltan(const Ubicacion& u);

// Succeeds when nothing is missing or everything missing was obtained. Without
// downloads a missing component fails with a request to reinstall.
lecturnia::Estado Asegurar(const Contexto& ctx, const Ubicacion& u, const Avisar& avisar = {},
                           const Descargas& d = {});

}  // namespace lecturnia::deps
