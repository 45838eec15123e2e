#include "driver/jobs/worker_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace slimtune::driver {
namespace {

// Inputs opened by their paths: one folder however it is named (another spelling, a link to
// it), a folder that can't be opened by its path as typed, in the order of their first input.
TEST(GroupByFolder, OneGroupForEachFolderByItsIdentity) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "e").c_str(), 0755), 0);
  ASSERT_EQ(symlink("d", (dir / "link").c_str()), 0);
  const std::string d = dir / "d/";
  const std::vector<std::string> shares = {
      d + "a.xm",        dir / "e/*.xm",      dir.path() + "//d/b.xm", dir / "missing/x.xm",
      dir / "link/c.xm", dir / "d/../d/*.xm", dir / "missing/y.xm",    dir / "e/z.xm",
  };
  platform::RealFileSystem files;
  const std::vector<std::vector<std::uint32_t>> groups = GroupByFolder(files, shares);
  EXPECT_EQ(groups, (std::vector<std::vector<std::uint32_t>>{{0, 2, 4, 5}, {1, 7}, {3, 6}}));
}

}  // namespace
}  // namespace slimtune::driver
