// Reading a tmux pane's capture back into cells, on the sequences tmux writes.
#include <gtest/gtest.h>

#include "testing/terminal_pane_test_support.h"

namespace slimtune {
namespace {

TEST(TerminalEndToEnd, ParsePaneFollowsSgrAcrossRows) {
  const Pane pane = ParsePane("a\x1b[97m\x1b[44mb\x1b[5mc\n\x1b[0m\x1b[91mé\x1b[38;5;12m\x1b[49m─\n", 4, 3);
  EXPECT_EQ(Describe(pane[0][0]), "'a' fg -1 bg -1");
  EXPECT_EQ(Describe(pane[0][1]), "'b' fg 15 bg 4");
  EXPECT_EQ(Describe(pane[0][2]), "'c' fg 15 bg 4 blink");
  EXPECT_EQ(Describe(pane[0][3]), "' ' fg -1 bg -1");
  EXPECT_EQ(Describe(pane[1][0]), "'é' fg 9 bg -1");
  EXPECT_EQ(Describe(pane[1][1]), "'─' fg 12 bg -1");
  EXPECT_EQ(Describe(pane[2][0]), "' ' fg -1 bg -1");
}

}  // namespace
}  // namespace slimtune
