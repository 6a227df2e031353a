/*
 * Checks the Word writer from the outside and from the inside. Two tests open the finished package
 * with libzip and look at its parts, and one calls parrafo and xmlEscapado directly to pin their
 * exact markup. The body test builds its expected text with parrafo itself, so it verifies which
 * paragraphs appear and in what order, while the exact tags rest on the last test.
 */
#include "escritores/docx.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

namespace lecturnia::exportacion {
namespace {

// What one entry of the package shows when read back: its uncompressed data, compression method
// and time stamp.
struct Parte {
  std::string datos;
  uint16_t metodo = 0;
  time_t mtime = 0;
};

// Reads the package back with libzip, in archive order.
std::vector<std::pair<std::string, Parte>> Abrir(const std::string& bytes) {
  std::vector<std::pair<std::string, Parte>> r;
  zip_error_t err;
  // The 0 tells libzip not to free the buffer, so `bytes` must stay alive until the archive is
  // closed.
  zip_source_t* s = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(s, ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  // EXPECT does not stop the function, so without this return the calls below would use a null
  // archive.
  if (z == nullptr) return r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    Parte p;
    p.metodo = st.comp_method;
    p.mtime = st.mtime;
    // `st.size` is the uncompressed size, so the buffer has room for the whole part before
    // reading.
    p.datos.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, p.datos.data(), st.size);
    zip_fclose(f);
    r.emplace_back(st.name, p);
  }
  zip_close(z);
  return r;
}

// The order of the parts is fixed as well, and the other package test relies on it to pick out the
// document.
TEST(Docx, TresPartesComprimidasSinFecha) {
  auto bytes = Docx({{"a.pdf", {"hola"}, "", {}}});
  ASSERT_TRUE(bytes.has_value());
  auto partes = Abrir(*bytes);
  ASSERT_EQ(partes.size(), 3u);
  EXPECT_EQ(partes[0].first, "[Content_Types].xml");
  EXPECT_EQ(partes[1].first, "_rels/.rels");
  EXPECT_EQ(partes[2].first, "word/document.xml");
  // The stamp of the first part is the reference, so the test does not depend on how libzip
  // converts it to local time.
  auto dos_cero = Abrir(*bytes)[0].second.mtime;
  for (auto& [nombre, p] : partes) {
    EXPECT_EQ(p.metodo, ZIP_CM_DEFLATE) << nombre;
    EXPECT_EQ(p.mtime, dos_cero) << nombre;  // the same fixed stamp, not the clock
    EXPECT_TRUE(
        p.datos.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
  }
  EXPECT_NE(partes[1].second.datos.find("Target=\"word/document.xml\""), std::string::npos);
  // Two runs give the same bytes: nothing depends on the time.
  EXPECT_EQ(*Docx({{"a.pdf", {"hola"}, "", {}}}), *bytes);
}

// One document has all its fields filled and the other only a blank page, to show the order of the
// pieces and the breaks between pages and documents.
TEST(Docx, CuerpoDeVariosDocumentos) {
  auto bytes = Docx({{"uno.pdf",
                      {"A\r\n\r\nB\nC", "pág 2"},
                      "Aviso: lectura dudosa — revisar con el original.",
                      {"Total: 12,00"}},
                     {"dos.pdf", {"  \n\n"}, "", {}}});
  ASSERT_TRUE(bytes.has_value());
  // Index 2 is word/document.xml.
  std::string doc = Abrir(*bytes)[2].second.datos;
  // 8 is the length of "<w:body>", so the text starts just after the tag.
  std::string cuerpo = doc.substr(doc.find("<w:body>") + 8);
  cuerpo = cuerpo.substr(0, cuerpo.find("</w:body>"));
  // "A\r\n\r\nB\nC" splits at the blank line into "A" and "B\nC", whose single newline stays
  // inside the paragraph. The blank page of dos.pdf adds nothing after its heading, which carries
  // the page break.
  std::string esperado =
      parrafo("uno.pdf", true, true, false) +
      parrafo("Aviso: lectura dudosa — revisar con el original.", true, false, false) +
      parrafo("Total: 12,00", false, false, false) + parrafo("A", false, false, false) +
      parrafo("B\nC", false, false, false) + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" +
      parrafo("pág 2", false, false, false) + parrafo("dos.pdf", true, true, true);
  EXPECT_EQ(cuerpo, esperado);
}

// Pins the exact markup, including the order of the properties: bold comes before size.
TEST(Docx, ParrafoYEscapado) {
  EXPECT_EQ(
      parrafo("B\r\nC", true, true, true),
      "<w:p><w:pPr><w:pageBreakBefore/></w:pPr>"
      "<w:r><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr><w:t xml:space=\"preserve\">B</w:t></w:r>"
      "<w:r><w:br/></w:r>"
      "<w:r><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr><w:t "
      "xml:space=\"preserve\">C</w:t></w:r></w:p>");
  // Empty property elements are still written when no formatting is asked for.
  EXPECT_EQ(
      parrafo("", false, false, false),
      "<w:p><w:pPr></w:pPr><w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\"></w:t></w:r></w:p>");
  EXPECT_EQ(xmlEscapado("a&b<c>\"d'\te"), "a&amp;b&lt;c&gt;&#34;d&#39;&#x9;e");
  // A forbidden control character and an invalid byte each become one U+FFFD, while the euro sign
  // passes unchanged.
  EXPECT_EQ(xmlEscapado("x\x01y\xffz€"), "x\uFFFDy\uFFFDz€");
}

}  // namespace
}  // namespace lecturnia::exportacion
