// Code page 437 in UTF-8, and the final screen as plain text.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "console/render.h"
#include "console/screen.h"

namespace slimtune::console {
namespace {

TEST(Cp437Test, BoxBlockAndOtherGlyphs) {
  const struct {
    std::uint8_t glyph;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {' ', " "},  {'A', "A"},  {'~', "~"},  {0xC4, "─"},      {0xC5, "┼"}, {0xDA, "┌"},
      {0xBF, "┐"}, {0xB3, "│"}, {0xC0, "└"}, {0xD9, "┘"}, {0xFE, "■"},      {0x01, "☺"}, {0x1F, "▼"},
      {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xDB, "█"},      {0xCD, "═"}, {0xE1, "ß"},
      {0xE3, "π"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFD, "²"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.glyph), c.utf8) << int(c.glyph);
}

// Starts at 1 because glyph 0 shows as a blank and would repeat the space at 0x20.
TEST(Cp437Test, EveryGlyphIsOneDistinctCodePoint) {
  std::set<std::string_view> seen;
  for (int glyph = 1; glyph < 256; ++glyph) {
    const std::string_view utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(glyph));
    ASSERT_FALSE(utf8.empty()) << glyph;
    const unsigned char lead = static_cast<unsigned char>(utf8[0]);
    // The lead byte gives the length its sequence must have: "─" begins with 0xE2 and so takes 3
    // bytes. A lead of 0x80 to 0xC1 cannot start a valid sequence and gives 0, which fails the
    // size check.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    ASSERT_EQ(utf8.size(), length) << glyph;
    for (std::size_t i = 1; i < length; ++i) ASSERT_EQ(static_cast<unsigned char>(utf8[i]) & 0xC0, 0x80);
    if (glyph >= 0x20 && glyph < 0x7F) {
      EXPECT_EQ(utf8, std::string(1, static_cast<char>(glyph)));
    }
    EXPECT_TRUE(seen.insert(utf8).second) << "glyph " << glyph << " repeats " << utf8;
  }
}

TEST(PlainTextTest, TrimsBlanksAndDropsEmptyRowsAtTheEnd) {
  Screen screen;
  EXPECT_EQ(PlainText(screen), "");
  screen.TextBackground(kBlue);
  screen.GotoXY(5, 20);
  screen.Write("    ");  // coloured blanks are blanks too
  EXPECT_EQ(PlainText(screen), "");
  screen.GotoXY(1, 1);
  screen.Write("  ab  ");
  // Fills columns 78 to 80: the line, a 0 that is stored as a blank, and the block. The blank
  // stays because a glyph follows it. Rows 2 and 4 come out as bare line ends since text follows
  // further down.
  screen.GotoXY(78, 3);
  screen.WriteGlyph(0xC4);
  screen.WriteGlyph(0);
  screen.WriteGlyph(0xFE);
  screen.GotoXY(3, 5);
  screen.Write("x y");
  EXPECT_EQ(PlainText(screen), "  ab\n\n" + std::string(77, ' ') + "─ ■\n\n  x y\n");
}

TEST(PlainTextTest, FullScreenKeepsAllRows) {
  Screen screen;
  for (int row = 1; row <= kRows; ++row) {
    screen.GotoXY(kColumns, row);
    // Row 25 is skipped: a glyph in its column 80 would move the cursor past the window's end and
    // scroll row 1 away.
    if (row < kRows) screen.WriteGlyph(0xB3);
  }
  screen.GotoXY(1, kRows);
  screen.Write("end");
  const std::string text = PlainText(screen);
  std::string expected;
  for (int row = 1; row < kRows; ++row) expected += std::string(79, ' ') + "│\n";
  expected += "end\n";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace slimtune::console
