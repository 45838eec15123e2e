/*
 * Checks the code page 437 conversion, the plain-text output and the terminal renderer by what
 * they produce. For the renderer, a test changes a Screen, lets the renderer write its bytes to a
 * temporary file, and replays them into a small terminal emulator whose cells are then compared
 * with the screen model. The emulator keeps cursor, colours and counters from one replay to the
 * next, so the bytes have to be fed in order and complete. It also fails the test on any sequence
 * it does not know, which keeps the renderer to a small set of controls.
 */
#include "console/render.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace slimtune::console {
namespace {

// ---------------------------------------------------------------------------------------------
// A small ANSI terminal: enough of one to replay what the renderer sends.

class FakeTerminal {
 public:
  // `rows` limits where the cursor may move and print; the cell array has kRows rows regardless,
  // so a 24-row terminal leaves its last array row unused.
  explicit FakeTerminal(int rows = kRows) : rows_(rows) {}

  // Inside this class the name hides console::Cell: here the glyph is UTF-8 text and the colours
  // are SGR codes, as a terminal would hold them.
  struct Cell {
    std::string glyph = " ";
    int foreground = kDefault;  // SGR code, or kDefault
    int background = kDefault;
    bool blink = false;
  };
  // Negative, so it cannot be mistaken for an SGR code. Cell's initialisers above may use it
  // already, because they are compiled as if the whole class had been seen.
  static constexpr int kDefault = -1;

  // Splits the bytes into escape sequences, CR, LF and UTF-8 characters. Nothing of a half-read
  // sequence is kept between calls, so a chunk must end on a whole one. A failed ASSERT leaves
  // only this function: the test is marked as failed but its body runs on.
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
        // Looks for the final byte, 0x40 to 0x7E. For "\x1b[5;1H" end stops at 5, Control gets
        // "5;1" and 'H', and reading goes on at 6.
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (c == '\r') {
        column_ = 1;
        pending_wrap_ = false;
        ++i;
      } else if (c == '\n') {
        // A line feed keeps the column, so a cursor expected in column 1 needs a CR or a move as
        // well.
        ++row_;  // past the last row the terminal would scroll; the row number tells
        pending_wrap_ = false;
        ++i;
      } else {
        // Glyphs such as 0x01 must arrive as their UTF-8 picture; sent raw they would fail here.
        ASSERT_GE(c, 0x20) << "control byte " << int(c);
        // The lead byte gives the length, so the three bytes of "─" (lead 0xE2) are printed as one
        // glyph in one cell.
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Print(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }

  // Column and row count from 1, as in Screen::At, and are not range-checked.
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Glyphs printed and cursor moves so far. Neither count is ever reset, so tests take the value
  // before a step and compare the difference.
  int printed() const { return printed_; }
  int moves() const { return moves_; }
  const std::set<int>& sgr_parameters() const { return sgr_parameters_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  bool blink() const { return blink_; }

 private:
  // Turns the text between "[" and the final byte into numbers and applies the control.
  // "0;5;37;49" becomes {0, 5, 37, 49}; a missing number counts as 0, so an empty text gives {0}.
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
    // The last number has no ';' after it and is added here.
    values.push_back(any ? value : 0);
    if (private_mode) {
      // The one private mode accepted is 25, the cursor's visibility: 'h' shows it, 'l' hides it.
      ASSERT_EQ(values, std::vector<int>{25});
      ASSERT_TRUE(final == 'h' || final == 'l');
      cursor_visible_ = final == 'h';
      return;
    }
    switch (final) {
      case 'H':
        // The row comes first, then the column, and 0 or a missing value means 1: "\x1b[H" goes to
        // the top left corner, "\x1b[5;1H" to row 5, column 1.
        row_ = values.size() > 0 && values[0] > 0 ? values[0] : 1;
        column_ = values.size() > 1 && values[1] > 0 ? values[1] : 1;
        // A move outside the terminal is an error here, so a renderer that addresses row 25 of a
        // 24-row terminal is caught.
        ASSERT_LE(row_, rows_);
        ASSERT_LE(column_, kColumns);
        pending_wrap_ = false;
        ++moves_;
        break;
      case 'J':
        ASSERT_EQ(values, std::vector<int>{2});
        // Cleared cells take the colours in force at that moment, and the cursor stays where it
        // is; getting it to the corner needs a move of its own.
        for (auto& line : cells_) {
          for (Cell& cell : line) cell = Cell{" ", foreground_, background_, false};
        }
        break;
      case 'm':
        // Parameters apply from left to right, so the 0 that starts "0;5;93;49" wipes the old
        // state before blinking and the new colours are set.
        for (int p : values) {
          // Noted before it is judged, so the set holds every parameter sent, whatever it did to
          // the colours.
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

  // Puts one glyph at the cursor in the current colours. After column 80 the cursor stays there
  // and the wrap waits for the next glyph, as on real terminals; with an immediate wrap, filling
  // the last cell of the last row would look like a scroll.
  void Print(const std::string& glyph) {
    if (pending_wrap_) {
      column_ = 1;
      ++row_;
      pending_wrap_ = false;
    }
    // Checked after the wrap, so one glyph too many behind the last cell fails instead of writing
    // outside the array.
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
  // Set by a glyph in the last column; CR, LF, a cursor move or the next glyph ends it.
  bool pending_wrap_ = false;
  int foreground_ = kDefault, background_ = kDefault;
  bool blink_ = false;
  bool cursor_visible_ = true;
  int printed_ = 0, moves_ = 0;
  std::set<int> sgr_parameters_;
};

// SGR codes of the text palette's colours: blue is 4 in ANSI order, red 1, and so on.
constexpr int kForegroundCode[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
// Indexed like the foreground table, but with eight entries, so a cell's background must lie in 0
// to 7. Index 1 gives 34 above and 44 here.
constexpr int kBackgroundCode[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// Every cell of the terminal shows the model's cell, colours included.
void ExpectTerminalShows(const FakeTerminal& terminal, const Screen& screen, bool colour) {
  // Needs a terminal of all 25 rows, as each screen row is compared with the same terminal row.
  // The first wrong cell ends the comparison, so a bad frame gives one message and not up to 2000.
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const console::Cell& cell = screen.At(column, row);
      const FakeTerminal::Cell& shown = terminal.At(column, row);
      ASSERT_EQ(shown.glyph, Cp437ToUtf8(cell.glyph)) << column << "," << row;
      // Compared whether or not colours are in use: blinking is shown without them too.
      ASSERT_EQ(shown.blink, cell.blink()) << column << "," << row;
      // Without colour each cell is expected in the terminal's defaults, whatever the model holds.
      const bool own_foreground = !colour || cell.own_foreground();
      const bool own_background = !colour || cell.own_background();
      ASSERT_EQ(shown.foreground, own_foreground ? FakeTerminal::kDefault : kForegroundCode[cell.foreground()])
          << column << "," << row;
      ASSERT_EQ(shown.background, own_background ? FakeTerminal::kDefault : kBackgroundCode[cell.background()])
          << column << "," << row;
    }
  }
}

// A temporary file the renderer writes to; Take() returns what was written since the last call.
class Capture {
 public:
  // mkstemp writes the real name over the X's, so the name must be a writable array. The file is
  // unlinked at once and lives on through the descriptor until that is closed, so nothing is left
  // behind even when a test dies. On failure fd_ stays -1.
  Capture() {
    char name[] = "/tmp/slimtune_render_XXXXXX";
    fd_ = mkstemp(name);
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
      // pread takes its own offset and leaves the descriptor's position alone. The renderer writes
      // through the same descriptor, so moving the position would make its next bytes land in the
      // wrong place.
      const ssize_t n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(taken_));
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      taken_ += static_cast<std::size_t>(n);
    }
    return text;
  }

 private:
  int fd_ = -1;
  // Bytes handed out so far, which is also where the next Take starts.
  std::size_t taken_ = 0;
};

// A screen with a frame, text and colours on it, blinking included.
void Decorate(Screen& screen) {
  // Two blanks in the start-up colours come first, so that the terminal's own colours are among
  // the cells compared.
  screen.Write("  ");
  screen.TextColor(kWhite);
  screen.TextBackground(kRed);
  screen.Write("\xC4\xC5\xC4\xC4");
  screen.NormalColors();
  screen.TextColor(kLightBlue);
  screen.Write(" SLIMTUNE ");
  screen.TextColor(kYellow + kBlink);
  screen.Write("blinking");
  // From here on positions count from the window's corner, until the full window is set again
  // below.
  screen.Window(4, 3, 20, 8);
  screen.TextBackground(kLightBlue);
  screen.TextColor(kWhite);
  screen.Clear();
  screen.Write("\xDA\xC4\xC4\xBF\xB3\xC0\xD9\xFE");
  screen.TextColor(kBrown);
  screen.TextBackground(kCyan);
  // Glyphs from the edges of the table: 0x01 and 0x7F are control codes in ASCII, and the ones
  // from 0x80 up take several bytes in UTF-8.
  screen.Write(" \x01\x7F\x80\xE1\xFF");
  screen.Window(1, 1, 80, 25);
  screen.NormalColors();
  screen.GotoXY(1, 23);
  screen.Write("   All files done !");
  // The cursor is left on row 24, below the closing line on row 23.
  screen.NewLine();
}

// ---------------------------------------------------------------------------------------------

TEST(Cp437Test, BoxBlockAndOtherGlyphs) {
  // 0x00 and 0xFF both look empty but differ: the first is a plain space, the last a no-break
  // space.
  const struct {
    std::uint8_t glyph;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {' ', " "}, {'A', "A"}, {'~', "~"}, {0xC4, "─"}, {0xC5, "┼"}, {0xDA, "┌"},
      {0xBF, "┐"}, {0xB3, "│"}, {0xC0, "└"}, {0xD9, "┘"}, {0xFE, "■"}, {0x01, "☺"}, {0x1F, "▼"},
      {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xDB, "█"}, {0xCD, "═"}, {0xE1, "ß"},
      {0xE3, "π"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFD, "²"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.glyph), c.utf8) << int(c.glyph);
}

TEST(Cp437Test, EveryGlyphIsOneDistinctCodePoint) {
  // Holds views and not copies, so the text returned for one glyph must stay valid while the
  // others are fetched.
  std::set<std::string_view> seen;
  // Starts at 1 because glyph 0 gives the same space as 0x20 and would count as a repeat.
  for (int glyph = 1; glyph < 256; ++glyph) {
    const std::string_view utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(glyph));
    ASSERT_FALSE(utf8.empty()) << glyph;
    const unsigned char lead = static_cast<unsigned char>(utf8[0]);
    // The length the lead byte promises. Continuation bytes and the leads 0xC0 and 0xC1, which
    // valid UTF-8 does not use, give 0 and so fail the size check.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    ASSERT_EQ(utf8.size(), length) << glyph;
    for (std::size_t i = 1; i < length; ++i) ASSERT_EQ(static_cast<unsigned char>(utf8[i]) & 0xC0, 0x80);
    // Printable ASCII stands for itself; 0x7F is excluded since it has a picture of its own.
    if (glyph >= 0x20 && glyph < 0x7F) {
      EXPECT_EQ(utf8, std::string(1, static_cast<char>(glyph)));
    }
    EXPECT_TRUE(seen.insert(utf8).second) << "glyph " << glyph << " repeats " << utf8;
  }
}

TEST(PlainTextTest, TrimsBlanksAndDropsEmptyRowsAtTheEnd) {
  Screen screen;
  // An untouched screen gives no text at all, not 25 empty lines.
  EXPECT_EQ(PlainText(screen), "");
  screen.TextBackground(kBlue);
  screen.GotoXY(5, 20);
  screen.Write("    ");  // coloured blanks are blanks too
  EXPECT_EQ(PlainText(screen), "");
  screen.GotoXY(1, 1);
  screen.Write("  ab  ");
  // Columns 78 to 80 are filled, so the line is 77 blanks and three glyphs. The glyph 0 in the
  // middle becomes a space and is kept, because something follows it.
  screen.GotoXY(78, 3);
  screen.WriteGlyph(0xC4);
  screen.WriteGlyph(0);
  screen.WriteGlyph(0xFE);
  screen.GotoXY(3, 5);
  screen.Write("x y");
  // Rows 2 and 4 stay as empty lines since text follows them; everything after row 5 is dropped,
  // the coloured blanks on row 20 included.
  EXPECT_EQ(PlainText(screen), "  ab\n\n" + std::string(77, ' ') + "─ ■\n\n  x y\n");
}

TEST(PlainTextTest, FullScreenKeepsAllRows) {
  Screen screen;
  for (int row = 1; row <= kRows; ++row) {
    screen.GotoXY(kColumns, row);
    // Row 25 gets its text from column 1 below, and its last cell stays unwritten.
    if (row < kRows) screen.WriteGlyph(0xB3);
  }
  screen.GotoXY(1, kRows);
  screen.Write("end");
  const std::string text = PlainText(screen);
  std::string expected;
  // A glyph in column 80 keeps the 79 blanks before it: only blanks at the end of a row are
  // trimmed.
  for (int row = 1; row < kRows; ++row) expected += std::string(79, ' ') + "│\n";
  expected += "end\n";
  EXPECT_EQ(text, expected);
}

// Each test gets a fresh set of these members. They outlive a renderer declared in the test body,
// which matters because it refers to the screen and its destructor may still write to the
// descriptor.
class TerminalRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(capture_.fd(), 0); }
  // Replays everything sent since the last call into the fake terminal; returns the bytes.
  std::string Replay() {
    // Bytes taken in another way would be missing from the emulator, and later comparisons would
    // be against a stale picture.
    const std::string bytes = capture_.Take();
    terminal_.Feed(bytes);
    return bytes;
  }

  Capture capture_;
  FakeTerminal terminal_;
  Screen screen_;
};

TEST_F(TerminalRendererTest, FirstFrameDrawsEverything) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  const std::string start = Replay();
  EXPECT_NE(start.find("\x1b[2J"), std::string::npos);
  EXPECT_FALSE(terminal_.cursor_visible());
  // Start clears and hides the cursor but draws no cell; that is left to the first frame.
  EXPECT_EQ(terminal_.printed(), 0);
  renderer.Flush();
  Replay();
  // 80 x 25 = 2000 glyphs: each cell is sent once, blanks too.
  EXPECT_EQ(terminal_.printed(), kColumns * kRows);
  ExpectTerminalShows(terminal_, screen_, true);
  EXPECT_FALSE(terminal_.cursor_visible());
}

TEST_F(TerminalRendererTest, LaterFramesSendOnlyChangedCells) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();

  // Nothing changed: nothing sent.
  renderer.Flush();
  // Not even a cursor move or a colour sequence may go out.
  EXPECT_EQ(Replay(), "");

  const int printed = terminal_.printed();
  const int moves = terminal_.moves();
  screen_.GotoXY(40, 12);
  screen_.Write('Z');
  renderer.Flush();
  Replay();
  // One changed cell costs exactly one move and one glyph.
  EXPECT_EQ(terminal_.printed(), printed + 1);
  EXPECT_EQ(terminal_.moves(), moves + 1);
  EXPECT_EQ(terminal_.At(40, 12).glyph, "Z");
  ExpectTerminalShows(terminal_, screen_, true);

  // A new colour on the same glyph is a change too.
  screen_.GotoXY(40, 12);
  screen_.TextColor(kLightRed);
  screen_.Write('Z');
  renderer.Flush();
  Replay();
  EXPECT_EQ(terminal_.printed(), printed + 2);
  ExpectTerminalShows(terminal_, screen_, true);

  // A scrolled window: all its cells change, the rest stays.
  screen_.Window(4, 3, 20, 8);
  // The window covers rows 3 to 8, so its row 6 is the last one and the new line scrolls it.
  screen_.GotoXY(1, 6);
  screen_.NewLine();
  renderer.Flush();
  Replay();
  ExpectTerminalShows(terminal_, screen_, true);
}

TEST_F(TerminalRendererTest, PaletteToAnsiColours) {
  constexpr int kOwn = -2;  // set neither colour: the terminal's own
  const struct {
    int text_colour, background;  // kOwn: left as NormalColors made it
    int foreground_code, background_code;
    bool blink;
    const char* sgr;  // what is sent for the cell
  } cases[] = {
      {kOwn, kOwn, FakeTerminal::kDefault, FakeTerminal::kDefault, false, "\x1b[0m"},
      {kLightGrey + kBlink, kOwn, 37, FakeTerminal::kDefault, true, "\x1b[0;5;37;49m"},
      {kYellow, kBlue, 93, 44, false, "\x1b[0;93;44m"},
      {kWhite, kBlue, 97, 44, false, "\x1b[0;97;44m"},
      {kLightGreen, kBlue, 92, 44, false, "\x1b[0;92;44m"},
      {kWhite, kRed, 97, 41, false, "\x1b[0;97;41m"},
      // On the start-up background: the terminal's own background, light or dark.
      {kLightBlue, kOwn, 94, FakeTerminal::kDefault, false, "\x1b[0;94;49m"},
      {kLightRed, kOwn, 91, FakeTerminal::kDefault, false, "\x1b[0;91;49m"},
      {kYellow + kBlink, kOwn, 93, FakeTerminal::kDefault, true, "\x1b[0;5;93;49m"},
      {kOwn, kBlue, FakeTerminal::kDefault, 44, false, "\x1b[0;39;44m"},
      // Black as a colour of the palette is black.
      {kLightGrey, kBlack, 37, 40, false, "\x1b[0;37;40m"},
      {kGreen, kBrown, 32, 43, false, "\x1b[0;32;43m"},
      {kMagenta, kCyan, 35, 46, false, "\x1b[0;35;46m"},
      {kBlack, kLightGrey, 30, 47, false, "\x1b[0;30;47m"},
      {kDarkGrey, kMagenta, 90, 45, false, "\x1b[0;90;45m"},
      {kBrown + kBlink, kBlue, 33, 44, true, "\x1b[0;5;33;44m"},
  };
  Screen screen;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Without this a kOwn entry would inherit the previous case's colour.
    screen.NormalColors();
    if (cases[i].background != kOwn) screen.TextBackground(cases[i].background);
    if (cases[i].text_colour != kOwn) screen.TextColor(cases[i].text_colour);
    // The gaps between the '#' cells stay in start-up colours, which forces a new sequence for the
    // next case.
    screen.GotoXY(static_cast<int>(i) * 2 + 1, 1);
    screen.Write('#');
  }
  TerminalRenderer renderer(screen, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  const std::string sent = Replay();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const FakeTerminal::Cell& cell = terminal_.At(static_cast<int>(i) * 2 + 1, 1);
    EXPECT_EQ(cell.glyph, "#");
    EXPECT_EQ(cell.foreground, cases[i].foreground_code) << i;
    EXPECT_EQ(cell.background, cases[i].background_code) << i;
    EXPECT_EQ(cell.blink, cases[i].blink) << i;
    // Pins the exact bytes, which the emulator alone would not: several sequences could lead to
    // the same colours.
    EXPECT_NE(sent.find(std::string(cases[i].sgr) + "#"), std::string::npos) << i << ": " << cases[i].sgr + 1;
  }
  ExpectTerminalShows(terminal_, screen, true);
}

TEST_F(TerminalRendererTest, OtherStartupColoursAreTheTerminalDefaults) {
  // With another start-up attribute, it is that attribute that maps to the terminal's defaults,
  // not a fixed pair of colours.
  Screen screen(0x1F);
  screen.Write("a");
  screen.TextColor(kLightGrey);
  screen.TextBackground(kBlack);
  screen.Write("b");
  TerminalRenderer renderer(screen, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();
  EXPECT_EQ(terminal_.At(1, 1).foreground, FakeTerminal::kDefault);
  EXPECT_EQ(terminal_.At(1, 1).background, FakeTerminal::kDefault);
  EXPECT_EQ(terminal_.At(2, 1).foreground, 37);
  EXPECT_EQ(terminal_.At(2, 1).background, 40);
  // A cell nothing was written to follows the same rule as "a".
  EXPECT_EQ(terminal_.At(50, 20).foreground, FakeTerminal::kDefault);
}

TEST_F(TerminalRendererTest, WithoutColourNoColourCodesAreSent) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), false);
  renderer.Start();
  renderer.Flush();
  // These changes come after the first frame, so the later frame that Finish draws is covered as
  // well.
  screen_.TextColor(kLightGreen);
  screen_.TextBackground(kMagenta);
  screen_.GotoXY(10, 20);
  screen_.Write("coloured");
  renderer.Finish();
  Replay();
  for (int parameter : terminal_.sgr_parameters()) EXPECT_TRUE(parameter == 0 || parameter == 5) << parameter;
  ExpectTerminalShows(terminal_, screen_, false);
}

TEST_F(TerminalRendererTest, ColourOnlyChangesAreNotSentWithoutColour) {
  screen_.Write("abc");
  TerminalRenderer renderer(screen_, capture_.fd(), false);
  renderer.Start();
  renderer.Flush();
  Replay();
  screen_.GotoXY(1, 1);
  // The same glyphs in a new colour: the model changes, but what this terminal can show does not.
  screen_.TextColor(kYellow);
  screen_.Write("abc");
  renderer.Flush();
  EXPECT_EQ(Replay(), "");
}

TEST_F(TerminalRendererTest, FramesAreSpacedOutUnlessFlushed) {
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();
  // From here on the screen reports its changes to the renderer, which may draw by itself; before
  // this, frames came from Flush alone.
  screen_.set_observer(&renderer);

  // A burst of 2000 rewrites of one row. A frame that sends the row's first cell moves the
  // terminal's cursor there once, so the moves to it bound the frames from below.
  const auto begin = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 2000; ++pass) {
    screen_.GotoXY(1, 5);
    // The text shifts by one letter per pass, so each cell differs from the pass before.
    for (int column = 0; column < 40; ++column) screen_.Write(static_cast<char>('a' + (pass + column) % 26));
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  const std::string sent = Replay();
  int frames_with_first_cell = 0;
  for (std::size_t at = sent.find("\x1b[5;1H"); at != std::string::npos; at = sent.find("\x1b[5;1H", at + 1)) {
    ++frames_with_first_cell;
  }
  const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 33;
  // Frames at least 33 ms apart fit intervals + 1 times into the span, with one more as slack. A
  // burst of 100 ms gives 3 intervals and allows 5 frames.
  EXPECT_LE(frames_with_first_cell, intervals + 2);

  // Once the interval has passed, the next change is sent.
  screen_.GotoXY(1, 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  screen_.Write('!');
  Replay();
  EXPECT_EQ(terminal_.At(1, 6).glyph, "!");

  // The burst's last changes may have been held back by the spacing; the forced frame brings the
  // terminal up to date.
  renderer.Flush();
  Replay();
  ExpectTerminalShows(terminal_, screen_, true);
  // The renderer is destroyed before screen_, so it is taken off first and the screen keeps no
  // pointer to a dead object.
  screen_.set_observer(nullptr);
}

// A frame that would send nothing (the screen told of a cursor move) counts for none: neither
// the next change nor the age of the last frame waits for it.
TEST_F(TerminalRendererTest, AFrameThatChangesNothingIsNoFrame) {
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();
  EXPECT_FALSE(renderer.LastFrameOlderThan(std::chrono::hours(1)));
  // An age of 0 is reached at once, so this says no more than that a frame was drawn.
  EXPECT_TRUE(renderer.LastFrameOlderThan(std::chrono::milliseconds(0)));
  screen_.set_observer(&renderer);

  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_TRUE(renderer.FrameDue());
  // The move reaches the renderer while a frame is due, but the terminal's cursor is hidden and no
  // cell changed, so there is nothing to send.
  screen_.GotoXY(10, 7);
  EXPECT_EQ(Replay(), "");
  EXPECT_TRUE(renderer.FrameDue());
  // Had the empty frame counted, the age would have begun again at the move and not reached 30 ms.
  EXPECT_TRUE(renderer.LastFrameOlderThan(std::chrono::milliseconds(30)));
  screen_.Write('!');
  Replay();
  EXPECT_EQ(terminal_.At(10, 7).glyph, "!");
  EXPECT_FALSE(renderer.FrameDue());

  // Nothing is drawn between Suspend and Redraw, so no frame is ever old enough.
  renderer.Suspend();
  // The same question with age 0 was true before Suspend.
  EXPECT_FALSE(renderer.LastFrameOlderThan(std::chrono::milliseconds(0)));
  screen_.set_observer(nullptr);
}

TEST_F(TerminalRendererTest, FinishLeavesTheCursorBelowEverything) {
  const struct {
    const char* name;
    int text_row;        // a text on this row, 0 for none
    int blue_row;        // blanks on a blue background on this row, 0 for none
    int cursor_row;      // where the screen's cursor stands
    int expected_row;    // where the terminal's cursor ends; 26 means one line feed after row 25
  } cases[] = {
      {"empty screen", 0, 0, 1, 1},
      {"closing line, cursor below it", 23, 0, 24, 24},
      {"text below the cursor", 23, 0, 5, 24},
      {"cursor far below the text", 3, 0, 20, 20},
      {"coloured blanks count", 0, 12, 1, 13},
      {"text on the last row", 25, 0, 25, 26},
      {"cursor on the last row", 10, 0, 25, 25},
  };
  // The expected row is the larger of the cursor's row and the row after the lowest one that is
  // not blank. Text on 23 with the cursor on 5 gives 24; text on 3 with the cursor on 20 gives 20.
  for (const auto& c : cases) {
    Capture capture;
    FakeTerminal terminal;
    Screen screen;
    {
      // In a block of its own, so that the destructor has run before the last Take.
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
      // Row 26 can be reached by a line feed but not by a move, which the emulator would refuse.
      EXPECT_EQ(terminal.row(), c.expected_row) << c.name;
      EXPECT_EQ(terminal.column(), 1) << c.name;
      EXPECT_TRUE(terminal.cursor_visible()) << c.name;
      EXPECT_EQ(terminal.foreground(), FakeTerminal::kDefault) << c.name;
      EXPECT_EQ(terminal.background(), FakeTerminal::kDefault) << c.name;
      EXPECT_FALSE(terminal.blink()) << c.name;
      if (c.text_row) {
        // "text" starts in column 7, so column 10 holds its last letter.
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
    // The first frame shows an empty screen and so leaves out row 25. The cases that hide row 2
    // then make the next frame shift the rows below it.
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
    // A failed ASSERT inside Feed does not stop the test, so it is stopped here before comparing a
    // half-replayed terminal.
    if (HasFailure()) return;
    int shown = 0;
    for (int row = 1; row <= kRows; ++row) {
      if (row == c.hidden_row) continue;
      // Counts terminal rows while `row` counts screen rows: with row 2 hidden, screen row 3 is
      // compared with terminal row 2.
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
    // Also follows the shift: text on screen row 25 with row 2 hidden shows on row 24, so the
    // cursor ends on 25.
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
  // Not flushed, so Suspend itself has to draw it.
  screen_.Write('S');
  renderer.Suspend();
  Replay();
  EXPECT_EQ(terminal_.At(5, 5).glyph, "S");  // the last change went out first
  // Below the closing line on row 23, although the screen's cursor is on row 5.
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
  // Read after the outside clear, which the renderer knows nothing of. Comparing with its old
  // picture would send too little, so all 2000 cells must come again.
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
    // None of these calls, nor the destructor at the end of the block, may send a byte once the
    // terminal is abandoned.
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
    // No frame has been drawn yet, so the destructor must draw the first one as well as hand the
    // terminal back.
    screen_.Write("left over");
  }
  Replay();
  EXPECT_EQ(terminal_.At(1, 1).glyph, "l");
  EXPECT_TRUE(terminal_.cursor_visible());
  // The text is on row 1, so the cursor goes to the row after it.
  EXPECT_EQ(terminal_.row(), 2);
}

TEST_F(TerminalRendererTest, AReaderThatWentAwayIsIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write to the pipe fails with EPIPE and raises SIGPIPE, which by default
  // ends the process.
  close(fds[0]);
  Decorate(screen_);
  {
    TerminalRenderer renderer(screen_, fds[1], true);
    renderer.Start();
    renderer.Flush();
    screen_.Write('x');
    renderer.Flush();
    renderer.Finish();
  }
  // Closed after the renderer is gone, whose destructor may still use it.
  close(fds[1]);
  // No SIGPIPE is left waiting, and none was delivered (the test would have died).
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  // A signal that was blocked during the write but not consumed would show up here.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(TerminalRendererTest, PartialWritesToASlowReaderArriveWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // small, so that frames go out in pieces
  // On a full pipe a non-blocking write takes a part or fails with EAGAIN; the renderer has to
  // wait and go on with the bytes left over.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Every cell in its own colours makes a long frame.
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (row == kRows && column == kColumns) break;
      // Neighbouring cells differ in both colours, so each needs its own colour sequence.
      screen_.TextColor((row + column) % 16);
      screen_.TextBackground(column % 8);
      screen_.Write(static_cast<char>('A' + (row * 7 + column) % 26));
    }
  }
  std::string received;
  // Started before the renderer, because the frame does not fit into the pipe and drawing it needs
  // someone to empty it.
  std::thread reader([&] {
    char buffer[512];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      // read returns 0 once the write end is closed, so that close must come before the join,
      // which would otherwise wait forever.
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  {
    TerminalRenderer renderer(screen_, fds[1], true);
    renderer.Start();
    renderer.Flush();
    renderer.Finish();
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // Twice the 4096 bytes asked for as the pipe's size, so the output cannot have gone through in
  // one piece.
  EXPECT_GT(received.size(), 8192u);
  // Read after the join, when the reader thread no longer touches the string. A lost or doubled
  // piece would break a sequence or show a wrong cell.
  terminal_.Feed(received);
  ExpectTerminalShows(terminal_, screen_, true);
  EXPECT_TRUE(terminal_.cursor_visible());
}

}  // namespace
}  // namespace slimtune::console
