#include "shell/dialogos.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/ficheros.h"

namespace lecturnia::dialogos {

namespace {

using json = nlohmann::ordered_json;

class Guion final : public Dialogos {
 public:
  Guion(std::string respuestas, std::string registro)
      : respuestas_(std::move(respuestas)), registro_(std::move(registro)) {}

  Resultado<std::string> ElegirCarpeta(const std::string& titulo) override {
    return texto("carpetas", {{"tipo", "carpeta"}, {"titulo", titulo}});
  }
  Resultado<std::string> ElegirCarpetaNueva(const std::string& titulo,
                                            const std::string& inicio) override {
    return texto("carpetas", {{"tipo", "carpetaNueva"}, {"titulo", titulo}, {"inicio", inicio}});
  }
  Resultado<std::string> ElegirArchivo(const std::string& titulo, const std::string& filtro,
                                       const std::string& patrones) override {
    return texto(
        "archivos",
        {{"tipo", "archivo"}, {"titulo", titulo}, {"filtro", filtro}, {"patrones", patrones}});
  }
  Resultado<bool> Preguntar(const std::string& titulo, const std::string& texto) override {
    auto r = tomar("respuestas", {{"tipo", "pregunta"}, {"titulo", titulo}, {"texto", texto}});
    if (!r) return Falla(r.error());
    return r->is_boolean() && r->get<bool>();
  }
  Estado Informar(const std::string& titulo, const std::string& texto) override {
    std::lock_guard l(mu_);
    return anotar({{"tipo", "informacion"}, {"titulo", titulo}, {"texto", texto}});
  }

 private:
  Resultado<std::string> texto(const char* cola, json visto) {
    auto r = tomar(cola, std::move(visto));
    if (!r) return Falla(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
  }

  // Records the dialog, then takes the first answer of `cola` (null when none).
  Resultado<json> tomar(const char* cola, json visto) {
    std::lock_guard l(mu_);
    if (auto a = anotar(std::move(visto)); !a) return Falla(a.error());
    json todo = json::object();
    std::ifstream f(respuestas_, std::ios::binary);
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      todo = json::parse(ss.str(), nullptr, false);
      if (!todo.is_object()) return Falla("las respuestas de los diálogos no son un objeto JSON");
    }
    auto it = todo.find(cola);
    if (it == todo.end() || !it->is_array() || it->empty()) return json();
    json primera = it->front();
    it->erase(it->begin());
    if (auto e = ficheros::EscribirAtomico(respuestas_, todo.dump(2)); !e) return Falla(e.error());
    return primera;
  }

  Estado anotar(json visto) {  // requires mu_
    if (!visto.contains("texto")) visto["texto"] = "";
    if (registro_.empty()) return {};
    std::ofstream f(registro_, std::ios::app | std::ios::binary);
    f << visto.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    if (!f.flush()) return Falla("no se pudo anotar el diálogo en " + registro_);
    return {};
  }

  const std::string respuestas_;
  const std::string registro_;
  std::mutex mu_;  // serialises the reads and rewrites of both files
};

// For modes without windows and without a script.
class SinVentanas final : public Dialogos {
 public:
  Resultado<std::string> ElegirCarpeta(const std::string&) override { return Falla(kNo); }
  Resultado<std::string> ElegirCarpetaNueva(const std::string&, const std::string&) override {
    return Falla(kNo);
  }
  Resultado<std::string> ElegirArchivo(const std::string&, const std::string&,
                                       const std::string&) override {
    return Falla(kNo);
  }
  Resultado<bool> Preguntar(const std::string&, const std::string&) override { return Falla(kNo); }
  Estado Informar(const std::string&, const std::string&) override { return Falla(kNo); }

 private:
  static constexpr char kNo[] = "este modo no puede abrir ventanas de diálogo";
};

}  // namespace

std::shared_ptr<Dialogos> Guionizados(std::string respuestas, std::string registro) {
  return std::make_shared<Guion>(std::move(respuestas), std::move(registro));
}

bool Guionizado() {
  const char* r = std::getenv(kVariableRespuestas);
  return r != nullptr && *r != '\0';
}

std::shared_ptr<Dialogos> DelEntorno() {
  if (!Guionizado()) return std::make_shared<SinVentanas>();
  const char* g = std::getenv(kVariableRegistro);
  return Guionizados(std::getenv(kVariableRespuestas), g ? g : "");
}

}  // namespace lecturnia::dialogos
