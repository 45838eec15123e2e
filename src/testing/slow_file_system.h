// The real file system on a slow disk: each call that moves bytes (Read, Write, CopyFrom)
// first waits as long as moving them at a fixed rate would take, and is logged with the
// bytes it moved. Files of this file system copy between each other with the real files'
// CopyFrom, as files on disk do; with `copies` off they can't, and the program copies
// through its buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace slimtune::testing {

class SlowFileSystem final : public platform::FileSystem {
 public:
  struct Move {
    std::string operation;  // "Read", "Write" or "CopyFrom"
    std::string path;       // the file read (Read) or written (Write, CopyFrom)
    std::uint64_t bytes = 0;
  };
  // Called before each move, with the number of moves made before it.
  using Hook = std::function<void(const Move& move, std::size_t index)>;

  SlowFileSystem(double bytes_per_second, bool copies, Hook before)
      : bytes_per_second_(bytes_per_second), copies_(copies), before_(std::move(before)) {}

  std::unique_ptr<platform::File> OpenRead(const std::string& path) override;
  std::unique_ptr<platform::File> CreateTemp(const std::string& path, unsigned permissions) override;
  std::unique_ptr<platform::File> CreateUnnamed(unsigned permissions) override;
  platform::FolderResult OpenFolder(const std::string& directory) override { return real_.OpenFolder(directory); }
  bool Erase(const std::string& path) override { return real_.Erase(path); }
  bool EraseOwn(const std::string& path, const platform::FileIdentity& file) override {
    return real_.EraseOwn(path, file);
  }
  bool Rename(const std::string& from, const std::string& to) override { return real_.Rename(from, to); }
  platform::ReplaceResult Replace(const std::string& from, const platform::FileIdentity& from_is,
                                  const std::string& to, const platform::FileIdentity& to_was) override {
    return real_.Replace(from, from_is, to, to_was);
  }
  bool Holds(const std::string& path, const platform::FileIdentity& file) override {
    return real_.Holds(path, file);
  }
  bool Exists(const std::string& path) override { return real_.Exists(path); }
  std::optional<unsigned> OwnerOf(const std::string& path) override { return real_.OwnerOf(path); }
  bool StickyFolder() override { return real_.StickyFolder(); }
  std::size_t MaxNameLength() override { return real_.MaxNameLength(); }
  std::optional<platform::Listing> List(const std::string& directory,
                                                            const std::string& pattern) override {
    return real_.List(directory, pattern);
  }

  // Every move made, with the bytes it moved.
  const std::vector<Move>& moves() const { return moves_; }

 private:
  class SlowFile;
  // Waits, tells the hook, lets `move` happen and logs what it moved.
  std::uint64_t Moving(const std::string& operation, const std::string& path, std::uint64_t count,
                       const std::function<std::uint64_t()>& move);

  platform::RealFileSystem real_;
  double bytes_per_second_;
  bool copies_;
  Hook before_;
  std::vector<Move> moves_;
};

}  // namespace slimtune::testing
