/*
 * Pins the writers' exact output, blank lines included.
 */
#include "escritores/texto.h"

#include <gtest/gtest.h>

namespace lecturnia::exportacion {
namespace {

TEST(Texto, PagesSeparatedByABlankLineAndDocumentsUnderTheirNames) {
  DocTexto a{"a.pdf", {"uno", "dos"}, "", {}};
  DocTexto b{"sub/b.png", {"tres"}, "", {}};
  DocTexto vacio{"c.pdf", {}, "", {}};
  EXPECT_EQ(Texto(a), "uno\n\ndos\n");
  // A document without pages still gets its line end.
  EXPECT_EQ(Texto(vacio), "\n");
  EXPECT_EQ(TextoUnido({a, b}), "=== a.pdf ===\nuno\n\ndos\n\n=== sub/b.png ===\ntres\n\n");
  // No documents give no text at all.
  EXPECT_EQ(TextoUnido({}), "");
}

}  // namespace
}  // namespace lecturnia::exportacion
