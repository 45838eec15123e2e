/*
 * Reads and writes move one shared position through a byte vector; a read at or past the end gives
 * 0.
 */
#include "testing/memory_file.h"

#include <algorithm>
#include <cstring>

namespace slimtune::testing {

std::size_t MemoryFile::Read(void* buffer, std::size_t count) {
  reads_.push_back(count);
  if (position_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t MemoryFile::Write(const void* buffer, std::size_t count) {
  // Writing beyond the end after a Seek fills the gap with zeros.
  if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
  if (count != 0) std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

}  // namespace slimtune::testing
