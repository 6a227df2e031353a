// Errors as values: a Spanish text for the user, the same text for the log
// with file and folder names as their stand-ins, an optional wrapped cause and
// an optional mark (sentinel) that callers recognise through any wrapping.
// Immutable once built; safe to copy and share between threads.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace lecturnia {

// A sentinel identity. Compare errors against a mark, never against texts.
struct Marca {
  const char* nombre;
};

class Error {
 public:
  explicit Error(std::string texto) : texto_(std::move(texto)) {}
  Error(const Marca& marca, std::string texto) : texto_(std::move(texto)), marca_(&marca) {}

  // The full text, causes included (what "%w" prints).
  const std::string& Texto() const { return texto_; }
  // The text for the log: names given through ConNombre are stand-ins there.
  const std::string& Registro() const { return registro_ ? *registro_ : texto_; }
  const Error* Causa() const { return causa_.get(); }
  // True when this error or any wrapped cause carries the mark.
  bool Es(const Marca& marca) const;

  // The same error carrying `marca`.
  Error Marcado(const Marca& marca) const {
    Error e = *this;
    e.marca_ = &marca;
    return e;
  }
  // An error whose text is `texto` and whose cause is `causa`. Where `texto`
  // holds the cause's text, the log's text holds the cause's log text.
  static Error Envolver(std::string texto, const Error& causa);
  // `mensaje` (both its texts) with `causa` as its cause.
  static Error Envolver(Error mensaje, const Error& causa);
  // `formato` with each "{}" (as it is) or "{q}" (quoted) replaced by the
  // next name: the name in the user's text, its stand-in (see anonimo::Ficha)
  // in the log's.
  template <typename... N>
  static Error ConNombre(std::string_view formato, const N&... nombres) {
    return conNombres(formato, {std::string_view(nombres)...});
  }

 private:
  static Error conNombres(std::string_view formato, std::initializer_list<std::string_view> n);

  std::string texto_;
  std::shared_ptr<const std::string> registro_;  // null: the same as texto_
  const Marca* marca_ = nullptr;
  std::shared_ptr<const Error> causa_;
};

template <typename T>
using Resultado = std::expected<T, Error>;
using Estado = std::expected<void, Error>;

// Builds an unexpected value; lets `return Falla("...")` read naturally.
inline std::unexpected<Error> Falla(std::string texto) {
  return std::unexpected<Error>(Error(std::move(texto)));
}
inline std::unexpected<Error> Falla(Error e) { return std::unexpected<Error>(std::move(e)); }
// `prefijo` + the cause's text, keeping the cause: the common "algo: %w".
inline std::unexpected<Error> Falla(std::string_view prefijo, const Error& causa) {
  return std::unexpected<Error>(Error::Envolver(std::string(prefijo) + causa.Texto(), causa));
}

// Marks of a context that ended (see contexto.h).
extern const Marca kCancelado;
extern const Marca kPlazoVencido;

// True for a cancellation or an exceeded deadline, through any wrapping.
bool EsCancelacion(const Error& e);

}  // namespace lecturnia
