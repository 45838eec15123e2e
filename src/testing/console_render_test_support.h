// What the terminal renderer's tests share: a small ANSI terminal that replays what was sent,
// a file that catches it, a decorated screen, and the fixture that ties them together.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/render.h"
#include "console/screen.h"

namespace slimtune::console {

// ---------------------------------------------------------------------------------------------
// A small ANSI terminal: enough of one to replay what the renderer sends.

class FakeTerminal {
 public:
  // The cell array has kRows lines whatever `rows` is; `rows` sets the height that cursor moves
  // and printing are checked against, so it must not exceed kRows.
  explicit FakeTerminal(int rows = kRows) : rows_(rows) {}

  struct Cell {
    std::string glyph = " ";
    int foreground = kDefault;  // SGR code, or kDefault
    int background = kDefault;
    bool blink = false;
  };
  // Parameters are parsed from digits alone, so no code that arrives can equal -1.
  static constexpr int kDefault = -1;

  // Cursor, colours and a pending wrap carry over from one call to the next, but an escape
  // sequence must lie whole within `bytes`. A failed ASSERT leaves just the function it stands in:
  // after one in Control or Print, the loop here goes on.
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
        // Parameter bytes lie below 0x40, so the first byte from 0x40 to 0x7E ends the sequence:
        // of ESC[12;5H, Control gets "12;5" and 'H'.
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (c == '\r') {
        column_ = 1;
        // Without this, a full line followed by "\r\n" would go down twice: once here and once
        // when the next glyph wraps.
        pending_wrap_ = false;
        ++i;
      } else if (c == '\n') {
        ++row_;  // past the last row the terminal would scroll; the row number tells
        pending_wrap_ = false;
        ++i;
      } else {
        ASSERT_GE(c, 0x20) << "control byte " << int(c);
        // The lead byte gives the length of the UTF-8 character (0xC2 gives 2, 0xE2 gives 3, 0xF0
        // gives 4), so a glyph of several bytes fills one cell and counts once in printed().
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Print(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }

  // Both numbers count from 1, as in the terminal's own cursor addressing, and are not
  // range-checked.
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  int printed() const { return printed_; }
  int moves() const { return moves_; }
  // Gathers the parameters over the terminal's whole life, resets included, so a test can show
  // that some code was not sent at all.
  const std::set<int>& sgr_parameters() const { return sgr_parameters_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  bool blink() const { return blink_; }

 private:
  void Control(std::string_view parameters, char final) {
    bool private_mode = false;
    if (!parameters.empty() && parameters[0] == '?') {
      private_mode = true;
      parameters.remove_prefix(1);
    }
    std::vector<int> values;
    int value = 0;
    bool any = false;
    for (char c : parameters) {
      if (c == ';') {
        values.push_back(any ? value : 0);
        value = 0;
        any = false;
      } else {
        ASSERT_TRUE(c >= '0' && c <= '9') << parameters;
        value = value * 10 + (c - '0');
        any = true;
      }
    }
    // The last value has no semicolon after it. An empty list thus becomes {0}, and `values` is
    // never empty: ESC[m resets like ESC[0m, and "5;" reads as {5, 0}.
    values.push_back(any ? value : 0);
    if (private_mode) {
      // Private mode 25 is the cursor's visibility: 'h' shows it, 'l' hides it.
      ASSERT_EQ(values, std::vector<int>{25});
      ASSERT_TRUE(final == 'h' || final == 'l');
      cursor_visible_ = final == 'h';
      return;
    }
    switch (final) {
      case 'H':
        row_ = values.size() > 0 && values[0] > 0 ? values[0] : 1;
        column_ = values.size() > 1 && values[1] > 0 ? values[1] : 1;
        // A real terminal would clamp a position beyond its edge; here it fails the test.
        ASSERT_LE(row_, rows_);
        ASSERT_LE(column_, kColumns);
        pending_wrap_ = false;
        ++moves_;
        break;
      case 'J':
        ASSERT_EQ(values, std::vector<int>{2});
        for (auto& line : cells_) {
          // Erasing paints with the current background, as many terminals do, so a clear sent
          // before a colour reset shows up as wrong cells. The cursor stays where it is.
          for (Cell& cell : line) cell = Cell{" ", foreground_, background_, false};
        }
        break;
      case 'm':
        // Parameters take effect from left to right: "0;31" resets and then sets red, while "31;0"
        // ends with the default colours.
        for (int p : values) {
          sgr_parameters_.insert(p);
          if (p == 0) {
            foreground_ = background_ = kDefault;
            blink_ = false;
          } else if (p == 5) {
            blink_ = true;
          } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
            foreground_ = p;
          } else if (p >= 40 && p <= 47) {
            background_ = p;
          } else if (p == 39) {
            foreground_ = kDefault;
          } else if (p == 49) {
            background_ = kDefault;
          } else {
            FAIL() << "unexpected SGR " << p;
          }
        }
        break;
      default:
        FAIL() << "unexpected control " << final;
    }
  }

  void Print(const std::string& glyph) {
    // A glyph in the last column leaves the cursor there, and the wrap waits for the next glyph.
    // The bottom right cell can thus be filled without scrolling; one more glyph would fail the
    // check below.
    if (pending_wrap_) {
      column_ = 1;
      ++row_;
      pending_wrap_ = false;
    }
    ASSERT_LE(row_, rows_) << "the terminal would scroll";
    cells_[row_ - 1][column_ - 1] = Cell{glyph, foreground_, background_, blink_};
    ++printed_;
    if (column_ == kColumns) {
      pending_wrap_ = true;
    } else {
      ++column_;
    }
  }

  int rows_;
  Cell cells_[kRows][kColumns];
  int row_ = 1, column_ = 1;
  bool pending_wrap_ = false;
  int foreground_ = kDefault, background_ = kDefault;
  bool blink_ = false;
  bool cursor_visible_ = true;
  int printed_ = 0, moves_ = 0;
  std::set<int> sgr_parameters_;
};

// SGR codes of the text palette's colours: blue is 4 in ANSI order, red 1, and so on.
inline constexpr int kForegroundCode[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
// The index is the text palette's, where blue is 1 and red 4, so 1 gives 44 and 4 gives 41. It
// must stay within 0 to 7.
inline constexpr int kBackgroundCode[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// Every cell of the terminal shows the model's cell, colours included.
inline void ExpectTerminalShows(const FakeTerminal& terminal, const Screen& screen, bool colour) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const console::Cell& cell = screen.At(column, row);
      const FakeTerminal::Cell& shown = terminal.At(column, row);
      ASSERT_EQ(shown.glyph, Cp437ToUtf8(cell.glyph)) << column << "," << row;
      ASSERT_EQ(shown.blink, cell.blink()) << column << "," << row;
      // Without colour, each cell must show the terminal's defaults, whatever colours the model
      // holds; glyphs and blinking are compared all the same.
      const bool own_foreground = !colour || cell.own_foreground();
      const bool own_background = !colour || cell.own_background();
      ASSERT_EQ(shown.foreground,
                own_foreground ? FakeTerminal::kDefault : kForegroundCode[cell.foreground()])
          << column << "," << row;
      ASSERT_EQ(shown.background,
                own_background ? FakeTerminal::kDefault : kBackgroundCode[cell.background()])
          << column << "," << row;
    }
  }
}

// A temporary file the renderer writes to; Take() returns what was written since the last call.
class Capture {
 public:
  Capture() {
    char name[] = "/tmp/slimtune_render_XXXXXX";
    fd_ = mkstemp(name);
    // The unlinked file lives on until its descriptor is closed, so nothing stays behind even if
    // the test crashes.
    if (fd_ >= 0) unlink(name);
  }
  ~Capture() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  std::string Take() {
    std::string text;
    char buffer[4096];
    for (;;) {
      // pread takes its own offset and leaves the descriptor's position alone, which is where the
      // renderer's next write goes. After 100 bytes taken, the next call starts at offset 100.
      const ssize_t n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(taken_));
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      taken_ += static_cast<std::size_t>(n);
    }
    return text;
  }

 private:
  int fd_ = -1;
  std::size_t taken_ = 0;
};

// A screen with a frame, text and colours on it, blinking included.
inline void Decorate(Screen& screen) {
  screen.Write("  ");
  screen.TextColor(kWhite);
  screen.TextBackground(kRed);
  screen.Write("\xC4\xC5\xC4\xC4");
  screen.NormalColors();
  screen.TextColor(kLightBlue);
  screen.Write(" SLIMTUNE ");
  screen.TextColor(kYellow + kBlink);
  screen.Write("blinking");
  screen.Window(4, 3, 20, 8);
  screen.TextBackground(kLightBlue);
  screen.TextColor(kWhite);
  screen.Clear();
  screen.Write("\xDA\xC4\xC4\xBF\xB3\xC0\xD9\xFE");
  screen.TextColor(kBrown);
  screen.TextBackground(kCyan);
  // Code page 437 has glyphs for these bytes too, but a terminal doesn't take them raw: 0x01, for
  // one, would fail Feed's check for control bytes.
  screen.Write(" \x01\x7F\x80\xE1\xFF");
  screen.Window(1, 1, 80, 25);
  screen.NormalColors();
  screen.GotoXY(1, 23);
  screen.Write("   All files done !");
  screen.NewLine();
}

class TerminalRendererTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running on a capture that has no file.
  void SetUp() override { ASSERT_GE(capture_.fd(), 0); }
  // Replays everything sent since the last call into the fake terminal; returns the bytes.
  std::string Replay() {
    const std::string bytes = capture_.Take();
    terminal_.Feed(bytes);
    return bytes;
  }

  Capture capture_;
  // One terminal serves all Replay calls of a test, so a partial update lands on what the earlier
  // output left there.
  FakeTerminal terminal_;
  Screen screen_;
};

}  // namespace slimtune::console
