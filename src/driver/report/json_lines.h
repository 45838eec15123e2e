// The run told in JSON (--json): a line with an object for each module as it is told, and one
// for the whole run at its end. Written by hand: the objects are small and all but flat.
//
//   {"type":"module","path":"music/SONG.XM","status":0,"message":"","reason":"","unchanged":false,
//    "passed_by":false,"before":{"patterns":12,...,"file_size":143634},"after":{...}}
//   {"type":"run","status":0,"message":"","reason":"","modules":3,"left":0,"folders":2,
//    "bytes_before":2212,"bytes_after":1764,"bytes_saved":448,"nothing_written":false}
#pragma once

#include <string>
#include <string_view>

#include "driver/report/module_report.h"
#include "driver/report/run_totals.h"

namespace slimtune::driver {

// Appends `bytes` as a JSON string, its quotes included. Valid UTF-8 goes in as it is, but for
// the quote and the backslash ("\"", "\\") and the control characters (0 to 31, 127, and
// U+0080 to U+009F, which a terminal takes for orders): "\n", "\r", "\t", else "\u00XX". Each
// byte that is no part of valid UTF-8 becomes U+FFFD, as a JSON text must be UTF-8; the
// string then no longer names the bytes, and JsonModuleLine gives them beside it.
void AppendJsonString(std::string& text, std::string_view bytes);

// True when every byte of `bytes` is part of valid UTF-8.
bool ValidUtf8(std::string_view bytes);

// A module's object and its line end. "path" is the path as the run was given it; where that is
// not valid UTF-8, "path_bytes" follows with its bytes as numbers, from which a script gets the
// very name back. "status" is 0 and "message" and "reason" are "" for a module done; for one
// not done, its error's number and words as the screen and the log show them. "before" and
// "after" are the module's rows of the statistics grid, null when it was not done.
std::string JsonModuleLine(const ModuleReport& report);

// How the run ended: its exit status, and what stopped it as the screen and the log tell it
// ("" when nothing did).
struct RunEnd {
  int status = 0;
  std::string_view message;
  std::string_view reason;
};

// The run's object and its line end: how it ended and its totals (RunTotals).
std::string JsonRunLine(const RunTotals& totals, const Closing& closing, const RunEnd& end);

}  // namespace slimtune::driver
