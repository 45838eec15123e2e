#include "driver/folder/folder.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "driver/base/messages.h"
#include "driver/base/names.h"
#include "driver/base/options.h"
#include "driver/base/passed_by.h"
#include "driver/place/output_folder.h"
#include "driver/place/replace.h"
#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

bool ContainsBak(std::string_view name) { return Folded(name).find(".BAK") != std::string::npos; }

}  // namespace

bool TakenForModule(const platform::DirectoryEntry& entry) {
  return !entry.hidden && !entry.system && !entry.directory && !ContainsBak(entry.name);
}

Folder::Folder(const ModuleTools& tools, RunEvents& events)
    : tools_(tools),
      events_(events),
      report_([&events](const ModuleReport& report) { events.ModuleReported(report); }),
      group_(tools.files, tools.panel, report_, under_way_),
      flushed_first_(tools.files, group_) {}

bool Folder::List(const std::string& parameter, ModulesOfRun& run, const platform::FolderTree* tree,
                  platform::FolderTree::Node node) {
  const auto [search_dir, pattern] = SplitFolder(parameter);
  search_dir_ = search_dir;
  tree_ = tree;
  node_ = node;

  // The folder is opened once and locked: every name of the run is looked up in it, and no
  // second run works in it at the same time.
  platform::FileSystem& files = tools_.files;
  const platform::FolderUse use = tools_.placement.folder_use();
  // A failure from here to the first module names the folder.
  under_way_ = search_dir_.empty() ? "./" : search_dir_;
  listing_ = true;
  const platform::FolderResult folder = tree != nullptr && node != platform::FolderTree::kNone
                                            ? files.OpenFolder(*tree, node, use)
                                            : files.OpenFolder(search_dir_, use);
  std::optional<platform::Listing> entries;
  if (folder == platform::FolderResult::kLocked || folder == platform::FolderResult::kUnlocked) {
    entries = files.List("", std::string(pattern));
  }
  tools_.panel.ShowReadingDirectory();
  switch (folder) {
    case platform::FolderResult::kBusy:
      RaiseError(RunError::kFolderBusy);
    case platform::FolderResult::kUnreadable:
      RaiseSystemError(RunError::kReadFolder, files.LastError());
    case platform::FolderResult::kChanged:
      // Gone (its errno says so), or another folder under its name.
      if (files.LastError() == 0) RaiseError(RunError::kFolderChanged, "not the folder listed");
      RaiseSystemError(RunError::kFolderChanged, files.LastError());
    case platform::FolderResult::kMissing:
      under_way_.clear();
      listing_ = false;
      return false;
    case platform::FolderResult::kLocked:
    case platform::FolderResult::kUnlocked:
      break;
  }
  if (!entries) RaiseSystemError(RunError::kReadFolder, files.LastError());
  under_way_.clear();
  listing_ = false;
  auto& done = run[FolderKey(files, search_dir_)];
  // The names to process, last listed first: one block on the heap holds them all with their
  // entries, so a name costs its own bytes and a few more.
  std::vector<std::string_view> names;
  std::size_t name_bytes = 0;
  for (std::size_t i = entries->size(); i-- > 0;) {
    platform::CheckInterrupt();
    const platform::DirectoryEntry entry = (*entries)[i];
    if (!TakenForModule(entry)) continue;
    if (done.contains(entry.name)) continue;
    names.push_back(entry.name);
    name_bytes += entry.name.size() + 1;
  }
  if (names.empty()) return false;
  // The backups of the modules done here before take their names too: no two share one.
  std::vector<std::string_view> named = names;
  named.insert(named.end(), done.begin(), done.end());
  const std::vector<std::uint32_t> backups = BackupNumbers(named);

  auto* list = tools_.heap.AllocateArray<FileEntry>(names.size() +
                                                    (name_bytes + sizeof(FileEntry) - 1) / sizeof(FileEntry));
  char* text = reinterpret_cast<char*>(list + names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(text, names[i].data(), names[i].size());
    text[names[i].size()] = '\0';
    list[i] = FileEntry{i + 1 < names.size() ? &list[i + 1] : nullptr, text, backups[i]};
    text += names[i].size() + 1;
  }
  file_list_ = list;
  done.insert(names.begin(), names.end());
  events_.ModulesListed(search_dir_, names.size());
  return true;
}

std::optional<FatalError> Folder::ProcessModules() {
  const std::size_t heap_mark = tools_.heap.Mark();
  for (const FileEntry* file = file_list_; file != nullptr && !unwritable_; file = file->Next) {
    tools_.figures.ResetPerFile();
    tools_.panel.ShowModule(file->Name, file->Next != nullptr);
    ProcessModule(*file);
    tools_.heap.Release(heap_mark);
    events_.ModuleFinished();
    // A signal that came while the module was replaced stops the run here.
    platform::CheckInterrupt();
  }
  group_.PlaceOrStop();
  return unwritable_;
}

bool Folder::LeavesTheFolder(const FatalError& failure) const {
  // Only the modules' own folders: one that --output names is the run's to write, and a failure
  // there stops the run.
  return tools_.run.keep_going && tools_.run.recursive &&
         tools_.placement.kind() != Placement::Kind::kAnotherFolder && FolderCantBeWritten(failure);
}

// Each module's destination, as the run's placement has it.
void Folder::ProcessModule(const FileEntry& entry) {
  under_way_ = search_dir_ + entry.Name;
  switch (tools_.placement.kind()) {
    case Placement::Kind::kAnotherFolder: {
      // Its folder there (with --recursive, the mirror of this one), once its first module
      // comes to it.
      if (!entered_) tools_.output->Enter(tree_, node_, tools_.placement.nowhere());
      entered_ = true;
      AnotherFolder destination(tools_.files, *tools_.output, tools_.output->Claim(entry.Name, under_way_),
                                tools_.copy_buffer);
      ProcessModule(entry, destination);
      return;
    }
    case Placement::Kind::kInPlaceWithBackup: {
      InPlaceWithBackup destination(tools_.files, BackupName(entry.Name, entry.BackupNumber));
      ProcessModule(entry, destination);
      return;
    }
    case Placement::Kind::kInPlaceFlushedFirst:
      ProcessModule(entry, flushed_first_);
      return;
  }
}

void Folder::ProcessModule(const FileEntry& entry, Destination& destination) {
  // A dry run writes the module as `destination` would have it, but nowhere: nothing of it
  // waits for a flush.
  nowhere_.StandFor(destination);
  Destination& to = tools_.placement.nowhere() ? nowhere_ : destination;
  bool changed = false;
  bool waiting = false;
  std::optional<FatalError> left;
  {
    ModuleJob job(tools_, to, entry.Name);
    try {
      changed = job.Run();
    } catch (const FatalError& failure) {
      if (LeavesTheFolder(failure)) {
        unwritable_ = failure;
      } else if (!tools_.run.keep_going || !FailureOfTheModule(failure)) {
        throw;
      } else {
        left = failure;
      }
    }
    if (!left && !unwritable_) waiting = to.Deliver(job.files(), tools_.figures);
  }  // its files closed, and its new file, if it made one, erased
  if (unwritable_) {
    under_way_.clear();
    return;
  }
  if (left) {
    PassBy(*left);
    return;
  }
  tools_.panel.ShowCursor();
  tools_.panel.GoBelowPanel();
  if (!waiting) group_.Tell(tools_.figures, !changed);
  under_way_.clear();
  group_.PlaceIfFull();
}

// Left as it was: shown and told as the module that stops the run is, and the run goes on.
void Folder::PassBy(const FatalError& failure) {
  tools_.panel.ShowPassed(ErrorLine(failure).screen());
  group_.Pass(failure);
  under_way_.clear();
}

}  // namespace slimtune::driver
