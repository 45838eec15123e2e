/*
 * Wraps the files of the real file system so that moving bytes takes time and leaves a log. The
 * open and create functions put a SlowFile around each real file, and its Read, Write and CopyFrom
 * go through Moving(), which calls the hook, sleeps, does the real move and records it. The other
 * file calls pass straight to the real file, with no delay and no log entry.
 */
#include "testing/slow_file_system.h"

#include <thread>

namespace slimtune::testing {

// Owns the real file but only refers to the file system, which must therefore outlive the files it
// hands out.
class SlowFileSystem::SlowFile final : public platform::File {
 public:
  SlowFile(SlowFileSystem& owner, std::unique_ptr<platform::File> file, std::string path)
      : owner_(owner), file_(std::move(file)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    return static_cast<std::size_t>(
        owner_.Moving("Read", path_, count, [&] { return file_->Read(buffer, count); }));
  }
  std::size_t Write(const void* buffer, std::size_t count) override {
    return static_cast<std::size_t>(
        owner_.Moving("Write", path_, count, [&] { return file_->Write(buffer, count); }));
  }
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override {
    auto* from = dynamic_cast<SlowFile*>(&source);
    // Without a result the caller has to copy through its own buffer. Nothing is waited for or
    // logged here; the reads and writes that follow are.
    if (!owner_.copies_ || from == nullptr) return std::nullopt;
    std::optional<Moved> moved;
    owner_.Moving("CopyFrom", path_, count, [&]() -> std::uint64_t {
      // The real file is given the source's real file, not its wrapper. The result is kept in
      // `moved`, because Moving() passes back just a number of bytes.
      moved = file_->CopyFrom(*from->file_, count);
      // A copy that the real file turns down is still logged, with 0 bytes, after the full wait.
      return moved ? moved->written : 0;
    });
    return moved;
  }
  bool Seek(std::uint64_t position) override { return file_->Seek(position); }
  std::uint64_t Position() const override { return file_->Position(); }
  std::int64_t Size() override { return file_->Size(); }
  unsigned Permissions() const override { return file_->Permissions(); }
  platform::FileIdentity Identity() const override { return file_->Identity(); }
  void ReleaseBuffer() override { file_->ReleaseBuffer(); }
  bool Attributes(platform::FileAttributes& attributes) override { return file_->Attributes(attributes); }
  bool SetAttributes(const platform::FileAttributes& attributes) override { return file_->SetAttributes(attributes); }
  platform::LinkResult Link(const std::string& name) override { return file_->Link(name); }
  void TagWrites(int tag) override { file_->TagWrites(tag); }
  int FailedTag() const override { return file_->FailedTag(); }
  bool Flush() override { return file_->Flush(); }
  bool Sync() override { return file_->Sync(); }
  void StartSync() override { file_->StartSync(); }
  bool Close() override { return file_->Close(); }

 private:
  SlowFileSystem& owner_;
  std::unique_ptr<platform::File> file_;
  std::string path_;
};

std::unique_ptr<platform::File> SlowFileSystem::OpenRead(const std::string& path) {
  std::unique_ptr<platform::File> file = real_.OpenRead(path);
  // A failure is passed on as null, as the real file system reports it, so a SlowFile has a real
  // file behind it.
  if (!file) return nullptr;
  return std::make_unique<SlowFile>(*this, std::move(file), path);
}

std::unique_ptr<platform::File> SlowFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  std::unique_ptr<platform::File> file = real_.CreateTemp(path, permissions);
  if (!file) return nullptr;
  return std::make_unique<SlowFile>(*this, std::move(file), path);
}

std::unique_ptr<platform::File> SlowFileSystem::CreateUnnamed(unsigned permissions) {
  std::unique_ptr<platform::File> file = real_.CreateUnnamed(permissions);
  if (!file) return nullptr;
  // There is no path to log, so this text stands in for it in the moves.
  return std::make_unique<SlowFile>(*this, std::move(file), "(unnamed)");
}

std::uint64_t SlowFileSystem::Moving(const std::string& operation, const std::string& path,
                                     std::uint64_t count, const std::function<std::uint64_t()>& move) {
  Move logged{operation, path, 0};
  // The hook sees the bytes asked for, and as index the position this move will take in the log.
  // If it throws, nothing is moved or logged.
  if (before_) before_(Move{operation, path, count}, moves_.size());
  // The wait goes by the bytes asked for, the log by those moved: a Read of 4000 bytes at 1000
  // bytes per second takes 4 seconds, even if it finds 100 and logs 100. The rate must be above
  // zero.
  std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(count) / bytes_per_second_));
  logged.bytes = move();
  moves_.push_back(logged);
  return logged.bytes;
}

}  // namespace slimtune::testing
