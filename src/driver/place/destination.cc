#include "driver/place/destination.h"

#include <algorithm>

#include "driver/base/failed_call.h"
#include "driver/place/flush_group.h"
#include "driver/place/output_folder.h"
#include "driver/place/replace.h"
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

// The file a dry run writes a module to: it keeps nothing but the count. What is copied to it
// from the module is read all the same, as a real run reads it, so that a module that can't
// be read stops the run where it would stop a real one.
class CountingFile final : public platform::File {
 public:
  CountingFile(unsigned permissions, std::uint8_t* scratch) : permissions_(permissions), scratch_(scratch) {}

  std::size_t Write(const void*, std::size_t count) override {
    written_ += count;
    return count;
  }
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override {
    Moved moved;
    while (moved.written < count) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - moved.written, kScratchSize));
      const std::size_t n = source.Read(scratch_, wanted);
      moved.written += n;
      if (n < wanted) {
        moved.source_ended = true;
        break;
      }
    }
    written_ += moved.written;
    return moved;
  }
  std::uint64_t Position() const override { return written_; }
  std::int64_t Size() override { return static_cast<std::int64_t>(written_); }
  unsigned Permissions() const override { return permissions_; }

  // Nothing is read back from an output; nothing waits to be written.
  std::size_t Read(void*, std::size_t) override { return 0; }
  bool Seek(std::uint64_t) override { return false; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }

  // As much as a real file takes from the module in one call.
  static constexpr std::size_t kScratchSize = std::size_t{1} << 20;

 private:
  unsigned permissions_;
  std::uint8_t* scratch_;
  std::uint64_t written_ = 0;
};

}  // namespace

NewFile Nowhere::Create(platform::File& original) {
  // Never zeroed: only bytes just read into it are there at all, and nothing is taken out.
  if (!scratch_) scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(CountingFile::kScratchSize);
  return NewFile::Elsewhere(std::make_unique<CountingFile>(original.Permissions(), scratch_.get()));
}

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
    WriteThrough(*file, &platform::File::Sync);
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

void AnotherFolder::Written(NewFile& file) { WriteThrough(*file, &platform::File::Sync); }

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
