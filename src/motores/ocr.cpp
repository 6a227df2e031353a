#include "motores/ocr.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "base/proceso.h"
#include "base/texto.h"
#include "motores/toolpath.h"

namespace lecturnia::ocr {
namespace {

constexpr size_t kMaxLinea = 64 * 1024;
constexpr int kColumnas = 12;

// A whole-field decimal integer; 0 when it does not parse.
int entero(std::string_view s) {
  int v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && fin == s.data() + s.size() ? v : 0;
}

double decimal(std::string_view s) {
  double v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && fin == s.data() + s.size() ? v : 0;
}

std::vector<std::string_view> columnas(std::string_view linea) {
  std::vector<std::string_view> r;
  while (true) {
    size_t tab = linea.find('\t');
    r.push_back(linea.substr(0, tab));
    if (tab == std::string_view::npos) return r;
    linea.remove_prefix(tab + 1);
  }
}

// A row of level 5 (word) with a text that is not blank.
std::optional<motor::Word> palabra(std::string_view linea) {
  auto c = columnas(linea);
  if (c.size() < kColumnas || c[0] != "5" || texto::Recortar(c[11]).empty()) return std::nullopt;
  motor::Word w;
  w.Block = entero(c[2]);
  w.Par = entero(c[3]);
  w.Line = entero(c[4]);
  w.Num = entero(c[5]);
  w.Left = entero(c[6]);
  w.Top = entero(c[7]);
  w.Width = entero(c[8]);
  w.Height = entero(c[9]);
  w.Conf = decimal(c[10]);
  w.Text = std::string(c[11]);
  return w;
}

std::vector<std::string> argumentos(const std::string& imagen, const std::string& idioma, int psm) {
  return {imagen, "stdout", "-l", idioma.empty() ? "spa+cat+eus+glg+eng" : idioma,
          "--oem", "1", "--psm", std::to_string(psm == 0 ? 3 : psm),
          "--dpi", "300", "tsv"};
}

}  // namespace

LecturaTSV parseTSV(std::string_view salida) {
  LecturaTSV r;
  for (bool primera = true; !salida.empty(); primera = false) {
    size_t fin = salida.find('\n');
    std::string_view linea = salida.substr(0, fin);
    salida.remove_prefix(fin == std::string_view::npos ? salida.size() : fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (linea.size() > kMaxLinea) {
      r.error = Error("salida de tesseract ilegible: una linea pasa de 64 KiB");
      return r;
    }
    if (primera) {
      if (!linea.starts_with("level\t")) {
        r.error = Error("tesseract no devolvio TSV (¿falta tessdata/configs/tsv?): " +
                        texto::Q(linea, 80));
        return r;
      }
      continue;
    }
    if (auto w = palabra(linea)) r.palabras.push_back(std::move(*w));
  }
  return r;
}

Resultado<std::vector<motor::Word>> Run(const Contexto& ctx, const std::string& imagen,
                                        const std::string& idioma, int psm) {
  proceso::Orden orden;
  orden.programa = toolpath::ProgramaTesseract();
  orden.argumentos = argumentos(imagen, idioma, psm);
  orden.entorno = {"TESSDATA_PREFIX=" + toolpath::Tessdata(), "OMP_THREAD_LIMIT=1"};
  proceso::Ejecucion e = proceso::Ejecutar(ctx, orden);
  if (e.error) {
    std::string mensaje = fmt::format("tesseract falló sobre {}: {}: {}", texto::Q(imagen),
                                    e.error->Texto(), texto::Recortar(e.errores));
    return std::unexpected(Error::Envolver(std::move(mensaje), *e.error));
  }
  LecturaTSV l = parseTSV(e.salida);
  if (l.error) return std::unexpected(*l.error);
  return std::move(l.palabras);
}

std::vector<std::string> IdiomasInstalados() {
  namespace fs = std::filesystem;
  constexpr std::string_view kSufijo = ".traineddata";
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(toolpath::Tessdata(), ec), fin; !ec && it != fin;
       it.increment(ec)) {
    std::string nombre = it->path().filename().string();
    if (nombre.ends_with(kSufijo) && nombre != "osd.traineddata") r.push_back(nombre);
  }
  std::sort(r.begin(), r.end());  // by file name, before the suffix goes
  for (auto& n : r) n.resize(n.size() - kSufijo.size());
  return r;
}

}  // namespace lecturnia::ocr
