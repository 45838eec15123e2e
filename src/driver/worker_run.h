// The folders of a run done by worker processes, up to N at once (--jobs=N): each worker does
// one folder's shares in their order, as a run of one folder would, and tells the run what it
// does (WorkerLink). The run alone writes the log and the screen. A failure that stops one
// worker stops the run: no further folder is started, the other workers are told to stop
// (SIGTERM: they stop at their next check as an interrupted run does, each module whole), and
// all are waited for; a signal to the run goes on to every worker in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/folder_inputs.h"
#include "driver/worker_link.h"
#include "platform/fatal_error.h"

namespace slimtune::driver {

// The shares of a run by folder: those of one folder (the same device and inode, however the
// inputs name it) together in the run's order, so that one worker does them all and a module
// named twice is done once; the folders in the order of their first share. A folder the walk
// found (`walk`) is known by what the walk saw; the others are looked at by their paths.
std::vector<std::vector<std::uint32_t>> GroupByFolder(const std::vector<std::string>& shares,
                                                      const Shares* walk = nullptr);

// What stopped a run of workers.
struct WorkersStopped {
  // A failure of the run's own: a worker that could not be started or ended without telling
  // how, or a signal while no worker told of its stop; thrown, it ends the run as any failure.
  std::optional<FatalError> own;
  // Otherwise the first worker that stopped: its status, why, and the screen it stopped on.
  int status = 0;
  WorkerStop stop{};
  WorkerScreen screen{};
  // The log's line of the module or share where the run stopped, if there is one.
  std::optional<ModuleReport> line;
};

class WorkerRun {
 public:
  // `work` runs in each worker with its folder's shares and its pipe, in a process of its own;
  // `take` is told in the run of each message of the worker doing the folder `group` (but the
  // line of a module that stopped a worker, which WorkersStopped gives for the first failure).
  using Work = std::function<void(const std::vector<std::uint32_t>& shares, int pipe)>;
  using Take = std::function<void(std::size_t group, const WorkerMessage& message)>;
  WorkerRun(unsigned jobs, Work work, Take take)
      : jobs_(jobs), work_(std::move(work)), take_(std::move(take)) {}

  // Does every folder of `groups`, at most `jobs` at once; `shares` name them in the log.
  // nullopt when every worker did its folder to the end.
  std::optional<WorkersStopped> Run(const std::vector<std::vector<std::uint32_t>>& groups,
                                    const std::vector<std::string>& shares);

 private:
  unsigned jobs_;
  Work work_;
  Take take_;
};

}  // namespace slimtune::driver
