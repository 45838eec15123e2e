// The screen's colours as ANSI colours, and a terminal without colour.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "console/render.h"
#include "console/screen.h"
#include "testing/console_render_test_support.h"

namespace slimtune::console {
namespace {

// Puts one '#' per case on the odd columns of row 1, so case 2 lands in column 5 and case 15 in
// column 31. The columns between stay blank in the start-up colours, which makes the renderer set
// the colours anew for each '#' that has its own.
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
    // Needed for the kOwn cases: TextColor and TextBackground each clear the mark that leaves
    // their colour to the terminal, and NormalColors sets both marks again. It also drops the
    // blink bit of the case before.
    screen.NormalColors();
    if (cases[i].background != kOwn) screen.TextBackground(cases[i].background);
    if (cases[i].text_colour != kOwn) screen.TextColor(cases[i].text_colour);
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
    // The sequence has to stand directly before the '#', so the right colours reached in several
    // steps would fail here. The + 1 skips the escape character to keep the failure message
    // printable.
    EXPECT_NE(sent.find(std::string(cases[i].sgr) + "#"), std::string::npos) << i << ": " << cases[i].sgr + 1;
  }
  ExpectTerminalShows(terminal_, screen, true);
}

// 0x1F holds a colour in both halves, yet cells in it go out as the terminal's defaults: what
// counts is the own-colours mark, not the attribute's value. The "b" shows the reverse, light grey
// on black chosen by call and so sent as 37 and 40.
TEST_F(TerminalRendererTest, OtherStartupColoursAreTheTerminalDefaults) {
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
  EXPECT_EQ(terminal_.At(50, 20).foreground, FakeTerminal::kDefault);
}

TEST_F(TerminalRendererTest, WithoutColourNoColourCodesAreSent) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), false);
  renderer.Start();
  renderer.Flush();
  // These changes come after the flush, so it is the frame drawn by Finish that must leave the
  // colours out.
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
  // Rewrites the same glyphs in yellow and ends with the cursor in column 4 again, as at the last
  // frame. The cells differ only in colour, so nothing may be sent.
  screen_.GotoXY(1, 1);
  screen_.TextColor(kYellow);
  screen_.Write("abc");
  renderer.Flush();
  EXPECT_EQ(Replay(), "");
}

}  // namespace
}  // namespace slimtune::console
