/*
 * Checks DetectTerminal on pseudo-terminals of chosen sizes, on a pipe and on -1, which is no
 * descriptor at all. Each case sets TERM or NO_COLOR through a scoped object and only then asks,
 * since DetectTerminal reads the environment at each call. Leaving the scope puts the variable
 * back and closes the terminal, so no case sees what the one before it set.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace slimtune::platform {
namespace {

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, since setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was unset, so the destructor removes it instead of leaving an empty
  // value.
  std::optional<std::string> saved_;
};

// A pseudo-terminal of a given size; fd() is its terminal end.
class PseudoTerminal {
 public:
  // When a step fails, terminal_ stays -1 and the destructor closes only what was opened.
  PseudoTerminal(unsigned short columns, unsigned short rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    terminal_ = open(name, O_RDWR | O_NOCTTY);
    winsize size = {};
    size.ws_col = columns;
    size.ws_row = rows;
    if (terminal_ >= 0) ioctl(terminal_, TIOCSWINSZ, &size);
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  int fd() const { return terminal_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

TEST(TerminalTest, InteractiveOnlyOnALargeEnoughRealTerminal) {
  struct Case {
    unsigned short columns, rows;
    std::optional<std::string> term;
    bool interactive;
  };
  // 79x25 and 80x23 each miss the 80x24 minimum by one, on one side only.
  const Case cases[] = {
      {80, 25, "xterm", true},       {200, 60, "screen", true},      {79, 25, "xterm", false},
      {80, 24, "xterm", true},       {80, 23, "xterm", false},       {80, 25, "dumb", false},
      {80, 25, std::nullopt, false}, {80, 25, std::string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.columns << "x" << c.rows << " TERM=" << c.term.value_or("(unset)"));
    PseudoTerminal pty(c.columns, c.rows);
    // Skips the rest of the test, not just this case.
    if (pty.fd() < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ScopedEnv term("TERM", c.term);
    const TerminalInfo info = DetectTerminal(pty.fd());
    EXPECT_EQ(info.interactive, c.interactive);
    if (c.interactive) {
      EXPECT_EQ(info.rows, c.rows);
    }
  }
}

TEST(TerminalTest, PipesAndFilesGetPlainText) {
  ScopedEnv term("TERM", "xterm");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_FALSE(DetectTerminal(pipe_fds[1]).interactive);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_FALSE(DetectTerminal(-1).interactive);
}

TEST(TerminalTest, NoColorTurnsColoursOff) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {std::string(), true}, {"1", false}, {"yes", false}};
  for (const auto& [value, colour] : cases) {
    ScopedEnv no_color("NO_COLOR", value);
    // Colour is settled before the descriptor is looked at, so -1 will do.
    EXPECT_EQ(DetectTerminal(-1).colour, colour) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace slimtune::platform
