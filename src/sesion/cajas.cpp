#include "sesion/cajas.h"

#include <algorithm>

#include "extraccion/diccionario.h"

namespace lecturnia::cajas {

namespace {

// Letters and digits only, accents and case folded: "1.046,63 €" and
// "1046,63" both give "104663".
std::string esencia(std::string_view s) {
  std::string r = extract::norm(s);
  std::erase(r, ' ');
  return r;
}

bool mismaLinea(const motor::Word& a, const motor::Word& b) {
  return a.Block == b.Block && a.Par == b.Par && a.Line == b.Line;
}

// The words from `i` on that spell `buscado`, starting inside word `i`.
std::vector<motor::Word> desde(size_t i, const std::string& buscado,
                               const std::vector<motor::Word>& ws,
                               const std::vector<std::string>& esencias) {
  std::string junto;
  std::vector<motor::Word> tomadas;
  for (size_t j = i; j < ws.size() && mismaLinea(ws[i], ws[j]); ++j) {
    if (ws[j].Rot != 0) continue;
    junto += esencias[j];
    tomadas.push_back(ws[j]);
    size_t p = junto.find(buscado);
    // Short values must be whole words, or "1" would be found everywhere.
    bool exacta = buscado.size() >= 4 || junto == buscado;
    if (p != std::string::npos && p < esencias[i].size() && exacta) return tomadas;
    if (junto.size() >= esencias[i].size() + buscado.size()) break;
  }
  return {};
}

}  // namespace

std::vector<motor::Word> Buscar(const std::string& valor, const std::vector<motor::Word>& ws,
                                bool ultima) {
  const std::string buscado = esencia(valor);
  if (buscado.empty()) return {};
  std::vector<std::string> esencias;
  for (const auto& w : ws) esencias.push_back(esencia(w.Text));
  std::vector<motor::Word> hallada;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (ws[i].Rot != 0 || esencias[i].empty()) continue;
    auto r = desde(i, buscado, ws, esencias);
    if (r.empty()) continue;
    hallada = std::move(r);
    if (!ultima) break;
  }
  return hallada;
}

}  // namespace lecturnia::cajas
