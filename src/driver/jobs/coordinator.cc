#include "driver/jobs/coordinator.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include "console/panel.h"
#include "console/statistics.h"
#include "driver/jobs/worker_run.h"
#include "driver/run/caught_failure.h"
#include "driver/run/live_screen.h"
#include "platform/interrupt.h"
#include "platform/workers.h"

namespace slimtune::driver {
namespace {

// What a worker's batch tells goes over its link to the run, which counts it, logs it and
// shows it. On a terminal the run shows the modules as they finish, a frame's worth at most.
class WorkerEvents final : public RunEvents {
 public:
  // `live`: the run draws on a terminal as it goes on. `run` is the run's process.
  WorkerEvents(WorkerLink& link, pid_t run, bool live, ModulePanel& panel, console::Screen& screen,
               const xm::Figures& figures)
      : link_(link), run_(run), live_(live), panel_(panel), screen_(screen), figures_(figures) {}

  // The share under way, whose panels the run is sent.
  void set_share(std::uint32_t share) { share_ = share; }
  // The screen as it stands, all drawn.
  WorkerScreen Shown() {
    panel_.CatchUp();
    return WorkerScreen{screen_.Take(), figures_};
  }
  // A run that is gone (killed) wants no further module, folder or share: this one is whole.
  void StopWithoutTheRun() const {
    if (!platform::ParentIs(run_) || link_.broken()) throw FatalError::Signal(SIGHUP);
  }

  void ModuleReported(const ModuleReport& report) override { link_.Report(report); }
  // Only a run drawn live has a use for it.
  void ModulesListed(const std::string& folder, std::size_t count) override {
    if (live_) link_.Listed(folder, static_cast<std::int64_t>(count));
  }
  void ModuleFinished() override {
    StopWithoutTheRun();
    const auto now = std::chrono::steady_clock::now();
    if (!live_ || now - last_sent_ < kModuleFrameGap) return;
    link_.Panel(share_, Shown());
    last_sent_ = now;
  }

 private:
  WorkerLink& link_;
  pid_t run_;
  bool live_;
  ModulePanel& panel_;
  console::Screen& screen_;
  const xm::Figures& figures_;
  std::uint32_t share_ = 0;
  std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();
};

}  // namespace

std::optional<int> Coordinator::Run(const std::vector<std::vector<std::uint32_t>>& groups) {
  worker_totals_.assign(std::min<std::size_t>(parts_.run.jobs, groups.size()), {});
  const pid_t run = platform::ThisProcess();
  WorkerRun workers(
      parts_.run.jobs, [this, &groups, run](WorkerLink& link) { Work(groups, link, run); },
      [this](std::size_t worker, const WorkerMessage& message) { Take(worker, message); },
      // Every worker's names go through the run, as they would through one run of all.
      [this](const std::string& name, const std::string& path) { return parts_.output.TakeName(name, path); },
      [this](unsigned started, unsigned wanted, int error) { events_.FewerWorkers(started, wanted, error); });
  const std::optional<WorkersStopped> stopped = workers.Run(groups, shares_.typed);
  if (stopped) {
    if (stopped->line) events_.ModuleReported(*stopped->line);
    if (stopped->own) {
      // The run's own failure is shown below the last module's panel.
      if (last_module_) ShowWorkerScreen(last_module_->second);
      throw *stopped->own;
    }
    worker_stop_ = stopped->stop;
    ShowWorkerScreen(stopped->screen);
    return stopped->status;
  }
  if (!any_matched_) {
    parts_.panel.ShowReadingDirectory();
    RaiseError(RunError::kNoFiles);
  }
  ShowWorkerScreen(last_module_->second);
  return std::nullopt;
}

void Coordinator::Work(const std::vector<std::vector<std::uint32_t>>& groups, WorkerLink& link, pid_t run) {
  // Only the run draws on the terminal and writes the log; Ctrl-Z and fg stop and continue a
  // worker as the system does.
  const bool live = parts_.panel.drawn_live();
  screen_.set_observer(nullptr);
  platform::SetTerminalEventHook(nullptr);
  platform::DropTerminalHandlers();
  parts_.panel.set_frame_due(nullptr);
  parts_.panel.set_shown_at_end(true);
  // The run decides every output name, so that no two workers give one name to two modules.
  parts_.output.set_claim_decider(
      [&link](const std::string& name, const std::string& path) { return link.Claim(name, path); });
  WorkerEvents events(link, run, live, parts_.panel, screen_, parts_.figures);
  // Its own folders only: a worker holds nothing of what other workers told the run.
  std::optional<FatalError> stopped;
  std::int64_t folders = 0;
  {
    Batch batch(parts_.tools, shares_, events);
    try {
      while (const std::optional<std::size_t> group = link.NextFolder()) {
        for (const std::uint32_t share : groups[*group]) {
          events.StopWithoutTheRun();
          events.set_share(share);
          const bool matched = batch.RunShare(share);
          link.Share(share, matched);
          if (matched) link.Panel(share, events.Shown());
        }
      }
      // A signal that came between two folders stops this worker as it would a run there.
      platform::CheckInterrupt();
    } catch (...) {
      stopped = show_stop_(CaughtFailure(), &batch, events);
    }
    folders = batch.FoldersListedHere();
  }  // what of its folder still waits goes, as at the end of a run
  link.End(stopped ? stopped->code() : 0, folders, events.Shown(),
           stopped ? WorkerStop::Of(*stopped) : WorkerStop{});
}

void Coordinator::Take(std::size_t worker, const WorkerMessage& message) {
  auto note_totals = [&] {
    if (worker >= worker_totals_.size()) worker_totals_.resize(worker + 1);
    for (int column = 0; column < xm::kFigureColumns; ++column) {
      worker_totals_[worker][column] =
          message.shown.figures.at(xm::Row::kTotalSaved, static_cast<xm::Column>(column));
    }
  };
  switch (message.kind) {
    case WorkerMessage::Kind::kReport:
      batch_.ModuleReported(message.report);
      break;
    case WorkerMessage::Kind::kShare:
      any_matched_ = any_matched_ || message.matched;
      break;
    case WorkerMessage::Kind::kListed:
      if (message.folders > 0) batch_.ModulesListed(message.path, static_cast<std::size_t>(message.folders));
      break;
    case WorkerMessage::Kind::kPanel:
      note_totals();
      if (!last_module_ || message.share >= last_module_->first) {
        last_module_.emplace(message.share, message.shown);
      }
      if (parts_.panel.drawn_live()) {
        ShowWorkerScreen(message.shown);
        events_.ModuleFinished();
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

void Coordinator::ShowWorkerScreen(WorkerScreen shown) {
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
