// What a run tells beside its screen. Where the screen goes to a file or a pipe, standard
// error takes the log: a line for each module and, for the runs that sum up, the summary.
// With --json or --quiet there is no screen: standard error takes the failures alone (the
// module that stopped the run, those the run went past, or what stopped a run with no module
// under way), and with --json standard output takes a JSON line for each module and one for
// the run at its end (json_lines.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/base/options.h"
#include "driver/report/run_events.h"
#include "driver/report/run_totals.h"
#include "platform/fatal_error.h"
#include "platform/write_all.h"

namespace slimtune::driver {

using platform::WriteAll;

// The log's line of a run with --jobs that could start fewer workers than it wanted:
// "slimtune: 4 of 256 workers started: Too many open files\n".
std::string FewerWorkersLine(unsigned started, unsigned wanted, int error);

class RunLog final : public RunEvents {
 public:
  // `run` as the command line asks; `screen_to_file`: the screen goes to a file or a pipe.
  // `out` and `err` are standard output and error.
  RunLog(const RunOptions& run, bool screen_to_file, int out, int err)
      : json_(run.json), quiet_(run.quiet), screen_to_file_(screen_to_file), out_(out), err_(err) {}

  // Whether the run has a screen at all.
  bool screen() const { return !json_ && !quiet_; }
  void ModuleReported(const ModuleReport& report) override;
  void RunClosed(const RunTotals& totals, const Closing& closing) override;
  void FewerWorkers(unsigned started, unsigned wanted, int error) override;
  // Written before the summary where the log is written as the run goes, else once the screen
  // is finished (Finish): never over a screen on a terminal.
  void InputsHinted(const std::string& hints) override;
  // After the run, which ended with `status`, `stop` having stopped it: what stopped it, and
  // the run's JSON line with its `totals`.
  void Finish(int status, const std::optional<FatalError>& stop, const RunTotals& totals,
              const Closing& closing);

 private:
  bool json_;
  bool quiet_;
  bool screen_to_file_;
  int out_;
  int err_;
  bool module_stopped_ = false;  // the module that stopped the run has had its line
  std::string hints_;            // told, not yet written
};

}  // namespace slimtune::driver
