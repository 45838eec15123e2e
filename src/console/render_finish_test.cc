// How the terminal renderer leaves the terminal: finished, a row short, stopped and continued,
// abandoned, destroyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "testing/console_render_test_support.h"

namespace slimtune::console {
namespace {

TEST_F(TerminalRendererTest, FinishLeavesTheCursorBelowEverything) {
  const struct {
    const char* name;
    int text_row;      // a text on this row, 0 for none
    int blue_row;      // blanks on a blue background on this row, 0 for none
    int cursor_row;    // where the screen's cursor stands
    int expected_row;  // where the terminal's cursor ends; 26 means one line feed after row 25
  } cases[] = {
      {"empty screen", 0, 0, 1, 1},
      {"closing line, cursor below it", 23, 0, 24, 24},
      {"text below the cursor", 23, 0, 5, 24},
      {"cursor far below the text", 3, 0, 20, 20},
      {"coloured blanks count", 0, 12, 1, 13},
      {"text on the last row", 25, 0, 25, 26},
      {"cursor on the last row", 10, 0, 25, 25},
  };
  for (const auto& c : cases) {
    Capture capture;
    FakeTerminal terminal;
    Screen screen;
    {
      TerminalRenderer renderer(screen, capture.fd(), true);
      renderer.Start();
      renderer.Flush();
      if (c.text_row) {
        screen.GotoXY(7, c.text_row);
        screen.Write("text");
      }
      if (c.blue_row) {
        screen.TextBackground(kBlue);
        screen.GotoXY(30, c.blue_row);
        screen.Write("  ");
        screen.NormalColors();
      }
      screen.GotoXY(3, c.cursor_row);
      renderer.Finish();  // the last frame goes out here
      terminal.Feed(capture.Take());
      EXPECT_EQ(terminal.row(), c.expected_row) << c.name;
      EXPECT_EQ(terminal.column(), 1) << c.name;
      EXPECT_TRUE(terminal.cursor_visible()) << c.name;
      EXPECT_EQ(terminal.foreground(), FakeTerminal::kDefault) << c.name;
      EXPECT_EQ(terminal.background(), FakeTerminal::kDefault) << c.name;
      EXPECT_FALSE(terminal.blink()) << c.name;
      if (c.text_row) {
        EXPECT_EQ(terminal.At(10, c.text_row).glyph, "t") << c.name;
      }
      // Finished: nothing more, not even from the destructor.
      renderer.Flush();
      renderer.Finish();
    }
    EXPECT_EQ(capture.Take(), "") << c.name;
  }
}

// The rows of the 25 that a 24-row terminal shows, in order, and the row the cursor ends on.
TEST_F(TerminalRendererTest, TwentyFourRowsLeaveOutARowThatHoldsNothing) {
  const struct {
    const char* name;
    std::vector<int> text_rows;  // rows with a text on them
    int cursor_row;
    int hidden_row;
    int finish_row;  // 25: one line feed after the last row
  } cases[] = {
      {"the panel and the closing line", {1, 3, 21, 22, 23}, 24, 25, 24},
      {"the usage screen", {1, 4, 12, 19}, 21, 25, 21},
      {"the cursor on the last row", {1, 3, 23}, 25, 2, 24},
      {"text on the last row", {1, 3, 25}, 5, 2, 25},
      {"text on every row", {1, 2, 3, 24, 25}, 24, 25, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    FakeTerminal terminal(kRows - 1);
    Screen screen;
    TerminalRenderer renderer(screen, capture.fd(), true, kRows - 1);
    renderer.Start();
    renderer.Flush();
    terminal.Feed(capture.Take());
    // One row in colour, so that the colours move with the rows.
    screen.TextBackground(kBlue);
    for (int row : c.text_rows) {
      screen.GotoXY(5, row);
      screen.Write("row " + std::to_string(row));
    }
    screen.NormalColors();
    screen.GotoXY(1, c.cursor_row);
    renderer.Flush();
    terminal.Feed(capture.Take());
    if (HasFailure()) return;
    int shown = 0;
    for (int row = 1; row <= kRows; ++row) {
      if (row == c.hidden_row) continue;
      ++shown;
      for (int column = 1; column <= kColumns; ++column) {
        const Cell& cell = screen.At(column, row);
        ASSERT_EQ(terminal.At(column, shown).glyph, Cp437ToUtf8(cell.glyph)) << column << "," << row;
        ASSERT_EQ(terminal.At(column, shown).background, cell.own_background() ? FakeTerminal::kDefault : 44)
            << column << "," << row;
      }
    }
    EXPECT_EQ(shown, kRows - 1);
    renderer.Finish();
    terminal.Feed(capture.Take());
    EXPECT_EQ(terminal.row(), c.finish_row);
    EXPECT_EQ(terminal.column(), 1);
  }
}

TEST_F(TerminalRendererTest, SuspendHandsTheTerminalBackAndRedrawDrawsEverythingAgain) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();

  // Stopping: the cursor below everything, shown, in default colours.
  screen_.GotoXY(5, 5);
  screen_.Write('S');
  renderer.Suspend();
  Replay();
  EXPECT_EQ(terminal_.At(5, 5).glyph, "S");  // the last change went out first
  EXPECT_EQ(terminal_.row(), 24);
  EXPECT_EQ(terminal_.column(), 1);
  EXPECT_TRUE(terminal_.cursor_visible());
  EXPECT_EQ(terminal_.foreground(), FakeTerminal::kDefault);
  EXPECT_EQ(terminal_.background(), FakeTerminal::kDefault);
  // While stopped nothing is drawn, not even a flushed frame.
  screen_.Write('T');
  renderer.Flush();
  EXPECT_EQ(Replay(), "");

  // Continued on a terminal the shell wrote over: every cell comes again, the cursor hidden.
  terminal_.Feed("\x1b[2J");
  const int printed = terminal_.printed();
  renderer.Redraw(kRows);
  Replay();
  EXPECT_EQ(terminal_.printed(), printed + kColumns * kRows);
  ExpectTerminalShows(terminal_, screen_, true);
  EXPECT_FALSE(terminal_.cursor_visible());
  // And later frames only the changes again.
  renderer.Flush();
  EXPECT_EQ(Replay(), "");
}

TEST_F(TerminalRendererTest, AbandonClearsTheTerminalAndSendsNothingMore) {
  Decorate(screen_);
  {
    TerminalRenderer renderer(screen_, capture_.fd(), true);
    renderer.Start();
    renderer.Flush();
    Replay();
    renderer.Abandon();
    Replay();
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) ASSERT_EQ(terminal_.At(column, row).glyph, " ");
    }
    EXPECT_EQ(terminal_.row(), 1);
    EXPECT_EQ(terminal_.column(), 1);
    EXPECT_TRUE(terminal_.cursor_visible());
    EXPECT_EQ(terminal_.background(), FakeTerminal::kDefault);
    screen_.Write("more");
    renderer.Flush();
    renderer.Redraw(kRows);
    renderer.Suspend();
    renderer.Finish();
  }
  EXPECT_EQ(Replay(), "");
}

TEST_F(TerminalRendererTest, DestructorFinishes) {
  {
    TerminalRenderer renderer(screen_, capture_.fd(), true);
    renderer.Start();
    screen_.Write("left over");
  }
  Replay();
  EXPECT_EQ(terminal_.At(1, 1).glyph, "l");
  EXPECT_TRUE(terminal_.cursor_visible());
  EXPECT_EQ(terminal_.row(), 2);
}

}  // namespace
}  // namespace slimtune::console
