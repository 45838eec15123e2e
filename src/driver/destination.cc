#include "driver/destination.h"

#include "driver/flush_group.h"
#include "driver/replace.h"
#include "xm/writer.h"

namespace slimtune::driver {
namespace {

// The temporary file, closed, takes the module's place at once.
void PlaceNow(platform::FileSystem& files, ModuleFiles& module, const std::string& backup) {
  if (!module.written.Close()) xm::RaiseWriteFailure(*module.written, xm::FormatError::kWriteSampleData);
  // The module stays open: its backup is made from the very file that was read. The closed
  // temporary file is kept until it has taken the module's place, so that its identity is its own.
  ReplaceModule(files, module.written, *module.original, module.module, backup, module.owner);
}

}  // namespace

std::optional<RunError> InPlaceWithBackup::Refusal() {
  if (backup_.size() > files_.MaxNameLength()) return RunError::kBackupNameTooLong;
  return std::nullopt;
}

NewFile InPlaceWithBackup::Create(platform::File& original) {
  return NewFile::Named(files_, kTempName, original.Permissions());
}

bool InPlaceWithBackup::Deliver(ModuleFiles& files, const xm::Figures&) {
  if (files.written) PlaceNow(files_, files, backup_);
  return false;
}

NewFile InPlaceFlushedFirst::Create(platform::File& original) {
  NewFile file = NewFile::Unnamed(files_, original.Permissions());
  // Out of descriptors, say: the waiting files go first.
  if (!file && LetGoOfWaiting()) file = NewFile::Unnamed(files_, original.Permissions());
  if (file) return file;
  return NewFile::Named(files_, kTempName, original.Permissions());
}

void InPlaceFlushedFirst::Written(NewFile& file) {
  if (file.named()) {
    if (!file->Sync()) xm::RaiseWriteFailure(*file, xm::FormatError::kWriteSampleData);
    return;
  }
  // On its way to the disk while the next modules are worked on.
  file->StartSync();
  // Should it fail to get there, the run stops on the panel as it stands now.
  group_.KeepScreen();
}

bool InPlaceFlushedFirst::Deliver(ModuleFiles& files, const xm::Figures& figures) {
  if (!files.written) return false;
  if (files.written.named()) {
    PlaceNow(files_, files, "");
    return false;
  }
  group_.Hold(files, figures);
  return true;
}

bool InPlaceFlushedFirst::LetGoOfWaiting() {
  if (group_.empty()) return false;
  group_.PlaceOrStop();
  return true;
}

}  // namespace slimtune::driver
