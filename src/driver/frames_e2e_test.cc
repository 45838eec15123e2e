// The real program on a pseudo-terminal: a batch of many small modules is shown in frames
// drawn by time (about 30 a second), not in one frame per module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

struct TerminalRun {
  int status = -1;
  std::string output;  // all the program sent to the terminal
  std::chrono::steady_clock::duration took{};
};

// Runs the binary in `directory` with its output on an 80x25 terminal that reads as "xterm".
TerminalRun RunOnTerminal(const std::string& directory, const std::vector<std::string>& arguments) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string name = ptsname(master);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int terminal = open(name.c_str(), O_RDWR);
    winsize size = {};
    size.ws_col = 80;
    size.ws_row = 25;
    if (terminal < 0 || ioctl(terminal, TIOCSWINSZ, &size) != 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    dup2(terminal, STDERR_FILENO);
    setenv("TERM", "xterm", 1);
    std::vector<char*> argv = {const_cast<char*>(SLIMTUNE_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its terminal are gone
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.took = std::chrono::steady_clock::now() - start;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  return run;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Frames, ManySmallModulesAreShownInFramesByTime) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> module = testing::Build(testing::ExampleModule());
  constexpr int kModules = 400;
  for (int i = 0; i < kModules; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%03d.XM", i);
    testing::WriteFile(dir / name, module);
  }
  const TerminalRun run = RunOnTerminal(dir.path(), {"*.XM"});
  ASSERT_EQ(run.status, 0) << run.output;
  // Each module's title differs in its digits, so every frame that shows a new module moves to
  // the title's row (row 3) to change them.
  const std::size_t title_changes = Count(run.output, "\x1b[3;");
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count();
  const std::size_t frames_by_time = static_cast<std::size_t>(milliseconds / 30) + 10;
  EXPECT_GE(title_changes, 1u);
  EXPECT_LE(title_changes, frames_by_time) << "in " << milliseconds << " ms";
  EXPECT_LT(title_changes, static_cast<std::size_t>(kModules) / 2);
  // What the last frame shows is the plain output's screen: the tmux tests compare them.
}

}  // namespace
}  // namespace slimtune
