// Where a module's result goes: the one choice that differs between ways of running, given to
// each module's job. A place for the result is a case of Destination: its file, what the file
// needs once written, and how it gets there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/base/run_error.h"
#include "driver/place/new_file.h"
#include "platform/files.h"
#include "xm/figures.h"
#include "xm/writer.h"

namespace slimtune::driver {

class FlushGroup;
class OutputFolder;

// A module's files while it is worked on, and after, until its result has gone where it goes.
struct ModuleFiles {
  std::string module;  // its name in the working folder
  // The module as it was read, open until it is replaced: the file system watches it for
  // writes as long as it is open.
  std::unique_ptr<platform::File> original;
  NewFile written;     // the optimised module, once it differs from the original
  unsigned owner = 0;  // the module's owner, once `written` has the original's attributes
};

class Destination {
 public:
  // Why a module that changes can't go there, found out before anything of it is written;
  // nullopt when it can.
  virtual std::optional<RunError> Refusal() = 0;
  // The file, empty, that a module that changes is written to; empty when none could be made.
  virtual NewFile Create(platform::File& original) = 0;
  // Why Create made none: the errno of the file system it was to be made in.
  virtual int CreateError() const = 0;
  // Whether the written file takes the original's owner, mode, tags, ACLs and dates.
  virtual bool TakesAttributes() const { return true; }
  // The written file is whole, flushed and has the original's attributes; the module's figures
  // are not finished yet.
  virtual void Written(NewFile& file) = 0;
  // The module is done: its result goes where it goes, or waits to. True when it waits, and is
  // then told once it has got there.
  virtual bool Deliver(ModuleFiles& files, const xm::Figures& figures) = 0;
  // The process is out of descriptors, say: the files that wait to get there give theirs up
  // first. False when none waits.
  virtual bool LetGoOfWaiting() { return false; }

 protected:
  ~Destination() = default;
};

// In the module's place, the original becoming the backup `backup`.
class InPlaceWithBackup final : public Destination {
 public:
  InPlaceWithBackup(platform::FileSystem& files, std::string backup)
      : files_(files), backup_(std::move(backup)) {}

  std::optional<RunError> Refusal() override;
  NewFile Create(platform::File& original) override;
  int CreateError() const override { return files_.LastError(); }
  void Written(NewFile&) override {}
  bool Deliver(ModuleFiles& files, const xm::Figures& figures) override;

 private:
  platform::FileSystem& files_;
  std::string backup_;
};

// In the module's place without a backup, the new file on the disk before it takes the place:
// written without a name, it waits with those of the modules before it in `group`, which are
// flushed together; where the file system makes no files without a name, a temporary file is
// flushed on its own.
class InPlaceFlushedFirst final : public Destination {
 public:
  InPlaceFlushedFirst(platform::FileSystem& files, FlushGroup& group) : files_(files), group_(group) {}

  std::optional<RunError> Refusal() override { return std::nullopt; }
  NewFile Create(platform::File& original) override;
  int CreateError() const override { return files_.LastError(); }
  void Written(NewFile& file) override;
  bool Deliver(ModuleFiles& files, const xm::Figures& figures) override;
  bool LetGoOfWaiting() override;

 private:
  platform::FileSystem& files_;
  FlushGroup& group_;
};

// In another folder (--output), under the name `target` there; the module read, and its
// folder, are left as they are. The new file is a new file there: the module's permission
// bits but for set-id ones (it is the process's user's, not the module's owner's), no ACL, and
// the time of its own writing. Flushed to the disk, it takes the name in one step, in place of
// what held it. A module that comes out as it went in is copied: every module has its file.
class AnotherFolder final : public Destination {
 public:
  // `source` is the file system the module is read through.
  AnotherFolder(platform::FileSystem& source, OutputFolder& output, std::string target,
                std::uint8_t (&copy_buffer)[xm::kCopyBufferSize])
      : source_(source), output_(output), target_(std::move(target)), copy_buffer_(copy_buffer) {}

  std::optional<RunError> Refusal() override { return std::nullopt; }
  NewFile Create(platform::File& original) override;
  int CreateError() const override;
  bool TakesAttributes() const override { return false; }
  void Written(NewFile& file) override;
  bool Deliver(ModuleFiles& files, const xm::Figures& figures) override;

 private:
  // The original's bytes, whole, in a new file there.
  NewFile Copy(platform::File& original);
  std::optional<FatalError> Place(ModuleFiles& files);

  platform::FileSystem& source_;
  OutputFolder& output_;
  std::string target_;
  std::uint8_t (&copy_buffer_)[xm::kCopyBufferSize];
};

// Nowhere, for a dry run: each module is read and written as `StandFor`'s destination would
// have it written, to a file that only counts the bytes it is given; nothing is created,
// written or renamed anywhere. A module the real destination would refuse is refused.
class Nowhere final : public Destination {
 public:
  // The destination a real run would give the module under way.
  void StandFor(Destination& real) { real_ = &real; }

  std::optional<RunError> Refusal() override { return real_ != nullptr ? real_->Refusal() : std::nullopt; }
  NewFile Create(platform::File& original) override;
  int CreateError() const override { return 0; }
  // The original's attributes are read where the real destination would read them.
  bool TakesAttributes() const override { return real_ == nullptr || real_->TakesAttributes(); }
  void Written(NewFile&) override {}
  bool Deliver(ModuleFiles&, const xm::Figures&) override { return false; }

 private:
  Destination* real_ = nullptr;
  // What the bytes copied from the module are read into, and left: one for the folder's
  // modules, made at the first.
  std::unique_ptr<std::uint8_t[]> scratch_;
};

}  // namespace slimtune::driver
