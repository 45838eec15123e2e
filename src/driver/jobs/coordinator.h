// The run's side of --jobs=N: the folders of a run done by worker processes, up to N at once
// (worker_run.h). Each worker is this program forked: its own heap, signal handlers and leases,
// so it does its folders' shares as a run of one folder does them, with a Batch of its own that
// tells the run over its link (WorkerEvents). The run alone writes the log and the screen: on a
// terminal it shows each module's finished panel as a worker sends it; at the end, the panel of
// the run's last module in the order of its shares, as a run without --jobs ends on it. Every
// panel it shows carries the TOTAL SAVED of the whole run so far.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "driver/jobs/worker_link.h"
#include "driver/report/run_events.h"
#include "driver/run/batch.h"
#include "driver/run/folder_inputs.h"
#include "driver/run/run_parts.h"
#include "platform/fatal_error.h"
#include "xm/figures.h"

namespace slimtune::driver {

class Coordinator {
 public:
  // Shows the failure that stopped a run, or a worker's, on its screen and tells `events` of
  // it; returns the failure shown (the error screen, Program::ShowFatal). `batch` is the one
  // the failure came from, if any.
  using ShowStop = std::function<FatalError(const FatalError& failure, Batch* batch, RunEvents& events)>;

  // `batch` is the run's own, which counts what the workers report; `events` the run's. All
  // must outlive the coordinator.
  Coordinator(RunParts& parts, console::Screen& screen, const Shares& shares, Batch& batch, RunEvents& events,
              ShowStop show_stop)
      : parts_(parts),
        screen_(screen),
        shares_(shares),
        batch_(batch),
        events_(events),
        show_stop_(std::move(show_stop)) {}

  // Does the folders `groups` (GroupByFolder's, two at least) in workers. nullopt once every
  // folder is done, the screen that of the run's last module; otherwise the status of the
  // worker whose failure stopped the run, its screen shown. The run's own failure is thrown.
  std::optional<int> Run(const std::vector<std::vector<std::uint32_t>>& groups);
  // The folders where the workers looked at modules.
  std::int64_t folders() const { return worker_folders_; }
  // What stopped a worker's run and so the run, once Run said so.
  FatalError stopped_by() const { return worker_stop_.Error(); }

 private:
  // In a worker: the folders of `groups` that the run gives over `link`, one after the other,
  // the shares of each as the run's batch does them, told to the run; `run` is the run's process.
  void Work(const std::vector<std::vector<std::uint32_t>>& groups, WorkerLink& link, pid_t run);
  void Take(std::size_t worker, const WorkerMessage& message);
  // A worker's screen, its TOTAL SAVED the run's.
  void ShowWorkerScreen(WorkerScreen shown);

  RunParts& parts_;
  console::Screen& screen_;
  const Shares& shares_;
  Batch& batch_;
  RunEvents& events_;
  ShowStop show_stop_;
  // What the workers told. Each worker's TOTAL SAVED (of all its folders) as last told; the
  // panel of the last module of the latest share (in the run's order) done so far, with that
  // share; whether any share matched; the folders where modules were looked at; what stopped
  // the first worker that stopped the run (its reason lives here).
  std::vector<std::array<std::int64_t, xm::kFigureColumns>> worker_totals_;
  std::optional<std::pair<std::uint32_t, WorkerScreen>> last_module_;
  bool any_matched_ = false;
  std::int64_t worker_folders_ = 0;
  WorkerStop worker_stop_;
};

}  // namespace slimtune::driver
