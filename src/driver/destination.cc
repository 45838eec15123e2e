#include "driver/destination.h"

#include "driver/flush_group.h"
#include "driver/output_folder.h"
#include "driver/replace.h"
#include "platform/interrupt.h"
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

constexpr char kChangedWhileRead[] = "the module was changed while it was read";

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

NewFile AnotherFolder::Create(platform::File& original) {
  platform::FileSystem& there = output_.files();
  const unsigned mode = original.Permissions() & 0777u;
  // Without a name until it is whole and on the disk: a run that stops before leaves nothing.
  if (NewFile file = NewFile::Unnamed(there, mode)) return file;
  return NewFile::Named(there, output_.TempName(), mode);
}

int AnotherFolder::CreateError() const { return output_.files().LastError(); }

void AnotherFolder::Written(NewFile& file) {
  if (!file->Sync()) xm::RaiseWriteFailure(*file, xm::FormatError::kWriteSampleData);
}

bool AnotherFolder::Deliver(ModuleFiles& files, const xm::Figures&) {
  // A build rule looks for every module's file, whether or not it gained.
  if (!files.written) files.written = Copy(*files.original);
  if (const std::optional<FatalError> failure = Place(files)) {
    files.written.Erase();
    throw *failure;
  }
  files.written.Placed();
  return false;
}

NewFile AnotherFolder::Copy(platform::File& original) {
  NewFile copy = Create(original);
  if (!copy) RaiseSystemError(RunError::kCreateTempFile, CreateError());
  const std::int64_t size = original.Size();
  if (size < 0) RaiseSystemError(xm::FormatError::kReadSampleData, original.LastError());
  xm::WriteContext context{original, *copy, copy_buffer_};
  xm::CopyFromModule(context, 0, static_cast<std::uint64_t>(size), xm::FormatError::kReadSampleData,
                     xm::FormatError::kWriteSampleData);
  Written(copy);
  return copy;
}

std::optional<FatalError> AnotherFolder::Place(ModuleFiles& files) {
  // A signal now waits until the target holds the new file, or the placing stopped.
  platform::DeferInterrupts defer;
  // A module saved anew, written to or cut short while it was read is not what was read: its
  // file there would be neither the old module's nor the new one's.
  if (!source_.Holds(files.module, files.original->Identity())) {
    return FatalError(RunError::kRenameOptimized, kChangedWhileRead);
  }
  NewFile& file = files.written;
  if (!file.named()) {
    // Where nothing holds the name yet the file takes it at once, and leaves no other name
    // behind whenever the run stops. Else it gets a name of its own first: no file system
    // gives a file without a name one in place of another file.
    if (file->Link(target_) == platform::LinkResult::kDone) return std::nullopt;
    if (file.Link(output_.TempName()) != platform::LinkResult::kDone) {
      return FatalError(RunError::kCreateTempFile).set_system_error(file->LastError());
    }
  }
  platform::FileSystem& there = output_.files();
  if (!there.RenameOver(file.name(), target_)) {
    return FatalError(RunError::kRenameOptimized).set_system_error(there.LastError());
  }
  return std::nullopt;
}

}  // namespace slimtune::driver
