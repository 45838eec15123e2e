#include "testing/slow_file_system.h"

#include <thread>

namespace slimtune::testing {

class SlowFileSystem::SlowFile final : public ForwardingFile {
 public:
  SlowFile(SlowFileSystem& owner, std::unique_ptr<platform::File> file, std::string path)
      : ForwardingFile(std::move(file)), owner_(owner), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    return static_cast<std::size_t>(
        owner_.Moving("Read", path_, count, [&] { return ForwardingFile::Read(buffer, count); }));
  }
  std::size_t Write(const void* buffer, std::size_t count) override {
    return static_cast<std::size_t>(
        owner_.Moving("Write", path_, count, [&] { return ForwardingFile::Write(buffer, count); }));
  }
  std::optional<Moved> CopyFrom(platform::File& source, std::uint64_t count) override {
    if (!owner_.copies_ || dynamic_cast<SlowFile*>(&source) == nullptr) return std::nullopt;
    std::optional<Moved> moved;
    owner_.Moving("CopyFrom", path_, count, [&]() -> std::uint64_t {
      moved = ForwardingFile::CopyFrom(source, count);
      return moved ? moved->written : 0;
    });
    return moved;
  }

 private:
  SlowFileSystem& owner_;
  std::string path_;
};

std::unique_ptr<platform::File> SlowFileSystem::Wrap(std::unique_ptr<platform::File> file,
                                                     const std::string& path) {
  return std::make_unique<SlowFile>(*this, std::move(file), path);
}

std::uint64_t SlowFileSystem::Moving(const std::string& operation, const std::string& path,
                                     std::uint64_t count, const std::function<std::uint64_t()>& move) {
  Move logged{operation, path, 0};
  if (before_) before_(Move{operation, path, count}, moves_.size());
  std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(count) / bytes_per_second_));
  logged.bytes = move();
  moves_.push_back(logged);
  return logged.bytes;
}

}  // namespace slimtune::testing
