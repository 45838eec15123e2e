// The faulty file system's folders: a failed OpenFolder returns what a real one returns for its
// errno and leaves the working folder as it was; the second file system (--output's) fails
// under the first one's faults.
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/folder_tree.h"
#include "testing/faulty_file_system.h"
#include "testing/faulty_file_system_test_support.h"
#include "testing/temp_dir.h"

namespace slimtune::testing {
namespace {

using platform::FolderResult;
using platform::FolderUse;

TEST_F(FaultyFileSystemTest, AFailedOpenFolderReturnsWhatItsErrnoGives) {
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    const char* what;
    int error;
    FolderUse use;
    bool by_tree;
    bool below_top;  // by the tree: "sub" below the top, else the top
    bool seen;       // by the tree: the walk saw the folder
    FolderResult result;
  };
  const Case cases[] = {
      {"gone", ENOENT, FolderUse::kWork, false, false, false, FolderResult::kMissing},
      {"a file now", ENOTDIR, FolderUse::kLook, false, false, false, FolderResult::kMissing},
      {"not allowed in", EACCES, FolderUse::kWork, false, false, false, FolderResult::kUnreadable},
      {"another run holds it", EWOULDBLOCK, FolderUse::kWork, false, false, false, FolderResult::kBusy},
      {"no lock is taken to write elsewhere", EWOULDBLOCK, FolderUse::kWriteElsewhere, false, false, false,
       FolderResult::kUnreadable},
      {"a top the walk never saw, gone", ENOENT, FolderUse::kLook, true, false, false,
       FolderResult::kMissing},
      {"a top the walk saw, gone", ENOENT, FolderUse::kWork, true, false, true, FolderResult::kChanged},
      {"below a top, a link now", ELOOP, FolderUse::kWork, true, true, false, FolderResult::kChanged},
      {"below a top, not allowed in", EACCES, FolderUse::kLook, true, true, true, FolderResult::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem faulty;
    ASSERT_EQ(faulty.OpenFolder(dir.path(), FolderUse::kWork), FolderResult::kLocked);
    faulty.faults.open_folder.nth = 2;
    faulty.faults.open_folder.error = c.error;
    platform::FolderTree tree;
    platform::FolderTree::Node node = tree.AddTop(dir / "sub");
    if (c.below_top) node = tree.AddBelow(tree.AddTop(dir.path()), "sub");
    if (c.seen) tree.Saw(node, platform::FileIdentity{1, 2});
    EXPECT_EQ(c.by_tree ? faulty.OpenFolder(tree, node, c.use) : faulty.OpenFolder(dir / "sub", c.use),
              c.result);
    EXPECT_EQ(faulty.LastError(), c.error);
    // The folder before is the working folder still, and keeps its lock.
    EXPECT_NE(faulty.OpenRead("a.xm"), nullptr);
    platform::RealFileSystem other;
    EXPECT_EQ(other.OpenFolder(dir.path(), FolderUse::kWork), FolderResult::kBusy);
    const char* call = c.use == FolderUse::kWork             ? "OpenFolder "
                       : c.use == FolderUse::kWriteElsewhere ? "OpenFolderWithoutLock "
                                                             : "OpenFolderToLook ";
    EXPECT_EQ(faulty.Log(dir.path() + "/").at(1), call + std::string(c.by_tree ? "sub/" : "sub") + " failed");
  }
}

// The output folder of --output is a second file system: its calls go by the first one's faults,
// are counted and recorded with its calls, and its failures give their reasons through its own
// LastError.
TEST_F(FaultyFileSystemTest, TheSecondFileSystemFailsUnderTheFirstsFaults) {
  std::filesystem::create_directory(dir / "out");
  files.faults.rename_over.all = true;
  files.faults.rename_over.error = EXDEV;
  files.faults.write_limit = 2;
  ASSERT_EQ(files.OpenFolder(dir.path(), FolderUse::kWork), FolderResult::kLocked);
  const std::unique_ptr<platform::FileSystem> out = files.Another();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->OpenFolder(dir / "out", FolderUse::kWriteElsewhere), FolderResult::kUnlocked);

  const std::unique_ptr<platform::File> file = out->CreateTemp("new.bak", 0644);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("abc", 3), 2u);  // the disk is full for both
  EXPECT_EQ(file->LastError(), ENOSPC);
  EXPECT_TRUE(file->Close());
  EXPECT_FALSE(out->RenameOver("new.bak", "song.xm"));
  EXPECT_EQ(out->LastError(), EXDEV);
  EXPECT_EQ(files.LastError(), 0);  // the first one's calls did not fail
  EXPECT_EQ(Get(dir / "out/new.bak"), "ab");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/song.xm"));

  EXPECT_EQ(files.bytes_written(), 2u);
  EXPECT_EQ(files.write_calls(), 1);
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"OpenFolder " + dir.path(), "Another ", "OpenFolderWithoutLock out",
                                      "CreateTemp new.bak", "Write new.bak failed", "Close new.bak",
                                      "RenameOver new.bak -> song.xm failed"}));
}

}  // namespace
}  // namespace slimtune::testing
