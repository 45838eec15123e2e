#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace slimtune::platform {

TerminalInfo DetectTerminal(int fd) {
  TerminalInfo info;
  const char* no_colour = std::getenv("NO_COLOR");
  info.colour = no_colour == nullptr || *no_colour == '\0';

  if (isatty(fd) == 0) return info;
  winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return info;
  info.columns = size.ws_col;
  info.size_rows = size.ws_row;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return info;
  // 24 rows are enough: the renderer leaves out a row that holds nothing.
  if (size.ws_col < 80 || size.ws_row < 24) {
    // A size of 0x0 is a terminal that does not know its size (a serial line): it is not
    // known to be too small.
    info.too_small = size.ws_col != 0 && size.ws_row != 0;
    return info;
  }
  info.interactive = true;
  info.rows = size.ws_row;
  return info;
}

namespace {

bool SameTerminal(int a, int b) {
  struct stat first = {}, second = {};
  return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

// Sets the modes without SIGTTOU stopping the process: a run put in the background meanwhile
// (Ctrl-Z, then bg) still puts back what it changed.
bool SetModes(int fd, const termios& modes) {
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  if (sigprocmask(SIG_BLOCK, &ttou, &saved) != 0) return false;
  const bool set = tcsetattr(fd, TCSANOW, &modes) == 0;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return set;
}

}  // namespace

ControlEcho::ControlEcho(int fd) : fd_(SameTerminal(STDIN_FILENO, fd) ? STDIN_FILENO : fd) {}

void ControlEcho::Quiet() {
  if (quieted_ || isatty(fd_) == 0 || tcgetpgrp(fd_) != getpgrp()) return;
  termios modes = {};
  if (tcgetattr(fd_, &modes) != 0 || (modes.c_lflag & ECHOCTL) == 0) return;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  quieted_ = SetModes(fd_, modes);
}

void ControlEcho::Restore() {
  if (!quieted_) return;
  quieted_ = false;
  termios modes = {};
  if (tcgetattr(fd_, &modes) != 0) return;
  modes.c_lflag |= ECHOCTL;
  SetModes(fd_, modes);
}

}  // namespace slimtune::platform
