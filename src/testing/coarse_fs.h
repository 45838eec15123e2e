// A small file system whose change times are coarse, mounted for one test in a fresh directory
// and unmounted after it: a ramfs, whose times are those of the clock's last tick, or an ext2
// image with 128-byte inodes, which keep whole seconds, on a loop device. There a file written
// to twice within a tick keeps its size and change time. Neither takes read leases the same
// way: ext2 grants them, ramfs has none. Mounting needs root, and the image mkfs.ext2
// (e2fsprogs) and mount(8).
#pragma once

#include <cstdint>
#include <string>

#include "testing/temp_dir.h"

namespace slimtune::testing {

class CoarseFs {
 public:
  enum class Kind { kRamfs, kExt2 };

  // `megabytes`: the size of the ext2 image (a ramfs takes what it is given).
  CoarseFs(Kind kind, std::uint64_t megabytes);
  ~CoarseFs();
  CoarseFs(const CoarseFs&) = delete;
  CoarseFs& operator=(const CoarseFs&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted, for a skipped test.
  const std::string& why_not() const { return why_not_; }
  // The mounted file system's top folder, writable by anyone (ext2 keeps its lost+found there).
  const std::string& path() const { return mount_point_; }
  std::string operator/(const std::string& name) const { return mount_point_ + "/" + name; }
  const char* name() const { return kind_ == Kind::kRamfs ? "ramfs" : "ext2"; }

 private:
  TempDir top_;  // the mount point and the image, outliving the mount
  Kind kind_;
  std::string mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

// Waits for the coarse clock, which gives files their times, to tick: the next moments until
// its next tick share one time.
void WaitForClockTick();

}  // namespace slimtune::testing
