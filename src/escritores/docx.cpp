/*
 * Builds a Word package in memory from plain texts. Docx wraps the body made by Cuerpo in the
 * document element and compresses it together with two fixed parts that tell a reader what the
 * package holds and where its main document is. Cuerpo breaks headings, warnings, field lines and
 * pages into paragraphs, parrafo writes each one with its line breaks, and xmlEscapado makes the
 * text valid XML. Formatting is written directly on the runs, so no styles part is needed.
 */
#include "escritores/docx.h"

#include "base/texto.h"
#include "base/zip.h"

namespace lecturnia::exportacion {
namespace {

constexpr std::string_view kDeclaracion =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The Default entries give a type by extension; the Override marks the one XML part that is the
// main document.
constexpr std::string_view kTipos =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
// The target must match the name under which Docx stores the body, or a reader cannot find it.
constexpr std::string_view kRelaciones =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";
// Separates the pages of one document. A new document uses pageBreakBefore on its heading instead.
constexpr std::string_view kSaltoPagina = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";

// The characters XML 1.0 admits. Other control characters, surrogates, U+FFFE and U+FFFF are not
// allowed even as references.
bool CaracterXML(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Reduces "\r\n" to "\n", so the searches for "\n" and "\n\n" also work on text with Windows line
// ends.
std::string SinRetornos(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c != '\r') r += c;
  }
  return r;
}

// Returns views into `s`, which must outlive them. N separators give N + 1 pieces, so an empty
// text gives one empty piece. `sep` must not be empty, or the search would never advance.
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
    // The first heading has no break before it, which would leave a blank page at the start.
    b += parrafo(d.Nombre, true, true, i > 0);
    if (!d.Aviso.empty()) b += parrafo(d.Aviso, true, false, false);
    for (const auto& l : d.Lineas) b += parrafo(l, false, false, false);
    for (size_t j = 0; j < d.Paginas.size(); ++j) {
      // Written even when the page has no text, so later pages keep their place.
      if (j > 0) b += kSaltoPagina;
      // Needs a named variable, because the pieces below point into it.
      std::string pagina = SinRetornos(d.Paginas[j]);
      for (auto trozo : Partir(pagina, "\n\n")) {
        // Blank pieces are skipped, but the others are written untrimmed: "A\n\n\nB" gives "A" and
        // "\nB", and the second paragraph opens with a line break.
        if (!texto::Recortar(trozo).empty()) b += parrafo(trozo, false, false, false);
      }
    }
  }
  return b;
}

}  // namespace

std::string xmlEscapado(std::string_view t) {
  std::string r;
  for (size_t i = 0; i < t.size();) {
    size_t ini = i;
    // Moves `i` past the character read, so `i - ini` is its length in bytes.
    char32_t c = texto::Siguiente(t, i);
    switch (c) {
      case '&':
        r += "&amp;";
        continue;
      case '<':
        r += "&lt;";
        continue;
      case '>':
        r += "&gt;";
        continue;
      case '"':
        r += "&#34;";
        continue;
      case '\'':
        r += "&#39;";
        continue;
      case '\t':
        // Written as references so that an XML parser does not normalise these characters. Text
        // coming through parrafo can only bring tabs, as it has already removed returns and split
        // at newlines.
        r += "&#x9;";
        continue;
      case '\n':
        r += "&#xA;";
        continue;
      case '\r':
        r += "&#xD;";
        continue;
    }
    // A replacement character read from a single byte means invalid UTF-8; a genuine U+FFFD takes
    // three bytes and is copied like other text.
    bool invalido = c == texto::kReemplazo && i - ini == 1;
    if (invalido || !CaracterXML(c)) {
      texto::Codificar(texto::kReemplazo, r);
    } else {
      r.append(t.substr(ini, i - ini));
    }
  }
  return r;
}

// Each line of the text becomes its own run, with a break run between lines. An empty text still
// yields one empty run.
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
    // The size counts half points, so 32 is 16 pt.
    if (grande) p += "<w:sz w:val=\"32\"/>";
    // Without "preserve", Word may drop blanks at either end of the text.
    p += "</w:rPr><w:t xml:space=\"preserve\">" + xmlEscapado(lineas[i]) + "</w:t></w:r>";
  }
  return p + "</w:p>";
}

// An empty list gives a package with an empty body. A failure can only come from the compression,
// whose result is returned as it is.
Resultado<std::string> Docx(const std::vector<DocTexto>& docs) {
  std::string documento = std::string(kDeclaracion) +
                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                          "wordprocessingml/2006/main\"><w:body>" +
                          Cuerpo(docs) + "</w:body></w:document>";
  return zip::Comprimir({{"[Content_Types].xml", std::string(kDeclaracion) + std::string(kTipos)},
                         {"_rels/.rels", std::string(kDeclaracion) + std::string(kRelaciones)},
                         {"word/document.xml", std::move(documento)}});
}

}  // namespace lecturnia::exportacion
