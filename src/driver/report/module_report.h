// What became of one module, for the log: told as soon as the module is done or has stopped
// the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fatal_error.h"
#include "xm/figures.h"

namespace slimtune::driver {

// A module's rows BEFORE and AFTER of the statistics grid, by its six columns (xm::Column).
struct ModuleFigures {
  std::int64_t before[xm::kFigureColumns] = {};
  std::int64_t after[xm::kFigureColumns] = {};

  static ModuleFigures Of(const xm::Figures& figures);
  std::int64_t at(xm::Row row, xm::Column column) const {
    return (row == xm::Row::kBefore ? before : after)[static_cast<int>(column)];
  }
  bool operator==(const ModuleFigures&) const = default;
};

struct ModuleReport {
  std::string path;  // the folder part as typed, and the name
  bool done = false;
  std::int64_t before = 0, after = 0;  // file sizes, when done
  std::string error;                   // the error line as the log shows it, when not done
  bool unchanged = false;              // done, and left as it was: the optimised module was the module
  bool passed_by = false;              // not done, and the run went on: the module is as it was
  bool folder = false;                 // not done: the path is a folder's that could not be done
  int code = 0;                        // not done: the error's number, the status it gives
  std::string message{};               // not done: the error's words as the screen shows them
  std::string reason{};                // not done: what the log adds to them ("Permission denied")
  ModuleFigures figures{};             // when done, as the module's panel shows them
};

// A module done, its figures finished.
ModuleReport DoneReport(std::string path, const xm::Figures& figures, bool unchanged);
// A module that was not done, for `error`: the one that stopped the run, or, `passed_by`, one
// the run went past.
ModuleReport FailedReport(std::string path, const FatalError& error, bool passed_by);

// Where the reports go; an empty one takes none.
using ReportModule = std::function<void(const ModuleReport&)>;

// One line for a log: "music/SONG.XM: 143634 -> 143286 (348 saved)",
// "music/OLD.XM: unchanged, 1106 -> 1106 (0 saved)" or
// "music/BAD.XM: ERROR (9) : Can't read instrument", the path escaped (AppendEscaped).
std::string ReportLine(const ModuleReport& report);

}  // namespace slimtune::driver
