// The table of bound methods: each name maps to a function that checks the
// page's argument array and turns the method's result into JSON.
#include <algorithm>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/texto.h"
#include "extraccion/perfil.h"
#include "shell/app.h"
#include "shell/legal.h"
#include "soporte/diagnostico.h"
#include "soporte/integridad.h"
#include "soporte/logx.h"

namespace lecturnia::app {

namespace {

using sesion::CampoEntrada;

struct Args {
  std::string_view metodo;
  const nlohmann::json& v;
};

using Funcion = std::function<Resultado<json>(App&, const Args&)>;

template <typename T>
struct Tipo;
// Paths, names, field values: no argument of these methods is longer than a
// path may be; a longer one is refused before it reaches the method, and never
// echoed back.
constexpr size_t kMaxTexto = 4096;
template <>
struct Tipo<std::string> {
  static constexpr char nombre[] = "un texto";
  static bool vale(const nlohmann::json& j) { return j.is_string(); }
};
// The user's free text (opinions), which has its own limit.
struct TextoLibre {
  std::string v;
};
void from_json(const nlohmann::json& j, TextoLibre& t) { t.v = j.get<std::string>(); }
template <>
struct Tipo<TextoLibre> {
  static constexpr char nombre[] = "un texto";
  static bool vale(const nlohmann::json& j) { return j.is_string(); }
};
template <>
struct Tipo<bool> {
  static constexpr char nombre[] = "verdadero o falso";
  static bool vale(const nlohmann::json& j) { return j.is_boolean(); }
};
template <>
struct Tipo<int> {
  static constexpr char nombre[] = "un número entero";
  static bool vale(const nlohmann::json& j) {
    if (!j.is_number_integer()) return false;
    auto n = j.get<int64_t>();
    return n >= INT32_MIN && n <= INT32_MAX;
  }
};
template <>
struct Tipo<std::vector<CampoEntrada>> {
  static constexpr char nombre[] = "una lista de campos";
  static bool vale(const nlohmann::json& j) {
    if (!j.is_array()) return false;
    return std::all_of(j.begin(), j.end(), [](const auto& c) { return c.is_object(); });
  }
};
template <>
struct Tipo<std::vector<sesion::FilaDesglose>> {
  static constexpr char nombre[] = "una lista de filas del desglose";
  static bool vale(const nlohmann::json& j) {
    if (!j.is_array()) return false;
    return std::all_of(j.begin(), j.end(), [](const auto& c) { return c.is_object(); });
  }
};
template <>
struct Tipo<convertir::Opciones> {
  static constexpr char nombre[] = "un objeto de opciones";
  static bool vale(const nlohmann::json& j) { return j.is_object(); }
};

template <typename T>
Resultado<T> leer(const Args& a, size_t i) {
  const auto& j = a.v[i];
  auto mal = [&] {
    return Falla(fmt::format("{}: el argumento {} debe ser {}", a.metodo, i + 1, Tipo<T>::nombre));
  };
  if (!Tipo<T>::vale(j)) return mal();
  if constexpr (std::is_same_v<T, std::string>) {
    if (j.template get_ref<const std::string&>().size() > kMaxTexto) {
      return Falla(fmt::format("{}: el argumento {} es demasiado largo (máximo {} bytes)", a.metodo,
                               i + 1, kMaxTexto));
    }
  }
  try {
    return j.get<T>();
  } catch (const nlohmann::json::exception&) {  // a record key of the wrong type
    return mal();
  }
}

template <typename R>
Resultado<json> aJSON(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Estado>) {
    if (!r) return Falla(r.error());
    return json();
  } else if constexpr (requires {
                         r.has_value();
                         r.error();
                       }) {
    if (!r) return Falla(r.error());
    return json(*r);
  } else {
    return json(r);
  }
}

// Wraps `f(App&, T...)`; a method without result (void) answers null.
template <typename... T, typename F>
Funcion con(F f) {
  return [f](App& app, const Args& a) -> Resultado<json> {
    if (a.v.size() != sizeof...(T)) {
      return Falla(fmt::format("{}: se esperaban {} argumento(s) y llegaron {}", a.metodo,
                               sizeof...(T), a.v.size()));
    }
    return [&]<size_t... I>(std::index_sequence<I...>)->Resultado<json> {
      std::tuple<Resultado<T>...> leidos{leer<T>(a, I)...};
      std::optional<Error> fallo;
      ((fallo = fallo ? fallo
                      : (std::get<I>(leidos) ? std::nullopt
                                             : std::optional(std::get<I>(leidos).error()))),
       ...);
      if (fallo) return Falla(*fallo);
      if constexpr (std::is_void_v<decltype(f(app, *std::get<I>(leidos)...))>) {
        f(app, *std::get<I>(leidos)...);
        return json();
      } else {
        return aJSON(f(app, *std::get<I>(leidos)...));
      }
    }
    (std::index_sequence_for<T...>{});
  };
}

// Reading a document again runs under the application context itself: it can
// neither be paused nor cancelled, but waits for the components.
template <typename F>
auto trasRecursos(App& app, F f) -> decltype(f()) {
  if (auto e = app.esperarRecursos(); !e) return Falla(e.error());
  return f();
}

std::string unirLineas(const std::vector<std::string>& v) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) r += (i ? "\n" : "") + v[i];
  return r;
}

const std::vector<std::pair<std::string, Funcion>>& tabla() {
  using S = std::string;
  static const std::vector<std::pair<std::string, Funcion>> t = {
      {"SeleccionarCarpeta", con<>([](App& a) { return a.SeleccionarCarpeta(); })},
      {"SeleccionarArchivo", con<>([](App& a) { return a.SeleccionarArchivo(); })},
      {"CargarEntrada", con<S>([](App& a, const S& r) { return a.CargarEntrada(r); })},
      {"EscanearCarpeta", con<S>([](App& a, const S& r) { return a.Sesion().Escanear(r); })},
      {"AnalizarEntrada", con<S, bool>([](App& a, const S& r, bool rec) {
         return convertir::Analizar(a.Ctx(), r, rec, a.Motores());
       })},
      {"Procesar", con<S, std::vector<CampoEntrada>, bool, bool>(
                       [](App& a, const S& r, const std::vector<CampoEntrada>& c, bool rec,
                          bool completa) { return a.Procesar(r, c, rec, completa); })},
      {"Convertir", con<convertir::Opciones>(
                        [](App& a, const convertir::Opciones& o) { return a.Convertir(o); })},
      {"CancelarProceso", con<>([](App& a) { a.CancelarProceso(); })},
      {"PausarProceso", con<>([](App& a) { return a.PausarProceso(); })},
      {"ReanudarProceso", con<>([](App& a) { return a.ReanudarProceso(); })},
      {"RecursosFaltantes", con<>([](App& a) { return a.RecursosFaltantes(); })},
      {"ReintentarRecursos", con<>([](App& a) { a.ReintentarRecursos(); })},
      {"ReintentarDocumento", con<S>([](App& a, const S& r) {
         return trasRecursos(a, [&] { return a.Sesion().Reintentar(a.Ctx(), r, a.idioma()); });
       })},
      {"RotarDocumento", con<S, int>([](App& a, const S& r, int giro) {
         return trasRecursos(a, [&] { return a.Sesion().Rotar(a.Ctx(), r, giro, a.idioma()); });
       })},
      {"PalabrasDocumento", con<S>([](App& a, const S& r) { return a.Sesion().PalabrasDe(r); })},
      {"ObtenerImagenBase64",
       con<S>([](App& a, const S& r) { return a.Sesion().ImagenBase64(r); })},
      {"AsignarCampo", con<S, S, S>([](App& a, const S& r, const S& c, const S& v) {
         return a.Sesion().AsignarCampo(r, c, v);
       })},
      {"CorregirCampo", con<S, S, S>([](App& a, const S& r, const S& c, const S& v) {
         return a.Sesion().CorregirCampo(r, c, v);
       })},
      {"QuitarCorreccion",
       con<S, S>([](App& a, const S& r, const S& c) { return a.Sesion().QuitarCorreccion(r, c); })},
      {"MarcarRevisado", con<S, bool>([](App& a, const S& r, bool revisado) {
         return a.Sesion().MarcarRevisado(r, revisado);
       })},
      {"SesionActual", con<>([](App& a) { return a.Sesion().SesionActual(); })},
      {"FijarDocumentoActual", con<S>([](App& a, const S& r) { a.Sesion().FijarActual(r); })},
      {"ResumenLote", con<>([](App& a) { return a.Sesion().ResumenLote(); })},
      {"ElegirCarpetaSalida", con<>([](App& a) { return a.ElegirCarpetaSalida(); })},
      {"FijarCarpetaSalida", con<S>([](App& a, const S& c) { return a.FijarCarpetaSalida(c); })},
      {"CarpetaSalidaActual", con<>([](App& a) { return a.Sesion().SalidaActual(); })},
      {"SalidaPrevista", con<S>([](App& a, const S& r) { return a.Sesion().SalidaPrevista(r); })},
      {"ExportarTodo",
       con<S, bool>([](App& a, const S& f, bool unido) { return a.ExportarTodo(f, unido); })},
      {"ExportarIndividual",
       con<S, S>([](App& a, const S& r, const S& f) { return a.ExportarIndividual(r, f); })},
      {"ExportarLibroAEAT",
       [](App& a, const Args& x) {
         static const Funcion conPeriodo =
             con<int, S, S, S, S>([](App& a, int ej, const S& nif, const S& n, const S& t,
                                     const S& p) { return a.ExportarLibroAEAT(ej, nif, n, t, p); });
         // Without a period the book is the whole year's.
         nlohmann::json v = x.v;
         if (v.size() == 4) v.push_back("");
         return conPeriodo(a, Args{x.metodo, v});
       }},
      {"ExportarCSVContable", con<>([](App& a) { return a.ExportarCSVContable(); })},
      {"AvisoRegistro", con<>([](App& a) { return a.Sesion().AvisoRegistro(); })},
      {"RegistroEnUso", con<>([](App& a) { return a.RegistroEnUso(); })},
      {"Proveedores", con<>([](App& a) { return a.Sesion().Proveedores(); })},
      {"GuardarProveedor", con<S, S>([](App& a, const S& nif, const S& n) {
         return a.Sesion().GuardarProveedor(nif, n);
       })},
      {"OlvidarProveedor",
       con<S>([](App& a, const S& nif) { return a.Sesion().OlvidarProveedor(nif); })},
      {"ExportarProveedores", con<>([](App& a) { return a.ExportarProveedores(); })},
      {"ImportarProveedores", con<>([](App& a) { return a.ImportarProveedores(); })},
      {"ConfirmarNoDuplicada",
       con<S>([](App& a, const S& r) { return a.Sesion().ConfirmarNoDuplicada(r); })},
      {"CorregirDesglose", con<S, std::vector<sesion::FilaDesglose>>(
                               [](App& a, const S& r, const std::vector<sesion::FilaDesglose>& f) {
                                 return a.Sesion().CorregirDesglose(r, f);
                               })},
      {"DatosAEATGuardados", con<>([](App& a) { return a.Config().AEAT; })},
      {"ListarPerfiles", con<>([](App&) { return perfil::Lista(); })},
      {"PerfilActual", con<>([](App& a) { return a.PerfilActual(); })},
      {"FijarPerfil", con<S>([](App& a, const S& id) { a.FijarPerfil(id); })},
      {"CamposPredefinidos", con<>([](App&) { return CamposPredefinidos(); })},
      {"ListarPlantillas", con<>([](App& a) { return a.Config().Plantillas; })},
      {"GuardarPlantilla", con<S, std::vector<CampoEntrada>>(
                               [](App& a, const S& n, const std::vector<CampoEntrada>& c) {
                                 return a.GuardarPlantilla(n, c);
                               })},
      {"BorrarPlantilla", con<S>([](App& a, const S& n) { return a.BorrarPlantilla(n); })},
      {"ObtenerConfigIdioma", con<>([](App& a) { return a.ObtenerConfigIdioma(); })},
      {"GuardarIdioma", con<S>([](App& a, const S& c) { return a.GuardarIdioma(c); })},
      {"AbrirCarpeta", con<S>([](App& a, const S& r) { return a.AbrirCarpeta(r); })},
      {"EstadoApp", con<>([](App& a) { return a.ObtenerEstadoApp(); })},
      {"HuellaPrograma", con<>([](App&) { return integridad::HuellaPrograma(); })},
      {"TextoLegal", con<S>([](App&, const S& k) { return legal::TextoLegal(k); })},
      {"VerRegistros", con<>([](App&) { return unirLineas(logx::Ultimas(500)); })},
      {"BorrarRegistros", con<>([](App&) { return logx::Borrar(); })},
      {"LotesPendientes", con<>([](App& a) { return a.LotesPendientes(); })},
      {"DescartarLotesPendientes", con<>([](App& a) { return a.DescartarLotesPendientes(); })},
      {"BorrarDatosLocales", con<>([](App& a) { return a.BorrarDatosLocales(); })},
      {"VistaPreviaRegistro", con<>([](App& a) { return a.VistaPreviaRegistro(); })},
      {"VerQueSeEnvia", con<>([](App& a) { return diagnostico::VistaPrevia(a.Version()); })},
      {"IDInstalacion", con<>([](App&) { return diagnostico::IDInstalacion(); })},
      {"GuardarOpiniones", con<TextoLibre, bool>([](App& a, const TextoLibre& t, bool r) {
         return a.GuardarOpiniones(t.v, r);
       })},
      {"Salir", con<>([](App& a) { a.Salir(); })},
  };
  return t;
}

}  // namespace

Resultado<json> App::Llamar(std::string_view metodo, const nlohmann::json& args) {
  const auto& t = tabla();
  auto it = std::find_if(t.begin(), t.end(), [&](const auto& p) { return p.first == metodo; });
  if (it == t.end()) return Falla("método desconocido: " + texto::Q(metodo));
  if (!args.is_array()) return Falla(fmt::format("{}: los argumentos deben ser una lista", metodo));
  try {
    return it->second(*this, Args{metodo, args});
  } catch (const std::exception& e) {  // a call from the page never ends the program
    return Falla(fmt::format("{}: error interno: {}", metodo, e.what()));
  }
}

std::vector<std::string> App::Metodos() {
  std::vector<std::string> r;
  for (const auto& p : tabla()) r.push_back(p.first);
  return r;
}

}  // namespace lecturnia::app
