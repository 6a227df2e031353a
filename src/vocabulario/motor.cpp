/*
 * Implements the engine layer's shared helpers: a progress callback carried by a context, a size
 * limit for images, and a character count that decides whether native PDF text is good enough.
 * ConPulso and Pulsar meet only through the address of one private key; the two checks keep no
 * state.
 */
#include "vocabulario/motor.h"

#include <fmt/format.h>

#include "base/texto.h"

namespace lecturnia::motor {
namespace {

const char claveCtxPulso = 0;  // its address is the key

}  // namespace

Contexto ConPulso(const Contexto& ctx, FuncionPulso pulso) {
  return ConValor(ctx, &claveCtxPulso, std::move(pulso));
}

void Pulsar(const Contexto& ctx) {
  const std::any* v = ctx.Valor(&claveCtxPulso);
  if (v == nullptr) return;
  // The pointer form of any_cast gives null on another type instead of throwing, and an empty
  // function is skipped, as calling it would throw.
  if (auto* f = std::any_cast<FuncionPulso>(v); f != nullptr && *f) (*f)();
}

Estado ComprobarPixeles(int ancho, int alto) {
  constexpr int kLado = 30000;
  constexpr long long kMaxPixeles = 120000000;
  if (ancho > kLado || alto > kLado) {
    return Falla(
        fmt::format("la imagen es demasiado grande ({}x{} px; el lado mayor admitido es {})", ancho,
                    alto, kLado));
  }
  // Both sides can pass and the area still fail: 12000 x 10001 is 120,012,000.
  if (static_cast<long long>(ancho) * alto > kMaxPixeles) {
    return Falla(
        fmt::format("la imagen es demasiado grande ({}x{} px; máximo {} millones de píxeles)",
                    ancho, alto, 120));
  }
  return {};
}

namespace {

bool Bueno(char32_t c) {
  if ((c >= 0xE000 && c <= 0xF8FF) || c == texto::kReemplazo) return false;
  return texto::EsLetra(c) || texto::EsDigito(c) || texto::EsPuntuacion(c) || texto::EsSimbolo(c);
}

}  // namespace

bool TextoNativoUtil(const std::vector<Word>& palabras) {
  if (palabras.size() < 12) return false;
  size_t total = 0, buenos = 0;
  for (const auto& w : palabras) {
    for (size_t i = 0; i < w.Text.size(); ++total) {
      if (Bueno(texto::Siguiente(w.Text, i))) ++buenos;
    }
  }
  // Testing total first avoids dividing by zero when every word is empty.
  return total > 0 && static_cast<double>(buenos) / static_cast<double>(total) >= 0.97;
}

}  // namespace lecturnia::motor
