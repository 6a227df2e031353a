#include "base/error.h"

namespace lecturnia {

const Marca kCancelado{"cancelado"};
const Marca kPlazoVencido{"plazo vencido"};

bool Error::Es(const Marca& marca) const {
  for (const Error* e = this; e != nullptr; e = e->causa_.get()) {
    if (e->marca_ == &marca) return true;
  }
  return false;
}

Error Error::Envolver(std::string texto, const Error& causa) {
  Error e(std::move(texto));
  e.causa_ = std::make_shared<const Error>(causa);
  return e;
}

bool EsCancelacion(const Error& e) { return e.Es(kCancelado) || e.Es(kPlazoVencido); }

}  // namespace lecturnia
