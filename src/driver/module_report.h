// What became of one module, for the log: told as soon as the module is done or has stopped
// the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace slimtune::driver {

struct ModuleReport {
  std::string path;  // the folder part as typed, and the name
  bool done = false;
  std::int64_t before = 0, after = 0;  // file sizes, when done
  std::string error;                   // the error line as the screen shows it, when not done
  bool unchanged = false;              // done, and left as it was: the optimised module was the module
  bool passed_by = false;              // not done, and the run went on: the module is as it was
  bool folder = false;                 // passed by: the path is a folder's that could not be read
};

// Where the reports go; an empty one takes none.
using ReportModule = std::function<void(const ModuleReport&)>;

// One line for a log: "music/SONG.XM: 143634 -> 143286 (348 saved)",
// "music/OLD.XM: unchanged, 1106 -> 1106 (0 saved)" or
// "music/BAD.XM: ERROR (9) : Can't read instrument", the path escaped (AppendEscaped).
std::string ReportLine(const ModuleReport& report);

}  // namespace slimtune::driver
