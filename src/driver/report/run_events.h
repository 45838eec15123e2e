// What a run tells as it goes, to whatever shows it: the log and the JSON lines (RunLog), the
// live screen (LiveScreen) and, in a worker of --jobs, the link to the run (WorkerEvents)
// implement it, and the run is given one, as ninja's Builder is given a Status. Nothing that
// shows the run knows the run.
#pragma once

#include <cstddef>
#include <string>

#include "driver/report/module_report.h"
#include "driver/report/run_totals.h"

namespace slimtune::driver {

class RunEvents {
 public:
  // A module done or passed by, or the module (or folder) that stopped the run.
  virtual void ModuleReported(const ModuleReport&) {}
  // A module's job is over and its panel finished: the moment a terminal may show it.
  virtual void ModuleFinished() {}
  // A folder was listed: `count` modules in it will be done or passed by (its path as typed,
  // "" for the working folder).
  virtual void ModulesListed(const std::string& /*folder*/, std::size_t /*count*/) {}
  // A run of the forms that sum up (CommandLine::SumsUp) has closed: its totals, and how its
  // closing lines are worded.
  virtual void RunClosed(const RunTotals&, const Closing&) {}
  // --jobs could start fewer workers than the run wanted, but one at least: how many, of how
  // many, and why not more (the errno). Told once, before anything a worker tells.
  virtual void FewerWorkers(unsigned /*started*/, unsigned /*wanted*/, int /*error*/) {}
  // Lines that name the way out for the inputs that matched nothing (InputHints), told before
  // the run closes.
  virtual void InputsHinted(const std::string& /*hints*/) {}

 protected:
  ~RunEvents() = default;
};

// Nobody listens: a run that only its screen and status tell of.
class NoEvents final : public RunEvents {};

// Tells `first`, then `second`, of everything.
class BothEvents final : public RunEvents {
 public:
  BothEvents(RunEvents& first, RunEvents& second) : first_(first), second_(second) {}

  void ModuleReported(const ModuleReport& report) override {
    first_.ModuleReported(report);
    second_.ModuleReported(report);
  }
  void ModuleFinished() override {
    first_.ModuleFinished();
    second_.ModuleFinished();
  }
  void ModulesListed(const std::string& folder, std::size_t count) override {
    first_.ModulesListed(folder, count);
    second_.ModulesListed(folder, count);
  }
  void RunClosed(const RunTotals& totals, const Closing& closing) override {
    first_.RunClosed(totals, closing);
    second_.RunClosed(totals, closing);
  }
  void FewerWorkers(unsigned started, unsigned wanted, int error) override {
    first_.FewerWorkers(started, wanted, error);
    second_.FewerWorkers(started, wanted, error);
  }
  void InputsHinted(const std::string& hints) override {
    first_.InputsHinted(hints);
    second_.InputsHinted(hints);
  }

 private:
  RunEvents& first_;
  RunEvents& second_;
};

}  // namespace slimtune::driver
