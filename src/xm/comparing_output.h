// Where the writer writes: a module that comes out as it went in, byte for byte, is left
// alone. The written bytes are compared with the module file as they come, and a file for
// them is asked for only at the first byte that differs; until then nothing is written
// anywhere, so a module that gains nothing costs its folder nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "xm/writer.h"

namespace slimtune::xm {

// Told once a module is known to change.
class ModuleChanges {
 public:
  // At the first byte of the written module that is not the module's own (or where it ends
  // short of it): the file the whole module is written to from now on, empty. The one place
  // where a module is known to change, before anything of it is written. Does not return
  // without a file: a failure ends the run through RaiseError.
  virtual platform::File& FirstDifference() = 0;

 protected:
  ~ModuleChanges() = default;
};

class ComparingOutput final : public platform::File {
 public:
  // Begins a module: `original` is the module file the writer reads, `changes` is told when
  // the output stops being it; `tables` are the module's, whose doubtful layout is refused
  // there instead (xm/layouts.h). All must outlive the module's writing.
  void Start(platform::File& original, const ModuleTables& tables, ModuleChanges& changes);

  enum class Outcome { kUnchanged, kChanged };
  // After the last stage. kUnchanged: everything written was the original's own, to its last
  // byte, and no file was asked for. kChanged: the file FirstDifference gave holds the whole
  // written module (asked for now when the output ended short of the original).
  Outcome Finish();

  // The writer's calls. Bytes are compared while the output is the original's; then they
  // go to the file FirstDifference gave, after the bytes before them.
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override;
  void TagWrites(int tag) override;
  int FailedTag() const override { return out_ != nullptr ? out_->FailedTag() : 0; }
  int LastError() const override { return out_ != nullptr ? out_->LastError() : 0; }
  std::uint64_t Position() const override { return written_; }
  std::int64_t Size() override {
    return out_ != nullptr ? out_->Size() : static_cast<std::int64_t>(written_);
  }

  // Nothing else is asked of an output; these only keep the calls harmless.
  std::size_t Read(void*, std::size_t) override { return 0; }
  bool Seek(std::uint64_t) override { return false; }
  unsigned Permissions() const override { return original_ != nullptr ? original_->Permissions() : 0; }
  bool Flush() override { return out_ == nullptr || out_->Flush(); }
  bool Sync() override { return out_ == nullptr || out_->Sync(); }
  bool Close() override { return out_ == nullptr || out_->Close(); }

 private:
  // The module changes: the file is asked for and given the bytes written so far.
  void Diverge();

  platform::File* original_ = nullptr;
  const ModuleTables* tables_ = nullptr;
  ModuleChanges* changes_ = nullptr;
  platform::File* out_ = nullptr;  // once the module changes
  std::uint64_t original_size_ = 0;
  std::uint64_t written_ = 0;
  int tag_ = 0;
  // What the bytes written while they were the original's belong to, each from its start to
  // the next one's: they are copied under the same tags, so that a failure to write one is
  // still told by its record.
  struct Span {
    std::uint64_t start;
    int tag;
  };
  std::vector<Span> spans_;
  // The copy of those bytes goes through a buffer of its own: the writer's may hold the bytes
  // being written when the difference is found.
  std::uint8_t buffer_[kCopyBufferSize] = {};
};

}  // namespace slimtune::xm
