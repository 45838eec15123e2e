// The folders of a run in turn, in one process: each share's folder listed and its modules
// done, a module named twice done once, and every module counted into the run's totals before
// it is told on. The run has one; each worker of --jobs has its own, which tells its link.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/folder/folder.h"
#include "driver/folder/module_job.h"
#include "driver/report/run_events.h"
#include "driver/report/run_totals.h"
#include "driver/run/folder_inputs.h"
#include "driver/screen/module_panel.h"
#include "platform/fatal_error.h"

namespace slimtune::driver {

class Batch final : public RunEvents {
 public:
  // `shares`: the run's inputs as the folders' shares; `events` is told of each module once it
  // is counted. Both must outlive the batch.
  Batch(const ModuleTools& tools, const Shares& shares, RunEvents& events)
      : tools_(tools), shares_(shares), events_(events) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The shares `inputs` (those of the run's shares) in turn, each in its folder. A single input
  // that matches nothing stops the run with "No XM files found !"; of several, such an input is
  // passed by, and only when none matches does the run stop so.
  void RunShares(const std::vector<std::string>& inputs);
  // The share `share` of the run: false when it matches no module not done already.
  bool RunShare(std::uint32_t share);

  // The run's totals so far, the folders listed here counted.
  RunTotals totals() const;
  // The folders listed here where modules were found, each once however it was named.
  std::int64_t FoldersListedHere() const;
  // The folder under way, or the last; nullptr before the first.
  Folder* folder() { return folder_ ? &*folder_ : nullptr; }
  // The folder under way is over: what of it still waits goes, as at the end of a run.
  void EndFolder() { folder_.reset(); }

  // Each module is counted in, then told on.
  void ModuleReported(const ModuleReport& report) override;
  void ModuleFinished() override { events_.ModuleFinished(); }
  void ModulesListed(const std::string& folder, std::size_t count) override {
    events_.ModulesListed(folder, count);
  }

 private:
  bool RunFolder(const std::string& input, platform::FolderTree::Node folder);
  // With --keep-going and --recursive, the folder of `input` that can't be read (`failure`):
  // false when it was passed by before.
  bool PassFolderBy(const std::string& input, const FatalError& failure);

  const ModuleTools& tools_;
  const Shares& shares_;
  RunEvents& events_;
  RunTotals totals_;
  ModulesOfRun modules_;                    // every module of the run so far
  std::set<std::string> folders_passed_;    // the folders passed by, as typed
  KeptScreen last_panel_;                   // the last module's, while the next input is listed
  std::optional<Folder> folder_;            // the folder under way
  std::optional<std::size_t> folder_mark_;  // the run's heap before the first folder
};

}  // namespace slimtune::driver
