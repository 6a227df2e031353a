/*
 * Builds a Word file in memory: document texts become WordprocessingML paragraphs, and three XML
 * parts go into a zip archive whose bytes are returned as a string. Every text reaches the XML
 * through parrafo, which splits lines and escapes them with xmlEscapado. The zip library reads the
 * parts only on closing, so their strings must live until then, and the result can be read only
 * after a successful close.
 */
#include "salida/docx.h"

#include <zip.h>

#include <memory>

#include "base/texto.h"

namespace lecturnia::exportacion {
namespace {

constexpr std::string_view kDeclaracion =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The part name here, the target in kRelaciones and the entry name in Docx must agree, or Word
// cannot find the document body.
constexpr std::string_view kTipos =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
constexpr std::string_view kRelaciones =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";
constexpr std::string_view kSaltoPagina = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";

// The characters XML 1.0 allows. Most control characters, surrogates, U+FFFE and U+FFFF are left
// out; one of them would make the whole document unreadable, even when escaped.
bool CaracterXML(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string SinRetornos(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c != '\r') r += c;
  }
  return r;
}

// Gives at least one piece, an empty one for empty text. The views point into `s`, which must
// outlive them, and `sep` must not be empty or the search would never advance.
std::vector<std::string_view> Partir(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> r;
  for (size_t ini = 0;;) {
    size_t p = s.find(sep, ini);
    r.push_back(s.substr(ini, p == std::string_view::npos ? std::string_view::npos : p - ini));
    if (p == std::string_view::npos) return r;
    ini = p + sep.size();
  }
}

std::string Cuerpo(const std::vector<DocTexto>& docs) {
  std::string b;
  for (size_t i = 0; i < docs.size(); ++i) {
    const auto& d = docs[i];
    b += parrafo(d.Nombre, true, true, i > 0);
    if (!d.Aviso.empty()) b += parrafo(d.Aviso, true, false, false);
    for (const auto& l : d.Lineas) b += parrafo(l, false, false, false);
    for (size_t j = 0; j < d.Paginas.size(); ++j) {
      if (j > 0) b += kSaltoPagina;
      std::string pagina = SinRetornos(d.Paginas[j]);
      for (auto trozo : Partir(pagina, "\n\n")) {
        // A blank line separates paragraphs. Four line breaks in a row leave an empty middle
        // piece, dropped here so that it makes no blank paragraph; single breaks stay inside the
        // piece for parrafo.
        if (!texto::Recortar(trozo).empty()) b += parrafo(trozo, false, false, false);
      }
    }
  }
  return b;
}

struct Archivo {
  zip_source_t* fuente = nullptr;
  zip_t* zip = nullptr;
  ~Archivo() {
    // Reached with an open archive only when something failed, so it is discarded unwritten. The
    // source goes afterwards, since the archive holds its own reference to it.
    if (zip != nullptr) zip_discard(zip);
    if (fuente != nullptr) zip_source_free(fuente);
  }
};

Estado Anadir(zip_t* z, const char* nombre, std::string&& datos, std::vector<std::string>& vivos) {
  vivos.push_back(std::move(datos));  // libzip reads the bytes when the archive closes
  const std::string& d = vivos.back();
  zip_source_t* s = zip_source_buffer(z, d.data(), d.size(), 0);
  if (s == nullptr) return Falla(std::string("zip: ") + zip_strerror(z));
  zip_int64_t i = zip_file_add(z, nombre, s, ZIP_FL_ENC_UTF_8);
  if (i < 0) {
    // The archive takes over the source only when the add succeeds; until then it has to be freed
    // here.
    zip_source_free(s);
    return Falla(std::string("zip: ") + zip_strerror(z));
  }
  auto idx = static_cast<zip_uint64_t>(i);
  // The fixed time stamp keeps the clock out of the file, so it does not vary with the moment of
  // export.
  if (zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(z, idx, 0, 0, 0) != 0) {
    return Falla(std::string("zip: ") + zip_strerror(z));
  }
  return {};
}

Resultado<std::string> LeerFuente(zip_source_t* f) {
  zip_stat_t st;
  if (zip_source_stat(f, &st) != 0 || zip_source_open(f) != 0) {
    return Falla("zip: no se pudo leer el archivo creado");
  }
  std::string r(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(f, r.data(), st.size);
  zip_source_close(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return Falla("zip: lectura incompleta");
  return r;
}

}  // namespace

std::string xmlEscapado(std::string_view t) {
  std::string r;
  for (size_t i = 0; i < t.size();) {
    size_t ini = i;
    char32_t c = texto::Siguiente(t, i);
    switch (c) {
      case '&': r += "&amp;"; continue;
      case '<': r += "&lt;"; continue;
      case '>': r += "&gt;"; continue;
      case '"': r += "&#34;"; continue;
      case '\'': r += "&#39;"; continue;
      case '\t': r += "&#x9;"; continue;
      case '\n': r += "&#xA;"; continue;
      case '\r': r += "&#xD;"; continue;
    }
    // A replacement character read from a single byte marks invalid UTF-8; a real U+FFFD takes
    // three bytes and is copied as it stands.
    bool invalido = c == texto::kReemplazo && i - ini == 1;
    if (invalido || !CaracterXML(c)) {
      texto::Codificar(texto::kReemplazo, r);
    } else {
      r.append(t.substr(ini, i - ini));
    }
  }
  return r;
}

std::string parrafo(std::string_view t, bool negrita, bool grande, bool salto_antes) {
  std::string p = "<w:p><w:pPr>";
  if (salto_antes) p += "<w:pageBreakBefore/>";
  p += "</w:pPr>";
  std::string limpio = SinRetornos(t);
  auto lineas = Partir(limpio, "\n");
  for (size_t i = 0; i < lineas.size(); ++i) {
    if (i > 0) p += "<w:r><w:br/></w:r>";
    p += "<w:r><w:rPr>";
    if (negrita) p += "<w:b/>";
    // Word counts this size in half points, so 32 is 16 points.
    if (grande) p += "<w:sz w:val=\"32\"/>";
    p += "</w:rPr><w:t xml:space=\"preserve\">" + xmlEscapado(lineas[i]) + "</w:t></w:r>";
  }
  return p + "</w:p>";
}

Resultado<std::string> Docx(const std::vector<DocTexto>& docs) {
  Archivo a;
  zip_error_t err;
  zip_error_init(&err);
  a.fuente = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (a.fuente != nullptr) a.zip = zip_open_from_source(a.fuente, ZIP_TRUNCATE, &err);
  if (a.zip == nullptr) {
    std::string m = std::string("zip: ") + zip_error_strerror(&err);
    zip_error_fini(&err);
    return Falla(m);
  }
  zip_source_keep(a.fuente);  // the bytes outlive the archive handle
  std::vector<std::string> vivos;
  // One place per Anadir call. Growing the vector would move its strings, and a short string's
  // bytes move with it, leaving the archive a stale pointer.
  vivos.reserve(3);
  std::string documento = std::string(kDeclaracion) +
                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                          "wordprocessingml/2006/main\"><w:body>" +
                          Cuerpo(docs) + "</w:body></w:document>";
  Estado r = Anadir(a.zip, "[Content_Types].xml", std::string(kDeclaracion) + std::string(kTipos), vivos);
  if (r) r = Anadir(a.zip, "_rels/.rels", std::string(kDeclaracion) + std::string(kRelaciones), vivos);
  if (r) r = Anadir(a.zip, "word/document.xml", std::move(documento), vivos);
  if (!r) return std::unexpected(r.error());
  if (zip_close(a.zip) != 0) return Falla(std::string("zip: ") + zip_strerror(a.zip));
  // A successful close has already freed the handle, so the destructor must not discard it again.
  // The source, kept above, now holds the finished archive.
  a.zip = nullptr;
  return LeerFuente(a.fuente);
}

}  // namespace lecturnia::exportacion
