/*
 * Mounts a ramfs or an ext2 image in a temporary folder for tests, and offers a wait for the next
 * tick of the coarse clock. Each step of the constructor that is checked and fails leaves its
 * reason in why_not_ and returns with mounted_ unset, and the destructor unmounts only when
 * mounted_ is set.
 */
#include "testing/coarse_fs.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "testing/run_binary.h"

namespace slimtune::testing {
namespace {

// The first candidate that may be executed, or "" when there is none.
std::string FindProgram(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a tool to its end; "" when it did its job, else what it said.
std::string RunTool(const std::string& program, const std::vector<std::string>& arguments) {
  const BinaryRun run = RunBinary(program, arguments, "", std::chrono::seconds(60));
  if (run.exited && run.status == 0) return "";
  return program + ": " + run.Describe() + ": " + run.output;
}

}  // namespace

CoarseFs::CoarseFs(Kind kind, std::uint64_t megabytes) : kind_(kind), mount_point_(top_ / "mnt") {
  if (geteuid() != 0) {
    why_not_ = std::string("mounting a ") + name() + " needs root";
    return;
  }
  // Reachable by any user, for runs as another.
  chmod(top_.path().c_str(), 0711);
  mkdir(mount_point_.c_str(), 0755);
  if (kind == Kind::kRamfs) {
    if (mount("ramfs", mount_point_.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0777") != 0) {
      why_not_ = std::string("can't mount a ramfs here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    return;
  }
  const std::string mkfs = FindProgram({"/usr/sbin/mkfs.ext2", "/sbin/mkfs.ext2"});
  // The tool rather than the system call, because its "loop" option also sets up the loop device
  // for the image.
  const std::string mount_tool = FindProgram({"/usr/bin/mount", "/bin/mount"});
  if (mkfs.empty() || mount_tool.empty()) {
    why_not_ = "an ext2 image needs mkfs.ext2 (e2fsprogs) and mount(8)";
    return;
  }
  const std::string image = top_ / "ext2.img";
  const std::string size = std::to_string(megabytes) + "M";
  // Inodes of 128 bytes have no room for fractions of a second, so file times are whole seconds.
  // -F lets mkfs work on a plain file, and -m 0 reserves no blocks for root.
  std::string failure = RunTool(mkfs, {"-q", "-F", "-I", "128", "-m", "0", image, size});
  if (failure.empty())
    failure = RunTool(mount_tool, {"-t", "ext2", "-o", "loop,nosuid,nodev", image, mount_point_});
  if (!failure.empty()) {
    why_not_ = "can't mount an ext2 image here: " + failure;
    return;
  }
  mounted_ = true;
  // Only after mounting: the mode belongs to the root folder of the new file system, which hides
  // the folder beneath.
  chmod(mount_point_.c_str(), 0777);
}

CoarseFs::~CoarseFs() {
  // MNT_DETACH takes the mount out of the tree even when something in it is still open.
  if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
}

void WaitForClockTick() {
  timespec start, now;
  clock_gettime(CLOCK_REALTIME_COARSE, &start);
  // Spins without sleeping until either field differs, since a new second may bring back the same
  // nanoseconds.
  do {
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
}

}  // namespace slimtune::testing
