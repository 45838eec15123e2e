// Other programs at work in the folder a run works in, met at one exact call of a run in this
// process: a second run, a tracker or a sync tool saving a module anew, somebody putting a file
// under the temporary name or renaming the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::DiskState;
using testing::Held;
using testing::ModuleBatch;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string> kNone;
constexpr char kBusyLine[] = "   ERROR (25) : Another run is working in this folder";

// Every module optimised with its original as backup, and nothing else in the folder.
void ExpectDone(const ModuleBatch& batch, const DiskState& state) {
  EXPECT_EQ(testing::FinishedViolations(batch, state, true), kNone) << testing::Describe(batch, state);
}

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
  testing::InProcessRun RunWith(const std::string& operation, const std::string& suffix,
                                std::function<void()> meddle, bool backups = true) {
    platform::RealFileSystem real;
    testing::HookedFileSystem files(
        real, testing::FromFolder(folder(), testing::AtCall(operation, suffix, 1, std::move(meddle))));
    return testing::RunInProcess(files, row_->Inputs(backups));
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
       [](const std::string& module) {
         std::ofstream(module, std::ios::app | std::ios::binary) << '\x01' << '\x02' << '\x03';
       },
       appended},
      {"bytes appended in place, without backups", false,
       [](const std::string& module) {
         std::ofstream(module, std::ios::app | std::ios::binary) << '\x01' << '\x02' << '\x03';
       },
       appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string module = *this / "SONG2.XM";
    const testing::InProcessRun run = RunWith(
        "Read", "SONG2.XM", [&] { c.meddle(module); }, c.backups);

    EXPECT_EQ(run.status, 22) << run.Ascii();
    EXPECT_TRUE(ReadFile(module) == c.expected);
    const DiskState state = batch_->Inspect(folder());
    EXPECT_EQ(state.modules[0], Held::kOptimised);  // done before
    EXPECT_EQ(state.backups[0], c.backups ? Held::kOriginal : Held::kNothing);
    EXPECT_EQ(state.backups[1], Held::kNothing);   // no backup of a module that is not replaced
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
        second = testing::RunInProcess(
            files, same_inputs ? row_->Inputs() : std::vector<std::string>{folder() + "/./*.XM"});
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
    ASSERT_EQ(other.OpenFolder(folder(), platform::FolderUse::kWork), platform::FolderResult::kLocked);
    const testing::InProcessRun run = RunWith(
        "none", "", [] {}, backups);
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

}  // namespace
}  // namespace slimtune::driver
