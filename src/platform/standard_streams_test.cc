// Descriptors 0, 1 and 2 closed, as cron and daemons may start the program: OpenStandardStreams
// puts /dev/null in their place, and the file layer takes none of their numbers even where
// they stay closed. Nothing is checked while they are closed: the test's own output needs them.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace slimtune::platform {
namespace {

// Closes the descriptors for a while and gives the test's own back.
class ClosedStreams {
 public:
  explicit ClosedStreams(const std::vector<int>& fds) {
    for (const int fd : fds) {
      saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      close(fd);
    }
  }
  ~ClosedStreams() { Restore(); }
  ClosedStreams(const ClosedStreams&) = delete;
  ClosedStreams& operator=(const ClosedStreams&) = delete;

  void Restore() {
    for (const auto& [fd, copy] : saved_) {
      dup2(copy, fd);
      close(copy);
    }
    saved_.clear();
  }

 private:
  std::map<int, int> saved_;  // descriptor, where it waits meanwhile
};

// What a descriptor is: "closed", "/dev/null for reading", or the file's device and inode.
std::string WhatIs(int fd) {
  struct stat info, null;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fstat(fd, &info) != 0) return "closed";
  if (stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev) {
    const int access = flags & O_ACCMODE;
    return std::string("/dev/null for ") + (access == O_RDONLY   ? "reading"
                                            : access == O_WRONLY ? "writing"
                                                                 : "both");
  }
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(StandardStreams, TheClosedOnesAreOpenedOnDevNull) {
  const std::vector<std::vector<int>> cases = {{0}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::vector<std::string> before, after;
    for (int fd = 0; fd <= 2; ++fd) before.push_back(WhatIs(fd));
    bool opened = false;
    {
      ClosedStreams streams(closed);
      opened = OpenStandardStreams();
      for (int fd = 0; fd <= 2; ++fd) after.push_back(WhatIs(fd));
    }
    std::vector<std::string> expected = before;
    for (const int fd : closed) expected[fd] = fd == 0 ? "/dev/null for reading" : "/dev/null for writing";
    EXPECT_TRUE(opened);
    EXPECT_EQ(after, expected) << "with " << closed.size() << " closed, the first " << closed.front();
  }
  // Nothing closed: nothing changes.
  std::vector<std::string> before, after;
  for (int fd = 0; fd <= 2; ++fd) before.push_back(WhatIs(fd));
  EXPECT_TRUE(OpenStandardStreams());
  for (int fd = 0; fd <= 2; ++fd) after.push_back(WhatIs(fd));
  EXPECT_EQ(after, before);
}

TEST(StandardStreams, NoFileTakesTheirNumbers) {
  testing::TempDir dir;
  std::ofstream(dir / "song.xm") << "Extended Module: ";
  std::vector<std::string> taken;  // the step after which one of 0, 1, 2 was open
  bool worked = false;
  {
    ClosedStreams streams({0, 1, 2});
    // Gone before the test's own descriptors come back, with any of their numbers it took.
    RealFileSystem files;
    auto look = [&taken](const char* step) {
      for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) taken.push_back(std::string(step) + " took " + std::to_string(fd));
      }
    };
    const bool opened = files.OpenFolder(dir.path(), platform::FolderUse::kWork) == FolderResult::kLocked;
    look("OpenFolder");
    const bool listed = files.List("", "*").has_value();
    look("List");
    std::unique_ptr<File> module = files.OpenRead("song.xm");
    look("OpenRead");
    std::unique_ptr<File> temp = files.CreateTemp("~temp~.bak", 0644);
    look("CreateTemp");
    // A closed file that was written keeps a descriptor.
    const bool written = temp && temp->Write("x", 1) == 1 && temp->Close();
    look("Close of a written file");
    std::unique_ptr<File> unnamed = files.CreateUnnamed(0644);
    look("CreateUnnamed");
    const bool unnamed_written = !unnamed || (unnamed->Write("y", 1) == 1 && unnamed->Close());
    look("Close of an unnamed file");
    worked = opened && listed && module && written && unnamed_written;
  }
  EXPECT_TRUE(worked);
  EXPECT_EQ(taken, std::vector<std::string>{});
}

TEST(StandardStreams, AboveStandardStreamsMovesOnlyTheirNumbers) {
  const int high = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(high, 3);
  EXPECT_EQ(AboveStandardStreams(high), high);
  close(high);
  errno = ENOENT;
  EXPECT_EQ(AboveStandardStreams(-1), -1);
  EXPECT_EQ(errno, ENOENT);

  int moved = -1;
  std::string was_zero_after;
  {
    ClosedStreams streams({0});
    const int zero = open("/dev/null", O_RDONLY | O_CLOEXEC);
    moved = AboveStandardStreams(zero);
    was_zero_after = WhatIs(0);
  }
  EXPECT_GE(moved, kFirstFileDescriptor);
  EXPECT_EQ(fcntl(moved, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(was_zero_after, "closed");
  close(moved);
}

}  // namespace
}  // namespace slimtune::platform
