// A terminal too small for the 80x24 screen: instead of a blank terminal until the run ends, a
// line that says so at the start and then a line for each module as the log words it. At the
// end the screen's text follows where the terminal holds it whole; where it does not, only its
// closing line ("All files done !", "No XM files found !", the error) does, and the log's summary of a run
// that sums up: the panel of the last module, wrapped, would tell less than the lines above it.
#pragma once

#include <string>
#include <string_view>

#include "driver/report/run_events.h"

namespace slimtune::driver {

// "slimtune: the panel needs 80x24, the terminal is 60x20\n": short enough for a narrow one.
std::string TooSmallLine(int columns, int rows);

// The screen's text, as PlainText gives it, if a terminal of `columns` x `rows` shows it whole
// below what is there (a line per module) without wrapping or scrolling it off; else its last
// line alone.
std::string_view ScreenTextThatFits(std::string_view text, int columns, int rows);

class SmallTerminal final : public RunEvents {
 public:
  // `fd`: the terminal.
  SmallTerminal(int fd, int columns, int rows) : fd_(fd), columns_(columns), rows_(rows) {}

  // The line that says why there is no panel.
  void Start();
  void ModuleReported(const ModuleReport& report) override;
  void RunClosed(const RunTotals& totals, const Closing& closing) override;
  // After the run: its screen's `text` (PlainText), as said above.
  void Finish(std::string_view text);

 private:
  int fd_;
  int columns_;
  int rows_;
  std::string summary_;  // the log's summary line, when the run sums up
};

}  // namespace slimtune::driver
