/*
 * Drives the text console model through its public operations and reads back cells, cursor and
 * colours. One helper turns a stretch of a row into a string, another covers the screen with
 * letters so that damage outside a window shows. At, CursorColumn and CursorRow count from the
 * corner of the screen, while GotoXY, WhereX and WhereY count from the corner of the window, so
 * many expectations convert between the two. Expected attributes are text-mode bytes: 0x1E is
 * background 1 (blue) and foreground 14 (yellow).
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace slimtune::console {
namespace {

// The glyphs of columns first..last of one screen row.
std::string RowText(const Screen& screen, int row, int first = 1, int last = kColumns) {
  // Only glyphs are collected, so a blank in the wrong colours looks the same here; tests that
  // care about colours compare whole cells.
  std::string text;
  for (int column = first; column <= last; ++column) {
    text.push_back(static_cast<char>(screen.At(column, row).glyph));
  }
  return text;
}

// Fills the whole screen with a recognisable pattern in attribute 0x4F.
void FillScreen(Screen& screen) {
  screen.TextColor(kWhite);
  screen.TextBackground(kRed);
  for (int row = 1; row <= kRows; ++row) {
    screen.GotoXY(1, row);
    for (int column = 1; column <= kColumns; ++column) {
      // The bottom-right cell therefore stays a start-up blank, an exception that checks for the
      // pattern have to allow for.
      if (row == kRows && column == kColumns) break;  // would scroll
      // The letter shifts by one from each row to the next, so a row that has moved up differs
      // from what stood there before, and no letter can be taken for a blank.
      screen.Write(static_cast<char>('a' + (row + column) % 26));
    }
  }
  // Cells keep the colours they were written in; only later writes are affected.
  screen.NormalColors();
  screen.GotoXY(1, 1);
}

TEST(ScreenTest, StartsBlankInStartupColours) {
  Screen screen(0x1E);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      ASSERT_EQ(screen.At(column, row), (Cell{' ', 0x1E, kOwnColours})) << column << "," << row;
    }
  }
  EXPECT_EQ(screen.attribute(), 0x1E);
  EXPECT_EQ(screen.own_colours(), kOwnColours);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST(ScreenTest, NormalColorsDropsBlinking) {
  Screen screen(0x9E);
  // Both colours are changed first, so that the expected value has to come from restoring the
  // start-up pair: 0x9E without its blink bit 0x80 is 0x1E.
  screen.TextColor(kRed);
  screen.TextBackground(kGreen);
  screen.NormalColors();
  EXPECT_EQ(screen.attribute(), 0x1E);
}

TEST(ScreenTest, ValidWindowsMoveTheCursorToTheirCorner) {
  // The whole screen, an inner window, a single cell in the far corner and a window one column
  // wide.
  struct Case {
    int x1, y1, x2, y2;
  } cases[] = {{1, 1, 80, 25}, {5, 4, 75, 21}, {80, 25, 80, 25}, {3, 7, 3, 9}};
  for (const Case& c : cases) {
    Screen screen;
    // Away from the corner, so that the move to (1, 1) can be seen.
    screen.GotoXY(40, 12);
    screen.Window(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(screen.WhereX(), 1);
    EXPECT_EQ(screen.WhereY(), 1);
    EXPECT_EQ(screen.CursorColumn(), c.x1);
    EXPECT_EQ(screen.CursorRow(), c.y1);
    // The bottom-right cell is reachable, one further is not.
    screen.GotoXY(c.x2 - c.x1 + 1, c.y2 - c.y1 + 1);
    EXPECT_EQ(screen.CursorColumn(), c.x2);
    EXPECT_EQ(screen.CursorRow(), c.y2);
    // For columns 5 to 75 the width is 75 - 5 + 1 = 71, so x = 72 has to be refused.
    screen.GotoXY(c.x2 - c.x1 + 2, 1);
    // Here x alone would be valid; the call is refused as a whole and the column stays too.
    screen.GotoXY(1, c.y2 - c.y1 + 2);
    EXPECT_EQ(screen.CursorColumn(), c.x2);
    EXPECT_EQ(screen.CursorRow(), c.y2);
  }
}

TEST(ScreenTest, BadWindowsAreIgnored) {
  struct Case {
    int x1, y1, x2, y2;
  } cases[] = {
      {0, 1, 80, 25}, {1, 0, 80, 25},  {1, 1, 81, 25},  {1, 1, 80, 26},  {10, 5, 9, 20},
      {10, 5, 20, 4}, {-3, 1, 10, 10}, {81, 1, 81, 25}, {1, 26, 80, 26},
  };
  for (const Case& c : cases) {
    Screen screen;
    // A valid window and a cursor off its corner come first, so that a bad call which changed
    // either would show.
    screen.Window(5, 4, 75, 21);
    screen.GotoXY(3, 2);
    screen.Window(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(screen.WhereX(), 3) << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2;
    EXPECT_EQ(screen.WhereY(), 2);
    // Still the old window: its right edge is column 71 of it.
    screen.GotoXY(71, 18);
    // 5 + 71 - 1 = 75 and 4 + 18 - 1 = 21; had the window become the whole screen, the cursor
    // would stand at 71 and 18.
    EXPECT_EQ(screen.CursorColumn(), 75);
    EXPECT_EQ(screen.CursorRow(), 21);
  }
}

TEST(ScreenTest, GotoOutsideTheWindowIsIgnored) {
  Screen screen;
  screen.Window(11, 6, 20, 9);  // 10 x 4
  screen.GotoXY(4, 3);
  // All but the points with a coordinate below 1 are cells of the screen, so the limits tested are
  // the window's.
  const int outside[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 5}, {-1, -1}, {11, 5}};
  for (const auto& xy : outside) {
    screen.GotoXY(xy[0], xy[1]);
    EXPECT_EQ(screen.WhereX(), 4);
    EXPECT_EQ(screen.WhereY(), 3);
  }
  screen.GotoXY(10, 4);
  EXPECT_EQ(screen.CursorColumn(), 20);
  EXPECT_EQ(screen.CursorRow(), 9);
}

TEST(ScreenTest, ClearBlanksOnlyTheWindowInTheCurrentColours) {
  Screen screen;
  FillScreen(screen);
  screen.Window(11, 6, 20, 9);
  screen.TextColor(kYellow);
  screen.TextBackground(kBlue);
  // Off the corner, so that Clear has to bring the cursor back.
  screen.GotoXY(5, 3);
  screen.Clear();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const bool inside = column >= 11 && column <= 20 && row >= 6 && row <= 9;
      if (inside) {
        // The third member is left at 0: yellow and blue both came from the palette, so neither
        // colour is the terminal's own.
        ASSERT_EQ(screen.At(column, row), (Cell{' ', 0x1E})) << column << "," << row;
      } else if (!(row == kRows && column == kColumns)) {
        ASSERT_EQ(screen.At(column, row).attribute, 0x4F) << column << "," << row;
        ASSERT_NE(screen.At(column, row).glyph, ' ');
      }
    }
  }
}

TEST(ScreenTest, WritesWrapAfterTheWindowsLastColumn) {
  Screen screen;
  screen.Window(10, 5, 14, 8);  // 5 wide
  screen.Write("abcdefg");
  // The range takes in one column on each side of the window, where text that spilled over would
  // show.
  EXPECT_EQ(RowText(screen, 5, 9, 15), " abcde ");
  EXPECT_EQ(RowText(screen, 6, 9, 15), " fg    ");
  EXPECT_EQ(screen.WhereX(), 3);
  EXPECT_EQ(screen.WhereY(), 2);
  // Filling a row exactly leaves the cursor at the start of the next one.
  screen.GotoXY(1, 3);
  // The wrap comes with the fifth character itself and does not wait for a sixth.
  screen.Write("12345");
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 4);
}

TEST(ScreenTest, ScrollsInsideTheWindowAndKeepsWhatIsAround) {
  Screen screen;
  FillScreen(screen);
  const Screen before = screen;
  screen.Window(11, 6, 20, 9);  // 10 x 4
  screen.TextColor(kYellow);
  screen.TextBackground(kBlue);
  screen.GotoXY(1, 4);
  screen.Write("0123456789");  // the last column of the last row: wraps and scrolls
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 4);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const bool inside = column >= 11 && column <= 20 && row >= 6 && row <= 9;
      if (!inside) {
        ASSERT_EQ(screen.At(column, row), before.At(column, row)) << column << "," << row;
      } else if (row < 8) {
        // Rows 6 and 7 now hold what 7 and 8 held; the old row 6 is gone.
        ASSERT_EQ(screen.At(column, row), before.At(column, row + 1)) << column << "," << row;
      } else if (row == 8) {
        // The digits were written on row 9 and moved up with the scroll: column 11 holds '0',
        // column 20 holds '9'.
        ASSERT_EQ(screen.At(column, row), (Cell{static_cast<std::uint8_t>('0' + column - 11), 0x1E}));
      } else {
        ASSERT_EQ(screen.At(column, row), (Cell{' ', 0x1E})) << column << "," << row;
      }
    }
  }
}

TEST(ScreenTest, LineFeedCarriageReturnAndNewLine) {
  Screen screen;
  screen.Window(21, 11, 30, 13);  // 10 x 3
  // The line feed keeps the column: after "abc" the cursor is in column 4, and that is where 'd'
  // lands one row down.
  screen.Write("abc\nd");
  EXPECT_EQ(RowText(screen, 11, 21, 30), "abc       ");
  EXPECT_EQ(RowText(screen, 12, 21, 30), "   d      ");
  screen.Write("\re");
  EXPECT_EQ(RowText(screen, 12, 21, 30), "e  d      ");
  screen.Write('\n');
  EXPECT_EQ(screen.WhereX(), 2);
  EXPECT_EQ(screen.WhereY(), 3);
  // A line feed on the last row scrolls and keeps the column.
  screen.Write('\n');
  EXPECT_EQ(screen.WhereX(), 2);
  EXPECT_EQ(screen.WhereY(), 3);
  EXPECT_EQ(RowText(screen, 11, 21, 30), "e  d      ");
  // NewLine on the last row: column 1, the window scrolls once more.
  screen.Write("z");
  screen.NewLine();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 3);
  EXPECT_EQ(RowText(screen, 11, 21, 30), "          ");
  EXPECT_EQ(RowText(screen, 12, 21, 30), " z        ");
  EXPECT_EQ(RowText(screen, 13, 21, 30), "          ");
  // In the middle of the window NewLine only moves down.
  screen.GotoXY(5, 1);
  screen.NewLine();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 2);
  // The row entered keeps its text, so there was neither a scroll nor an erase.
  EXPECT_EQ(RowText(screen, 12, 21, 30), " z        ");
}

TEST(ScreenTest, ForegroundBackgroundAndBlink) {
  // Worked through for 0x17 and TextColor(30): 30 is above 15, so the foreground is 30 & 15 = 14
  // and the blink bit 0x80 is set, while the background 0x10 stays, giving 0x9E.
  struct Case {
    std::uint8_t start;
    bool background;  // TextBackground instead of TextColor
    int n;
    std::uint8_t expected;
  } cases[] = {
      {0x07, false, kYellow, 0x0E},
      {0x17, false, kBlack, 0x10},
      {0x17, false, kWhite, 0x1F},
      {0x17, false, kBlink, 0x90},         // black, blinking
      {0x17, false, kRed + kBlink, 0x94},  // red, blinking
      {0x17, false, kWhite + kBlink, 0x9F},
      {0x17, false, 30, 0x9E},      // low four bits of 30: yellow
      {0x94, false, kGreen, 0x12},  // no blink for 15 and below
      {0x07, true, kBlue, 0x17},
      {0x07, true, kLightBlue, 0x17},  // 9 keeps its low three bits: blue
      {0x07, true, kWhite, 0x77},
      {0x9E, true, kCyan, 0xBE},  // foreground and blink stay
      {0x7E, true, 8, 0x0E},
  };
  for (const Case& c : cases) {
    Screen screen;
    // Reach the start attribute through the operations themselves.
    screen.TextColor((c.start & 0x0F) + ((c.start & 0x80) ? kBlink : 0));
    // The mask drops the blink bit, which the shift brings down with the background: 0x94 >> 4 is
    // 9, and 9 & 7 is 1.
    screen.TextBackground((c.start >> 4) & 7);
    ASSERT_EQ(screen.attribute(), c.start);
    if (c.background) {
      screen.TextBackground(c.n);
    } else {
      screen.TextColor(c.n);
    }
    EXPECT_EQ(screen.attribute(), c.expected) << int(c.start) << " " << c.background << " " << c.n;
    screen.Write('x');
    EXPECT_EQ(screen.At(1, 1).attribute, c.expected);
  }
}

TEST(ScreenTest, WriteIntRightJustifies) {
  // The sign counts towards the width, so -7 in 3 columns gets one blank, and a negative width
  // pads nothing. LLONG_MIN is the edge case whose magnitude does not fit a long long.
  struct Case {
    long long value;
    int width;
    std::string text;
  } cases[] = {
      {0, 0, "0"},
      {42, 0, "42"},
      {42, 5, "   42"},
      {-7, 3, " -7"},
      {-7, 2, "-7"},
      {540, 3, "540"},
      {12345, 3, "12345"},
      {-1000, 3, "-1000"},
      {7, -4, "7"},
      {LLONG_MIN, 0, "-9223372036854775808"},
      {LLONG_MAX, 21, "  9223372036854775807"},
  };
  for (const Case& c : cases) {
    Screen screen(0x07);
    screen.TextColor(kYellow);
    screen.GotoXY(3, 2);
    screen.WriteInt(c.value, c.width);
    EXPECT_EQ(RowText(screen, 2, 3, 2 + static_cast<int>(c.text.size())), c.text) << c.value;
    // The cell after the text is untouched, and the cursor stands on it.
    EXPECT_EQ(screen.At(3 + static_cast<int>(c.text.size()), 2).glyph, ' ');
    EXPECT_EQ(screen.WhereX(), 3 + static_cast<int>(c.text.size()));
    // The fill blanks are in the current colours too.
    EXPECT_EQ(screen.At(3, 2).attribute, 0x0E);
  }
}

// The start-up colours are the terminal's own until the palette replaces them, one by one;
// blanks of a clear or a scroll take them over like any written cell.
TEST(ScreenTest, TheTerminalsOwnColoursLastUntilReplaced) {
  Screen screen;
  // One screen runs through all the steps, so each row starts from the colours the row before it
  // left; their order matters.
  const struct {
    void (*change)(Screen&);
    std::uint8_t attribute, own;
  } steps[] = {
      {[](Screen&) {}, 0x07, kOwnColours},
      {[](Screen& s) { s.TextColor(kWhite); }, 0x0F, kOwnBackground},
      {[](Screen& s) { s.TextColor(kLightGrey); }, 0x07,
       kOwnBackground},  // the same number, now the palette's
      {[](Screen& s) { s.TextBackground(kRed); }, 0x47, 0},
      {[](Screen& s) { s.NormalColors(); }, 0x07, kOwnColours},
      {[](Screen& s) { s.TextBackground(kBlack); }, 0x07, kOwnForeground},
      {[](Screen& s) { s.TextColor(kYellow + kBlink); }, 0x8E, 0},
      {[](Screen& s) { s.NormalColors(); }, 0x07, kOwnColours},
  };
  int column = 1;
  for (const auto& step : steps) {
    step.change(screen);
    EXPECT_EQ(screen.own_colours(), step.own) << column;
    // Each step writes in a column of its own; the column number also labels a failure.
    screen.GotoXY(column, 1);
    screen.Write('x');
    EXPECT_EQ(screen.At(column, 1), (Cell{'x', step.attribute, step.own})) << column;
    ++column;
  }
  screen.TextColor(kWhite);
  screen.Window(1, 3, 10, 4);
  screen.Clear();
  EXPECT_EQ(screen.At(5, 3), (Cell{' ', 0x0F, kOwnBackground}));
  screen.TextBackground(kBlue);
  // The window is two rows high, so NewLine from its second row has to scroll.
  screen.GotoXY(1, 2);
  screen.NewLine();  // scrolls: the new row is blank in white on blue
  EXPECT_EQ(screen.At(5, 4), (Cell{' ', 0x1F, 0}));
  // This blank was cleared on row 4 and moved up with the colours it had then; the later blue does
  // not reach it.
  EXPECT_EQ(screen.At(5, 3), (Cell{' ', 0x0F, kOwnBackground}));
  // A text in the same attribute but the palette's colours is not shown yet.
  screen.Window(1, 1, 80, 25);
  screen.TextColor(kLightGrey);
  screen.TextBackground(kBlack);
  // The cell at (30, 10) is still a start-up blank with attribute 0x07, the same number as now;
  // only the own bits differ, and they alone make the answer false.
  EXPECT_FALSE(screen.Shows(30, 10, " "));
  screen.NormalColors();
  EXPECT_TRUE(screen.Shows(30, 10, " "));
}

TEST(ScreenTest, WriteGlyphWritesAnyByte) {
  Screen screen;
  screen.WriteGlyph(0xC4);
  // As a glyph the byte fills a cell, where Write would move the cursor.
  screen.WriteGlyph('\n');
  screen.TextColor(kRed);
  screen.WriteGlyph(0);
  screen.WriteGlyph('\r');
  EXPECT_EQ(screen.At(1, 1), (Cell{0xC4, 0x07, kOwnColours}));
  EXPECT_EQ(screen.At(2, 1), (Cell{'\n', 0x07, kOwnColours}));
  EXPECT_EQ(screen.At(3, 1), (Cell{' ', 0x04, kOwnBackground}));
  EXPECT_EQ(screen.At(4, 1), (Cell{'\r', 0x04, kOwnBackground}));
  // Four bytes took four cells, control codes and the 0 byte included.
  EXPECT_EQ(screen.WhereX(), 5);
  EXPECT_EQ(screen.WhereY(), 1);
}

// Counts the notifications, so that a test can compare the number before and after an operation.
class CountingObserver : public ScreenObserver {
 public:
  void ScreenChanged() override { ++calls; }
  int calls = 0;
};

TEST(ScreenTest, ObserverHearsOfEveryChange) {
  Screen screen;
  CountingObserver observer;
  screen.set_observer(&observer);
  // The operations run in order on one screen: the cursor starts visible, so hiding comes before
  // showing. Clear is expected to report even though the window is already blank in the current
  // colours with the cursor at its corner.
  const struct {
    const char* name;
    void (*operation)(Screen&);
  } operations[] = {
      {"Window", [](Screen& s) { s.Window(2, 2, 40, 20); }},
      {"Clear", [](Screen& s) { s.Clear(); }},
      {"GotoXY", [](Screen& s) { s.GotoXY(3, 3); }},
      {"Write char", [](Screen& s) { s.Write('a'); }},
      {"Write text", [](Screen& s) { s.Write("bc"); }},
      {"Write line feed", [](Screen& s) { s.Write('\n'); }},
      {"WriteGlyph", [](Screen& s) { s.WriteGlyph(0xFE); }},
      {"WriteInt", [](Screen& s) { s.WriteInt(12, 4); }},
      {"NewLine", [](Screen& s) { s.NewLine(); }},
      {"hide cursor", [](Screen& s) { s.SetCursorVisible(false); }},
      {"show cursor", [](Screen& s) { s.SetCursorVisible(true); }},
  };
  for (const auto& op : operations) {
    const int before = observer.calls;
    op.operation(screen);
    // At least one call is asked for, not exactly one, so an operation that writes several
    // characters may report more than once.
    EXPECT_GT(observer.calls, before) << op.name;
  }
  // The observer is declared after the screen and destroyed before it, so it is detached while
  // both still exist.
  screen.set_observer(nullptr);
}

}  // namespace
}  // namespace slimtune::console
