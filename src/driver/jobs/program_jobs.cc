// --jobs=N: the folders of a run done by worker processes, up to N at once. Each worker is this
// program forked: its own heap, signal handlers and leases, so it does its folder's shares as
// a run of one folder does them, and tells the run over a pipe. The run alone writes the log
// and the screen: on a terminal it shows each module's finished panel as a worker sends it;
// at the end, the panel of the run's last module in the order of its shares, as a run without
// --jobs ends on it. Every panel it shows carries the TOTAL SAVED of the whole run so far.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include "console/panel.h"
#include "console/statistics.h"
#include "driver/run/live_screen.h"
#include "driver/run/program.h"
#include "driver/jobs/worker_run.h"
#include "platform/interrupt.h"
#include "platform/workers.h"

namespace slimtune::driver {

int Program::RunInWorkers(const std::vector<std::string>& shares) {
  const std::vector<std::vector<std::uint32_t>> groups = GroupByFolder(files_, shares, &shares_);
  // One folder has nothing to share out: it is done here, as without --jobs.
  if (groups.size() < 2) {
    RunBatch(shares);
    return 0;
  }
  worker_totals_.assign(std::min<std::size_t>(run_options_.jobs, groups.size()), {});
  const pid_t run = platform::ThisProcess();
  WorkerRun workers(
      run_options_.jobs, [this, &shares, &groups, run](WorkerLink& link) { Work(shares, groups, link, run); },
      [this](std::size_t worker, const WorkerMessage& message) { TakeFromWorker(worker, message); },
      // Every worker's names go through the run, as they would through one run of all.
      [this](const std::string& name, const std::string& path) { return output_.TakeName(name, path); },
      [this](unsigned started, unsigned wanted, int error) {
        if (workers_report_) workers_report_(started, wanted, error);
      });
  const std::optional<WorkersStopped> stopped = workers.Run(groups, shares);
  if (stopped) {
    if (stopped->line && report_) report_(*stopped->line);
    if (stopped->own) {
      // The run's own failure is shown below the last module's panel.
      if (last_module_) ShowWorkerScreen(last_module_->second);
      throw *stopped->own;
    }
    // What stopped the run, for the log of a run without a screen (RunLog).
    worker_stop_ = stopped->stop;
    stopped_by_ = worker_stop_.Error();
    ShowWorkerScreen(stopped->screen);
    return stopped->status;
  }
  if (!any_matched_) {
    panel_.ShowReadingDirectory();
    RaiseError(RunError::kNoFiles);
  }
  ShowWorkerScreen(last_module_->second);
  platform::CheckInterrupt();
  ShowClosing();
  return 0;
}

void Program::Work(const std::vector<std::string>& shares,
                   const std::vector<std::vector<std::uint32_t>>& groups, WorkerLink& link, pid_t run) {
  // Only the run draws on the terminal and writes the log; Ctrl-Z and fg stop and continue a
  // worker as the system does.
  screen_.set_observer(nullptr);
  platform::SetTerminalEventHook(nullptr);
  platform::DropTerminalHandlers();
  panel_.set_frame_due(nullptr);
  panel_.set_shown_at_end(true);
  report_ = [&link](const ModuleReport& report) { link.Report(report); };
  closing_report_ = nullptr;
  workers_report_ = nullptr;
  // The run decides every output name, so that no two workers give one name to two modules.
  output_.set_claim_decider(
      [&link](const std::string& name, const std::string& path) { return link.Claim(name, path); });
  auto shown = [this] {
    panel_.CatchUp();
    return WorkerScreen{screen_.Take(), figures_};
  };
  std::uint32_t share = 0;
  // On a terminal the run shows the modules as they finish, a frame's worth at most.
  auto last_sent = std::chrono::steady_clock::now();
  file_done_hook_ = [&] {
    // A run that is gone (killed) wants no further module: this one is whole.
    if (!platform::ParentIs(run) || link.broken()) throw FatalError::Signal(SIGHUP);
    const auto now = std::chrono::steady_clock::now();
    if (!live_ || now - last_sent < kModuleFrameGap) return;
    link.Panel(share, shown());
    last_sent = now;
  };

  int status = 0;
  try {
    while (const std::optional<std::size_t> group = link.NextFolder()) {
      for (const std::uint32_t index : groups[*group]) {
        // A run that is gone (killed) wants no further folder or share either.
        if (!platform::ParentIs(run) || link.broken()) throw FatalError::Signal(SIGHUP);
        share = index;
        const bool matched = RunFolder(shares[index], shares_.folders[index]);
        link.Share(index, matched);
        if (matched) link.Panel(index, shown());
      }
    }
    // A signal that came between two folders stops this worker as it would a run there.
    platform::CheckInterrupt();
  } catch (const FatalError& error) {
    status = ShowFatal(error);
  } catch (const std::bad_alloc&) {
    status = ShowFatal(FatalError::OutOfMemory(platform::LastRefusedAllocation()));
  } catch (...) {
    status = ShowFatal(FatalError::WithCode(255));
  }
  // Its own folders only: a worker holds nothing of what other workers told the run.
  const std::int64_t folders = FoldersListedHere();
  folder_.reset();  // what of it still waits goes, as at the end of a run
  link.End(status, folders, shown(), stopped_by_ ? WorkerStop::Of(*stopped_by_) : WorkerStop{});
}

void Program::TakeFromWorker(std::size_t worker, const WorkerMessage& message) {
  auto note_totals = [&] {
    if (worker >= worker_totals_.size()) worker_totals_.resize(worker + 1);
    for (int column = 0; column < xm::kFigureColumns; ++column) {
      worker_totals_[worker][column] =
          message.shown.figures.at(xm::Row::kTotalSaved, static_cast<xm::Column>(column));
    }
  };
  switch (message.kind) {
    case WorkerMessage::Kind::kReport:
      tally_(message.report);
      break;
    case WorkerMessage::Kind::kShare:
      any_matched_ = any_matched_ || message.matched;
      break;
    case WorkerMessage::Kind::kPanel:
      note_totals();
      if (!last_module_ || message.share >= last_module_->first) {
        last_module_.emplace(message.share, message.shown);
      }
      if (live_) {
        ShowWorkerScreen(message.shown);
        if (file_done_hook_) file_done_hook_();
      }
      break;
    case WorkerMessage::Kind::kEnd:
      note_totals();
      worker_folders_ += message.folders;
      break;
    default:
      break;  // the claims and the run's own messages are the worker run's
  }
}

void Program::ShowWorkerScreen(WorkerScreen shown) {
  console::Screen drawn;
  drawn.Restore(shown.screen);
  console::Panel::SelectInterior(drawn);
  console::Statistics grid(drawn);
  if (grid.ShowsTotals()) {
    xm::Figures figures = shown.figures;
    for (int column = 0; column < xm::kFigureColumns; ++column) {
      std::int64_t& total = figures.at(xm::Row::kTotalSaved, static_cast<xm::Column>(column));
      total = 0;
      for (const auto& worker : worker_totals_) total += worker[column];
    }
    grid.RefreshTotals(figures);
    std::memcpy(shown.screen.cells, drawn.Take().cells, sizeof shown.screen.cells);
  }
  screen_.Restore(shown.screen);
}

}  // namespace slimtune::driver
