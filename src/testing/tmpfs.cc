/*
 * Mounts a tmpfs over a fresh temporary directory and detaches it on destruction; a failed mount
 * throws nothing but leaves a reason, so mounted() must be checked first.
 */
#include "testing/tmpfs.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slimtune::testing {

Tmpfs::Tmpfs(const std::string& options) {
  if (geteuid() != 0) {
    why_not_ = "mounting a small tmpfs needs root";
  } else if (mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("can't mount a tmpfs here: ") + std::strerror(errno);
  } else {
    mounted_ = true;
  }
}

Tmpfs::~Tmpfs() {
  // A lazy unmount works even while a file there is open.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

std::uint64_t Tmpfs::FreeBytes() const {
  struct statvfs info;
  if (statvfs(dir_.path().c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace slimtune::testing
