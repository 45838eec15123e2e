#include "driver/place/new_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/place/replace.h"
#include "platform/files.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// A working folder of its own, and a new file in it that is written and left open.
struct Folder {
  testing::TempDir dir;
  platform::RealFileSystem files;
  Folder() {
    EXPECT_EQ(files.OpenFolder(dir.path(), platform::FolderUse::kWork), platform::FolderResult::kLocked);
  }

  NewFile Named() {
    NewFile file = NewFile::Named(files, kTempName, 0644);
    EXPECT_TRUE(file);
    EXPECT_EQ(file->Write("new", 3), 3u);
    return file;
  }
};

TEST(NewFile, LeavingItsScopeErasesItUnlessItWasPlaced) {
  const struct {
    const char* what;
    void (*meanwhile)(NewFile& file);
    Names left;
  } cases[] = {
      {"left as written", [](NewFile&) {}, {}},
      {"closed first", [](NewFile& file) { EXPECT_TRUE(file.Close()); }, {}},
      {"placed", [](NewFile& file) { file.Placed(); }, {kTempName}},
      {"moved away and back",
       [](NewFile& file) {
         NewFile moved = std::move(file);
         file = std::move(moved);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    {
      NewFile file = folder.Named();
      ASSERT_EQ(folder.dir.Names(), Names{kTempName});
      c.meanwhile(file);
    }
    EXPECT_EQ(folder.dir.Names(), c.left);
  }
}

// Only the file it made goes: another program's file put under the name meanwhile stays.
TEST(NewFile, AnotherFileUnderItsNameStays) {
  Folder folder;
  {
    NewFile file = folder.Named();
    EXPECT_TRUE(folder.files.Erase(kTempName));
    testing::WriteFile(folder.dir / kTempName, Bytes{'o', 't', 'h', 'e', 'r'});
  }
  EXPECT_EQ(testing::ReadFile(folder.dir / kTempName), (Bytes{'o', 't', 'h', 'e', 'r'}));
}

// A file moved from goes with the one it was moved into, once: the one taking a new file in
// its place gives up its own first.
TEST(NewFile, MovedItGoesOnceWithItsNewOwner) {
  Folder folder;
  NewFile owner;
  {
    NewFile file = folder.Named();
    owner = std::move(file);
  }
  EXPECT_EQ(folder.dir.Names(), Names{kTempName});
  owner = NewFile();
  EXPECT_EQ(folder.dir.Names(), Names{});
}

TEST(NewFile, WithoutANameItGoesByItselfOnceNamedByTheRun) {
  Folder folder;
  {
    NewFile file = NewFile::Unnamed(folder.files, 0644);
    if (!file) GTEST_SKIP() << "the file system of " << folder.dir.path() << " makes no unnamed files";
    EXPECT_FALSE(file.named());
    // A killed run's temporary file holds the name: the new file takes it.
    testing::WriteFile(folder.dir / kTempName, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(file.Link(kTempName), platform::LinkResult::kDone);
    EXPECT_TRUE(file.named());
    EXPECT_TRUE(testing::ReadFile(folder.dir / kTempName).empty()) << "the name holds the old file";
  }
  EXPECT_EQ(folder.dir.Names(), Names{});
}

}  // namespace
}  // namespace slimtune::driver
