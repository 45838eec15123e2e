// Other programs at work in the folder the real program works in: a second run, a tracker or a
// sync tool saving a module anew, somebody renaming the folder. A run replaces only what it
// read, takes no folder another run holds, and never reports success for work it did not do.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/caught_run.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DiskState;
using testing::Held;
using testing::ModuleBatch;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string> kNone;
constexpr char kBusyLine[] = "   ERROR (25) : Another run is working in this folder";

using testing::ReadFile;
using testing::WriteFile;

// Every module optimised with its original as backup, and nothing else in the folder.
void ExpectDone(const ModuleBatch& batch, const DiskState& state) {
  EXPECT_EQ(testing::FinishedViolations(batch, state, true), kNone) << testing::Describe(batch, state);
}

// ---------------------------------------------------------------------------------------------
// The real program.

class SharedFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    batch_ = new ModuleBatch(SLIMTUNE_BINARY, 4, 12, 2);
    row_batch_ = new ModuleBatch(SLIMTUNE_BINARY, 3, 8, 4);
  }
  static void TearDownTestSuite() {
    delete batch_;
    delete row_batch_;
    batch_ = row_batch_ = nullptr;
  }

  // Starts a run in `dir` and stops it (SIGSTOP) while it writes the temporary file of the first
  // module, before that module is replaced. nullptr when the run got past that point first.
  std::unique_ptr<testing::ChildProcess> StartAndStopWhileWriting(const std::string& dir,
                                                                  const std::vector<std::string>& arguments,
                                                                  const std::string& output) {
    return testing::StartAndStopWhileWriting(SLIMTUNE_BINARY, arguments, dir, batch_->modules()[0].name,
                                             output);
  }

  // Where the tests below meet the run: the batch in one folder, or a smaller one in each of
  // four folders with the run caught in the third.
  struct Setting {
    const ModuleBatch* batch;
    std::size_t folders;
    std::size_t caught;
    const char* name;
  };
  static std::vector<Setting> Settings() {
    return {{batch_, 1, 0, "one folder"}, {row_batch_, 4, 2, "four folders"}};
  }

  // Starts a run over the row and stops it while it writes the first module of the folder it is
  // caught in.
  static std::unique_ptr<testing::ChildProcess> StartAndStopIn(const testing::FolderRow& row,
                                                               const Setting& setting, const std::string& dir,
                                                               bool backups, const std::string& output) {
    const std::string first =
        std::string(1, static_cast<char>('a' + setting.caught)) + "/" + setting.batch->modules()[0].name;
    return testing::StartAndStopWhileWriting(SLIMTUNE_BINARY, row.Inputs(backups), dir, first, output);
  }

  static ModuleBatch* batch_;
  static ModuleBatch* row_batch_;
};

ModuleBatch* SharedFolder::batch_ = nullptr;
ModuleBatch* SharedFolder::row_batch_ = nullptr;

TEST_F(SharedFolder, TwoRunsStartedTogetherNeverMixModulesUp) {
  std::mt19937 random(20261223);
  int refused = 0;
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    batch_->WriteOriginals(dir.path());
    testing::ChildProcess first(SLIMTUNE_BINARY, {"*.xm"}, dir.path(), dir / "first.txt");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    // The same folder by another path.
    testing::ChildProcess second(SLIMTUNE_BINARY,
                                 {dir.path() + "/../" + fs::path(dir.path()).filename().string() + "/*.XM"},
                                 "", dir / "second.txt");
    const std::optional<int> a = first.Wait(60s);
    const std::optional<int> b = second.Wait(60s);
    ASSERT_TRUE(a && b);
    const std::optional<int> status_a = testing::ExitStatus(*a);
    const std::optional<int> status_b = testing::ExitStatus(*b);
    ASSERT_TRUE(status_a && status_b) << testing::DescribeStatus(*a) << ", " << testing::DescribeStatus(*b);
    fs::remove(dir / "first.txt");
    fs::remove(dir / "second.txt");
    const DiskState state = batch_->Inspect(dir.path());
    if (*status_a == 25 || *status_b == 25) {
      // One run did the work, the other touched nothing.
      EXPECT_EQ(*status_a + *status_b, 25);
      ++refused;
      ExpectDone(*batch_, state);
    } else {
      // One after the other: the second made the once-optimised modules their own backups.
      EXPECT_EQ(*status_a, 0);
      EXPECT_EQ(*status_b, 0);
      for (std::size_t i = 0; i < batch_->modules().size(); ++i)
        EXPECT_EQ(state.modules[i], Held::kOptimised);
      EXPECT_FALSE(state.temp);
    }
  }
  std::printf("[ shared   ] %d of 8 second runs refused\n", refused);
}

// With the first run's own inputs the second goes through the folders the first has left, finds
// nothing to do there, and is refused where the first is at work.
TEST_F(SharedFolder, ASecondRunWhileTheFirstWritesIsRefused) {
  std::string missed;
  for (const Setting& setting : Settings()) {
    SCOPED_TRACE(setting.name);
    TempDir dir;
    TempDir logs;
    const testing::FolderRow row(*setting.batch, dir.path(), setting.folders);
    std::unique_ptr<testing::ChildProcess> first =
        StartAndStopIn(row, setting, dir.path(), true, logs / "first.txt");
    if (!first) {
      missed += std::string(" ") + setting.name;
      continue;
    }
    const std::string& folder = row.folder(setting.caught);
    const std::vector<std::string> names = TempDir::NamesIn(folder);
    const std::uintmax_t temp_size = fs::file_size(folder + "/~temp~.bak");

    const testing::BinaryRun second = testing::RunBinary(SLIMTUNE_BINARY, row.Inputs(), dir.path());
    EXPECT_TRUE(second.exited && second.status == 25) << second.Describe() << "\n" << second.output;
    EXPECT_NE(second.output.find(kBusyLine), std::string::npos) << second.output;
    EXPECT_EQ(TempDir::NamesIn(folder), names);
    EXPECT_EQ(fs::file_size(folder + "/~temp~.bak"), temp_size);  // the first run's file, as it was

    first->Signal(SIGCONT);
    const std::optional<int> status = first->Wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(testing::ExitStatus(*status), 0) << testing::DescribeStatus(*status);
    for (const DiskState& state : row.Inspect()) ExpectDone(*setting.batch, state);
  }
  if (!missed.empty())
    GTEST_SKIP() << "the run finished its first module before it could be stopped in" << missed;
}

// The run stops at the module another program saved anew, and leaves it so; the folders before
// it are done, the modules after it and the later folders untouched.
TEST_F(SharedFolder, AModuleSavedAnewWhileTheRunReadsItSurvives) {
  std::string missed;
  for (const Setting& setting : Settings()) {
    for (const bool backups : {true, false}) {
      SCOPED_TRACE(std::string(setting.name) + (backups ? ", backups" : ", no backups"));
      const ModuleBatch& batch = *setting.batch;
      TempDir dir;
      TempDir logs;
      const testing::FolderRow row(batch, dir.path(), setting.folders);
      std::unique_ptr<testing::ChildProcess> run =
          StartAndStopIn(row, setting, dir.path(), backups, logs / "run.txt");
      if (!run) {
        missed += std::string(" ") + setting.name + (backups ? "" : " without backups");
        continue;
      }
      const std::string module = row.folder(setting.caught) + "/" + batch.modules()[0].name;
      const Bytes saved_anew(12345, 0x5A);
      WriteFile(module + ".new", saved_anew);
      ASSERT_EQ(std::rename((module + ".new").c_str(), module.c_str()), 0);
      run->Signal(SIGCONT);
      const std::optional<int> status = run->Wait(60s);
      ASSERT_TRUE(status);
      EXPECT_EQ(testing::ExitStatus(*status), 22) << testing::DescribeStatus(*status);
      EXPECT_TRUE(ReadFile(module) == saved_anew);
      const std::vector<DiskState> states = row.Inspect();
      const DiskState& state = states[setting.caught];
      EXPECT_EQ(state.backups[0], Held::kNothing);
      EXPECT_FALSE(state.temp);
      for (std::size_t i = 1; i < batch.modules().size(); ++i) EXPECT_EQ(state.modules[i], Held::kOriginal);
      for (std::size_t f = 0; f < states.size(); ++f) {
        SCOPED_TRACE(row.folder(f));
        if (f < setting.caught) {
          EXPECT_EQ(testing::FinishedViolations(batch, states[f], backups), kNone);
        } else if (f > setting.caught) {
          EXPECT_EQ(testing::Violations(batch, states[f], {.backups = backups}), kNone);
          EXPECT_EQ(testing::ReplacedCount(states[f]), 0u);
        }
      }
    }
  }
  if (!missed.empty())
    GTEST_SKIP() << "the run finished its first module before it could be stopped in" << missed;
}

TEST_F(SharedFolder, AFolderRenamedWhileTheRunWritesLeavesNoTemporaryFileAnywhere) {
  TempDir top;
  TempDir logs;
  const std::string music = top / "music";
  fs::create_directory(music);
  batch_->WriteOriginals(music);
  std::unique_ptr<testing::ChildProcess> run = StartAndStopWhileWriting(music, {"*.xm"}, logs / "run.txt");
  if (!run) GTEST_SKIP() << "the run finished its first module before it could be stopped";
  fs::rename(music, top / "music.old");
  fs::create_directory(music);
  run->Signal(SIGCONT);
  const std::optional<int> status = run->Wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::ExitStatus(*status), 0) << testing::DescribeStatus(*status);
  ExpectDone(*batch_, batch_->Inspect(top / "music.old"));
  EXPECT_TRUE(fs::is_empty(music));
}

}  // namespace
}  // namespace slimtune::driver
