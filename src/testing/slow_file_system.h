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
#include "testing/forwarding_file_system.h"

namespace slimtune::testing {

class SlowFileSystem final : public ForwardingFileSystem {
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

  // Every move made, with the bytes it moved.
  const std::vector<Move>& moves() const { return moves_; }

 protected:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file,
                                       const std::string& path) override;

 private:
  class SlowFile;
  // Waits, tells the hook, lets `move` happen and logs what it moved.
  std::uint64_t Moving(const std::string& operation, const std::string& path, std::uint64_t count,
                       const std::function<std::uint64_t()>& move);

  double bytes_per_second_;
  bool copies_;
  Hook before_;
  std::vector<Move> moves_;
};

}  // namespace slimtune::testing
