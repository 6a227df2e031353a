#include "extraccion/cajas.h"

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

bool digito(char c) { return c >= '0' && c <= '9'; }

// Whether `buscado` at `p` of `junto` stands as a word of its own there: at
// either end of the run, or where digits meet letters ("IVA21,00" holds
// "21,00"; "121,00" does not).
bool entero(const std::string& junto, size_t p, const std::string& buscado) {
  const size_t fin = p + buscado.size();
  const bool inicio = p == 0 || digito(junto[p - 1]) != digito(buscado.front());
  return inicio && (fin == junto.size() || digito(junto[fin]) != digito(buscado.back()));
}

// The words from `i` on that spell `buscado`, starting inside word `i`.
std::vector<motor::Word> desde(size_t i, const std::string& buscado,
                               std::span<const motor::Word> ws,
                               const std::vector<std::string>& esencias) {
  std::string junto;
  std::vector<motor::Word> tomadas;
  for (size_t j = i; j < ws.size() && mismaLinea(ws[i], ws[j]); ++j) {
    if (ws[j].Rot != 0) continue;
    junto += esencias[j];
    tomadas.push_back(ws[j]);
    // Short values must be the words themselves, or "1" would be found everywhere.
    const bool corto = buscado.size() < 4;
    for (size_t p = junto.find(buscado); p != std::string::npos && p < esencias[i].size();
         p = junto.find(buscado, p + 1)) {
      if (corto ? junto == buscado : entero(junto, p, buscado)) return tomadas;
    }
    if (junto.size() >= esencias[i].size() + buscado.size()) break;
  }
  return {};
}

}  // namespace

std::vector<motor::Word> Buscar(std::string_view valor, std::span<const motor::Word> ws,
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

std::vector<caja::Caja> De(std::span<const motor::Word> ws) {
  std::vector<caja::Caja> r;
  for (const auto& w : ws) {
    if (w.Rot == 0) r.push_back(caja::De(w));
  }
  return r;
}

std::vector<caja::Caja> DeValor(std::string_view valor, std::span<const motor::Word> ws) {
  return De(Buscar(valor, ws, false));
}

}  // namespace lecturnia::cajas
