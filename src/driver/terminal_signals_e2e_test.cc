// The real binary in a tmux pane that is stopped and continued (Ctrl-Z, fg), resized and sent
// SIGQUIT (Ctrl-\) while the panel is drawn. The pane's shell has job control, as a user's has.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ShellQuote;
using testing::TempDir;

constexpr char kPrompt[] = "PROMPT>";
constexpr auto kTimeout = 60s;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until `done` holds, polling; false at the timeout.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The first child of `pid`, or 0.
pid_t ChildOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// The state letter of /proc/<pid>/stat ('T' when stopped), or 0 when it is gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// One run of the program on a batch of large modules SONG1.XM... in a pane of 80x25 whose
// shell (bash with job control) runs it in the foreground. When the program has stopped, the
// shell waits for a line (Enter), wipes the pane (so that only a redraw of everything brings
// the panel back) and continues the program with fg.
//
// The pane's output can be held: with output stopped (as by Ctrl-S) and the terminal's buffer full,
// the program waits in its next write to the terminal, wherever it is; Ctrl-Q lets it go on.
// So the test knows that what it does while the output is held happens in the middle of the run.
class PaneRun {
 public:
  explicit PaneRun(int modules, double megabytes = 20) : modules_(modules) {
    fs::create_directory(temp_ / "modules");
    fs::create_directory(temp_ / "plain");
    for (int i = 0; i < modules; ++i) {
      const std::vector<std::uint8_t> bytes = testing::LargeModule(i, megabytes);
      const std::string name = "SONG" + std::to_string(i + 1) + ".XM";
      testing::WriteFile(temp_ / ("modules/" + name), bytes);
      testing::WriteFile(temp_ / ("plain/" + name), bytes);
    }
  }

  // The same run with standard output a file: the plain text the pane should end up showing.
  std::vector<std::string> PlainRun() {
    const int status =
        testing::RunShell("cd " + ShellQuote(temp_ / "plain") + " && exec " + ShellQuote(SLIMTUNE_BINARY) +
                          " '*.xm' >" + ShellQuote(temp_ / "plain.out") + " 2>/dev/null </dev/null");
    EXPECT_EQ(status, 0);
    return Lines(ReadText(temp_ / "plain.out"));
  }

  // Starts the pane and the program in it, with the output held: the program waits in its
  // first write to the terminal, its handlers in place.
  void Start() {
    const std::string mark = ShellQuote(temp_ / "stopped");
    std::string script = "cd " + ShellQuote(temp_ / "modules") + " || exit 1\n";
    script += "export TERM=xterm-256color\nunset NO_COLOR\nset -m\nread go\n";
    script += ShellQuote(SLIMTUNE_BINARY) + " '*.xm'\nstatus=$?\n";
    // 148: stopped by SIGTSTP.
    script += "if [ $status -eq 148 ]; then\n  : >" + mark + "\n  read line\n  printf '\\033[H\\033[2J'\n";
    script += "  fg >/dev/null\n  status=$?\nfi\n";
    script += "printf %s " + ShellQuote(kPrompt) + "\n";
    script += "echo $status >" + ShellQuote(temp_ / "status.new") + " && mv " +
              ShellQuote(temp_ / "status.new") + " " + ShellQuote(temp_ / "status") + "\nexec sleep 600\n";
    pane_.emplace(temp_ / "tmux.sock", 80, 25, "exec bash --norc --noprofile -c " + ShellQuote(script));
    tty_ = open(pane_->Format("#{pane_tty}").c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(tty_, 0);
    Hold();
    pane_->SendKeys("Enter");
    const pid_t shell = static_cast<pid_t>(std::stol(pane_->Format("#{pane_pid}")));
    ASSERT_TRUE(WaitFor([&] {
      return (program_ = ChildOf(shell)) != 0 && testing::IsCatching(program_, SIGTSTP) &&
             testing::IsCatching(program_, SIGQUIT);
    })) << "the program did not start";
  }

  // Lets the program go on a little at a time until the pane shows the panel of one of the
  // first modules it processes (with at least two more to come); then holds it there.
  void HoldAtAnEarlyModule() {
    ASSERT_TRUE(WaitFor([&] {
      Release();
      std::this_thread::sleep_for(1ms);
      Hold();
      const std::string shown = pane_->Capture(false);
      for (int song = modules_; song > 2; --song) {
        if (shown.find("Optimizing XM file : SONG" + std::to_string(song) + ".XM") != std::string::npos)
          return true;
      }
      return false;
    })) << pane_->Capture(false);
  }

  // Writes `first` to the pane's terminal (it shows once the output goes on, before anything
  // the program writes after it), then stops the output and fills the terminal's buffer.
  void Hold(const std::string& first = "") {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto write_until = [&](std::string bytes, bool fill) {
      while (std::chrono::steady_clock::now() < deadline) {
        if (bytes.empty() && !fill) return;
        if (bytes.empty()) bytes.assign(4096, '\0');  // a terminal shows nothing for these
        const ssize_t n = write(tty_, bytes.data(), bytes.size());
        if (n > 0) bytes.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno == EAGAIN && fill) return;
        if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(1ms);
      }
      ADD_FAILURE() << (fill ? "the output did not stop" : "the output did not go on");
    };
    write_until(first, false);
    ASSERT_EQ(tcflow(tty_, TCOOFF), 0);  // as Ctrl-S would
    write_until("", true);
  }
  void Release() { ASSERT_EQ(tcflow(tty_, TCOON), 0); }

  bool Stopped() const { return fs::exists(temp_ / "stopped"); }

  // Waits for the end; returns the exit status.
  int Finish() {
    EXPECT_TRUE(WaitFor([&] {
      return fs::exists(temp_ / "status") && pane_->Capture(false).find(kPrompt) != std::string::npos;
    })) << pane_->Capture(false);
    return std::stoi(ReadText(temp_ / "status"));
  }

  // The pane's rows, as many as it has.
  std::vector<std::string> Shown() const { return Lines(pane_->Capture(false)); }

  ~PaneRun() {
    if (tty_ >= 0) {
      tcflow(tty_, TCOON);
      close(tty_);
    }
  }
  PaneRun(const PaneRun&) = delete;
  PaneRun& operator=(const PaneRun&) = delete;

  testing::TmuxPane& pane() { return *pane_; }
  pid_t program() const { return program_; }
  const TempDir& temp() const { return temp_; }

 private:
  int modules_;
  TempDir temp_;
  std::optional<testing::TmuxPane> pane_;
  int tty_ = -1;  // the pane's terminal, for holding its output
  pid_t program_ = 0;
};

// The pane at the end: the plain text's rows, then the prompt on the row below the panel's
// closing line, then blank rows.
std::vector<std::string> FinalPane(std::vector<std::string> plain, int rows, std::size_t prompt_row) {
  plain.resize(static_cast<std::size_t>(rows));
  plain[prompt_row] = kPrompt;
  return plain;
}

void ExpectRows(const std::vector<std::string>& shown, const std::vector<std::string>& expected) {
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row)
    EXPECT_EQ(shown[row], expected[row]) << "row " << row + 1;
}

class TerminalSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    if (!testing::CanWatchSignalHandlers()) GTEST_SKIP() << "needs /proc/<pid>/status to see the handlers";
  }
};

TEST_F(TerminalSignals, CtrlZRestoresTheTerminalAndFgDrawsTheWholePanelAgain) {
  PaneRun run(6);
  const std::vector<std::string> plain = run.PlainRun();
  ASSERT_EQ(plain.size(), 23u);
  run.Start();
  run.HoldAtAnEarlyModule();
  run.pane().SendKeys("C-z");
  run.Release();
  ASSERT_TRUE(WaitFor([&] { return run.Stopped(); })) << "the run ended before Ctrl-Z was seen";
  EXPECT_EQ(ProcessState(run.program()), 'T');

  // Stopped: the panel is still there, the shell's cursor shown below it, in default colours.
  const std::vector<std::string> stopped = run.Shown();
  ASSERT_EQ(stopped.size(), 25u);
  EXPECT_NE(stopped[2].find("Optimizing XM file"), std::string::npos) << stopped[2];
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
}

TEST_F(TerminalSignals, AResizeDrawsTheWholePanelAgain) {
  PaneRun run(6);
  const std::vector<std::string> plain = run.PlainRun();
  run.Start();
  run.HoldAtAnEarlyModule();
  // Wiped, then made larger: only a redraw of everything shows the panel again.
  run.Release();
  run.Hold("\x1b[H\x1b[2J");
  run.pane().Resize(100, 30);
  run.Release();
  EXPECT_EQ(run.Finish(), 0);
  ExpectRows(run.Shown(), FinalPane(plain, 30, 23));
}

TEST_F(TerminalSignals, ATerminalThatBecameTooSmallGetsThePlainTextAtTheEnd) {
  PaneRun run(6);
  const std::vector<std::string> plain = run.PlainRun();
  run.Start();
  run.HoldAtAnEarlyModule();
  // One column short: from now on as if it had been so from the start. The panel drawn so far
  // is cleared away.
  run.pane().Resize(79, 30);
  run.Release();
  EXPECT_EQ(run.Finish(), 0);
  ExpectRows(run.Shown(), FinalPane(plain, 30, plain.size()));
}

TEST_F(TerminalSignals, CtrlBackslashStopsTheRunWithStatus131) {
  PaneRun run(1, 2);
  const std::vector<std::uint8_t> original = testing::ReadFile(run.temp() / "modules/SONG1.XM");
  run.Start();
  run.pane().SendKeys("C-\\");
  run.Release();
  EXPECT_EQ(run.Finish(), 128 + SIGQUIT);
  const std::vector<std::string> shown = run.Shown();
  ASSERT_GE(shown.size(), 23u);
  EXPECT_EQ(shown[22], "   ERROR : Interrupted by SIGQUIT. Halting program.");
  EXPECT_EQ(testing::ReadFile(run.temp() / "modules/SONG1.XM"), original);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(run.temp() / "modules"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"SONG1.XM"});
}

}  // namespace
}  // namespace slimtune
