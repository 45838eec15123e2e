// A File held in memory, for tests and the fuzzer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace slimtune::testing {

class MemoryFile final : public platform::File {
 public:
  MemoryFile() = default;
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  bool Seek(std::uint64_t position) override {
    position_ = position;
    return true;
  }
  std::uint64_t Position() const override { return position_; }
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Every Read call's size, so tests can see how data is moved.
  const std::vector<std::size_t>& reads() const { return reads_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  std::vector<std::size_t> reads_;
};

}  // namespace slimtune::testing
