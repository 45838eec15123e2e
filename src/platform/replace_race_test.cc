// Replace looks at both names, exchanges them, and looks again: another program may rename a
// file of its own over the module between the first look and the exchange. The test binary's
// own renameat2 stands in front of the C library's, so that the other program's rename lands
// exactly there.
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/files_test_support.h"
#include "testing/temp_dir.h"

namespace {
// Runs once, just before the next renameat2 call of the process.
std::function<void()> before_next_rename;
}  // namespace

extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
  if (std::function<void()> hook = std::exchange(before_next_rename, nullptr)) hook();
  return static_cast<int>(syscall(SYS_renameat2, old_folder, old_name, new_folder, new_name, flags));
}

namespace slimtune::platform {
namespace {

FileIdentity IdentityOf(FileSystem& files, const std::string& name) {
  return files.OpenRead(name)->Identity();
}

TEST(ReplaceRace, ANameChangedBetweenTheLookAndTheExchangeIsGivenBack) {
  testing::TempDir dir;
  Put(dir / "a", "");
  Put(dir / "b", "");
  if (syscall(SYS_renameat2, AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str(), RENAME_EXCHANGE) !=
      0) {
    GTEST_SKIP() << "the file system under " << dir.path() << " can't exchange names";
  }
  Put(dir / "song.xm", "the module as read");
  Put(dir / "~temp~.bak", "the optimised module");
  Put(dir / "other", "what another program saved");
  RealFileSystem files;
  ASSERT_EQ(files.OpenFolder(dir.path(), platform::FolderUse::kWork), FolderResult::kLocked);
  const FileIdentity module = IdentityOf(files, "song.xm");
  const FileIdentity written = IdentityOf(files, "~temp~.bak");

  bool renamed = false;
  before_next_rename = [&] {
    renamed = std::rename((dir / "other").c_str(), (dir / "song.xm").c_str()) == 0;
  };
  const ReplaceResult result = files.Replace("~temp~.bak", written, "song.xm", module);
  before_next_rename = nullptr;
  ASSERT_TRUE(renamed) << "Replace made no renameat2 call";
  EXPECT_EQ(result, ReplaceResult::kChanged);
  EXPECT_EQ(Get(dir / "song.xm"), "what another program saved");
  EXPECT_EQ(Get(dir / "~temp~.bak"), "the optimised module");
}

}  // namespace
}  // namespace slimtune::platform
