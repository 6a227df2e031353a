/*
 * Builds errors that hold a user text and a log text, and searches their causes. conNombres fills
 * both texts from one format; Envolver carries the log text outward and stores a copy of the
 * cause. Es follows those copies.
 */
#include "base/error.h"

#include "base/anonimo.h"
#include "base/texto.h"

namespace lecturnia {

const Marca kCancelado{"cancelado"};
const Marca kPlazoVencido{"plazo vencido"};

bool Error::Es(const Marca& marca) const {
  for (const Error* e = this; e != nullptr; e = e->causa_.get()) {
    // Marks match by address; another Marca with an equal nombre does not count.
    if (e->marca_ == &marca) return true;
  }
  return false;
}

Error Error::Envolver(std::string texto, const Error& causa) {
  Error e(std::move(texto));
  if (causa.registro_) {
    std::string registro = e.texto_;
    // The last match is taken as the cause: with "x: x" over "x", only the second is replaced.
    if (size_t p = registro.rfind(causa.texto_); p != std::string::npos) {
      registro.replace(p, causa.texto_.size(), *causa.registro_);
    }
    e.registro_ = std::make_shared<const std::string>(std::move(registro));
  }
  e.causa_ = std::make_shared<const Error>(causa);
  return e;
}

Error Error::Envolver(Error mensaje, const Error& causa) {
  mensaje.causa_ = std::make_shared<const Error>(causa);
  return mensaje;
}

Error Error::conNombres(std::string_view formato, std::initializer_list<std::string_view> n) {
  std::string texto, registro;
  auto nombre = n.begin();
  for (size_t i = 0; i < formato.size(); ++i) {
    const bool llano = formato.substr(i, 2) == "{}", citado = formato.substr(i, 3) == "{q}";
    // Once the names run out, further placeholders are copied as they stand.
    if ((llano || citado) && nombre != n.end()) {
      const std::string ficha = anonimo::Ficha(*nombre);
      texto += citado ? texto::Q(*nombre) : std::string(*nombre);
      registro += citado ? texto::Q(ficha) : ficha;
      ++nombre;
      // The loop's ++i adds one more: "{}" advances 2, "{q}" 3.
      i += citado ? 2 : 1;
      continue;
    }
    texto += formato[i];
    registro += formato[i];
  }
  Error e(std::move(texto));
  e.registro_ = std::make_shared<const std::string>(std::move(registro));
  return e;
}

bool EsCancelacion(const Error& e) { return e.Es(kCancelado) || e.Es(kPlazoVencido); }

}  // namespace lecturnia
