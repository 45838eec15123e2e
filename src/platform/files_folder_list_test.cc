// The working folder and its lock, and listing a folder's entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/files_test_support.h"

namespace slimtune::platform {
namespace {

// The working folder: names are looked up through it wherever it goes, and a second file
// system (another run) can't have it at the same time.
TEST_F(FilesTest, TheWorkingFolderFollowsItsFolderAndIsLocked) {
  ASSERT_EQ(mkdir((dir / "music").c_str(), 0755), 0);
  Put(dir / "music/SONG.XM", "M");
  EXPECT_EQ(files.OpenFolder(dir / "music", platform::FolderUse::kWork), FolderResult::kLocked);

  {
    RealFileSystem second;
    EXPECT_EQ(second.OpenFolder(dir / "music", platform::FolderUse::kWork), FolderResult::kBusy);
    EXPECT_EQ(second.OpenFolder(dir / "music/", platform::FolderUse::kWork),
              FolderResult::kBusy);  // another path, one folder
    EXPECT_EQ(second.OpenFolder(dir.path(), platform::FolderUse::kWork),
              FolderResult::kLocked);  // another folder
    EXPECT_EQ(second.OpenFolder(dir / "missing", platform::FolderUse::kWork), FolderResult::kMissing);
    EXPECT_EQ(second.OpenFolder(dir / "music/SONG.XM", platform::FolderUse::kWork), FolderResult::kMissing);
    // A run that writes nothing there opens it beside the lock, and takes none.
    EXPECT_EQ(second.OpenFolder(dir / "music", platform::FolderUse::kWriteElsewhere),
              FolderResult::kUnlocked);
    EXPECT_EQ(second.OpenFolder(dir / "missing", platform::FolderUse::kWriteElsewhere),
              FolderResult::kMissing);
  }
  {
    RealFileSystem unlocked;
    EXPECT_EQ(unlocked.OpenFolder(dir.path(), platform::FolderUse::kWriteElsewhere), FolderResult::kUnlocked);
    RealFileSystem other;
    EXPECT_EQ(other.OpenFolder(dir.path(), platform::FolderUse::kWork), FolderResult::kLocked);
  }

  ASSERT_EQ(rename((dir / "music").c_str(), (dir / "music.old").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "music").c_str(), 0755), 0);
  auto module = files.OpenRead("SONG.XM");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Link("SONG.BAK"), LinkResult::kDone);
  EXPECT_NE(files.CreateTemp("~temp~.bak", 0644), nullptr);
  const auto listed = files.List("", "*");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_TRUE(files.Erase("~temp~.bak"));
  EXPECT_EQ(Get(dir / "music.old/SONG.BAK"), "M");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "music"));

  // The lock goes with the file system that took it, and stays with the folder, not its name.
  RealFileSystem third;
  EXPECT_EQ(third.OpenFolder(dir.path(), platform::FolderUse::kWork), FolderResult::kLocked);
  EXPECT_EQ(third.OpenFolder(dir / "music", platform::FolderUse::kWork), FolderResult::kLocked);
  EXPECT_EQ(third.OpenFolder(dir / "music.old", platform::FolderUse::kWork), FolderResult::kBusy);
}

// A module of a folder opened only to look (a dry run's) is never replaced, and not watched: a
// program that opens it to write is not held up by a lease (with O_NONBLOCK, not told to wait).
// Opened without the lock to write elsewhere, it is still watched: it must not change while it
// is read.
TEST_F(FilesTest, ModulesOfAFolderOpenedToLookHoldNoWriterUp) {
  Put(dir / "SONG.XM", "M");
  auto opens_to_write = [&] {
    const int fd = open((dir / "SONG.XM").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd >= 0 ? 0 : errno;
    if (fd >= 0) close(fd);
    return error;
  };
  {
    RealFileSystem watching;
    ASSERT_EQ(watching.OpenFolder(dir.path(), platform::FolderUse::kWork), FolderResult::kLocked);
    auto module = watching.OpenRead("SONG.XM");
    ASSERT_NE(module, nullptr);
    if (opens_to_write() != EWOULDBLOCK) GTEST_SKIP() << "no read lease granted here: none holds a writer up";
  }
  {
    RealFileSystem elsewhere;
    ASSERT_EQ(elsewhere.OpenFolder(dir.path(), platform::FolderUse::kWriteElsewhere),
              FolderResult::kUnlocked);
    auto module = elsewhere.OpenRead("SONG.XM");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(opens_to_write(), EWOULDBLOCK);
  }
  RealFileSystem looking;
  ASSERT_EQ(looking.OpenFolder(dir.path(), platform::FolderUse::kLook), FolderResult::kUnlocked);
  auto module = looking.OpenRead("SONG.XM");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(opens_to_write(), 0);
  char byte = 0;
  EXPECT_EQ(module->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'M');
  // Nor does it take the lock.
  RealFileSystem other;
  EXPECT_EQ(other.OpenFolder(dir.path(), platform::FolderUse::kWork), FolderResult::kLocked);
}

TEST_F(FilesTest, AFolderThatCantBeListed) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0333), 0);
  EXPECT_EQ(files.OpenFolder(dir / "locked", platform::FolderUse::kWork), FolderResult::kUnreadable);
  EXPECT_FALSE(files.List(dir / "locked", "*").has_value());
  chmod((dir / "locked").c_str(), 0755);
}

class ListTest : public FilesTest {
 protected:
  void SetUp() override {
    for (const char* name : {"song.xm", "SONG2.XM", ".hidden.xm", "b.xm", "other.mod", "ro.xm"}) {
      Put(dir / name, "x");
    }
    ASSERT_EQ(chmod((dir / "ro.xm").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((dir / "dir.xm").c_str(), 0755), 0);
    ASSERT_EQ(symlink("song.xm", (dir / "link.xm").c_str()), 0);
  }

  std::vector<std::string> Names(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    const std::optional<Listing> entries = files.List(directory, pattern);
    if (!entries) return {"(can't be listed)"};
    for (const DirectoryEntry& entry : *entries) names.emplace_back(entry.name);
    return names;
  }
};

TEST_F(ListTest, EntriesCarryTheirKindsInNameOrder) {
  struct Expected {
    const char* name;
    bool hidden, directory, system;
  };
  const Expected expected[] = {
      {".hidden.xm", true, false, false}, {"SONG2.XM", false, false, false}, {"b.xm", false, false, false},
      {"dir.xm", false, true, false},     {"link.xm", false, false, true},   {"ro.xm", false, false, false},
      {"song.xm", false, false, false},
  };
  const std::optional<Listing> listed = files.List(dir.path() + "/", "*.XM");
  ASSERT_TRUE(listed.has_value());
  const Listing& entries = *listed;
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].hidden, expected[i].hidden);
    EXPECT_EQ(entries[i].directory, expected[i].directory);
    EXPECT_EQ(entries[i].system, expected[i].system);
  }
}

TEST_F(ListTest, PatternsMatchIgnoringCase) {
  const std::string d = dir.path() + "/";
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"song.xm", {"song.xm"}},
      {"SONG?.xm", {"SONG2.XM"}},
      {"s*", {"SONG2.XM", "song.xm"}},
      {"[bo]*", {}},  // brackets are no wildcards
      {"*.mod", {"other.mod"}},
      {"*.s3m", {}},
      {"*", {".hidden.xm", "SONG2.XM", "b.xm", "dir.xm", "link.xm", "other.mod", "ro.xm", "song.xm"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(d, c.pattern), c.names) << c.pattern;
  // The directory is used as it is given, with or without its final "/".
  EXPECT_EQ(Names(dir.path(), "B.XM"), std::vector<std::string>{"b.xm"});
}

TEST_F(ListTest, NoDirectoryMeansTheCurrentOne) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::vector<std::string> names = Names("", "*.mod");
  const std::vector<std::string> relative = Names("dir.xm/", "*");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(names, std::vector<std::string>{"other.mod"});
  EXPECT_TRUE(relative.empty());
}

TEST_F(ListTest, AMissingDirectoryCantBeListed) {
  EXPECT_FALSE(files.List(dir / "missing/", "*").has_value());
  EXPECT_FALSE(files.List(dir / "song.xm/", "*").has_value());  // not a directory
}

}  // namespace
}  // namespace slimtune::platform
