// What a whole run did, over every input and folder, and the closing lines that sum it up on
// the screen and in the log.
#pragma once

#include <cstdint>
#include <string>

#include "driver/report/module_report.h"

namespace slimtune::driver {

struct RunTotals {
  std::int64_t modules = 0;            // done: optimised, or left alone because it gained nothing
  std::int64_t left = 0;               // left as they were: what they hold could not be optimised
  std::int64_t folders = 0;            // folders where a module was looked at
  std::int64_t folders_left = 0;       // folders passed by because they could not be read or written
  std::int64_t folders_unwritten = 0;  // of those, the ones that could not be written
  std::int64_t before = 0, after = 0;  // bytes of the modules done

  // Counts the module in; a report of the module that stopped the run counts for nothing.
  void Add(const ModuleReport& report);
  RunTotals& operator+=(const RunTotals& other);
  bool operator==(const RunTotals&) const = default;
};

// How the closing lines are worded: after a run that wrote nothing, they say so.
struct Closing {
  bool nothing_written = false;
};

// The line below the last panel: "   All files done !", or, when modules were left as they
// were, how many ("   Done, 2 modules left as they were !"), and the folders that could not
// be read ("   Done, 1 folder could not be read !") or written ("1 folder could not be written").
std::string DoneLine(const RunTotals& totals, const Closing& closing);
// The line below that: "   3 modules in 2 folders : 2212 -> 1764 bytes (448 saved)"; after a
// run that wrote nothing, "(448 to save)".
std::string SummaryLine(const RunTotals& totals, const Closing& closing);
// The same for the log, one line: "slimtune: 3 modules in 2 folders: 2212 -> 1764 bytes (448
// saved), 0 left as they were\n", and ", 1 folder not read" (", 1 folder not written") before
// the line end when one was;
// after a run that wrote nothing, "(448 to save), 0 left as they were, nothing written\n".
std::string SummaryLogLine(const RunTotals& totals, const Closing& closing);

}  // namespace slimtune::driver
