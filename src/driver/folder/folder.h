// One folder of the run: its lock, the listing of the modules its pattern matches, their
// backup names, and each module's job in turn under its own panel; without backups, the group
// of new files that wait to be flushed together (FlushGroup).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "driver/base/folder_key.h"
#include "driver/base/name_set.h"
#include "driver/folder/module_job.h"
#include "driver/place/destination.h"
#include "driver/place/flush_group.h"
#include "driver/report/module_report.h"
#include "driver/report/run_events.h"
#include "platform/fatal_error.h"
#include "platform/folder_tree.h"

namespace slimtune::driver {

// The modules of the run so far, by folder (its device and inode, or the path as typed where
// the file system can't tell): a module named twice, by two inputs, is done once.
using ModulesOfRun = std::map<std::string, NameSet>;
// Whether a listed entry is taken for a module: the program's own backups and temporary files,
// hidden and system entries and folders never are.
bool TakenForModule(const platform::DirectoryEntry& entry);

class Folder {
 public:
  // `events` is told of each module done, passed by or stopping the run, and when its job is
  // over; it must outlive the folder.
  Folder(const ModuleTools& tools, RunEvents& events);
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens and locks (a dry run: only opens) the folder that `parameter` names (its part up to
  // the last "/", as typed) and lists the modules its name part matches, last listed first,
  // under the panel "Reading Directory"; those in `run` already are left out, and the others
  // added. Stops the run when the folder can't be worked in; false when there is no such folder
  // or no module qualifies.
  // `folder`, unless kNone, is where the walk of `tree` found the folder: it is opened from
  // there, and only while it is still that folder (RunError::kFolderChanged otherwise).
  bool List(const std::string& parameter, ModulesOfRun& run, const platform::FolderTree* tree = nullptr,
            platform::FolderTree::Node folder = platform::FolderTree::kNone);
  // Each module in turn, under its own panel; then the last group takes its places. With
  // --keep-going and --recursive, a folder where a module's new file can't be made (it can't be
  // written) is left there, the module under way and those after it as they were: the failure,
  // for the folder to be passed by; nullopt otherwise.
  std::optional<FatalError> ProcessModules();

  // On the way to the error screen: the modules done that wait take their places first, as
  // they would have before the run stopped. Should one of them fail, that failure stops the
  // run instead, on its own panel.
  std::optional<FatalError> PlaceWaiting() { return group_.empty() ? std::nullopt : group_.Place(true); }
  // The path of the module that stopped the run, for its report (or of the folder, when it
  // stopped while the folder was opened and listed); empty when none did.
  const std::string& module_under_way() const { return under_way_; }
  // Whether that path is the folder's.
  bool folder_under_way() const { return listing_; }

 private:
  struct FileEntry {
    FileEntry* Next;
    const char* Name;
    std::uint32_t BackupNumber;  // which backup name it gets (BackupName)
  };

  void ProcessModule(const FileEntry& entry);
  void ProcessModule(const FileEntry& entry, Destination& destination);
  // Whether `failure` leaves the whole folder as it is: see ProcessModules.
  bool LeavesTheFolder(const FatalError& failure) const;
  void PassBy(const FatalError& failure);

  const ModuleTools& tools_;
  RunEvents& events_;
  const ReportModule report_;  // tells events_, for the flush group
  std::string search_dir_;     // shown in the reports; every name is looked up in the folder itself
  FileEntry* file_list_ = nullptr;
  std::string under_way_;                       // while a module is worked on: its path, for the report
  bool listing_ = false;                        // under_way_ is the folder's, while it is opened and listed
  std::optional<FatalError> unwritable_;        // why the folder can't be written, once a module found it
  const platform::FolderTree* tree_ = nullptr;  // where the walk found the folder, if it did
  platform::FolderTree::Node node_ = platform::FolderTree::kNone;
  bool entered_ = false;  // --output's folder for these modules is the working one there
  FlushGroup group_;
  InPlaceFlushedFirst flushed_first_;
  Nowhere nowhere_;  // a dry run's
};

}  // namespace slimtune::driver
