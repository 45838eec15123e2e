// Renaming, putting the new file in the module's place, and giving an open file a name.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/coarse_fs.h"
#include "testing/files_test_support.h"
#include "testing/temp_dir.h"

namespace slimtune::platform {
namespace {

TEST_F(FilesTest, RenameRefusesToReplace) {
  Put(dir / "a", "A");
  Put(dir / "b", "B");
  EXPECT_FALSE(files.Rename(dir / "a", dir / "b"));
  EXPECT_EQ(Get(dir / "a"), "A");
  EXPECT_EQ(Get(dir / "b"), "B");

  EXPECT_TRUE(files.Rename(dir / "a", dir / "c"));
  EXPECT_FALSE(files.Exists(dir / "a"));
  EXPECT_EQ(Get(dir / "c"), "A");
  EXPECT_FALSE(files.Rename(dir / "a", dir / "d"));  // nothing by that name any more

  // A dangling link is an entry like any other.
  ASSERT_EQ(symlink("nowhere", (dir / "e").c_str()), 0);
  EXPECT_FALSE(files.Rename(dir / "c", dir / "e"));
  EXPECT_EQ(Get(dir / "c"), "A");
}

// Replace puts the new file in the module's place only while both names hold what the run
// made and read; anything another program did to either name in between is left as it is.
TEST_F(FilesTest, ReplaceTakesOnlyTheFileThatWasRead) {
  struct Case {
    const char* what;
    std::function<void(const testing::TempDir& at)> meddle;  // after the run read "to" and wrote "from"
    ReplaceResult result;
    std::vector<std::string> left;  // the folder's entries afterwards
    const char* to;                 // what "to" holds afterwards
  };
  const std::vector<Case> cases = {
      {"nobody meddles", [](const testing::TempDir&) {}, ReplaceResult::kDone, {"backup", "to"}, "T"},
      {"the module saved anew under its name",
       [](const testing::TempDir& at) {
         Put(at / "new", "N");
         ASSERT_EQ(rename((at / "new").c_str(), (at / "to").c_str()), 0);
       },
       ReplaceResult::kChanged,
       {"backup", "from", "to"},
       "N"},
      {"bytes appended to the module",
       [](const testing::TempDir& at) { std::ofstream(at / "to", std::ios::app | std::ios::binary) << "+"; },
       ReplaceResult::kChanged,
       {"backup", "from", "to"},
       "M+"},
      {"the module made a link",
       [](const testing::TempDir& at) {
         ASSERT_EQ(unlink((at / "to").c_str()), 0);
         ASSERT_EQ(symlink("backup", (at / "to").c_str()), 0);
       },
       ReplaceResult::kChanged,
       {"backup", "from", "to"},
       "M"},
      // Nothing written, and size and change time as they were: the read lease tells.
      {"the module opened for writing",
       [](const testing::TempDir& at) {
         const int fd = open((at / "to").c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         close(fd);
       },
       ReplaceResult::kChanged,
       {"backup", "from", "to"},
       "M"},
      {"the module gone",
       [](const testing::TempDir& at) { ASSERT_EQ(unlink((at / "to").c_str()), 0); },
       ReplaceResult::kChanged,
       {"backup", "from"},
       nullptr},
      {"the temporary file replaced by another",
       [](const testing::TempDir& at) {
         ASSERT_EQ(unlink((at / "from").c_str()), 0);
         Put(at / "from", "X");
       },
       ReplaceResult::kChanged,
       {"backup", "from", "to"},
       "M"},
      {"a directory in the module's place",
       [](const testing::TempDir& at) {
         ASSERT_EQ(unlink((at / "to").c_str()), 0);
         ASSERT_EQ(mkdir((at / "to").c_str(), 0700), 0);
       },
       ReplaceResult::kChanged,
       {"backup", "from", "to"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir at;
    Put(at / "to", "M");
    ASSERT_EQ(link((at / "to").c_str(), (at / "backup").c_str()), 0);
    auto module = files.OpenRead(at / "to");
    auto temp = files.CreateTemp(at / "from", 0644);
    ASSERT_TRUE(module && temp);
    ASSERT_EQ(temp->Write("T", 1), 1u);
    ASSERT_TRUE(temp->Close());
    c.meddle(at);

    EXPECT_EQ(files.Replace(at / "from", temp->Identity(), at / "to", module->Identity()), c.result);

    EXPECT_EQ(at.Names(), c.left);
    if (c.to != nullptr) {
      EXPECT_EQ(Get(at / "to"), c.to);
    }
    if (c.result == ReplaceResult::kDone) {
      EXPECT_EQ(Get(at / "backup"), "M");
      struct stat backup;
      ASSERT_EQ(lstat((at / "backup").c_str(), &backup), 0);
      EXPECT_EQ(backup.st_nlink, 1u);  // the old file kept no other name
    }
  }
}

TEST_F(FilesTest, LinkNamesTheOpenFileEvenAfterItsNameMoved) {
  Put(dir / "module", "M");
  Put(dir / "temp", "T");
  auto module = files.OpenRead(dir / "module");
  ASSERT_NE(module, nullptr);
  const FileIdentity read = module->Identity();
  EXPECT_EQ(module->Link(dir / "backup"), LinkResult::kDone);
  EXPECT_EQ(Get(dir / "backup"), "M");
  EXPECT_EQ(module->Link(dir / "temp"), LinkResult::kFailed);  // exists
  EXPECT_EQ(Get(dir / "temp"), "T");
  // The new name changed the file's change time only, and the file knows it.
  EXPECT_TRUE(module->Identity().SameFile(read));
  EXPECT_TRUE(files.Holds(dir / "module", module->Identity()));

  // Saved anew by another program: the link still names what was read.
  Put(dir / "new", "N");
  ASSERT_EQ(rename((dir / "new").c_str(), (dir / "module").c_str()), 0);
  EXPECT_FALSE(files.Holds(dir / "module", module->Identity()));
  EXPECT_EQ(module->Link(dir / "second"), LinkResult::kDone);
  EXPECT_EQ(Get(dir / "second"), "M");
}

// A kernel that won't link a file from its descriptor (before Linux 6.10, or for a file opened
// under other credentials, without CAP_DAC_READ_SEARCH) gets the same link through /proc. A
// forked child has credentials of its own, and drops the capability where it runs as root.
TEST_F(FilesTest, LinkNamesTheOpenFileWhereTheKernelRefusesADescriptorsLink) {
  Put(dir / "module", "M");
  auto module = files.OpenRead(dir / "module");
  ASSERT_NE(module, nullptr);
  const int probe = open((dir / "module").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(10);
    caps[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    if (syscall(SYS_capset, &header, caps) != 0) _exit(11);
    if (linkat(probe, "", AT_FDCWD, (dir / "probe").c_str(), AT_EMPTY_PATH) == 0) {
      _exit(12);  // the kernel took it: nothing here to show
    }
    if (module->Link(dir / "backup") != LinkResult::kDone) _exit(13);
    Put(dir / "new", "N");
    if (rename((dir / "new").c_str(), (dir / "module").c_str()) != 0) _exit(14);
    _exit(module->Link(dir / "second") == LinkResult::kDone ? 0 : 15);
  }
  close(probe);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 12) << "a descriptor's link made under other credentials";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get(dir / "backup"), "M");
  EXPECT_EQ(Get(dir / "second"), "M");
  EXPECT_EQ(Get(dir / "module"), "N");
}

// The file system's own changes to the names of a file it has open for reading (a name given,
// a name erased, an exchange) move the file's change time on, and its identity with it, for
// every open file it is; but not over a change another program made before.
TEST_F(FilesTest, ItsOwnChangesToAModulesNamesAreNoChange) {
  Put(dir / "a", "M");
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "temp").c_str()), 0);  // a killed run's leftover
  auto a = files.OpenRead(dir / "a");
  auto b = files.OpenRead(dir / "b");
  ASSERT_TRUE(a && b);
  auto both_held = [&] {
    return files.Holds(dir / "a", a->Identity()) && files.Holds(dir / "b", b->Identity());
  };
  EXPECT_EQ(a->Link(dir / "a.bak"), LinkResult::kDone);
  EXPECT_TRUE(both_held());
  EXPECT_TRUE(files.Erase(dir / "a.bak"));
  EXPECT_TRUE(both_held());
  auto temp = files.CreateTemp(dir / "temp", 0644);  // erases the name that was a's
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(both_held());
  ASSERT_TRUE(temp->Close());
  EXPECT_EQ(files.Replace(dir / "temp", temp->Identity(), dir / "a", a->Identity()), ReplaceResult::kDone);
  EXPECT_TRUE(files.Holds(dir / "b", b->Identity()));

  // Another program's change first, and then one of the file system's own.
  testing::WaitForClockTick();
  ASSERT_EQ(chmod((dir / "b").c_str(), 0600), 0);
  EXPECT_EQ(b->Link(dir / "b.bak"), LinkResult::kDone);
  EXPECT_FALSE(files.Holds(dir / "b", b->Identity()));
}

}  // namespace
}  // namespace slimtune::platform
