// The real binary in a tmux pane that is stopped and continued (SIGTSTP as Ctrl-Z sends it, then
// fg), resized and sent SIGQUIT (as Ctrl-\ sends it) while the panel is drawn. The pane's shell has
// job control, as a user's has.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/pane_run_test_support.h"

namespace slimtune {
namespace {

using namespace pane_run;
using namespace std::chrono_literals;
using testing::Lines;

TEST_F(TerminalSignals, CtrlZRestoresTheTerminalAndFgDrawsTheWholePanelAgain) {
  PaneRun run(kModules, kMegabytes);
  const std::vector<std::string> plain = run.PlainRun();
  ASSERT_EQ(plain.size(), 23u);
  run.Start();
  run.HoldAtAnEarlyModule();
  run.Signal(SIGTSTP);
  run.Release();
  ASSERT_TRUE(WaitFor([&] { return run.Stopped(); })) << "the run ended before Ctrl-Z was seen";
  EXPECT_EQ(ProcessState(run.program()), 'T');
  EXPECT_TRUE(run.EchoesControlKeys()) << "the shell got the terminal without its own modes";

  // Stopped: the panel is still there, the shell's cursor shown below it, in default colours.
  const std::vector<std::string> stopped = run.Shown();
  ASSERT_EQ(stopped.size(), 25u);
  EXPECT_NE(stopped[2].find("Optimizing XM file"), std::string::npos) << run.pane().Capture(false);
  EXPECT_GE(std::stoi(run.pane().Format("#{cursor_y}")), 22) << "the cursor is inside the panel";
  EXPECT_EQ(run.pane().Format("#{cursor_flag}"), "1");
  const std::vector<std::string> coloured = Lines(run.pane().Capture(true));
  for (std::size_t row = 22; row < coloured.size(); ++row) {
    EXPECT_EQ(coloured[row].find("\x1b["), std::string::npos) << "row " << row + 1 << ": " << coloured[row];
  }

  // fg, on a pane the shell has wiped: the whole panel comes back, and the run goes on to its end.
  run.pane().SendKeys("Enter");
  EXPECT_EQ(run.Finish(), 0);
  ExpectRows(run.Shown(), FinalPane(plain, 25, 23));
  EXPECT_TRUE(run.EchoesControlKeys());
}

TEST_F(TerminalSignals, AResizeDrawsTheWholePanelAgain) {
  PaneRun run(kModules, kMegabytes);
  const std::vector<std::string> plain = run.PlainRun();
  run.Start();
  run.HoldAtAnEarlyModule();
  // Wiped (tmux resets the pane), then made larger: only a redraw of everything shows the panel
  // again.
  run.pane().Reset();
  run.Resize(100, 30);
  run.Release();
  EXPECT_EQ(run.Finish(), 0);
  ExpectRows(run.Shown(), FinalPane(plain, 30, 23));
}

TEST_F(TerminalSignals, ATerminalThatBecameTooSmallGetsThePlainTextAtTheEnd) {
  PaneRun run(kModules, kMegabytes);
  const std::vector<std::string> plain = run.PlainRun();
  run.Start();
  run.HoldAtAnEarlyModule();
  // One column short: from now on as if it had been so from the start. The panel drawn so far
  // is cleared away.
  run.Resize(79, 30);
  run.Release();
  EXPECT_EQ(run.Finish(), 0);
  ExpectRows(run.Shown(), FinalPane(plain, 30, plain.size()));
}

TEST_F(TerminalSignals, CtrlBackslashStopsTheRunWithStatus131) {
  PaneRun run(1, kMegabytes);
  const std::string module = PaneRun::Name(1);
  const std::vector<std::uint8_t> original = testing::ReadFile(run.temp() / ("modules/" + module));
  run.Start();
  run.Signal(SIGQUIT);
  run.Release();
  EXPECT_EQ(run.Finish(), 128 + SIGQUIT);
  const std::vector<std::string> shown = run.Shown();
  ASSERT_GE(shown.size(), 23u);
  EXPECT_EQ(shown[22], "   ERROR : Interrupted by SIGQUIT. Halting program.");
  EXPECT_EQ(testing::ReadFile(run.temp() / ("modules/" + module)), original);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(run.temp() / "modules"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{module});
}

}  // namespace
}  // namespace slimtune
