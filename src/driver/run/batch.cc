#include "driver/run/batch.h"

#include "driver/base/messages.h"
#include "driver/base/names.h"
#include "driver/base/passed_by.h"
#include "driver/base/run_error.h"

namespace slimtune::driver {

// Each input is listed and done in turn, one folder (and its lock) at a time, the totals going on.
void Batch::RunShares(const std::vector<std::string>& inputs) {
  bool any = false;
  for (std::size_t share = 0; share < inputs.size(); ++share) {
    // An input that matches nothing leaves the last module's panel, with the run's totals, as
    // it stood.
    if (any) tools_.panel.Keep(last_panel_);
    const bool done = RunFolder(inputs[share], shares_.folders[share]);
    if (!done && inputs.size() == 1) RaiseError(RunError::kNoFiles);
    if (!done && any) tools_.panel.Show(last_panel_);
    any = any || done;
  }
  if (!any) RaiseError(RunError::kNoFiles);
}

bool Batch::RunShare(std::uint32_t share) { return RunFolder(shares_.typed[share], shares_.folders[share]); }

RunTotals Batch::totals() const {
  RunTotals totals = totals_;
  // A folder named by two inputs counts once.
  totals.folders = FoldersListedHere();
  return totals;
}

std::int64_t Batch::FoldersListedHere() const {
  std::int64_t folders = 0;
  for (const auto& [folder, names] : modules_) folders += names.empty() ? 0 : 1;
  return folders;
}

void Batch::ModuleReported(const ModuleReport& report) {
  totals_.Add(report);
  events_.ModuleReported(report);
}

bool Batch::RunFolder(const std::string& input, platform::FolderTree::Node folder) {
  // The folder before, its listing with it, is over: the next one starts where it started.
  if (!folder_mark_) folder_mark_ = tools_.heap.Mark();
  tools_.heap.Release(*folder_mark_);
  folder_.emplace(tools_, *this);
  try {
    if (!folder_->List(input, modules_, &shares_.tree, folder)) return false;
  } catch (const FatalError& failure) {
    if (!tools_.run.keep_going || !tools_.run.recursive || !FailureOfTheFolder(failure)) throw;
    return PassFolderBy(input, failure);
  }
  if (const std::optional<FatalError> unwritable = folder_->ProcessModules())
    PassFolderBy(input, *unwritable);
  return true;
}

// A folder of the tree that can't be read (or written) is left as it is, told and counted once,
// and the run goes on with the next.
bool Batch::PassFolderBy(const std::string& input, const FatalError& failure) {
  const std::string folder(SplitFolder(input).folder);
  if (!folders_passed_.insert(folder).second) return false;
  tools_.panel.ShowPassed(ErrorLine(failure).screen());
  ModuleReport report = FailedReport(folder, failure, true);
  report.folder = true;
  ModuleReported(report);
  return true;
}

}  // namespace slimtune::driver
