// The real binary in a tmux pane: Ctrl-C typed while the panel is drawn echoes nothing over it,
// and a terminal with rows to spare shows how far the run is under the panel.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/pane_run_test_support.h"

namespace slimtune {
namespace {

using namespace pane_run;
using namespace std::chrono_literals;
using testing::Lines;

// Ctrl-C typed while the panel is shown: the terminal echoes nothing over it, so the error
// screen lies where the panel did, and the terminal has its modes back at the end.
TEST_F(TerminalSignals, CtrlCDrawsNothingOverThePanel) {
  PaneRun run(kModules, kMegabytes);
  run.Start();
  run.HoldAtAnEarlyModule();
  EXPECT_FALSE(run.EchoesControlKeys()) << "ECHOCTL is on while the panel is shown";
  run.TypeInterrupt();
  run.Release();
  EXPECT_EQ(run.Finish(), 128 + SIGINT);
  EXPECT_TRUE(run.EchoesControlKeys()) << "the terminal's modes were not put back";

  const std::string text = run.pane().Capture(false);
  EXPECT_EQ(text.find("^C"), std::string::npos) << text;
  const std::vector<std::string> shown = run.Shown();
  ASSERT_EQ(shown.size(), 25u) << text;
  EXPECT_NE(shown[2].find("Optimizing XM file : SONG"), std::string::npos) << text;
  EXPECT_EQ(shown[2].rfind("   ┌", 0), 0u) << text;
  for (std::size_t row = 3; row < 21; ++row) {
    EXPECT_EQ(shown[row].rfind("   │", 0), 0u) << "row " << row + 1 << ":\n" << text;
    EXPECT_EQ(Columns(shown[row]), 76u) << "row " << row + 1 << ":\n" << text;
  }
  EXPECT_EQ(shown[21].rfind("   └", 0), 0u) << text;
  EXPECT_EQ(shown[22], "   ERROR : Interrupted by SIGINT. Halting program.");
  EXPECT_EQ(shown[23], kPrompt);
}

// Under the 80x25 screen, on a terminal with room for it, a line tells how far the run is: the
// modules done of those listed, and the folder. It is gone at the end, the panel as it was.
void ExpectTheProgressLine(const std::string& options) {
  PaneRun run(kModules, kMegabytes);
  const std::vector<std::string> plain = run.PlainRun(options);
  run.Start(30, options);
  run.HoldAtAnEarlyModule();
  const std::vector<std::string> shown = run.Shown();
  ASSERT_EQ(shown.size(), 30u);
  // The panel shows SONGnnn.XM, done or under way; those after it in the list are done.
  const std::string title = "Optimizing XM file : SONG";
  const auto at = shown[2].find(title);
  ASSERT_NE(at, std::string::npos) << run.pane().Capture(false);
  const int number = std::atoi(shown[2].c_str() + at + title.size());
  const std::string& line = shown[25];
  int done = -1;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d of 40 modules   ./", &done), 1) << line;
  EXPECT_EQ(line.substr(0, line.find("./") + 2), std::to_string(done) + " of 40 modules   ./") << line;
  EXPECT_GE(done, kModules - number) << line;
  EXPECT_LE(done, kModules - number + 1) << line;
  for (std::size_t row = 26; row < 30; ++row) EXPECT_EQ(shown[row], "") << "row " << row + 1;
  run.Release();
  EXPECT_EQ(run.Finish(), 0);
  ExpectRows(run.Shown(), FinalPane(plain, 30, plain.size()));
}

TEST_F(TerminalSignals, ALineUnderThePanelTellsHowFarTheRunIs) { ExpectTheProgressLine(""); }
// The worker that lists the folder tells the run, which draws.
TEST_F(TerminalSignals, ALineUnderThePanelTellsHowFarTheRunIsWithJobs) { ExpectTheProgressLine(" --jobs=2"); }

}  // namespace
}  // namespace slimtune
