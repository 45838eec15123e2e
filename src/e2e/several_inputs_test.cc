// Several inputs in one run, by the real binary: the order given, one total, a module named
// twice done once, an input that matches nothing passed by, and each folder's lock in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;

constexpr char kTwoSaved[] = "TOTAL SAVED     2           0       2         166       1024     1208";
constexpr char kDone[] = "   All files done !\n";
constexpr char kNoFiles[] = "No XM files found !";

using Outcome = testing::SeparateRun;

// Two folders: a/ with a module that changes and one optimised already, b/ with one that
// changes; the test works in `dir`.
class SeveralInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "b");
    testing::WriteFile(dir_ / "a/EXAMPLE.XM", example_);
    testing::WriteFile(dir_ / "a/same.xm", optimised_);
    testing::WriteFile(dir_ / "b/SONG.XM", example_);
  }

  Outcome RunWith(const std::vector<std::string>& parameters) {
    Outcome run = testing::RunSeparately(SLIMTUNE_BINARY, dir_.path(), parameters);
    EXPECT_TRUE(run.exited) << run.Describe();
    return run;
  }

  testing::TempDir dir_;
  std::vector<std::uint8_t> example_, optimised_;
};

TEST_F(SeveralInputs, DoneInTheOrderGivenWithOneTotal) {
  const Outcome run = RunWith({"b/*.xm", "a/*.xm"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(run.log,
            "b/SONG.XM: 4184 -> 3580 (604 saved)\n"
            "a/same.xm: unchanged, 3580 -> 3580 (0 saved)\n"
            "a/EXAMPLE.XM: 4184 -> 3580 (604 saved)\n"
            "slimtune: 3 modules in 2 folders: 11948 -> 10740 bytes (1208 saved), 0 left as they were\n");
  // The last panel is the last module's, its total that of both folders.
  EXPECT_NE(run.screen.find("Optimizing XM file : EXAMPLE.XM"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(kTwoSaved), std::string::npos) << run.screen;
  EXPECT_TRUE(run.screen.ends_with(std::string(kDone) +
                                   "   3 modules in 2 folders : 11948 -> 10740 bytes (1208 saved)\n"))
      << run.screen;
  EXPECT_EQ(testing::ReadFile(dir_ / "a/EXAMPLE.BAK"), example_);
  EXPECT_EQ(testing::ReadFile(dir_ / "b/SONG.BAK"), example_);
  EXPECT_EQ(testing::ReadFile(dir_ / "b/SONG.XM"), optimised_);
}

// By its name twice, by two patterns, by another path to its folder, or through a link to the
// folder: each module once, and the same folder again does not meet the run's own lock.
TEST_F(SeveralInputs, AModuleNamedTwiceIsDoneOnce) {
  fs::create_directory_symlink("a", dir_ / "link");
  const std::vector<std::vector<std::string>> lines = {
      {"a/EXAMPLE.XM", "a/example.xm"},
      {"a/*.xm", "./a/EXAMPLE.XM", "b/../a/e*"},
      {"a/*.xm", "link/*.XM"},
  };
  for (const std::vector<std::string>& line : lines) {
    SCOPED_TRACE(line.back());
    testing::WriteFile(dir_ / "a/EXAMPLE.XM", example_);
    fs::remove(dir_ / "a/EXAMPLE.BAK");
    const Outcome run = RunWith(line);
    EXPECT_EQ(run.status, 0) << run.screen;
    std::size_t times = 0;
    for (std::size_t at = run.log.find("EXAMPLE.XM: 4184"); at != std::string::npos;
         at = run.log.find("EXAMPLE.XM", at + 1)) {
      ++times;
    }
    EXPECT_EQ(times, 1u) << run.log;
    EXPECT_EQ(run.log.find("EXAMPLE.XM: unchanged"), std::string::npos) << run.log;
    EXPECT_EQ(testing::ReadFile(dir_ / "a/EXAMPLE.BAK"), example_);
    // The folder counts once, by whichever path it was named.
    EXPECT_NE(run.screen.find(std::string(kDone) + "   "), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(" in 1 folder : "), std::string::npos) << run.screen;
  }
}

// An input that matches nothing is passed by, and named in the log before the summary; the run
// ends as it would without it. Only when none matches is it the screen of no files.
TEST_F(SeveralInputs, AnInputThatMatchesNothingIsPassedBy) {
  const Outcome some = RunWith({"nothing*.xm", "b/*.xm", "nowhere/*.xm", "a/none.xm"});
  EXPECT_EQ(some.status, 0) << some.screen;
  EXPECT_EQ(some.log,
            "b/SONG.XM: 4184 -> 3580 (604 saved)\n"
            "slimtune: nothing*.xm: matches nothing\n"
            "slimtune: nowhere/*.xm: matches nothing\n"
            "slimtune: a/none.xm: no such file\n"
            "slimtune: 1 module in 1 folder: 4184 -> 3580 bytes (604 saved), 0 left as they were\n");
  EXPECT_NE(some.screen.find("Optimizing XM file : SONG.XM"), std::string::npos) << some.screen;
  EXPECT_EQ(some.screen.find("Reading Directory"), std::string::npos) << some.screen;
  EXPECT_EQ(some.screen.find(kNoFiles), std::string::npos) << some.screen;
  EXPECT_TRUE(some.screen.ends_with(std::string(kDone) +
                                    "   1 module in 1 folder : 4184 -> 3580 bytes (604 saved)\n"))
      << some.screen;

  const Outcome none = RunWith({"nothing*.xm", "nowhere/*.xm", "a/*.mod"});
  EXPECT_EQ(none.status, 0) << none.screen;
  EXPECT_EQ(none.log,
            "slimtune: nothing*.xm: matches nothing\n"
            "slimtune: nowhere/*.xm: matches nothing\n"
            "slimtune: a/*.mod: matches nothing\n");
  EXPECT_NE(none.screen.find(kNoFiles), std::string::npos) << none.screen;
  EXPECT_EQ(none.screen.find("All files done"), std::string::npos) << none.screen;
}

// Two inputs in one folder whose modules would both take the backup name TUNE.BAK: the second
// takes another, and the first module's original is kept.
TEST_F(SeveralInputs, BackupsOfOneFolderNeverShareAName) {
  testing::WriteFile(dir_ / "a/TUNE.XM", example_);
  testing::Module second = testing::ExampleModule();
  second.name = "the second";
  const std::vector<std::uint8_t> second_bytes = testing::Build(second);
  testing::WriteFile(dir_ / "a/TUNE.X2", second_bytes);
  const Outcome run = RunWith({"a/tune.xm", "a/tune.x2"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(testing::ReadFile(dir_ / "a/TUNE.BAK"), example_);
  ASSERT_TRUE(fs::exists(dir_ / "a/TUNE.X2.BAK"));
  EXPECT_EQ(testing::ReadFile(dir_ / "a/TUNE.X2.BAK"), second_bytes);
  EXPECT_EQ(testing::ReadFile(dir_ / "a/TUNE.XM"), optimised_);
  EXPECT_EQ(testing::ReadFile(dir_ / "a/TUNE.X2"), testing::Optimise(second_bytes).output);
}

// Each folder is locked while it is worked on: the first is done, the run stops at the second,
// which another run holds, and leaves it untouched.
TEST_F(SeveralInputs, AFolderAnotherRunHoldsStopsTheRunThere) {
  const int held = open((dir_ / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const Outcome run = RunWith({"a/*.xm", "b/*.xm", "a/*.xm"});
  close(held);
  EXPECT_EQ(run.status, 25) << run.screen;
  EXPECT_NE(run.screen.find("Another run is working in this folder"), std::string::npos) << run.screen;
  EXPECT_EQ(testing::ReadFile(dir_ / "a/EXAMPLE.BAK"), example_);
  EXPECT_EQ(testing::ReadFile(dir_ / "a/EXAMPLE.XM"), optimised_);
  EXPECT_EQ(testing::ReadFile(dir_ / "b/SONG.XM"), example_);
  EXPECT_FALSE(fs::exists(dir_ / "b/SONG.BAK"));
}

}  // namespace
}  // namespace slimtune
