// Opening modules to read, making the temporary file, and erasing names.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/files_test_support.h"
#include "testing/temp_dir.h"

namespace slimtune::platform {
namespace {

TEST_F(FilesTest, OpenReadTakesRegularFilesOnly) {
  Put(dir / "module.xm", "Extended Module: ");
  ASSERT_EQ(symlink((dir / "module.xm").c_str(), (dir / "link.xm").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub.xm").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.xm").c_str(), 0644), 0);

  EXPECT_NE(files.OpenRead(dir / "module.xm"), nullptr);
  // A link is never followed: what it names may be anywhere (the run never lists links as
  // modules, so one there now was put under the name since).
  EXPECT_EQ(files.OpenRead(dir / "link.xm"), nullptr);
  EXPECT_EQ(files.LastError(), ELOOP);
  EXPECT_EQ(files.OpenRead(dir / "missing.xm"), nullptr);
  EXPECT_EQ(files.OpenRead(dir / "sub.xm"), nullptr);
  EXPECT_EQ(files.OpenRead(dir / "fifo.xm"), nullptr);  // and does not wait for a writer

  auto file = files.OpenRead(dir / "module.xm");
  EXPECT_EQ(file->Write("x", 1), 0u);
  char back[17];
  EXPECT_EQ(file->Read(back, 17), 17u);
  EXPECT_TRUE(file->Close());
}

TEST_F(FilesTest, CreateTempReplacesAPlantedLinkAndNotItsTarget) {
  testing::TempDir elsewhere;
  const std::string target = elsewhere / "precious";
  Put(target, "keep me");
  const std::string missing_target = elsewhere / "not-there";
  struct Case {
    std::string link_to;
    std::string name;
  };
  // Writing through the first link would overwrite "precious"; creating through the dangling one
  // would make "not-there", which the final listing of elsewhere would show.
  for (const Case& c : {Case{target, "~temp~.bak"}, Case{missing_target, "dangling"}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ASSERT_EQ(symlink(c.link_to.c_str(), path.c_str()), 0);
    auto file = files.CreateTemp(path, 0644);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Write("new", 3), 3u);
    ASSERT_TRUE(file->Close());
    EXPECT_TRUE(IsRegularFile(path));
    EXPECT_EQ(Get(path), "new");
  }
  EXPECT_EQ(Get(target), "keep me");
  EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"precious"});
}

TEST_F(FilesTest, CreateTempStartsAFreshFile) {
  const std::string path = dir / "~temp~.bak";
  Put(path, "old contents");
  // The second hard link keeps the old inode reachable, so truncating it in place instead of
  // making a new file would empty "second-name" too.
  ASSERT_EQ(link(path.c_str(), (dir / "second-name").c_str()), 0);
  auto file = files.CreateTemp(path, 0644);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 0);
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(Get(path), "");
  EXPECT_EQ(Get(dir / "second-name"), "old contents");  // another name of the old file is left alone
}

TEST_F(FilesTest, CreateTempOverADirectoryFailsAndLeavesIt) {
  const std::string path = dir / "~temp~.bak";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Put(path + "/inside", "x");
  EXPECT_EQ(files.CreateTemp(path, 0644), nullptr);
  EXPECT_EQ(Get(path + "/inside"), "x");
  EXPECT_EQ(files.CreateTemp(dir / "no-such-dir/t", 0644), nullptr);
}

TEST_F(FilesTest, CreateTempKeepsThePermissionBitsDespiteTheUmask) {
  // With this mask a plain create loses the group and other bits: 0664 would come out as 0600.
  const mode_t saved = umask(0077);
  for (unsigned bits : {0644u, 0664u, 0755u, 0444u, 0600u}) {
    SCOPED_TRACE(bits);
    // to_string prints decimal, so 0644 gives the name "t420".
    const std::string path = dir / ("t" + std::to_string(bits));
    auto file = files.CreateTemp(path, bits);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ModeOf(path), bits);
    EXPECT_EQ(file->Permissions(), bits);
    // A read-only module's copy is still written through the open file.
    EXPECT_EQ(file->Write("data", 4), 4u);
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(Get(path), "data");
  }
  umask(saved);

  Put(dir / "plain", "");
  // chmod ignores the umask, so the expected bits are exact.
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0640), 0);
  EXPECT_EQ(files.OpenRead(dir / "plain")->Permissions(), 0640u);
}

TEST_F(FilesTest, EraseOwnErasesOnlyTheSameFile) {
  auto temp = files.CreateTemp(dir / "temp", 0600);
  ASSERT_NE(temp, nullptr);
  const FileIdentity mine = temp->Identity();
  ASSERT_TRUE(temp->Close());
  ASSERT_EQ(unlink((dir / "temp").c_str()), 0);
  // temp is closed but still in scope and holds its inode, so this new file can't be given the
  // same inode number and pass for mine.
  Put(dir / "temp", "theirs");
  EXPECT_FALSE(files.EraseOwn(dir / "temp", mine));
  EXPECT_EQ(Get(dir / "temp"), "theirs");

  auto again = files.CreateTemp(dir / "temp", 0600);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(files.EraseOwn(dir / "temp", again->Identity()));
  EXPECT_FALSE(files.Exists(dir / "temp"));
}

// Until the file object goes, a file it wrote and closed keeps its inode: no file made
// meanwhile, under its old name or another, takes the identity the run checks names against.
TEST_F(FilesTest, AClosedWrittenFileKeepsItsInodeUntilItGoes) {
  // The iterator's own descriptor is counted too, but in every count alike, so comparisons hold.
  auto count_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = count_descriptors();
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    auto temp = named ? files.CreateTemp(dir / "temp", 0644) : files.CreateUnnamed(0644);
    if (!temp) continue;  // no unnamed files on this file system
    ASSERT_EQ(temp->Write("abc", 3), 3u);
    const FileIdentity mine = temp->Identity();
    ASSERT_TRUE(temp->Close());
    // Once the name is gone, only the file object can keep the inode from being reused. An unnamed
    // file starts out that way.
    if (named) {
      ASSERT_EQ(unlink((dir / "temp").c_str()), 0);
    }
    for (int i = 0; i < 20; ++i) {
      const std::string other = dir / ("other" + std::to_string(i));
      Put(other, "x");
      struct stat info;
      ASSERT_EQ(stat(other.c_str(), &info), 0);
      // Inode numbers are unique only within one device, so both must match to mean the same file.
      EXPECT_FALSE(info.st_dev == mine.device && info.st_ino == mine.inode) << other;
      unlink(other.c_str());
    }
    // Close alone doesn't release everything; the object must be destroyed before the count can
    // return to its starting value.
    temp.reset();
    EXPECT_EQ(count_descriptors(), before);  // and no descriptor is left behind
  }
}

TEST_F(FilesTest, EraseAndExists) {
  Put(dir / "module", "M");
  ASSERT_EQ(symlink((dir / "module").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  // Exists asks about the entry itself and doesn't follow a link, so a missing target makes no
  // difference.
  EXPECT_TRUE(files.Exists(dir / "dangling"));
  EXPECT_TRUE(files.Exists(dir.path()));
  EXPECT_TRUE(files.Erase(dir / "link"));  // the link goes, the module stays
  EXPECT_EQ(Get(dir / "module"), "M");
  EXPECT_FALSE(files.Erase(dir / "link"));
  EXPECT_FALSE(files.Exists(dir / "link"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling", "module"}));
}

}  // namespace
}  // namespace slimtune::platform
