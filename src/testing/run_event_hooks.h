// The events of a run (driver::RunEvents) as functions, for a test that listens to one or two.
#pragma once

#include <functional>

#include "driver/report/run_events.h"

namespace slimtune::testing {

struct RunEventHooks final : driver::RunEvents {
  std::function<void(const driver::ModuleReport&)> module;
  std::function<void(const driver::RunTotals&, const driver::Closing&)> closing;

  void ModuleReported(const driver::ModuleReport& report) override {
    if (module) module(report);
  }
  void RunClosed(const driver::RunTotals& totals, const driver::Closing& closing_lines) override {
    if (closing) closing(totals, closing_lines);
  }
};

}  // namespace slimtune::testing
