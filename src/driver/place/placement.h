// Where a run puts what it makes, decided once from the command line: how each folder is opened
// and which destination each module is given follow from this one value, and nothing after it
// asks --output, --dry-run or -NB again.
#pragma once

#include <string>

#include "driver/base/options.h"
#include "platform/files.h"

namespace slimtune::driver {

class Placement {
 public:
  enum class Kind {
    kInPlaceWithBackup,    // in the module's place, the original kept as its backup
    kInPlaceFlushedFirst,  // in the module's place without a backup (-NB), on the disk first
    kAnotherFolder,        // under the module's name in another folder (--output)
  };

  // --output writes elsewhere, with -NB or without; --dry-run writes nowhere what the rest asks.
  static Placement Of(const Options& options, const RunOptions& run);

  // Where a real run puts each result: for a dry run, the place it stands for.
  Kind kind() const { return kind_; }
  // --dry-run: each module is written as kind() would have it, but nowhere.
  bool nowhere() const { return nowhere_; }
  bool makes_backups() const { return kind_ == Kind::kInPlaceWithBackup; }
  // How the folders of the modules are opened.
  platform::FolderUse folder_use() const;
  // What --output names; empty unless kind() is kAnotherFolder.
  const std::string& output() const { return output_; }

 private:
  Kind kind_ = Kind::kInPlaceWithBackup;
  bool nowhere_ = false;
  std::string output_;
};

}  // namespace slimtune::driver
