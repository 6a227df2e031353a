/*
 * Checks the byte conversion, the PDF escaping and the exact stream lines written for a few words.
 * With scales of 1 and a frame 1000 points high, pixels equal points and the numbers can be
 * checked by hand.
 */
#include "motores/capatexto.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lecturnia::capatexto {
namespace {

// Block and paragraph stay at 1, so the line number alone decides which words are neighbours.
motor::Word Palabra(std::string t, int left, int top, int w, int h, int linea) {
  motor::Word p;
  p.Text = std::move(t);
  p.Left = left, p.Top = top, p.Width = w, p.Height = h;
  p.Block = 1, p.Par = 1, p.Line = linea;
  return p;
}

TEST(CapaTexto, WinAnsiYEscapado) {
  EXPECT_EQ(winAnsi("“Año” – 5€…•‘x’"), "\"A\xF1o\" - 5\x80...*'x'");
  // Greek has no WinAnsi byte, 0x01 is outside the accepted ranges and 0xFF is invalid UTF-8.
  EXPECT_EQ(winAnsi("αβγ\x01\xff"), "");
  EXPECT_EQ(escaparPDF("(a)\\b\n\xe9"), "\\(a\\)\\\\b \\351");
}

TEST(CapaTexto, PalabrasDeUnaLineaLlevanBlanco) {
  std::string flujo;
  std::vector<motor::Word> ws = {
      Palabra("Hola", 0, 0, 100, 50, 1), Palabra("mundo", 120, 0, 130, 50, 1),
      Palabra("(é)", 0, 60, 80, 50, 2), Palabra("αβ", 0, 120, 80, 50, 3)};
  escribirTexto(flujo, ws, 1, 1, 1000);
  std::istringstream lineas(flujo);
  std::string a, b, c, d;
  std::getline(lineas, a);
  std::getline(lineas, b);
  std::getline(lineas, c);
  EXPECT_FALSE(std::getline(lineas, d));  // the Greek word writes nothing
  // "Hola " is 2334 units: 116.7 pt at size 50; without the blank 102.8 pt for 100 px.
  EXPECT_EQ(a, "/F1 50.00 Tf 97.3 Tz 1 0 0 1 0.00 960.00 Tm (Hola ) Tj");
  // The next word is on another line, so no blank follows.
  EXPECT_TRUE(b.ends_with("(mundo) Tj"));
  EXPECT_TRUE(c.ends_with("(\\(\\351\\)) Tj"));
}

}  // namespace
}  // namespace lecturnia::capatexto
