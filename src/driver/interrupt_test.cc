// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop a run the way a fatal error does, at the next safe point,
// and never in the middle of putting the optimised module in the original's place.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "console/render.h"
#include "platform/fatal_error.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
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
// The flag and its deferral.

class InterruptFlag : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearInterrupt(); }
};

TEST_F(InterruptFlag, CheckThrowsTheSignalUnlessDeferred) {
  EXPECT_NO_THROW(platform::CheckInterrupt());
  platform::RaiseInterruptForTest(SIGHUP);
  {
    platform::DeferInterrupts outer;
    {
      platform::DeferInterrupts inner;
      EXPECT_NO_THROW(platform::CheckInterrupt());
    }
    // Still deferred: the outer one is alive.
    EXPECT_NO_THROW(platform::CheckInterrupt());
  }
  try {
    platform::CheckInterrupt();
    ADD_FAILURE() << "no FatalError thrown";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.kind(), FatalError::Kind::kSignal);
    EXPECT_EQ(error.code(), 128 + SIGHUP);
    EXPECT_EQ(error.detail(), static_cast<std::size_t>(SIGHUP));
  }
}

TEST_F(InterruptFlag, HandlersRecordTheFirstSignalInsteadOfEndingTheProcess) {
  struct sigaction saved[4];
  const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &saved[i]);
  struct sigaction saved_pipe;
  sigaction(SIGPIPE, nullptr, &saved_pipe);

  platform::InstallInterruptHandlers();
  platform::InstallInterruptHandlers();  // a second call changes nothing
  std::raise(SIGTERM);
  std::raise(SIGINT);  // a later one does not replace the first
  std::raise(SIGPIPE);
  EXPECT_EQ(platform::PendingSignal(), SIGTERM);
  EXPECT_THROW(platform::CheckInterrupt(), FatalError);
  platform::ClearInterrupt();
  std::raise(SIGQUIT);  // caught too: no core dump, the run stops as for the others
  EXPECT_EQ(platform::PendingSignal(), SIGQUIT);

  for (int i = 0; i < 4; ++i) sigaction(signals[i], &saved[i], nullptr);
  sigaction(SIGPIPE, &saved_pipe, nullptr);
}

TEST_F(InterruptFlag, TerminalSignalsAreNotedAndTakenByTheHookAtTheNextCheck) {
  const int signals[3] = {SIGTSTP, SIGCONT, SIGWINCH};
  struct sigaction saved[3];
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &saved[i]);
  std::vector<int> taken;
  platform::SetTerminalEventHook([&] { taken.push_back(platform::TakeTerminalEvents()); });

  platform::InstallTerminalHandlers();
  std::raise(SIGWINCH);
  std::raise(SIGTSTP);  // noted only: the process goes on
  EXPECT_EQ(taken, std::vector<int>{});
  platform::CheckInterrupt();
  platform::CheckInterrupt();  // nothing new: the hook is not called
  std::raise(SIGCONT);
  platform::CheckInterrupt();
  EXPECT_EQ(taken, (std::vector<int>{platform::kResized | platform::kStopRequested, platform::kContinued}));

  // The hook runs before a pending signal ends the run.
  platform::RaiseTerminalEventForTest(platform::kResized);
  platform::RaiseInterruptForTest(SIGINT);
  EXPECT_THROW(platform::CheckInterrupt(), FatalError);
  EXPECT_EQ(taken.back(), platform::kResized);

  platform::SetTerminalEventHook(nullptr);
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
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

class InterruptInProcess : public ::testing::TestWithParam<Case> {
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
  const Case& c = GetParam();
  ASSERT_NE(batch_, nullptr);
  TempDir dir;
  batch_->WriteOriginals(dir.path());

  testing::FaultyFileSystem faulty;
  if (!c.hard_links) {
    faulty.faults.link.all = true;
    faulty.faults.link_result = platform::LinkResult::kUnsupported;
  }
  bool raised = false;
  const testing::HookedFileSystem::Hook raise = testing::AtCall(c.operation, c.path_suffix, c.nth, [&] {
    platform::RaiseInterruptForTest(c.signal_number);
    raised = true;
  });
  std::set<std::string> opened;
  std::vector<std::string> opened_after;  // modules first opened once the signal was there
  testing::HookedFileSystem files(faulty, [&](const std::string& operation, const std::string& path) {
    if (operation == "OpenRead" && opened.insert(path).second && raised) opened_after.push_back(path);
    raise(operation, path);
  });
  std::vector<std::string> parameters = {dir / "*.xm"};
  if (!c.backups) parameters.push_back("-NB");
  const testing::InProcessRun run = testing::RunInProcess(files, parameters);
  platform::ClearInterrupt();

  ASSERT_TRUE(raised) << "no call " << c.operation << " #" << c.nth << " on *" << c.path_suffix;
  EXPECT_EQ(run.status, 128 + c.signal_number);
  EXPECT_EQ(run.rows[22], InterruptedLine(c.signal_number)) << Join(run.rows);

  const DiskState state = batch_->Inspect(dir.path());
  EXPECT_EQ(testing::Violations(*batch_, state, {.backups = c.backups}), std::vector<std::string>{})
      << testing::Describe(*batch_, state);
  EXPECT_EQ(testing::ReplacedCount(state), c.replaced) << testing::Describe(*batch_, state);
  EXPECT_EQ(opened_after, std::vector<std::string>{});
}

// Processing order is SONG3, SONG2, SONG1.
INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptInProcess,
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
        Case{"CopyingBackupWithoutLinks", "Write", "~backup~.bak", 1, true, false, SIGTERM, 1},
        Case{"RenamingCopyWithoutLinks", "Rename", "~backup~.bak", 2, true, false, SIGHUP, 2},
        // The last module is replaced; the run still reports the signal.
        Case{"ReplacingLastModule", "Replace", "~temp~.bak", 3, true, true, SIGINT, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The real program, signalled at many moments of a batch of large modules.

class InterruptBinary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::CanWatchSignalHandlers()) return;
    // 5 modules of 5 to 17 MB.
    batch_ = new ModuleBatch(SLIMTUNE_BINARY, 5, 5, 3);
  }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  void SetUp() override {
    if (!testing::CanWatchSignalHandlers()) GTEST_SKIP() << "needs /proc/<pid>/status to see the handlers";
    ASSERT_NE(batch_, nullptr);
  }

  struct Outcome {
    int status = -1;
    std::size_t replaced = 0;
  };

  static std::vector<std::string> Arguments(bool backups) {
    return backups ? std::vector<std::string>{"*.xm"} : std::vector<std::string>{"*.xm", "-NB"};
  }

  // How long a whole run takes (the middle of three), from the moment its handlers are in place.
  static std::chrono::microseconds RunTime(bool backups) {
    std::vector<std::chrono::microseconds> times;
    for (int run = 0; run < 3; ++run) {
      TempDir dir;
      TempDir logs;
      batch_->WriteOriginals(dir.path());
      testing::ChildProcess child(SLIMTUNE_BINARY, Arguments(backups), dir.path(), logs / "screen.txt");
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

  static Outcome Interrupt(int signal_number, std::chrono::microseconds delay, bool backups) {
    TempDir dir;
    TempDir logs;
    batch_->WriteOriginals(dir.path());
    testing::ChildProcess child(SLIMTUNE_BINARY, Arguments(backups), dir.path(), logs / "screen.txt");
    // Sent any earlier, the signal would end the process before the program could stop it well.
    EXPECT_TRUE(child.WaitUntilCatching(signal_number, 10s));
    std::this_thread::sleep_for(delay);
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
    const DiskState state = batch_->Inspect(dir.path());
    outcome.replaced = testing::ReplacedCount(state);
    // Standard error shares the file: the modules' lines come while the run goes on, the
    // screen at its end. One line for each module replaced, and one for the one interrupted.
    std::size_t done_lines = 0, error_lines = 0;
    while (!rows.empty() && rows.front().find("SLIMTUNE") == std::string::npos) {
      const std::string& line = rows.front();
      if (line.ends_with(" saved)")) ++done_lines;
      if (line.ends_with(": " + InterruptedLine(signal_number).substr(3))) ++error_lines;
      rows.erase(rows.begin());
    }
    EXPECT_EQ(done_lines, outcome.replaced) << Join(rows);
    EXPECT_LE(error_lines, outcome.status == 0 ? 0u : 1u);
    rows.resize(std::max<std::size_t>(rows.size(), 23));
    if (outcome.status == 0) {
      // The run was over before the signal came.
      EXPECT_EQ(rows[22], kAllDone) << Join(rows);
      EXPECT_EQ(outcome.replaced, batch_->modules().size()) << testing::Describe(*batch_, state);
    } else {
      EXPECT_EQ(outcome.status, 128 + signal_number);
      EXPECT_EQ(rows[22], InterruptedLine(signal_number)) << Join(rows);
      EXPECT_NE(rows[0].find("SLIMTUNE"), std::string::npos) << Join(rows);
    }
    EXPECT_EQ(testing::Violations(*batch_, state, {.backups = backups}), std::vector<std::string>{})
        << testing::Describe(*batch_, state);
    return outcome;
  }

  // Signals spread over the whole run: each of `per_signal` equal slices of it gets one, at a
  // random moment inside the slice.
  static void SignalAtManyMoments(bool backups, int per_signal, unsigned seed) {
    const std::chrono::microseconds run_time = RunTime(backups);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    testing::StopSpread stopped_after;
    int finished = 0;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      for (int slice = 0; slice < per_signal; ++slice) {
        const auto delay = std::chrono::microseconds(static_cast<std::int64_t>(
            1.05 * static_cast<double>(run_time.count()) * (slice + within(random)) / per_signal));
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay.count()) +
                     " us (seed " + std::to_string(seed) + ")");
        const Outcome outcome = Interrupt(signal_number, delay, backups);
        if (outcome.status == 0) {
          ++finished;
        } else {
          stopped_after.Add(outcome.replaced);
        }
      }
    }
    std::ostringstream summary;
    summary << "run " << run_time.count() << " us; finished before the signal: " << finished
            << "; stopped with N replaced:" << stopped_after.Summary();
    std::cout << summary.str() << "\n";
    // The spread reached the middle of the batch at least once.
    EXPECT_GT(stopped_after.InTheMiddle(batch_->modules().size()), 0) << summary.str();
  }

  static ModuleBatch* batch_;
};

ModuleBatch* InterruptBinary::batch_ = nullptr;

TEST_F(InterruptBinary, WithBackups) { SignalAtManyMoments(true, 7, 20260401); }

TEST_F(InterruptBinary, WithoutBackups) { SignalAtManyMoments(false, 5, 20260402); }

}  // namespace
}  // namespace slimtune::driver
