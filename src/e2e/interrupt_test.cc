// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop a run the way a fatal error does, at the next safe point,
// and never in the middle of putting the optimised module in the original's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "console/render.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/interrupts.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

using namespace std::chrono_literals;
using testing::DiskState;
using testing::ModuleBatch;
using testing::TempDir;

std::string InterruptedLine(int signal_number) {
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                     : signal_number == SIGQUIT ? "SIGQUIT"
                                                : "SIGHUP";
  return std::string("   ERROR : Interrupted by ") + name + ". Halting program.";
}

const char kAllDone[] = "   All files done !";

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// ---------------------------------------------------------------------------------------------
// In-process: a signal raised at one exact file system call of a run of three small modules.

struct Case {
  const char* name;
  std::string operation;
  std::string path_suffix;  // of the call's path
  int nth;                  // which of the matching calls
  bool backups;
  bool hard_links;  // false: the file system has none, the backup is a copy
  int signal_number;
  std::size_t replaced;  // modules that end up optimised
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The case met in a run over the batch in one folder, or in the third of four: the signal comes
// at the case's call in that folder, and the folders before it are done, the later ones
// untouched, the screen and status as in one folder.
class InterruptInProcess : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(3, 0.02)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  void TearDown() override { platform::ClearInterrupt(); }

  static ModuleBatch* batch_;
};

ModuleBatch* InterruptInProcess::batch_ = nullptr;

TEST_P(InterruptInProcess, StopsAtTheNextSafePoint) {
  const auto& [c, folders] = GetParam();
  ASSERT_NE(batch_, nullptr);
  TempDir dir;
  const testing::FolderRow row(*batch_, dir.path(), folders);
  const std::size_t under_way = folders > 2 ? 2 : 0;

  testing::FaultyFileSystem faulty;
  if (!c.hard_links) {
    faulty.faults.link.all = true;
    faulty.faults.link_result = platform::LinkResult::kUnsupported;
  }
  bool raised = false;
  const testing::HookedFileSystem::Hook raise = testing::FromFolder(
      row.folder(under_way), testing::AtCall(c.operation, c.path_suffix, c.nth, [&, &c = c] {
        platform::RaiseInterruptForTest(c.signal_number);
        raised = true;
      }));
  std::set<std::string> opened;
  std::vector<std::string> opened_after;  // modules first opened once the signal was there
  std::string folder;
  testing::HookedFileSystem files(faulty, [&](const std::string& operation, const std::string& path) {
    if (operation == "OpenFolder") folder = path;
    if (operation == "OpenRead" && opened.insert(folder + path).second && raised)
      opened_after.push_back(path);
    raise(operation, path);
  });
  const testing::InProcessRun run = testing::RunInProcess(files, row.Inputs(c.backups));
  platform::ClearInterrupt();

  ASSERT_TRUE(raised) << "no call " << c.operation << " #" << c.nth << " on *" << c.path_suffix;
  EXPECT_EQ(run.status, 128 + c.signal_number);
  EXPECT_EQ(run.rows[22], InterruptedLine(c.signal_number)) << Join(run.rows);
  EXPECT_EQ(run.rows[23], "") << "the run was summed up although it stopped" << Join(run.rows);

  const std::vector<DiskState> state = row.Inspect();
  EXPECT_EQ(testing::RowViolations(*batch_, state, under_way, {.backups = c.backups}),
            std::vector<std::string>{})
      << testing::Describe(*batch_, state);
  EXPECT_EQ(testing::ReplacedCount(state[under_way]), c.replaced) << testing::Describe(*batch_, state);
  EXPECT_EQ(opened_after, std::vector<std::string>{});
}

// Processing order is SONG3, SONG2, SONG1.
INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptInProcess,
    ::testing::Combine(
        ::testing::Values(
            // Before and during the stages: nothing of the module changes.
            Case{"DuringListing", "List", "", 1, true, true, SIGINT, 0},
            Case{"OpeningFirstModule", "OpenRead", "SONG3.XM", 1, true, true, SIGTERM, 0},
            Case{"CreatingTemp", "CreateTemp", "~temp~.bak", 1, true, true, SIGHUP, 0},
            Case{"LoadingHeader", "Read", "SONG3.XM", 1, true, true, SIGINT, 0},
            Case{"LoadingPatterns", "Read", "SONG3.XM", 8, true, true, SIGTERM, 0},
            Case{"QuitWhileLoading", "Read", "SONG3.XM", 12, true, true, SIGQUIT, 0},
            Case{"WritingFirstBytes", "Write", "~temp~.bak", 1, true, true, SIGHUP, 0},
            // Each module's kept sample data goes over in three copies: the 5th is SONG2.XM's second.
            Case{"CopyingSampleData", "CopyFrom", "(unnamed)", 5, false, true, SIGINT, 1},
            Case{"OpeningSecondModule", "OpenRead", "SONG2.XM", 1, true, true, SIGTERM, 1},
            // After the last stage the job goes on to the end of the replacement.
            Case{"FlushingTemp", "Flush", "~temp~.bak", 1, true, true, SIGHUP, 1},
            // Without backups the new modules wait, unnamed, for one flush: a signal that comes
            // while a module is worked on stops the run once the ones done before it are in place,
            // one that comes during the flush or the placing once all of them are.
            Case{"WrittenWithoutBackup", "StartSync", "(unnamed)", 1, false, true, SIGTERM, 1},
            Case{"SecondModuleWithoutBackup", "Write", "(unnamed)", 30, false, true, SIGHUP, 1},
            Case{"SyncingWithoutBackup", "Sync", "(unnamed)", 1, false, true, SIGINT, 3},
            Case{"ClosingTemp", "Close", "~temp~.bak", 1, true, true, SIGTERM, 1},
            // During the replacement: it is completed first.
            Case{"ErasingOldBackupWithoutLinks", "Erase", "SONG3.BAK", 1, true, false, SIGHUP, 1},
            Case{"LinkingBackup", "Link", "SONG3.XM", 1, true, true, SIGINT, 1},
            Case{"ReplacingModule", "Replace", "~temp~.bak", 1, true, true, SIGTERM, 1},
            Case{"ReplacingSecondModule", "Replace", "~temp~.bak", 2, true, true, SIGHUP, 2},
            Case{"ReplacingWithoutBackup", "Replace", "~temp~.bak", 1, false, true, SIGINT, 3},
            Case{"QuitWhileReplacing", "Replace", "~temp~.bak", 2, false, true, SIGQUIT, 3},
            Case{"CopyingBackupWithoutLinks", "CopyFrom", "~backup~.bak", 1, true, false, SIGTERM, 1},
            Case{"RenamingCopyWithoutLinks", "Rename", "~backup~.bak", 2, true, false, SIGHUP, 2},
            // The last module is replaced; the run still reports the signal.
            Case{"ReplacingLastModule", "Replace", "~temp~.bak", 3, true, true, SIGINT, 3}),
        ::testing::Values(std::size_t{1}, std::size_t{4})),
    [](const ::testing::TestParamInfo<std::tuple<Case, std::size_t>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == 1 ? "" : "InTheThirdOfFour");
    });

// ---------------------------------------------------------------------------------------------
// The real program, signalled at many moments of a batch of large modules.

class InterruptBinary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::CanWatchSignalHandlers()) return;
    // 5 modules of 5 to 17 MB; for a run over four folders, 3 of 2 to 6 MB in each.
    batch_ = new ModuleBatch(SLIMTUNE_BINARY, 5, 5, 3);
    row_batch_ = new ModuleBatch(SLIMTUNE_BINARY, 3, 2, 2);
  }
  static void TearDownTestSuite() {
    delete batch_;
    delete row_batch_;
    batch_ = row_batch_ = nullptr;
  }
  void SetUp() override {
    if (!testing::CanWatchSignalHandlers()) GTEST_SKIP() << "needs /proc/<pid>/status to see the handlers";
    ASSERT_NE(batch_, nullptr);
    ASSERT_NE(row_batch_, nullptr);
  }

  // What is signalled: a run over `folders` folders of `batch`, at moments from `from` to `to`
  // of the time a whole run takes or, over several folders, of folder `watched`'s share of it
  // from the moment the run opens its first module; the stops in that folder are counted.
  struct Target {
    const ModuleBatch* batch;
    std::size_t folders;
    std::size_t watched;
    double from, to;
  };

  struct Outcome {
    int status = -1;
    std::size_t under_way = 0;  // the folder the run stopped in
    std::size_t replaced = 0;   // modules optimised there
  };

  // How long a whole run takes (the middle of three), from the moment its handlers are in place.
  static std::chrono::microseconds RunTime(const Target& target, bool backups) {
    std::vector<std::chrono::microseconds> times;
    for (int run = 0; run < 3; ++run) {
      TempDir dir;
      TempDir logs;
      const testing::FolderRow row(*target.batch, dir.path(), target.folders);
      testing::ChildProcess child(SLIMTUNE_BINARY, row.Inputs(backups), dir.path(), logs / "screen.txt");
      EXPECT_TRUE(child.WaitUntilCatching(SIGINT, 10s));
      const auto start = std::chrono::steady_clock::now();
      const std::optional<int> status = child.Wait(60s);
      times.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
      EXPECT_TRUE(status && testing::ExitStatus(*status) == 0);
    }
    std::sort(times.begin(), times.end());
    return times[1];
  }

  static Outcome Interrupt(const Target& target, int signal_number, std::chrono::microseconds delay,
                           bool backups) {
    const ModuleBatch& batch = *target.batch;
    TempDir dir;
    TempDir logs;
    const testing::FolderRow row(batch, dir.path(), target.folders);
    testing::NameWatch opened(row.folder(target.watched), batch.modules()[0].name, IN_OPEN);
    testing::ChildProcess child(SLIMTUNE_BINARY, row.Inputs(backups), dir.path(), logs / "screen.txt");
    // Sent any earlier, the signal would end the process before the program could stop it well.
    EXPECT_TRUE(child.WaitUntilCatching(signal_number, 10s));
    if (target.folders > 1) {
      opened.SleepUntilSeen(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
    child.Signal(signal_number);
    const std::optional<int> status = child.Wait(60s);
    Outcome outcome;
    if (!status) {
      ADD_FAILURE() << "the run did not end after the signal";
      return outcome;
    }
    const std::optional<int> exit_status = testing::ExitStatus(*status);
    if (!exit_status) {
      ADD_FAILURE() << testing::DescribeStatus(*status);
      return outcome;
    }
    outcome.status = *exit_status;

    const std::vector<std::uint8_t> screen = testing::ReadFile(logs / "screen.txt");
    std::vector<std::string> rows = testing::Lines(std::string(screen.begin(), screen.end()));
    const std::vector<DiskState> state = row.Inspect();
    outcome.under_way = testing::FolderUnderWay(batch, state, backups);
    outcome.replaced = testing::ReplacedCount(state[outcome.under_way]);
    const std::size_t replaced = outcome.under_way * batch.modules().size() + outcome.replaced;
    // Standard error shares the file: the modules' lines come while the run goes on, the
    // screen at its end. One line for each module replaced, one for the one interrupted, and
    // the summing up of a run of several folders only when it ended well.
    std::size_t done_lines = 0, error_lines = 0, summary_lines = 0;
    while (!rows.empty() && rows.front().find("SLIMTUNE") == std::string::npos) {
      const std::string& line = rows.front();
      if (line.ends_with(" saved)")) ++done_lines;
      if (line.ends_with(": " + InterruptedLine(signal_number).substr(3))) ++error_lines;
      if (line.starts_with("slimtune: ")) ++summary_lines;
      rows.erase(rows.begin());
    }
    EXPECT_EQ(done_lines, replaced) << Join(rows);
    EXPECT_LE(error_lines, outcome.status == 0 ? 0u : 1u);
    EXPECT_EQ(summary_lines, outcome.status == 0 && target.folders > 1 ? 1u : 0u);
    rows.resize(std::max<std::size_t>(rows.size(), 23));
    if (outcome.status == 0) {
      // The run was over before the signal came.
      EXPECT_EQ(rows[22], kAllDone) << Join(rows);
      EXPECT_EQ(replaced, row.size() * batch.modules().size()) << testing::Describe(batch, state);
    } else {
      EXPECT_EQ(outcome.status, 128 + signal_number);
      EXPECT_EQ(rows[22], InterruptedLine(signal_number)) << Join(rows);
      EXPECT_NE(rows[0].find("SLIMTUNE"), std::string::npos) << Join(rows);
    }
    EXPECT_EQ(testing::RowViolations(batch, state, outcome.under_way, {.backups = backups}),
              std::vector<std::string>{})
        << testing::Describe(batch, state);
    return outcome;
  }

  // Signals spread over the target's part of the run: each of `per_signal` equal slices of it
  // gets one, at a random moment inside the slice.
  static void SignalAtManyMoments(const Target& target, bool backups, int per_signal, unsigned seed) {
    const std::chrono::microseconds run_time = RunTime(target, backups);
    testing::StopMoments moments(run_time, target.folders, target.from, target.to, per_signal, seed);
    testing::StopSpread stopped_after;  // in the watched folder
    int finished = 0;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      for (int slice = 0; slice < per_signal; ++slice) {
        const auto delay = moments.At(slice);
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay.count()) +
                     " us (seed " + std::to_string(seed) + ")");
        const Outcome outcome = Interrupt(target, signal_number, delay, backups);
        if (outcome.status == 0) {
          ++finished;
        } else if (outcome.under_way == target.watched) {
          stopped_after.Add(outcome.replaced);
        }
        moments.Landed(outcome.status == 0, outcome.under_way, target.watched);
      }
    }
    std::ostringstream summary;
    summary << "run " << run_time.count() << " us, aimed at last at " << moments.aim()
            << " of it; finished before the signal: " << finished << "; stopped in folder "
            << static_cast<char>('a' + target.watched) << " with N replaced:" << stopped_after.Summary();
    std::cout << summary.str() << "\n";
    // The spread reached the middle of the folder at least once.
    EXPECT_GT(stopped_after.InTheMiddle(target.batch->modules().size()), 0) << summary.str();
  }

  static ModuleBatch* batch_;
  static ModuleBatch* row_batch_;
};

ModuleBatch* InterruptBinary::batch_ = nullptr;
ModuleBatch* InterruptBinary::row_batch_ = nullptr;

// One folder, signalled over the whole run; four, while the third is worked on.
TEST_F(InterruptBinary, WithBackups) { SignalAtManyMoments({batch_, 1, 0, 0.0, 1.05}, true, 7, 20260401); }

TEST_F(InterruptBinary, WithoutBackups) {
  SignalAtManyMoments({batch_, 1, 0, 0.0, 1.05}, false, 5, 20260402);
}

TEST_F(InterruptBinary, InTheThirdOfFourFoldersWithBackups) {
  SignalAtManyMoments({row_batch_, 4, 2, 0.0, 0.9}, true, 5, 20261227);
}

TEST_F(InterruptBinary, InTheThirdOfFourFoldersWithoutBackups) {
  SignalAtManyMoments({row_batch_, 4, 2, 0.0, 0.9}, false, 5, 20261228);
}

}  // namespace
}  // namespace slimtune::driver
