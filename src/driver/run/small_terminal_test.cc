#include "driver/run/small_terminal.h"

#include <string>

#include "gtest/gtest.h"

namespace slimtune::driver {
namespace {

TEST(SmallTerminalTest, TheScreenTextWhereItFitsElseItsClosingLine) {
  // Three lines, the widest of 5 columns ("┌─x─┐": three bytes a box glyph).
  const std::string text = "ab\n┌─x─┐\n   All files done !\n";
  const std::string closing = "   All files done !\n";
  struct Case {
    int columns, rows;
    bool whole;
  };
  const Case cases[] = {
      {20, 4, true},   // one row left over for the prompt
      {20, 3, false},  // the prompt's row would scroll the first line away
      {19, 4, true},   // the closing line exactly as wide as the terminal
      {18, 4, false},  // the closing line would wrap
      {200, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(ScreenTextThatFits(text, c.columns, c.rows), c.whole ? text : closing);
  }
  EXPECT_EQ(ScreenTextThatFits("   No XM files found !\n\n", 10, 5), "   No XM files found !\n\n");
  EXPECT_EQ(ScreenTextThatFits("", 10, 5), "");
}

TEST(SmallTerminalTest, TheLineThatSaysWhyFitsSixtyColumns) {
  EXPECT_EQ(TooSmallLine(60, 20), "slimtune: the panel needs 80x24, the terminal is 60x20\n");
  EXPECT_LE(TooSmallLine(9999, 9999).size(), 61u);
}

}  // namespace
}  // namespace slimtune::driver
