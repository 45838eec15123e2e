// A run killed at any moment (SIGKILL: nothing of the program runs afterwards) leaves every
// module's name holding the original or the complete optimised module, and a run started
// again afterwards finishes the job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/files.h"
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
using testing::Held;
using testing::ModuleBatch;
using testing::TempDir;

// What a killed run may leave: its temporary file, and a backup made just before the kill
// while the module's name still holds the original.
testing::StopRules KilledRules(bool backups) {
  return {.backups = backups, .temp_may_remain = true, .untouched_may_have_backup = true};
}

// After the second run every module is optimised and nothing else is left
// (testing::FinishedViolations). Its backup is the original: made by the killed run for a module
// it replaced (which the second run then leaves alone, since optimising it again changes
// nothing), else by the second run.
// A killed run that had replaced every module of a folder leaves the second nothing to write
// there; a ~temp~.bak it left (the old module's last name, when the kill fell between the
// exchange of the names and the erasure) then stays until a run writes a module in the folder.
using testing::FinishedViolations;

const std::vector<std::string> kNone;

// ---------------------------------------------------------------------------------------------
// The run killed right before each one of its file system and file calls in turn: a kill can
// only come between two system calls, so these are all the states it can leave on disk.

// Three small modules and what an uninterrupted run makes of them.
class SmallBatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(3, 0.03)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }

  static int Run(platform::FileSystem& files, const std::vector<std::string>& parameters) {
    return testing::RunInProcess(files, parameters).status;
  }

  static ModuleBatch* batch_;
};

ModuleBatch* SmallBatch::batch_ = nullptr;

struct KillMode {
  bool backups;
  bool hard_links;
  std::size_t folders;  // the batch in each of them, one run over them all
};

void PrintTo(const KillMode& mode, std::ostream* out) {
  *out << (mode.backups ? "backups" : "no backups") << (mode.hard_links ? "" : ", no hard links") << ", "
       << mode.folders << (mode.folders == 1 ? " folder" : " folders");
}

class KillInProcess : public SmallBatch, public ::testing::WithParamInterface<KillMode> {};

// Each kill leaves the folders before the one the run was in done, that one as a killed run may
// leave it (its ~temp~.bak, a backup copy being made, a backup made just before the kill), and
// the folders after it untouched; a second run over them all then finishes the job.
TEST_P(KillInProcess, BeforeEveryCall) {
  const auto [backups, hard_links, folders] = GetParam();
  ASSERT_NE(batch_, nullptr);
  auto configure = [hard_links = hard_links](testing::FaultyFileSystem& files) {
    if (!hard_links) {
      files.faults.link.all = true;
      files.faults.link_result = platform::LinkResult::kUnsupported;
    }
  };

  // The calls of a whole run, to kill it before each of them, and the folder each comes in.
  std::vector<std::string> calls;
  std::vector<std::size_t> folder_of;
  {
    TempDir dir;
    const testing::FolderRow row(*batch_, dir.path(), folders);
    testing::FaultyFileSystem faulty;
    configure(faulty);
    std::size_t folder = 0;
    testing::HookedFileSystem files(faulty, [&](const std::string& operation, const std::string& path) {
      if (operation == "OpenFolder") {
        while (folder + 1 < row.size() && path != row.folder(folder) + "/") ++folder;
      }
      calls.push_back(operation + " " + path);
      folder_of.push_back(folder);
    });
    ASSERT_EQ(Run(files, row.Inputs(backups)), 0);
    ASSERT_EQ(folder, row.size() - 1) << "the run did not open the folders in turn";
  }
  ASSERT_GT(calls.size(), 50u * folders);

  // Only the calls that change what is on disk lead to a new state: the kills come right
  // after each of them (before the next call), and before the first call.
  auto changes_disk = [](const std::string& call) {
    const std::string operation = call.substr(0, call.find(' '));
    return operation != "OpenFolder" && operation != "List" && operation != "Exists" &&
           operation != "Holds" && operation != "OpenRead" && operation != "Read" && operation != "Seek" &&
           operation != "Size" && operation != "Matches";
  };
  auto operation = [&](std::size_t i) { return calls[i].substr(0, calls[i].find(' ')); };
  std::vector<std::size_t> kill_points = {0};
  for (std::size_t i = 1; i < calls.size(); ++i) {
    // A file being written is cut short only once, after its last write.
    const bool still_writing =
        operation(i - 1) == "Write" && (operation(i) == "Write" || operation(i) == "Read");
    if (changes_disk(calls[i - 1]) && !still_writing) kill_points.push_back(i);
  }

  const std::size_t watched = folders > 2 ? 2 : 0;  // the folder whose kills are counted
  std::map<std::size_t, int> replaced_at_kill;
  for (const std::size_t kill_at : kill_points) {
    TempDir dir;
    const std::size_t under_way = folder_of[kill_at];
    SCOPED_TRACE("killed before call " + std::to_string(kill_at + 1) + ", " +
                 calls[kill_at].substr(0, calls[kill_at].find(' ')) + " " +
                 calls[kill_at].substr(calls[kill_at].rfind('/') + 1) + " in folder " +
                 static_cast<char>('a' + under_way));
    const testing::FolderRow row(*batch_, dir.path(), folders);
    // The run goes on in a child process that kills itself right before the call.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      testing::FaultyFileSystem faulty;
      configure(faulty);
      std::size_t call = 0;
      testing::HookedFileSystem files(faulty, [&](const std::string&, const std::string&) {
        if (call++ == kill_at) raise(SIGKILL);
      });
      Run(files, row.Inputs(backups));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testing::DescribeStatus(status);
    const std::vector<DiskState> before = row.Inspect();
    EXPECT_EQ(testing::RowViolations(*batch_, before, under_way, KilledRules(backups)), kNone)
        << testing::Describe(*batch_, before);
    if (under_way == watched) ++replaced_at_kill[testing::ReplacedCount(before[under_way])];

    testing::FaultyFileSystem again;
    configure(again);
    EXPECT_EQ(Run(again, row.Inputs(backups)), 0);
    const std::vector<DiskState> after = row.Inspect();
    for (std::size_t f = 0; f < folders; ++f) {
      EXPECT_EQ(FinishedViolations(*batch_, after[f], backups), kNone)
          << "folder " << static_cast<char>('a' + f) << ": " << testing::Describe(*batch_, after);
    }
    if (HasFailure()) break;  // one call's story is enough
  }
  // Kills fell before each of the three replacements and after the last (the module is
  // closed then).
  EXPECT_EQ(replaced_at_kill.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Modes, KillInProcess,
                         ::testing::Values(KillMode{true, true, 1}, KillMode{false, true, 1},
                                           KillMode{true, false, 1}, KillMode{true, true, 4},
                                           KillMode{false, true, 4}, KillMode{true, false, 4}),
                         [](const ::testing::TestParamInfo<KillMode>& info) {
                           return std::string(info.param.backups ? "Backups" : "NoBackups") +
                                  (info.param.hard_links ? "" : "WithoutHardLinks") +
                                  (info.param.folders == 1 ? "" : "InFourFolders");
                         });

// Without hard links the backup is a copy made under the backup's name and "~"; when making it
// fails the run stops with code 21 and leaves the module as it was and no copy. When the
// optimised module then can't take the module's place (22), the module and its backup both
// hold the original.
TEST_F(SmallBatch, WithoutHardLinksAFailedBackupCopyLeavesNothing) {
  ASSERT_NE(batch_, nullptr);
  struct Case {
    const char* name;
    std::function<void(testing::Faults&)> fault;
    int status;
    std::size_t replaced;
    bool backup_made = false;  // SONG2.XM's backup is in place
  };
  // Processing order is SONG3, SONG2, SONG1; the faults hit SONG2's copy. Per module the
  // temporary file is created, then the copy; the copy alone is synced; the temporary file is
  // closed, then the copy, then the module.
  const Case cases[] = {
      {"copy can't be created", [](testing::Faults& f) { f.create_temp.nth = 4; }, 21, 1},
      {"copy doesn't reach the disk", [](testing::Faults& f) { f.sync.nth = 2; }, 21, 1},
      {"copy can't be closed", [](testing::Faults& f) { f.close.nth = 5; }, 21, 1},
      {"copy can't take the backup's name", [](testing::Faults& f) { f.rename.nth = 2; }, 21, 1},
      {"disk full while copying",
       [&](testing::Faults& f) {
         // Room for the first module's optimised file and copy and the second's optimised file.
         f.write_limit = batch_->modules()[0].optimised.size() + batch_->modules()[0].original.size() +
                         batch_->modules()[1].optimised.size() + 1000;
       },
       21, 1},
      {"optimised module can't take the module's place", [](testing::Faults& f) { f.replace.nth = 2; }, 22, 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    batch_->WriteOriginals(dir.path());
    testing::FaultyFileSystem files;
    files.faults.link.all = true;
    files.faults.link_result = platform::LinkResult::kUnsupported;
    c.fault(files.faults);
    EXPECT_EQ(Run(files, {dir / "*.xm"}), c.status);
    const DiskState state = batch_->Inspect(dir.path());
    EXPECT_EQ(
        testing::Violations(*batch_, state, {.backups = true, .untouched_may_have_backup = c.backup_made}),
        kNone)
        << testing::Describe(*batch_, state);
    EXPECT_EQ(testing::ReplacedCount(state), c.replaced) << testing::Describe(*batch_, state);
    EXPECT_EQ(state.backups[1], c.backup_made ? Held::kOriginal : Held::kNothing);
  }
}

// ---------------------------------------------------------------------------------------------
// The real program, killed at many random moments of a batch of large modules.

class KillBinary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
    ASSERT_NE(batch_, nullptr);
    ASSERT_NE(row_batch_, nullptr);
  }

  // What is killed: a run over `folders` folders of `batch`, at moments from `from` to `to` of
  // the time a whole run takes or, over several folders, of folder `watched`'s share of it from
  // the moment the run opens its first module; and, without backups, while the modules take
  // their places there.
  struct Target {
    const ModuleBatch* batch;
    std::size_t folders;
    std::size_t watched;
    double from, to;
  };

  // How long a whole run takes (the middle of three) from its start.
  static std::chrono::microseconds RunTime(const Target& target, bool backups) {
    std::vector<std::chrono::microseconds> times;
    for (int run = 0; run < 3; ++run) {
      TempDir dir;
      TempDir logs;
      const testing::FolderRow row(*target.batch, dir.path(), target.folders);
      const auto start = std::chrono::steady_clock::now();
      const std::optional<int> status =
          testing::RunProcess(SLIMTUNE_BINARY, row.Inputs(backups), dir.path(), logs / "screen.txt", 60s);
      times.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
      EXPECT_TRUE(status && testing::ExitStatus(*status) == 0);
    }
    std::sort(times.begin(), times.end());
    return times[1];
  }

  // Kills spread over the target's part of the run: each of `kills` equal slices of it gets one,
  // at a random moment inside the slice; without backups every other one falls while modules
  // take their places in the watched folder instead. Each leaves the folders before the one the
  // run was in done, that one as a killed run may leave it, the later ones untouched; after
  // each, a second run finishes the job.
  static void KillAtManyMoments(const Target& target, bool backups, int kills, unsigned seed) {
    const ModuleBatch& batch = *target.batch;
    const std::chrono::microseconds run_time = RunTime(target, backups);
    testing::StopMoments moments(run_time, target.folders, target.from, target.to, kills, seed);
    testing::StopSpread replaced_at_kill;  // in the watched folder
    int finished = 0;
    int temp_left = 0;
    for (int slice = 0; slice < kills; ++slice) {
      const auto delay = moments.At(slice);
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us" +
                   (target.folders > 1 ? " from the opening of the folder's first module" : "") + " (seed " +
                   std::to_string(seed) + ")");
      TempDir dir;
      TempDir logs;
      const testing::FolderRow row(batch, dir.path(), target.folders);
      std::optional<int> status;
      {
        testing::NameWatch placing(row.folder(target.watched), "~temp~.bak");
        testing::NameWatch opened(row.folder(target.watched), batch.modules()[0].name, IN_OPEN);
        testing::ChildProcess child(SLIMTUNE_BINARY, row.Inputs(backups), dir.path(), logs / "screen.txt");
        if (!backups && slice % 2 == 1) {
          // The modules take their places one after the other at the end of their group, each
          // by the temporary name: the kill comes as that name appears for a random module of
          // the group but the first (the ones before it in place), however slow the disk is.
          const int nth =
              2 + static_cast<int>(moments.Within() * static_cast<double>(batch.modules().size() - 1));
          placing.SleepUntilSeen(std::chrono::microseconds(0), std::min<int>(nth, batch.modules().size()));
        } else if (target.folders > 1) {
          opened.SleepUntilSeen(delay);
        } else {
          std::this_thread::sleep_for(delay);
        }
        child.Signal(SIGKILL);
        status = child.Wait(60s);
      }
      ASSERT_TRUE(status.has_value());
      if (WIFEXITED(*status)) {
        // Over before the kill.
        EXPECT_EQ(testing::ExitStatus(*status), 0);
        ++finished;
      } else {
        EXPECT_EQ(WTERMSIG(*status), SIGKILL) << testing::DescribeStatus(*status);
      }

      const std::vector<DiskState> before = row.Inspect();
      const std::size_t under_way = testing::FolderUnderWay(batch, before, backups);
      EXPECT_EQ(testing::RowViolations(batch, before, under_way, KilledRules(backups)), kNone)
          << testing::Describe(batch, before);
      if (under_way == target.watched) replaced_at_kill.Add(testing::ReplacedCount(before[under_way]));
      if (backups || slice % 2 == 0) moments.Landed(WIFEXITED(*status), under_way, target.watched);
      temp_left += before[under_way].temp;

      const std::optional<int> again =
          testing::RunProcess(SLIMTUNE_BINARY, row.Inputs(backups), dir.path(), logs / "again.txt", 60s);
      ASSERT_TRUE(again.has_value()) << "the second run did not end";
      EXPECT_EQ(testing::ExitStatus(*again), 0) << testing::DescribeStatus(*again);
      const std::vector<DiskState> after = row.Inspect();
      for (std::size_t f = 0; f < row.size(); ++f) {
        const bool all_replaced = testing::ReplacedCount(before[f]) == batch.modules().size();
        EXPECT_EQ(FinishedViolations(batch, after[f], backups, before[f].temp && all_replaced), kNone)
            << "folder " << static_cast<char>('a' + f) << ": " << testing::Describe(batch, after);
      }
    }
    std::ostringstream summary;
    summary << "run " << run_time.count() << " us, aimed at last at " << moments.aim()
            << " of it; finished before the kill: " << finished << "; temporary file left: " << temp_left
            << "; killed in folder " << static_cast<char>('a' + target.watched)
            << " with N replaced:" << replaced_at_kill.Summary();
    std::cout << summary.str() << "\n";
    EXPECT_GT(replaced_at_kill.InTheMiddle(batch.modules().size()), 0) << summary.str();
  }

  static ModuleBatch* batch_;
  static ModuleBatch* row_batch_;
};

ModuleBatch* KillBinary::batch_ = nullptr;
ModuleBatch* KillBinary::row_batch_ = nullptr;

// One folder, killed over the whole run; four, killed while the third is worked on.
TEST_F(KillBinary, WithBackups) { KillAtManyMoments({batch_, 1, 0, 0.0, 1.1}, true, 30, 20260411); }

TEST_F(KillBinary, WithoutBackups) { KillAtManyMoments({batch_, 1, 0, 0.0, 1.1}, false, 30, 20260412); }

TEST_F(KillBinary, InTheThirdOfFourFoldersWithBackups) {
  KillAtManyMoments({row_batch_, 4, 2, 0.0, 0.9}, true, 24, 20261225);
}

TEST_F(KillBinary, InTheThirdOfFourFoldersWithoutBackups) {
  KillAtManyMoments({row_batch_, 4, 2, 0.0, 0.9}, false, 24, 20261226);
}

}  // namespace
}  // namespace slimtune::driver
