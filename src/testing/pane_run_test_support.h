// The real binary in a tmux pane whose shell (bash, with job control) runs it in the foreground,
// held at chosen points of its run: what the tests of the terminal's signals, keys and lines
// under the panel share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune::pane_run {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ReadText;
using testing::ShellQuote;
using testing::TempDir;

inline constexpr char kPrompt[] = "PROMPT>";
inline constexpr std::chrono::seconds kTimeout{60};

// Waits until `done` holds, polling; false at the timeout.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The first child of `pid`, or 0.
inline pid_t ChildOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// The state letter of /proc/<pid>/stat ('T' when stopped), or 0 when it is gone.
inline char ProcessState(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// What the process waits in, as /proc/<pid>/syscall tells: the call's number and its arguments, or
// "running" ("" once it is gone).
inline std::string Waiting(pid_t pid) { return ReadText("/proc/" + std::to_string(pid) + "/syscall"); }

// How many write calls the process has returned from, as /proc/<pid>/io tells; -1 once it is gone.
inline long long WritesMade(pid_t pid) {
  std::istringstream io(ReadText("/proc/" + std::to_string(pid) + "/io"));
  for (std::string key; io >> key;) {
    long long value = -1;
    io >> value;
    if (key == "syscw:") return value;
  }
  return -1;
}

// Whether that is a write to its standard output.
inline bool WritesToStandardOutput(const std::string& waiting) {
  std::istringstream call(waiting);
  long number = -1;
  std::string fd;
  call >> number >> fd;
  return number == SYS_write && fd == "0x1";
}

// One run of the program on a batch of modules SONG001.XM... in a pane of 80x25 whose shell (bash
// with job control) runs it in the foreground. The program takes them from the last name to the
// first, so SONG001.XM comes last. When the program has stopped, the shell waits for a line
// (Enter), wipes the pane (so that only a redraw of everything brings the panel back) and
// continues the program with fg.
//
// The pane's output can be held: with output stopped (as by Ctrl-S) the program waits in its next
// write to the terminal, wherever it is; Ctrl-Q lets it go on. Whatever the test does while the
// output is held happens at that point of the run (the test waits until the program is there).
class PaneRun {
 public:
  // `modules` of about `megabytes` MB each (2 MB take a millisecond or two).
  PaneRun(int modules, double megabytes) {
    fs::create_directory(temp_ / "modules");
    fs::create_directory(temp_ / "plain");
    for (int i = 0; i < modules; ++i) {
      const std::vector<std::uint8_t> bytes = testing::LargeModule(i, megabytes);
      testing::WriteFile(temp_ / ("modules/" + Name(i + 1)), bytes);
      testing::WriteFile(temp_ / ("plain/" + Name(i + 1)), bytes);
    }
  }

  // "SONG007.XM"
  static std::string Name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "SONG%03d.XM", number);
    return name;
  }

  // The same run with standard output a file: the plain text the pane should end up showing.
  std::vector<std::string> PlainRun(const std::string& options = "") {
    const int status = testing::RunShell("cd " + ShellQuote(temp_ / "plain") + " && exec " +
                                         ShellQuote(SLIMTUNE_BINARY) + " '*.xm'" + options + " >" +
                                         ShellQuote(temp_ / "plain.out") + " 2>/dev/null </dev/null");
    EXPECT_EQ(status, 0);
    return Lines(ReadText(temp_ / "plain.out"));
  }

  // Starts the pane and the program in it, with the output held: the program waits in its
  // first write to the terminal, its handlers in place.
  // `options` go after the pattern.
  void Start(int rows = 25, const std::string& options = "") {
    const std::string mark = ShellQuote(temp_ / "stopped");
    std::string script = "cd " + ShellQuote(temp_ / "modules") + " || exit 1\n";
    // Control keys echoed as "^C", as a user's terminal has it: the program's to put back.
    script += "export TERM=xterm-256color\nunset NO_COLOR\nstty echoctl\nset -m\nread go\n";
    // The shell's line for the stopped job shows the command as typed, below the panel: named
    // by a variable, it fits on the row, wherever the checkout lies. A path long enough to
    // wrap would scroll the panel up a row.
    script += "program=" + ShellQuote(SLIMTUNE_BINARY) + "\n\"$program\" '*.xm'" + options + "\nstatus=$?\n";
    // 148: stopped by SIGTSTP.
    script += "if [ $status -eq 148 ]; then\n  : >" + mark + "\n  read line\n  printf '\\033[H\\033[2J'\n";
    script += "  fg >/dev/null\n  status=$?\nfi\n";
    script += "printf %s " + ShellQuote(kPrompt) + "\n";
    script += "echo $status >" + ShellQuote(temp_ / "status.new") + " && mv " +
              ShellQuote(temp_ / "status.new") + " " + ShellQuote(temp_ / "status") + "\nexec sleep 600\n";
    pane_.emplace(temp_ / "tmux.sock", 80, rows, "exec bash --norc --noprofile -c " + ShellQuote(script));
    tty_ = open(pane_->Format("#{pane_tty}").c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(tty_, 0);
    ASSERT_EQ(tcflow(tty_, TCOOFF), 0);
    pane_->SendKeys("Enter");
    const pid_t shell = static_cast<pid_t>(std::stol(pane_->Format("#{pane_pid}")));
    ASSERT_TRUE(WaitFor([&] {
      return (program_ = ChildOf(shell)) != 0 && testing::IsCatching(program_, SIGTSTP) &&
             testing::IsCatching(program_, SIGQUIT);
    })) << "the program did not start";
    WaitUntilHeld();
  }

  // Lets the program go on until the pane shows the panel of a module with at least three more to
  // come after it; then holds it there, waiting in a write to the terminal.
  //
  // The program is traced for the while: it stops at each of its system calls, and the pane is
  // looked at each time it is about to write to it; once the pane shows such a module, the output
  // is held and the program let go into that write. However long the test is kept from running
  // on a loaded machine, the program gets no further than it is let. Where it can't be traced,
  // the output alone steps it on, a write at a time.
  void HoldAtAnEarlyModule() {
    const auto early = [](const std::string& shown) {
      const std::string title = "Optimizing XM file : SONG";
      const auto at = shown.find(title);
      return at != std::string::npos && std::atoi(shown.c_str() + at + title.size()) > 3;
    };
    if (ptrace(PTRACE_SEIZE, program_, 0, PTRACE_O_TRACESYSGOOD) != 0) {
      ASSERT_TRUE(WaitFor([&] {
        Step();
        return early(pane_->Capture(false));
      })) << pane_->Capture(false);
      return;
    }
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, program_, 0, 0), 0);
    int status = 0;
    ASSERT_EQ(waitpid(program_, &status, __WALL), program_);
    Release();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << pane_->Capture(false);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it was held";
      int deliver = 0;  // a signal that came for the program goes on to it
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info call{};
        ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, program_, sizeof call, &call), 0);
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_write && call.entry.args[0] == 1 &&
            early(pane_->Capture(false))) {
          break;
        }
      } else if (status >> 16 == 0) {
        deliver = WSTOPSIG(status);
      }
      ASSERT_EQ(ptrace(PTRACE_SYSCALL, program_, 0, deliver), 0);
      ASSERT_EQ(waitpid(program_, &status, __WALL), program_);
    }
    ASSERT_EQ(tcflow(tty_, TCOOFF), 0);
    ASSERT_EQ(ptrace(PTRACE_DETACH, program_, 0, 0), 0);
    WaitUntilHeld();
  }

  // With the output held: lets the write the program waits in through, and holds the output again
  // the moment that write has returned, so that the program waits in its next write. (The program
  // does one thing at a time: the first write call to return is the one it waited in.)
  void Step() {
    const long long made = WritesMade(program_);
    Release();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (WritesMade(program_) == made) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the write did not go through";
    }
    Hold();
  }

  // Stops the output (as Ctrl-S would) and waits until the program waits in its next write to the
  // terminal: a signal sent now comes while it waits there.
  void Hold() {
    ASSERT_EQ(tcflow(tty_, TCOOFF), 0);
    WaitUntilHeld();
  }
  void WaitUntilHeld() {
    ASSERT_TRUE(WaitFor([&] {
      const std::string waiting = Waiting(program_);
      return waiting.empty() || WritesToStandardOutput(waiting);
    }));
    ASSERT_NE(Waiting(program_), "") << "the run ended before it was held";
  }
  void Release() { ASSERT_EQ(tcflow(tty_, TCOON), 0); }

  // Sends the signal to the program's process group (its own, by the shell's job control), as
  // the terminal does for Ctrl-Z or Ctrl-\ to its foreground group: on return it is on its way,
  // where a key typed into the pane reaches the terminal whenever tmux passes it on.
  void Signal(int signal_number) { ASSERT_EQ(kill(-program_, signal_number), 0); }

  // Resizes the pane and waits until its terminal has the new size: the kernel has then sent
  // the program SIGWINCH (tmux resizes the terminal in its own time, after the command).
  void Resize(int columns, int rows) {
    pane_->Resize(columns, rows);
    ASSERT_TRUE(WaitFor([&] {
      winsize size{};
      return ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_col == columns && size.ws_row == rows;
    })) << "the terminal did not take the size "
        << columns << "x" << rows;
  }

  bool Stopped() const { return fs::exists(temp_ / "stopped"); }

  // Whether the pane's terminal echoes control keys as "^C" (ECHOCTL).
  bool EchoesControlKeys() const {
    termios modes{};
    EXPECT_EQ(tcgetattr(tty_, &modes), 0);
    return (modes.c_lflag & ECHOCTL) != 0;
  }

  // With the output held: types Ctrl-C into the pane and waits until the program has the
  // SIGINT it sends. The signal breaks into the write the program waits in, which the system
  // then counts as made, though nothing got through.
  void TypeInterrupt() {
    const long long made = WritesMade(program_);
    pane_->SendKeys("C-c");
    ASSERT_TRUE(WaitFor([&] { return WritesMade(program_) != made; })) << "the program did not get SIGINT";
  }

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
  TempDir temp_;
  std::optional<testing::TmuxPane> pane_;
  int tty_ = -1;  // the pane's terminal, for holding its output
  pid_t program_ = 0;
};

// The pane at the end: the plain text's rows, then the prompt on the row below the panel's
// closing line, then blank rows.
inline std::vector<std::string> FinalPane(std::vector<std::string> plain, int rows, std::size_t prompt_row) {
  plain.resize(static_cast<std::size_t>(rows));
  plain[prompt_row] = kPrompt;
  return plain;
}

// The columns a UTF-8 line takes (every character one column wide).
inline std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (const char byte : line) columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return columns;
}

inline void ExpectRows(const std::vector<std::string>& shown, const std::vector<std::string>& expected) {
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row)
    EXPECT_EQ(shown[row], expected[row]) << "row " << row + 1;
}

class TerminalSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    if (!testing::CanWatchSignalHandlers()) GTEST_SKIP() << "needs /proc/<pid>/status to see the handlers";
    if (Waiting(getpid()).empty() || WritesMade(getpid()) < 0)
      GTEST_SKIP() << "needs /proc/<pid>/syscall and /proc/<pid>/io to see where the program waits";
  }
};

// 40 modules of 2 MB: a run of a tenth of a second or so when nothing holds it.
inline constexpr int kModules = 40;
inline constexpr double kMegabytes = 2;

}  // namespace slimtune::pane_run
