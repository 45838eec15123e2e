// What standard output is: a terminal we can draw on, or something that gets plain text.
#pragma once

#include <termios.h>

namespace slimtune::platform {

struct TerminalInfo {
  bool interactive = false;  // a terminal of at least 80x24 whose TERM is not "dumb"
  bool colour = true;        // false when NO_COLOR is set
  int rows = 0;              // the terminal's rows, when interactive
  // A terminal (TERM set and not "dumb") too small for the screen: its size.
  bool too_small = false;
  int columns = 0;  // the terminal's size, whenever it could be read
  int size_rows = 0;
};

TerminalInfo DetectTerminal(int fd);

// Keeps the terminal from echoing control keys as "^C", "^\" over a screen drawn on it: ECHOCTL
// off for as long as Quiet() holds, the terminal's own setting put back by Restore() (and the
// destructor). Only ECHOCTL is touched, so what another program (the shell) changed meanwhile
// stays. A terminal whose modes can't be read or set is left as it is. Only the foreground
// process group changes the modes: a run sent to the background must not be stopped by SIGTTOU
// for it, nor take the terminal from the shell.
class ControlEcho {
 public:
  // `fd`: the terminal drawn on; standard input is used instead when it is the same terminal
  // (the keys typed there are the ones echoed).
  explicit ControlEcho(int fd);
  ~ControlEcho() { Restore(); }
  ControlEcho(const ControlEcho&) = delete;
  ControlEcho& operator=(const ControlEcho&) = delete;

  void Quiet();    // ECHOCTL off, when it was on and the process is in the foreground
  void Restore();  // ECHOCTL back on, when Quiet turned it off

 private:
  int fd_;
  bool quieted_ = false;
};

}  // namespace slimtune::platform
