#include "driver/run/run_log.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "driver/report/json_lines.h"
#include "driver/base/messages.h"

namespace slimtune::driver {

std::string FewerWorkersLine(unsigned started, unsigned wanted, int error) {
  return "slimtune: " + std::to_string(started) + " of " + std::to_string(wanted) +
         " workers started: " + std::strerror(error) + "\n";
}

void RunLog::Attach(Program& program) {
  // Wherever standard error takes a log, it tells of a run that had fewer workers than it
  // asked for: nothing else shows it.
  if (!screen() || screen_to_file_) {
    program.set_workers_report([this](unsigned started, unsigned wanted, int error) {
      WriteAll(err_, FewerWorkersLine(started, wanted, error));
    });
  }
  if (!screen()) {
    program.set_module_report([this](const ModuleReport& report) { Report(report); });
    return;
  }
  // Where the screen goes to a file or a pipe, each module leaves a line in the log.
  if (screen_to_file_) {
    program.set_module_report([this](const ModuleReport& report) { WriteAll(err_, ReportLine(report)); });
    program.set_closing_report([this](const RunTotals& totals, const Closing& closing) {
      WriteAll(err_, SummaryLogLine(totals, closing));
    });
  }
}

// Without a screen the log takes no line for a module done: the JSON lines, or the status,
// tell of those.
void RunLog::Report(const ModuleReport& report) {
  if (!report.done) {
    WriteAll(err_, ReportLine(report));
    module_stopped_ = module_stopped_ || !report.passed_by;
  }
  if (json_) WriteAll(out_, JsonModuleLine(report));
}

void RunLog::Finish(const Program& program, int status) {
  if (screen()) return;
  // What stopped the run; "No XM files found !" among them, with status 0 as it always had.
  const std::optional<FatalError>& stop = program.stopped_by();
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
    WriteAll(out_, JsonRunLine(program.totals(), program.closing(), end));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace slimtune::driver
