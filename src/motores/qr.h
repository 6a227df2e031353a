// QR codes on a page image: the text of every QR symbol found, through
// ZXing-cpp. What the texts mean is decided by the extraction layer.
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "motores/codec.h"

namespace lecturnia::qr {

// The texts of the QR codes in an image file, top to bottom. A page without
// codes gives an empty list; an image that cannot be decoded, an error.
Resultado<std::vector<std::string>> Leer(const std::string& imagen);
std::vector<std::string> LeerImagen(const codec::Imagen& img);

}  // namespace lecturnia::qr
