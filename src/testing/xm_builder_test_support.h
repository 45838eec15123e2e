// What the builder's layout tests share: a built module's bytes, and its fields read back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slimtune::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::uint32_t Le32(const Bytes& b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
inline Bytes Slice(const Bytes& b, std::size_t at, std::size_t length) {
  EXPECT_LE(at + length, b.size());
  if (at + length > b.size()) return {};
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

}  // namespace slimtune::testing
