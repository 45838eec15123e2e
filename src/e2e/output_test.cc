// --output: the modules written to another folder (or the one module's file), by the real
// binary. What a run refuses it refuses before anything is written; what it writes is a new
// file there, put over the target in one step; the folders read stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/acl.h"
#include "testing/example_module.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::uint8_t> Example() { return testing::Build(testing::ExampleModule()); }
std::vector<std::uint8_t> Optimised(const std::vector<std::uint8_t>& module) {
  return testing::Optimise(module).output;
}

// Every entry below `dir` with its kind, size, mode, inode and modification time, and those of
// the folders themselves: a file made and erased again shows in its folder's time.
std::string Tree(const std::string& dir, bool with_itself = true) {
  std::vector<std::string> lines;
  auto describe = [&](const std::string& path, const std::string& name) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    lines.push_back(name + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                    std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec));
  };
  if (with_itself) describe(dir, ".");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    describe(entry.path().string(), fs::relative(entry.path(), dir).string());
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// a/SONG.XM changes, a/same.xm is optimised already, b/song.xm is SONG.XM's namesake but for
// letter case; out/ is an output folder with a file of its own, notes.txt no folder; a/sub/ is
// empty.
void MakeFolders(const TempDir& dir) {
  fs::create_directories(dir / "a/sub");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "out");
  testing::WriteFile(dir / "a/SONG.XM", Example());
  testing::WriteFile(dir / "a/same.xm", Optimised(Example()));
  testing::WriteFile(dir / "b/song.xm", Example());
  testing::WriteFile(dir / "out/keep.txt", {'k'});
  testing::WriteFile(dir / "notes.txt", {'n'});
}

testing::BinaryRun Slimtune(const TempDir& dir, const std::vector<std::string>& arguments) {
  return testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path());
}

TEST(Output, WhatItRefusesItRefusesBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string log;  // what the log's line says why
  };
  const Case cases[] = {
      {{"a/*.xm", "--output=missing"}, 35, "missing: ERROR (35) : Can't open output folder: No such file"},
      {{"a/SONG.XM", "--output=nowhere/song.xm"}, 35, "ERROR (35) : Can't open output folder: No such file"},
      {{"a/*.xm", "--output=missing/"}, 35, "ERROR (35) : Can't open output folder: No such file"},
      {{"a/SONG.XM", "--output=notes.txt/x.xm"},
       35,
       "ERROR (35) : Can't open output folder: Not a directory"},
      {{"a/*.xm", "--output=notes.txt"}, 36, "notes.txt: ERROR (36) : Output is not a folder"},
      {{"a/SONG.XM", "b/song.xm", "--output=notes.txt"}, 36, "ERROR (36) : Output is not a folder"},
      // Two modules of one name, letter case ignored as the listing ignores it: the first
      // input's modules are not written either.
      {{"a/*.xm", "b/*.xm", "--output=out"},
       37,
       "out: ERROR (37) : Output names collide: a/SONG.XM and b/song.xm would take one name"},
      {{"b/*.xm", "a/*.xm", "-NP", "--output=out"}, 37, "b/song.xm and a/SONG.XM would take one name"},
      {{"a/*.xm", "--output=a"}, 37, "the output is where it is read from"},
      {{"a/*.xm", "--output=./a/../a/"}, 37, "the output is where it is read from"},
      {{"a/SONG.XM", "--output=a/SONG.XM"}, 37, "the output is where it is read from"},
      {{"a/SONG.XM", "--output=a/song.xm"}, 37, "the output is where it is read from"},
      // A folder the run reads later, that holds no module yet: what the run wrote there
      // before its turn would be read again.
      {{"a/*.xm", "out/*.xm", "--output=out"}, 37, "out/ is read by this run too"},
      {{"a", "--recursive", "--output=a/sub"}, 37, "a/sub/ is read by this run too"},
      {{"a", "--recursive", "--output=./a/sub/"}, 37, "a/sub/ is read by this run too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    TempDir dir;
    MakeFolders(dir);
    const std::string before = Tree(dir.path());
    const testing::BinaryRun run = Slimtune(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.log), std::string::npos) << run.output;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// Each module under its own name, changed or not; a module named by two inputs is one module;
// nothing beside the targets is left, and the folders read are as they were.
TEST(Output, EveryModuleGoesToTheFolderUnderItsOwnName) {
  TempDir dir;
  MakeFolders(dir);
  const std::string a_before = Tree(dir / "a");
  const testing::BinaryRun run = Slimtune(dir, {"a/*.xm", "a/SONG.XM", "--output=out", "-NB"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(testing::ReadFile(dir / "out/SONG.XM"), Optimised(Example()));
  EXPECT_EQ(testing::ReadFile(dir / "out/same.xm"), Optimised(Example()));
  EXPECT_EQ(testing::ReadFile(dir / "out/keep.txt"), std::vector<std::uint8_t>{'k'});
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SONG.XM", "keep.txt", "same.xm"}));
  EXPECT_EQ(Tree(dir / "a"), a_before);
  EXPECT_NE(run.output.find("2 modules in 1 folder"), std::string::npos) << run.output;
}

// The target is replaced by a new file, whatever held the name: another name of the old
// target (a hard link) keeps the old bytes, a link is replaced itself and never followed. A
// folder under the name stops the run (22) and stays, with nothing else left beside it.
TEST(Output, TheNewFileTakesTheTargetsNameInOneStep) {
  TempDir dir;
  MakeFolders(dir);
  testing::WriteFile(dir / "out/SONG.XM", {'o', 'l', 'd'});
  ASSERT_EQ(link((dir / "out/SONG.XM").c_str(), (dir / "old-name").c_str()), 0);
  ASSERT_EQ(symlink("../notes.txt", (dir / "out/same.xm").c_str()), 0);
  ASSERT_EQ(Slimtune(dir, {"a/*.xm", "--output=out"}).status, 0);
  EXPECT_EQ(testing::ReadFile(dir / "out/SONG.XM"), Optimised(Example()));
  EXPECT_EQ(testing::ReadFile(dir / "old-name"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::is_symlink(dir / "out/same.xm"));
  EXPECT_EQ(testing::ReadFile(dir / "out/same.xm"), Optimised(Example()));
  EXPECT_EQ(testing::ReadFile(dir / "notes.txt"), std::vector<std::uint8_t>{'n'});

  fs::remove(dir / "out/SONG.XM");
  fs::create_directory(dir / "out/SONG.XM");
  // Its entries as they were; the folder itself has had a name come and go.
  const std::string before = Tree(dir / "out", false);
  const testing::BinaryRun run = Slimtune(dir, {"a/SONG.XM", "--output=out"});
  EXPECT_EQ(run.status, 22) << run.output;
  EXPECT_NE(run.output.find("a/SONG.XM: ERROR (22) : Can't rename optimized file: Is a directory"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Tree(dir / "out", false), before);
}

// The source's permission bits but for set-id ones, not its owner, its ACL or its times: the
// target is the process's own new file, with the time it was written.
TEST(Output, TheTargetHasTheSourcesPermissionBitsAndAFreshTime) {
  TempDir dir;
  MakeFolders(dir);
  const std::string source = dir / "a/SONG.XM";
  ASSERT_EQ(chmod(source.c_str(), 06754), 0);
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), old_times, 0), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(source.c_str(), 4242, 4343), 0);
  }
  const std::string acl = testing::AclValue({{testing::AclEntry::kOwner, 7},
                                             {testing::AclEntry::kUser, 6, 4444},
                                             {testing::AclEntry::kOwningGroup, 5},
                                             {testing::AclEntry::kMask, 7},
                                             {testing::AclEntry::kOthers, 4}});
  const bool has_acl = lsetxattr(source.c_str(), testing::kAccessAcl, acl.data(), acl.size(), 0) == 0;
  ASSERT_EQ(chmod(source.c_str(), 06754), 0);
  const std::string before = Tree(dir / "a");
  const std::time_t started = std::time(nullptr);

  ASSERT_EQ(Slimtune(dir, {"a/*.xm", "--output=out"}).status, 0);
  struct stat target;
  ASSERT_EQ(stat((dir / "out/SONG.XM").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0754u);
  EXPECT_EQ(target.st_uid, geteuid());
  EXPECT_GE(target.st_mtim.tv_sec, started);
  if (has_acl) {
    EXPECT_FALSE(testing::Attribute(dir / "out/SONG.XM", testing::kAccessAcl).has_value());
  }
  EXPECT_EQ(Tree(dir / "a"), before);
  if (!root) GTEST_SKIP() << "not root: the source could not be given to another owner";
}

// A module that comes into a folder after the run listed every input first, under a name that
// a module of the run wrote already: the run stops there (37) before it writes anything of it.
TEST(Output, ANameTakenSinceTheFirstListingStopsTheRunBeforeTheModuleIsWritten) {
  TempDir dir;
  MakeFolders(dir);
  fs::remove(dir / "b/song.xm");
  platform::RealFileSystem real;
  // The listings: a and b to check the names, then a and b to do them.
  testing::HookedFileSystem files(
      real, testing::AtCall("List", "", 4, [&] { testing::WriteFile(dir / "b/song.xm", Example()); }));
  const testing::InProcessRun run =
      testing::RunInProcess(files, {dir / "a/*.xm", dir / "b/*.xm", "--output=" + (dir / "out")});
  EXPECT_EQ(run.status, 37) << run.Ascii();
  EXPECT_EQ(testing::ReadFile(dir / "out/SONG.XM"), Optimised(Example()));
  EXPECT_EQ(testing::ReadFile(dir / "b/song.xm"), Example());
  EXPECT_FALSE(fs::exists(dir / "out/song.xm"));
}

// A module that another program writes to while the run reads it is neither the old module nor
// the one the run would make of it: its target is left as it was (22), nothing left beside it.
TEST(Output, AModuleChangedWhileItIsReadLeavesItsTargetAsItWas) {
  TempDir dir;
  MakeFolders(dir);
  testing::WriteFile(dir / "out/SONG.XM", {'o', 'l', 'd'});
  platform::RealFileSystem real;
  // The new file is on the disk; the module is saved again, one byte longer, before it is placed.
  testing::HookedFileSystem files(real, testing::AtCall("Sync", "", 1, [&] {
                                    std::vector<std::uint8_t> longer = Example();
                                    longer.push_back(0);
                                    testing::WriteFile(dir / "a/SONG.XM", longer);
                                  }));
  const testing::InProcessRun run =
      testing::RunInProcess(files, {dir / "a/SONG.XM", "--output=" + (dir / "out")});
  EXPECT_EQ(run.status, 22) << run.Ascii();
  EXPECT_EQ(testing::ReadFile(dir / "out/SONG.XM"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SONG.XM", "keep.txt"}));
}

}  // namespace
}  // namespace slimtune::driver
