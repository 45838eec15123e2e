// The folders of a run done by worker processes, up to N at once (--jobs=N): N workers are
// started once, and each takes the next folder from the board they share with the run
// (platform::WorkerBoard) as soon as it is free, does that folder's shares in their order, as a
// run of one folder would, and tells the run what it does (WorkerLink). Started once, a worker
// costs the run one fork, not one a folder; taking its folders itself, it never waits for the
// run between two. The run alone writes the log and the screen, and decides every output name
// a worker claims. A failure that stops one worker stops the run: no further folder is taken,
// the other workers are told to stop (SIGTERM: they stop at their next check as an interrupted
// run does, each module whole), and all are waited for; a signal to the run goes on to every
// worker in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/jobs/worker_link.h"
#include "driver/run/folder_inputs.h"
#include "platform/fatal_error.h"

namespace slimtune::driver {

// The shares of a run by folder: those of one folder (the same device and inode, however the
// inputs name it) together in the run's order, so that one worker does them all and a module
// named twice is done once; the folders in the order of their first share. A folder the walk
// found (`walk`) is known by what the walk saw; the others are opened by their paths in `files`
// to be looked at, and let go again.
std::vector<std::vector<std::uint32_t>> GroupByFolder(platform::FileSystem& files,
                                                      const std::vector<std::string>& shares,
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
  // `work` runs in each worker, in a process of its own, with its link to the run, whose
  // NextFolder gives it its folders (their places in `groups`) one by one; `take` is told in
  // the run of each report, panel, share and end of the worker `worker` (its number, from 0,
  // among those started), but the line of a module that stopped a worker, which
  // WorkersStopped gives for the first failure.
  using Work = std::function<void(WorkerLink& link)>;
  using Take = std::function<void(std::size_t worker, const WorkerMessage& message)>;
  // Decides in the run a worker's claim of an output name (letter case folded) for the module
  // `path`: the module that has it already, or nullopt once it is the claimer's.
  using Claim = std::function<std::optional<std::string>(const std::string& name, const std::string& path)>;
  // Told once, before anything a worker tells, when fewer workers than the run wants (one for
  // each folder, up to `jobs`) could be started, but one at least: how many, of how many, and
  // why not more (the errno).
  using Fewer = std::function<void(unsigned started, unsigned wanted, int error)>;
  WorkerRun(unsigned jobs, Work work, Take take, Claim claim, Fewer fewer)
      : jobs_(jobs),
        work_(std::move(work)),
        take_(std::move(take)),
        claim_(std::move(claim)),
        fewer_(std::move(fewer)) {}

  // Does every folder of `groups`, at most `jobs` at once; `shares` name them in the log.
  // nullopt when the workers did every folder to the end.
  std::optional<WorkersStopped> Run(const std::vector<std::vector<std::uint32_t>>& groups,
                                    const std::vector<std::string>& shares);

 private:
  unsigned jobs_;
  Work work_;
  Take take_;
  Claim claim_;
  Fewer fewer_;
};

}  // namespace slimtune::driver
