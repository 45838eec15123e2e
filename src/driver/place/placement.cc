#include "driver/place/placement.h"

namespace slimtune::driver {

Placement Placement::Of(const Options& options, const RunOptions& run) {
  Placement placement;
  if (run.output) {
    placement.kind_ = Kind::kAnotherFolder;
    placement.output_ = *run.output;
  } else if (!options.make_backups) {
    placement.kind_ = Kind::kInPlaceFlushedFirst;
  }
  placement.nowhere_ = run.dry_run;
  return placement;
}

platform::FolderUse Placement::folder_use() const {
  // A dry run, which writes nowhere and replaces nothing, does not watch the modules for writes;
  // a run that writes elsewhere writes nothing in their folders and takes no lock there.
  if (nowhere_) return platform::FolderUse::kLook;
  return kind_ == Kind::kAnotherFolder ? platform::FolderUse::kWriteElsewhere : platform::FolderUse::kWork;
}

}  // namespace slimtune::driver
