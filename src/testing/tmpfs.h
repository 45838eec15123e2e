// A small tmpfs of its own for one test, mounted in a fresh directory and unmounted after it:
// a disk that fills up where the test wants it to. Mounting needs root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace slimtune::testing {

class Tmpfs {
 public:
  // `options` as mount(8) takes them: "size=512k,mode=0755".
  explicit Tmpfs(const std::string& options);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted, for a skipped test.
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return dir_.path(); }
  std::vector<std::string> Names() const { return dir_.Names(); }
  // Bytes that a file can still take.
  std::uint64_t FreeBytes() const;

 private:
  TempDir dir_;  // outlives the mount on it
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace slimtune::testing
