#include "driver/run/run_log.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "driver/base/messages.h"
#include "driver/report/json_lines.h"

namespace slimtune::driver {

std::string FewerWorkersLine(unsigned started, unsigned wanted, int error) {
  return "slimtune: " + std::to_string(started) + " of " + std::to_string(wanted) +
         " workers started: " + std::strerror(error) + "\n";
}

// Wherever standard error takes a log, it tells of a run that had fewer workers than it asked
// for: nothing else shows it.
void RunLog::FewerWorkers(unsigned started, unsigned wanted, int error) {
  if (!screen() || screen_to_file_) WriteAll(err_, FewerWorkersLine(started, wanted, error));
}

// Where the screen goes to a file or a pipe, each module leaves a line in the log. Without a
// screen the log takes no line for a module done: the JSON lines, or the status, tell of those.
void RunLog::ModuleReported(const ModuleReport& report) {
  if (screen()) {
    if (screen_to_file_) WriteAll(err_, ReportLine(report));
    return;
  }
  if (!report.done) {
    WriteAll(err_, ReportLine(report));
    module_stopped_ = module_stopped_ || !report.passed_by;
  }
  if (json_) WriteAll(out_, JsonModuleLine(report));
}

void RunLog::InputsHinted(const std::string& hints) { hints_ += hints; }

void RunLog::RunClosed(const RunTotals& totals, const Closing& closing) {
  if (!screen() || !screen_to_file_) return;
  WriteAll(err_, hints_);
  hints_.clear();
  WriteAll(err_, SummaryLogLine(totals, closing));
}

void RunLog::Finish(int status, const std::optional<FatalError>& stop, const RunTotals& totals,
                    const Closing& closing) {
  if (screen()) {
    WriteAll(err_, hints_);
    return;
  }
  // What stopped the run; "No XM files found !" among them, with status 0 as it always had.
  std::optional<ErrorLine> line;
  if (stop) line.emplace(*stop);
  // A run that stopped with no module under way ("No XM files found !", a folder in use, a
  // signal between modules) says so here: there is no screen to show it.
  if (line && !module_stopped_) {
    const char prefix[] = "slimtune: ";
    WriteAll(err_, prefix);
    WriteAll(err_, line->log());
    WriteAll(err_, "\n");
  }
  if (!json_) return;
  const RunEnd end{status, line ? line->message() : "", line ? line->reason() : ""};
  // After a run out of memory there is room again: the emergency reserve has been let go.
  try {
    WriteAll(out_, JsonRunLine(totals, closing, end));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace slimtune::driver
