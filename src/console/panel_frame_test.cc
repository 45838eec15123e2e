// The panel as it is drawn: its frame, title and option marks, the framed window, the progress
// marks, and what stays of the screen around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/panel.h"
#include "console/screen.h"
#include "testing/panel_test_support.h"
#include "xm/switches.h"

namespace slimtune::console {
namespace {

// Rows 3 to 22 of the screen (columns 1 to 76) after ShowPanel("Optimizing XM file : SONG.XM")
// with every option on and 540 KB free.
const char* const kSongPanel[] = {
    "   ┌──────────────────── Optimizing XM file : SONG.XM ─────────────────────┐",
    "   │                                                                       │",
    "   │ MODULE                        TRACKER                                 │",
    "   │                                                                       │",
    "   │ CHANNELS                      SONGLENGTH                              │",
    "   │                                                                       │",
    "   │          PATTERNS INSTRUMENTS SAMPLES PATTERNDATA SAMPLEDATA FILESIZE │",
    "   │                                                                       │",
    "   │ BEFORE                                                                │",
    "   │                                                                       │",
    "   │ AFTER                                                                 │",
    "   │                                                                       │",
    "   │ SAVED                                                                 │",
    "   │                                                                       │",
    "   │ TOTAL SAVED                                                           │",
    "   │                                                                       │",
    "   │ MAKE BACKUPS [X]   OPTIMIZE : PATTERNS [X] SAMPLEDATA [X] SAMPLES [X] │",
    "   │                                                                       │",
    "   │ MEMORY FREE    540 KB  MEMORY USED         0 KB  PROCESSED            │",
    "   └───────────────────────────────────────────────────────────────────────┘",
};

// Box-drawing characters take three bytes in UTF-8, so the fill constructor of std::string, which
// repeats a single char, can't build these runs. Zero times gives an empty string.
std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Screen coordinates counted from 1, column first as in Screen::At, not positions inside the
// panel's window.
struct Position {
  int column, row;
};

// The colours of a fresh panel: frame area white on blue, the title block light green,
// the listed cells yellow, everything else as it was at start-up.
void ExpectPanelColours(const Screen& screen, int title_first, int title_last,
                        const std::vector<Position>& yellow) {
  // Visits the whole screen, so a cell coloured outside the panel fails as surely as a wrong one
  // inside it. ASSERT_EQ returns from this helper only: the first wrong cell ends the scan, but
  // the calling test goes on.
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      std::uint8_t expected = kStartup;
      // The tests run from general to specific and the last match wins: start-up colour, then
      // frame area, then title block, then yellow cells. The panel width is a distance, so the
      // frame covers 73 columns, 4 to 4 + 72 = 76.
      if (row >= 3 && row <= 22 && column >= 4 && column <= 76) expected = kFrameAttribute;
      if (row == 3 && column >= title_first && column <= title_last) expected = kTitleAttribute;
      for (const Position& p : yellow) {
        if (p.column == column && p.row == row) expected = kValueAttribute;
      }
      ASSERT_EQ(screen.At(column, row).attribute, expected) << "column " << column << ", row " << row;
    }
  }
}

// The yellow cells of a panel with all options on: the marks and both memory values.
const std::vector<Position> kAllMarksAndMemory = {
    {20, 19}, {46, 19}, {61, 19}, {73, 19}, {18, 21}, {19, 21}, {20, 21}, {21, 21},
    {22, 21}, {23, 21}, {44, 21}, {45, 21}, {46, 21}, {47, 21}, {48, 21}, {49, 21},
};

// Goes by the default Switches having every option on, as the X in all four brackets of kSongPanel
// shows.
TEST_F(PanelTest, ShowPanelDrawsTheWholePanel) {
  panel_.ShowPanel("Optimizing XM file : SONG.XM", xm::Switches{});
  for (int row = 1; row <= kRows; ++row) {
    // Screen row 3 is element 0 of kSongPanel and row 22 is element 19; the range check also keeps
    // the index inside the array. Rows outside the panel must read as empty.
    const std::string expected = row >= 3 && row <= 22 ? kSongPanel[row - 3] : "";
    EXPECT_EQ(RowUtf8(screen_, row), expected) << "row " << row;
  }
  // 28 characters: the block of blank, title and blank covers frame columns 22 to 51.
  ExpectPanelColours(screen_, 4 + 21, 4 + 50, kAllMarksAndMemory);
  EXPECT_FALSE(screen_.cursor_visible());
  EXPECT_EQ(screen_.attribute(), kValueAttribute);
  // The interior is the window now, and the cursor stands right of the last mark.
  EXPECT_EQ(screen_.WhereX(), 70);
  // Window row 1 is screen row 4 and window column 1 is screen column 5. The last mark sits at
  // screen column 73, row 19, so the cursor right of it is at 74 - 4 = 70 and 19 - 3 = 16.
  EXPECT_EQ(screen_.WhereY(), 16);
  screen_.GotoXY(1, 1);
  EXPECT_EQ(screen_.CursorColumn(), 5);
  EXPECT_EQ(screen_.CursorRow(), 4);
  // The last cell of the interior: the window is 71 columns by 18 rows, which ends just inside the
  // right and bottom frame lines.
  screen_.GotoXY(71, 18);
  EXPECT_EQ(screen_.CursorColumn(), 75);
  EXPECT_EQ(screen_.CursorRow(), 21);
  // One column too far, then one row too far: neither move may take the cursor out of the window
  // onto the frame.
  screen_.GotoXY(72, 18);
  screen_.GotoXY(71, 19);
  EXPECT_EQ(screen_.CursorColumn(), 75);
  EXPECT_EQ(screen_.CursorRow(), 21);
}

TEST_F(PanelTest, TitleIsCentredInTheTopLine) {
  struct Case {
    std::string title;
    // Line pieces on either side of the title block. The top line has 71 columns between its
    // corners, and the block takes the title plus two blanks: 17 characters leave 71 - 19 = 52, so
    // 26 and 26; 26 characters leave 43, so 21 and 22. An empty title still takes its two blanks,
    // leaving 69.
    int lines_left, lines_right;
  } cases[] = {
      {"Reading Directory", 26, 26},           // w + n odd: equal sides
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 21, 22},  // w + n even: one more on the right
      {"", 34, 35},
  };
  for (const Case& c : cases) {
    // Each case gets its own screen, because the colour check expects start-up colours around the
    // panel and no trace of the title before. The fixed 540 KB makes the memory row match
    // kSongPanel.
    Screen screen(kStartup);
    Panel panel(screen, [] { return std::int64_t{540 * 1024}; });
    panel.ShowPanel(c.title, xm::Switches{});
    const std::string top =
        "   ┌" + Repeat("─", c.lines_left) + " " + c.title + " " + Repeat("─", c.lines_right) + "┐";
    EXPECT_EQ(RowUtf8(screen, 3), top) << '"' << c.title << '"';
    // Starts below the top line, since the title may change nothing else in the panel.
    for (int row = 4; row <= 22; ++row) {
      EXPECT_EQ(RowUtf8(screen, row), kSongPanel[row - 3]) << '"' << c.title << "\" row " << row;
    }
    // The corner is at column 4 and the lines follow from column 5, so the block starts at 5 +
    // lines_left. For 17 characters that is 31, and the block ends at 31 + 17 + 1 = 49, both
    // blanks included.
    const int first = 5 + c.lines_left;
    ExpectPanelColours(screen, first, first + static_cast<int>(c.title.size()) + 1, kAllMarksAndMemory);
  }
}

TEST_F(PanelTest, OptionMarksForEverySwitchCombination) {
  const std::string labels = "MAKE BACKUPS [ ]   OPTIMIZE : PATTERNS [ ] SAMPLEDATA [ ] SAMPLES [ ]";
  // Each of the four low bits stands for one switch, in the order of the marks from left to right,
  // so 0 to 15 covers all combinations. Bit 4, clip_loops, belongs to the SAMPLEDATA mark.
  for (int bits = 0; bits < 16; ++bits) {
    const xm::Switches marks{.remove_patterns = (bits & 2) != 0,
                             .remove_samples = (bits & 8) != 0,
                             .clip_loops = (bits & 4) != 0,
                             .make_backups = (bits & 1) != 0};
    Screen screen(kStartup);
    Panel panel(screen, [] { return std::int64_t{540 * 1024}; });
    panel.ShowPanel("Reading Directory", marks);

    // Screen columns of the marks, in the order they are written.
    const struct {
      bool on;
      int column;
    } expected[] = {{marks.make_backups, 20},
                    {marks.remove_patterns, 46},
                    {marks.clip_loops, 61},
                    {marks.remove_samples, 73}};
    std::string line = labels;
    // With no switch on, no mark is written and the cursor stays in the window's first cell.
    // Otherwise the last mark that is on decides, so later passes of the loop overwrite earlier
    // ones.
    int cursor_x = 1, cursor_y = 1;
    for (const auto& mark : expected) {
      const Cell& cell = screen.At(mark.column, 19);
      // A switch that is off must leave its cell in the frame colours too; a blank written in
      // yellow would fail here.
      EXPECT_EQ(cell, (Cell{static_cast<std::uint8_t>(mark.on ? 'X' : ' '),
                            mark.on ? kValueAttribute : kFrameAttribute}))
          << "combination " << bits << ", column " << mark.column;
      if (mark.on) {
        // The labels start at screen column 6 and are plain ASCII, so column minus 6 is the byte
        // index: column 20 gives 14, the blank in the first brackets.
        line[mark.column - 6] = 'X';
        cursor_x = mark.column - 4 + 1;
        cursor_y = 16;
      }
    }
    EXPECT_EQ(RowUtf8(screen, 19), "   │ " + line + " │") << "combination " << bits;
    EXPECT_EQ(screen.WhereX(), cursor_x) << "combination " << bits;
    EXPECT_EQ(screen.WhereY(), cursor_y) << "combination " << bits;
  }
}

TEST_F(PanelTest, ShowPanelKeepsTheRestOfTheScreen) {
  screen_.Write("  banner");
  screen_.GotoXY(1, 23);
  screen_.Write("below the panel");
  // Fills columns 77 to 80, the strip between the panel's right frame line and the screen's edge,
  // beside each panel row.
  for (int row = 3; row <= 22; ++row) {
    screen_.GotoXY(77, row);
    screen_.Write("abcd");
  }
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  EXPECT_EQ(RowUtf8(screen_, 1), "  banner");
  EXPECT_EQ(RowUtf8(screen_, 2), "");
  EXPECT_EQ(RowUtf8(screen_, 23), "below the panel");
  for (int row = 3; row <= 22; ++row) {
    // Counts from the end of the string, because the frame characters before it take several bytes
    // and a column number is no byte offset here.
    EXPECT_EQ(RowUtf8(screen_, row).substr(RowUtf8(screen_, row).size() - 4), "abcd") << row;
    EXPECT_EQ(screen_.At(77, row).attribute, kStartup);
  }
}

// Width and height are distances: from (10, 5) with 10 and 4 the frame lines stand at columns 10
// and 20, rows 5 and 9. The window reaches row 10, below the frame, whereas ShowPanel's window
// stops above its bottom line.
TEST_F(PanelTest, FramedWindowLeavesTheInteriorDownToTheRowBelowTheFrame) {
  panel_.FramedWindow(10, 5, 10, 4, kRed, kWhite, kYellow, "AB");
  EXPECT_EQ(RowUtf8(screen_, 5), "         ┌── AB ───┐");
  EXPECT_EQ(RowUtf8(screen_, 6), "         │         │");
  EXPECT_EQ(RowUtf8(screen_, 8), "         │         │");
  EXPECT_EQ(RowUtf8(screen_, 9), "         └─────────┘");
  EXPECT_EQ(RowUtf8(screen_, 10), "");
  // Background in the high four bits, text colour in the low ones: red is 4 and white 15, giving
  // 0x4F; the yellow title, 14, gives 0x4E.
  EXPECT_EQ(screen_.At(10, 5).attribute, 0x4F);
  EXPECT_EQ(screen_.At(12, 5).attribute, 0x4F);
  EXPECT_EQ(screen_.At(13, 5).attribute, 0x4E);  // the title block, frame columns 4 to 7
  EXPECT_EQ(screen_.At(16, 5).attribute, 0x4E);
  EXPECT_EQ(screen_.At(17, 5).attribute, 0x4F);
  EXPECT_EQ(screen_.At(21, 5).attribute, kStartup);  // one column wider window, nothing written
  EXPECT_EQ(screen_.attribute(), 0x4E);
  // Columns 11 to 19, rows 6 to 10.
  EXPECT_EQ(screen_.CursorColumn(), 11);
  EXPECT_EQ(screen_.CursorRow(), 6);
  screen_.GotoXY(9, 5);
  EXPECT_EQ(screen_.CursorColumn(), 19);
  EXPECT_EQ(screen_.CursorRow(), 10);
  screen_.GotoXY(10, 5);
  screen_.GotoXY(9, 6);
  EXPECT_EQ(screen_.CursorColumn(), 19);
  EXPECT_EQ(screen_.CursorRow(), 10);
}

TEST_F(PanelTest, ProgressMarksEndInPanelColumnSeventy) {
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  panel_.ResetProgress();
  for (int tick = 1; tick <= 10; ++tick) {
    panel_.ProgressTick();
    EXPECT_EQ(panel_.progress_ticks(), tick);
    for (int column = 64; column <= 75; ++column) {
      // Tick n fills screen column 64 + n, so the first mark is at 65 and the tenth at 74. The
      // loop also checks a column on either side, which must stay blank.
      const bool mark = column >= 65 && column < 65 + tick;
      EXPECT_EQ(screen_.At(column, 21), (Cell{static_cast<std::uint8_t>(mark ? 0xFE : ' '),
                                              mark ? kValueAttribute : kFrameAttribute}))
          << "tick " << tick << ", column " << column;
    }
    // The cursor stands right of the newest mark. After the tenth it is in window column 71, the
    // last one, so it is still inside the window.
    EXPECT_EQ(screen_.WhereX(), 61 + tick);
    EXPECT_EQ(screen_.WhereY(), 18);
  }
  EXPECT_EQ(RowUtf8(screen_, 21),
            "   │ MEMORY FREE    540 KB  MEMORY USED         0 KB  PROCESSED ■■■■■■■■■■ │");
  // Panel column 70 is screen column 74.
  EXPECT_EQ(screen_.At(74, 21).glyph, 0xFE);
  EXPECT_EQ(screen_.At(75, 21).glyph, ' ');
}

TEST_F(PanelTest, LineEndOnTheLastInteriorRowScrollsInsideTheFrame) {
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  // The ticks bring the cursor to the window's last row, 18, where a line end has to scroll;
  // ShowPanel alone leaves it on row 16.
  for (int tick = 0; tick < 10; ++tick) panel_.ProgressTick();
  std::vector<std::string> before;
  for (int row = 1; row <= kRows; ++row) before.push_back(RowUtf8(screen_, row));
  screen_.NewLine();
  EXPECT_EQ(RowUtf8(screen_, 3), before[2]);
  EXPECT_EQ(RowUtf8(screen_, 22), before[21]);
  // The vector counts from 0, so before[row] is the old text of row + 1: row 4 now shows what row
  // 5 held, and so on up to row 20.
  for (int row = 4; row <= 20; ++row) EXPECT_EQ(RowUtf8(screen_, row), before[row]) << row;
  EXPECT_EQ(RowUtf8(screen_, 21),
            "   │                                                                       │");
  // The row that scrolls in takes the current yellow on blue, while the side lines at columns 4
  // and 76 lie outside the window and keep their colours.
  EXPECT_EQ(screen_.At(5, 21).attribute, kValueAttribute);
  EXPECT_EQ(screen_.At(4, 21).attribute, kFrameAttribute);
  EXPECT_EQ(screen_.At(76, 21).attribute, kFrameAttribute);
}

TEST_F(PanelTest, RestoreScreenKeepsThePanel) {
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  // Whole cells rather than text, so that a changed colour is noticed as well. The comparison
  // below must walk rows and columns in this same order, as it shares one running index.
  std::vector<Cell> before;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) before.push_back(screen_.At(column, row));
  }
  panel_.RestoreScreen();
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), 1);
  EXPECT_EQ(screen_.attribute(), kStartup);
  std::size_t i = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) ASSERT_EQ(screen_.At(column, row), before[i++]);
  }
  // The far corner can be reached only if the window is the whole screen again and no longer the
  // panel's interior.
  screen_.GotoXY(80, 25);
  EXPECT_EQ(screen_.CursorColumn(), 80);
  EXPECT_EQ(screen_.CursorRow(), 25);
}

TEST_F(PanelTest, CursorShape) {
  panel_.HideCursor();
  EXPECT_FALSE(screen_.cursor_visible());
  panel_.ShowCursor();
  EXPECT_TRUE(screen_.cursor_visible());
  // The cursor was made visible just before, so finding it hidden afterwards is the work of
  // ShowPanel.
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  EXPECT_FALSE(screen_.cursor_visible());
}

}  // namespace
}  // namespace slimtune::console
