// Other programs at work in the folder a run works in: a second run, a tracker or a sync tool
// saving a module anew, somebody renaming the folder. A run replaces only what it read, takes
// no folder another run holds, and never reports success for work it did not do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/heap.h"
#include "testing/caught_run.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"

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

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  testing::TryReadFile(path, bytes);
  return bytes;
}

// Every module optimised with its original as backup, and nothing else in the folder.
void ExpectDone(const ModuleBatch& batch, const DiskState& state) {
  for (std::size_t i = 0; i < batch.modules().size(); ++i) {
    SCOPED_TRACE(batch.modules()[i].name);
    EXPECT_EQ(state.modules[i], Held::kOptimised);
    EXPECT_EQ(state.backups[i], Held::kOriginal);
  }
  EXPECT_FALSE(state.temp);
  EXPECT_TRUE(state.copies.empty());
  EXPECT_TRUE(state.strangers.empty());
}

// ---------------------------------------------------------------------------------------------
// In this process, at one exact call of the run.

// The batch in one folder, or in each of four with the meddling in the third: the folders before
// it done, the later ones untouched or, where the run goes on, done.
class MeddledWith : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(3, 0.02)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  void SetUp() override { Fresh(); }

  // New folders, each with the batch's originals.
  void Fresh() {
    row_.reset();
    dir_ = std::make_unique<TempDir>();
    row_ = std::make_unique<testing::FolderRow>(*batch_, dir_->path(), GetParam());
    under_way_ = GetParam() > 2 ? 2 : 0;
  }
  // The folder meddled with.
  const std::string& folder() const { return row_->folder(under_way_); }
  std::string operator/(const std::string& name) const { return folder() + "/" + name; }

  // Runs over the folders with `meddle` done right before the first call of `operation` on a
  // name ending in `suffix` in the folder meddled with.
  testing::InProcessRun RunWith(const std::string& operation, const std::string& suffix, std::function<void()> meddle,
                                bool backups = true) {
    platform::RealFileSystem real;
    testing::HookedFileSystem files(real,
                                    testing::FromFolder(folder(), testing::AtCall(operation, suffix, 1, std::move(meddle))));
    std::vector<std::string> parameters = row_->Inputs();
    if (!backups) parameters.push_back("-NB");
    return testing::RunInProcess(files, parameters);
  }

  // The folders before the one meddled with done, those after it untouched.
  void ExpectOtherFoldersAsLeft(bool backups) {
    const std::vector<DiskState> states = row_->Inspect();
    for (std::size_t f = 0; f < states.size(); ++f) {
      SCOPED_TRACE(row_->folder(f));
      if (f < under_way_) {
        EXPECT_EQ(testing::FinishedViolations(*batch_, states[f], backups), kNone);
      } else if (f > under_way_) {
        EXPECT_EQ(testing::Violations(*batch_, states[f], {.backups = backups}), kNone);
        EXPECT_EQ(testing::ReplacedCount(states[f]), 0u);
      }
    }
  }

  static ModuleBatch* batch_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<testing::FolderRow> row_;
  std::size_t under_way_ = 0;
};

ModuleBatch* MeddledWith::batch_ = nullptr;

INSTANTIATE_TEST_SUITE_P(Folders, MeddledWith, ::testing::Values(std::size_t{1}, std::size_t{4}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(info.param == 1 ? "InOneFolder" : "InTheThirdOfFour");
                         });

// The run processes SONG3, SONG2, SONG1; SONG2 is changed while the run reads it.
TEST_P(MeddledWith, AModuleChangedWhileItIsReadIsLeftAsTheOtherProgramMadeIt) {
  const Bytes saved_anew(5000, 0x42);
  struct Case {
    const char* what;
    bool backups;
    std::function<void(const std::string& module)> meddle;
    Bytes expected;  // SONG2.XM afterwards
  };
  Bytes appended = batch_->modules()[1].original;
  appended.insert(appended.end(), {1, 2, 3});
  const std::vector<Case> cases = {
      {"saved anew under a temporary name and renamed over it", true,
       [&](const std::string& module) {
         WriteFile(module + ".tmp", saved_anew);
         ASSERT_EQ(std::rename((module + ".tmp").c_str(), module.c_str()), 0);
       },
       saved_anew},
      {"the same without backups", false,
       [&](const std::string& module) {
         WriteFile(module + ".tmp", saved_anew);
         ASSERT_EQ(std::rename((module + ".tmp").c_str(), module.c_str()), 0);
       },
       saved_anew},
      {"bytes appended in place", true,
       [](const std::string& module) { std::ofstream(module, std::ios::app | std::ios::binary) << '\x01' << '\x02' << '\x03'; },
       appended},
      {"bytes appended in place, without backups", false,
       [](const std::string& module) { std::ofstream(module, std::ios::app | std::ios::binary) << '\x01' << '\x02' << '\x03'; },
       appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string module = *this / "SONG2.XM";
    const testing::InProcessRun run = RunWith("Read", "SONG2.XM", [&] { c.meddle(module); }, c.backups);

    EXPECT_EQ(run.status, 22) << run.Ascii();
    EXPECT_TRUE(ReadFile(module) == c.expected);
    const DiskState state = batch_->Inspect(folder());
    EXPECT_EQ(state.modules[0], Held::kOptimised);  // done before
    EXPECT_EQ(state.backups[0], c.backups ? Held::kOriginal : Held::kNothing);
    EXPECT_EQ(state.backups[1], Held::kNothing);  // no backup of a module that is not replaced
    EXPECT_EQ(state.modules[2], Held::kOriginal);  // not started
    EXPECT_FALSE(state.temp);
    EXPECT_TRUE(state.strangers.empty()) << testing::Describe(*batch_, state);
    ExpectOtherFoldersAsLeft(c.backups);
  }
}

// The second run meets the first one at its most delicate moments and stops at once: named by
// another path to the folder, or with the first run's own inputs (it then goes through the
// folders the first has left, finds nothing to do there, and meets the first run's lock).
TEST_P(MeddledWith, ASecondRunInTheFolderStopsAtOnceAndTouchesNothing) {
  for (const char* operation : {"Write", "Link", "Replace"}) {
    for (const bool same_inputs : {false, true}) {
      SCOPED_TRACE(std::string(operation) + (same_inputs ? ", the same inputs" : ", by another path"));
      Fresh();
      testing::InProcessRun second;
      std::vector<std::string> names_during;
      std::vector<std::string> opened;  // by the second run
      const std::string suffix = std::string(operation) == "Link" ? "SONG2.XM" : "~temp~.bak";
      const testing::InProcessRun first = RunWith(operation, suffix, [&] {
        names_during = TempDir::NamesIn(folder());
        platform::RealFileSystem real;
        testing::HookedFileSystem files(real, [&](const std::string& call, const std::string& path) {
          if (call == "OpenFolder") opened.push_back(path);
        });
        second = testing::RunInProcess(files, same_inputs ? row_->Inputs() : std::vector<std::string>{folder() + "/./*.XM"});
        EXPECT_EQ(TempDir::NamesIn(folder()), names_during);
      });
      EXPECT_EQ(second.status, 25) << second.Ascii();
      EXPECT_NE(second.Ascii().find(kBusyLine), std::string::npos) << second.Ascii();
      EXPECT_EQ(opened.size(), same_inputs ? under_way_ + 1 : 1) << "the second run met a lock before";
      EXPECT_EQ(first.status, 0) << first.Ascii();
      for (const DiskState& state : row_->Inspect()) ExpectDone(*batch_, state);
    }
  }
}

// Another run holds the folder from before the run starts: the run stops there, untouched.
TEST_P(MeddledWith, AFolderAnotherRunHoldsStopsTheRunThere) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    Fresh();
    platform::RealFileSystem other;
    ASSERT_EQ(other.OpenFolder(folder()), platform::FolderResult::kLocked);
    const testing::InProcessRun run = RunWith("none", "", [] {}, backups);
    EXPECT_EQ(run.status, 25) << run.Ascii();
    EXPECT_NE(run.Ascii().find(kBusyLine), std::string::npos) << run.Ascii();
    EXPECT_EQ(testing::Violations(*batch_, batch_->Inspect(folder()), {.backups = backups}), kNone);
    EXPECT_EQ(testing::ReplacedCount(batch_->Inspect(folder())), 0u);
    ExpectOtherFoldersAsLeft(backups);
  }
}

// Another program may put its own file under the temporary file's name: the run then does not
// put it in a module's place, and does not erase it.
TEST_P(MeddledWith, ATemporaryFileThatIsNotTheRunsOwnIsNeitherUsedNorErased) {
  const Bytes theirs(777, 0x17);
  const std::string temp = *this / "~temp~.bak";
  const testing::InProcessRun run = RunWith("Replace", "~temp~.bak", [&] {
    std::remove(temp.c_str());
    WriteFile(temp, theirs);
  });
  EXPECT_EQ(run.status, 22) << run.Ascii();
  EXPECT_TRUE(ReadFile(temp) == theirs);
  const DiskState state = batch_->Inspect(folder());
  EXPECT_EQ(state.modules[0], Held::kOriginal);
  EXPECT_EQ(state.backups[0], Held::kOriginal);  // made before the look that stopped the run
  EXPECT_EQ(state.modules[1], Held::kOriginal);
  ExpectOtherFoldersAsLeft(true);
}

TEST_P(MeddledWith, AFolderRenamedWhileTheRunWritesTakesTheRunAlong) {
  const std::string renamed = folder() + ".old";
  const testing::InProcessRun run = RunWith("Write", "~temp~.bak", [&] {
    fs::rename(folder(), renamed);
    fs::create_directory(folder());
  });
  EXPECT_EQ(run.status, 0) << run.Ascii();
  ExpectDone(*batch_, batch_->Inspect(renamed));
  EXPECT_TRUE(fs::is_empty(folder()));
  for (std::size_t f = 0; f < row_->size(); ++f) {
    if (f != under_way_) ExpectDone(*batch_, batch_->Inspect(row_->folder(f)));
  }
}

// ---------------------------------------------------------------------------------------------
// The real program.

class SharedFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(SLIMTUNE_BINARY, 4, 12, 2); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }

  // Starts a run in `dir` and stops it (SIGSTOP) while it writes the temporary file of the first
  // module, before that module is replaced. nullptr when the run got past that point first.
  std::unique_ptr<testing::ChildProcess> StartAndStopWhileWriting(const std::string& dir,
                                                                  const std::vector<std::string>& arguments,
                                                                  const std::string& output) {
    return testing::StartAndStopWhileWriting(SLIMTUNE_BINARY, arguments, dir, batch_->modules()[0].name, output);
  }

  static ModuleBatch* batch_;
};

ModuleBatch* SharedFolder::batch_ = nullptr;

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
    testing::ChildProcess second(SLIMTUNE_BINARY, {dir.path() + "/../" + fs::path(dir.path()).filename().string() + "/*.XM"},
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
      for (std::size_t i = 0; i < batch_->modules().size(); ++i) EXPECT_EQ(state.modules[i], Held::kOptimised);
      EXPECT_FALSE(state.temp);
    }
  }
  std::printf("[ shared   ] %d of 8 second runs refused\n", refused);
}

TEST_F(SharedFolder, ASecondRunWhileTheFirstWritesIsRefused) {
  TempDir dir;
  TempDir logs;
  batch_->WriteOriginals(dir.path());
  std::unique_ptr<testing::ChildProcess> first = StartAndStopWhileWriting(dir.path(), {"*.xm"}, logs / "first.txt");
  if (!first) GTEST_SKIP() << "the run finished its first module before it could be stopped";
  const std::vector<std::string> names = dir.Names();
  const std::uintmax_t temp_size = fs::file_size(dir / "~temp~.bak");

  const testing::BinaryRun second = testing::RunBinary(SLIMTUNE_BINARY, {"*.xm"}, dir.path());
  EXPECT_TRUE(second.exited && second.status == 25) << second.Describe() << "\n" << second.output;
  EXPECT_NE(second.output.find(kBusyLine), std::string::npos) << second.output;
  EXPECT_EQ(dir.Names(), names);
  EXPECT_EQ(fs::file_size(dir / "~temp~.bak"), temp_size);  // the first run's file, as it was

  first->Signal(SIGCONT);
  const std::optional<int> status = first->Wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::ExitStatus(*status), 0) << testing::DescribeStatus(*status);
  ExpectDone(*batch_, batch_->Inspect(dir.path()));
}

TEST_F(SharedFolder, AModuleSavedAnewWhileTheRunReadsItSurvives) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    TempDir dir;
    TempDir logs;
    batch_->WriteOriginals(dir.path());
    std::vector<std::string> arguments = {"*.xm"};
    if (!backups) arguments.push_back("-NB");
    std::unique_ptr<testing::ChildProcess> run = StartAndStopWhileWriting(dir.path(), arguments, logs / "run.txt");
    if (!run) GTEST_SKIP() << "the run finished its first module before it could be stopped";
    const std::string module = dir / batch_->modules()[0].name;
    const Bytes saved_anew(12345, 0x5A);
    WriteFile(module + ".new", saved_anew);
    ASSERT_EQ(std::rename((module + ".new").c_str(), module.c_str()), 0);
    run->Signal(SIGCONT);
    const std::optional<int> status = run->Wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(testing::ExitStatus(*status), 22) << testing::DescribeStatus(*status);
    EXPECT_TRUE(ReadFile(module) == saved_anew);
    const DiskState state = batch_->Inspect(dir.path());
    EXPECT_EQ(state.backups[0], Held::kNothing);
    EXPECT_FALSE(state.temp);
    for (std::size_t i = 1; i < batch_->modules().size(); ++i) EXPECT_EQ(state.modules[i], Held::kOriginal);
  }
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
