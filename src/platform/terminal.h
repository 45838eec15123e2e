// What standard output is: a terminal we can draw on, or something that gets plain text.
#pragma once

namespace slimtune::platform {

struct TerminalInfo {
  bool interactive = false;  // a terminal of at least 80x24 whose TERM is not "dumb"
  bool colour = true;        // false when NO_COLOR is set
  int rows = 0;              // the terminal's rows, when interactive
};

TerminalInfo DetectTerminal(int fd);

}  // namespace slimtune::platform
