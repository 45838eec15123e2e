#include "platform/terminal.h"

#include <sys/ioctl.h>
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
  // 24 rows are enough: the renderer leaves out a row that holds nothing.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col < 80 || size.ws_row < 24) return info;
  const char* term = std::getenv("TERM");
  info.interactive = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  info.rows = size.ws_row;
  return info;
}

}  // namespace slimtune::platform
