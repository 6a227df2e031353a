// The XML signatures of an electronic invoice (XMLDSig, as XAdES and Facturae
// use it): the signed content must be unchanged and the signature value must
// verify with the key of the certificate the signature carries. Whether that
// certificate deserves trust is not judged. Thread-safe.
#pragma once

#include <string_view>

#include "base/error.h"

namespace lecturnia::firma {

// Checks every signature that is a child of the root element of `xml`; none
// at all is fine. The caller bounds the size. A DOCTYPE, external references
// and references to other files are refused, never followed.
Estado Comprobar(std::string_view xml);

}  // namespace lecturnia::firma
