#include "driver/jobs/worker_run.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <utility>

#include "driver/base/folder_key.h"
#include "driver/base/messages.h"
#include "driver/base/names.h"
#include "driver/base/run_error.h"
#include "platform/interrupt.h"
#include "platform/workers.h"

namespace slimtune::driver {
namespace {

// How long the run waits for its workers before it looks for a signal of its own again: a
// signal that comes just before the wait is acted on this late at most.
constexpr int kSignalCheckMs = 50;

// Why a worker ended without its last message, for the log.
std::string EndReason(int wait_status) { return "worker " + platform::DescribeEnd(wait_status); }

struct Running {
  platform::WorkerProcess process;
  std::size_t number;                     // among the workers started, from 0
  std::string received;                   // read from its pipe, not taken yet
  bool ended = false;                     // its last message came
  std::optional<ModuleReport> stop_line;  // the line of the module where it stopped
};

}  // namespace

std::vector<std::vector<std::uint32_t>> GroupByFolder(platform::FileSystem& files,
                                                      const std::vector<std::string>& shares,
                                                      const Shares* walk) {
  std::vector<std::vector<std::uint32_t>> groups;
  std::map<std::string, std::size_t> group_of;
  std::map<std::string, std::string, std::less<>> key_of_typed;  // of the folders opened by path
  for (std::uint32_t share = 0; share < shares.size(); ++share) {
    const std::string_view folder = SplitFolder(shares[share]).folder;
    const platform::FolderTree::Node node =
        walk != nullptr ? walk->folders[share] : platform::FolderTree::kNone;
    std::optional<platform::FileIdentity> seen =
        node != platform::FolderTree::kNone ? walk->tree.seen(node) : std::nullopt;
    std::string key;
    if (seen) {
      key = FolderKey(seen, folder);
    } else if (const auto known = key_of_typed.find(folder); known != key_of_typed.end()) {
      key = known->second;
    } else {
      // A folder that can't be looked at is known by its path as typed; its worker finds out.
      const bool opened = files.OpenFolder(std::string(folder), platform::FolderUse::kLook) ==
                          platform::FolderResult::kUnlocked;
      key = FolderKey(opened ? files.FolderIdentity() : std::nullopt, folder);
      key_of_typed.emplace(folder, key);
    }
    const auto [found, added] = group_of.try_emplace(key, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(share);
  }
  // Each folder is opened again by the worker that does it.
  files.LetGoOfFolders();
  return groups;
}

std::optional<WorkersStopped> WorkerRun::Run(const std::vector<std::vector<std::uint32_t>>& groups,
                                             const std::vector<std::string>& shares) {
  std::vector<Running> running;
  std::optional<WorkersStopped> stopped;
  int own_signal = 0;
  bool stopping = false;
  const std::size_t wanted = std::min<std::size_t>(jobs_, groups.size());
  int error = 0;
  std::optional<platform::WorkerBoard> board = platform::WorkerBoard::Make(wanted, groups.size(), error);
  auto stop_all = [&](int signal_number) {
    if (stopping) return;
    stopping = true;
    if (board) board->Stop();
    for (Running& worker : running) worker.process.Signal(signal_number);
  };
  // A failure of the run's own, named in the log by the first share of its folder.
  auto fail = [&](const FatalError& failure, std::size_t group) {
    if (!stopped) {
      stopped.emplace();
      stopped->own = failure;
      const std::string& share = shares[groups[group].front()];
      stopped->line = ModuleReport{share, false, 0, 0, std::string(ErrorLine(failure).log())};
    }
    stop_all(SIGTERM);
  };

  // The workers, all at once, each taking its folders as it goes; as many as the system lets
  // the run have, should that be fewer. None is started once a signal has come: it would
  // inherit it and stop at once.
  while (board && running.size() < wanted && platform::PendingSignal() == 0) {
    std::vector<int> unused;
    for (const Running& worker : running) {
      unused.push_back(worker.process.pipe());
      unused.push_back(worker.process.feed());
    }
    const std::size_t number = running.size();
    std::optional<platform::WorkerProcess> process = platform::WorkerProcess::Start(
        [this, &board, number](int tell, int feed) {
          WorkerLink link(tell, feed, *board, number);
          work_(link);
        },
        unused, error);
    if (!process) break;
    running.push_back(Running{std::move(*process), number, {}, false, std::nullopt});
  }
  if (running.empty()) {
    if (platform::PendingSignal() == 0) fail(FatalError(RunError::kStartWorker).set_system_error(error), 0);
  } else if (running.size() < wanted && platform::PendingSignal() == 0 && fewer_) {
    fewer_(static_cast<unsigned>(running.size()), static_cast<unsigned>(wanted), error);
  }

  std::vector<int> pipes;
  while (!running.empty()) {
    pipes.clear();
    for (const Running& worker : running) pipes.push_back(worker.process.pipe());
    platform::WaitForPipes(pipes, kSignalCheckMs);
    for (auto worker = running.begin(); worker != running.end();) {
      const bool open = worker->process.Read(worker->received);
      bool broken = false;
      while (std::optional<WorkerMessage> message = TakeMessage(worker->received, broken)) {
        const ModuleReport& report = message->report;
        if (message->kind == WorkerMessage::Kind::kClaimed) {
          broken = true;  // the run's own kind never comes from a worker
          break;
        }
        if (message->kind == WorkerMessage::Kind::kClaim) {
          // Answered even while the run stops: the worker stops at its next check.
          worker->process.Feed(ClaimedMessage(claim_ ? claim_(message->name, message->path) : std::nullopt));
          continue;
        }
        if (message->kind == WorkerMessage::Kind::kReport && !report.done && !report.passed_by) {
          worker->stop_line = report;
          continue;
        }
        if (message->kind == WorkerMessage::Kind::kEnd) {
          worker->ended = true;
          if (message->status != 0 && !stopped) {
            stopped.emplace();
            stopped->status = message->status;
            stopped->stop = message->stop;
            stopped->screen = message->shown;
            stopped->line = worker->stop_line;
            stop_all(SIGTERM);
          }
        }
        take_(worker->number, *message);
      }
      if (open && !broken) {
        ++worker;
        continue;
      }
      if (broken) worker->process.Signal(SIGKILL);
      const int status = worker->process.Wait();
      if (!worker->ended || broken) {
        fail(FatalError(RunError::kWorkerLost, EndReason(status)),
             board->TakenBy(worker->number).value_or(0));
      }
      worker = running.erase(worker);
    }

    // A signal to the run goes on to the workers; Ctrl-Z, fg and resizes are the run's own.
    if (const int signal_number = platform::PendingSignal(); signal_number != 0) {
      own_signal = signal_number;
      stop_all(signal_number);
    } else {
      try {
        platform::CheckInterrupt();
      } catch (const FatalError&) {
        // The signal came just now: taken at the next round.
      }
    }
  }
  own_signal = own_signal != 0 ? own_signal : platform::PendingSignal();
  if (!stopped && own_signal != 0) {
    stopped.emplace();
    stopped->own = FatalError::Signal(own_signal);
  }
  return stopped;
}

}  // namespace slimtune::driver
