// --jobs=N by the real binary, stopped part-way: a signal to the run reaches every worker, a
// worker whose run is killed stops after the module under way, and a worker lost stops the
// run; every module is left old or new, whole.
//
// The workers are fast, so each test freezes the run and its workers (SIGSTOP) as soon as they
// are there, looks at the folders, and lets them go on after the event: each worker may then
// finish the module under way, and no more.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ModuleBatch;
using testing::ReadText;
using testing::TempDir;

constexpr int kFolders = 6;
// Runs over so soon that nothing was frozen with work left show nothing: tried again.
constexpr int kAttempts = 8;

// The process's state as /proc tells ('R', 'S', 'T' stopped, 'Z' a zombie, ...); 0 once gone.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

bool Running(pid_t pid) { return StateOf(pid) != 0 && StateOf(pid) != 'Z'; }

// The processes whose parent is `parent` (not zombies), from the stat of every process.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    char state = 0;
    pid_t ppid = 0;
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent && state != 'Z') {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// Whether `signal_number` waits to be delivered to the process (a stopped one takes it once
// it is continued).
bool SignalPending(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    if ((std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1) return true;
  }
  return false;
}

bool StopAndWait(pid_t pid) {
  kill(pid, SIGSTOP);
  for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    const char state = StateOf(pid);
    if (state == 'T') return true;
    if (state == 0 || state == 'Z') return false;
    std::this_thread::sleep_for(100us);
  }
  return false;
}

// The run and its workers stopped where they are, once it has started any; all continued
// (SIGCONT) when it goes.
class Frozen {
 public:
  explicit Frozen(pid_t run) : run_(run) {
    // Held as it starts, then let go until it has started a worker: the kernel's own list of
    // its children is quick to read (and may miss one while they run, so the stat of every
    // process tells them once the run is stopped).
    if (!StopAndWait(run)) return;
    kill(run, SIGCONT);
    const std::string list = "/proc/" + std::to_string(run) + "/task/" + std::to_string(run) + "/children";
    for (const auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      std::ifstream children(list);
      pid_t child = 0;
      if (!children || children >> child) break;
    }
    if (!StopAndWait(run)) return;
    for (const pid_t worker : ChildrenOf(run)) {
      if (StopAndWait(worker)) workers_.push_back(worker);
    }
  }
  ~Frozen() { Thaw(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

  const std::vector<pid_t>& workers() const { return workers_; }
  // `run`: the run too, when it is still there.
  void Thaw(bool run = true) {
    if (thawed_) return;
    thawed_ = true;
    for (const pid_t worker : workers_) kill(worker, SIGCONT);
    if (run) kill(run_, SIGCONT);
  }

 private:
  pid_t run_;
  std::vector<pid_t> workers_;
  bool thawed_ = false;
};

class JobsStopped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::CanWatchSignalHandlers()) return;
    // 4 modules of 2 to 5 MB in each folder.
    batch_ = new ModuleBatch(SLIMTUNE_BINARY, 4, 2, 1);
  }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  void SetUp() override {
    if (!testing::CanWatchSignalHandlers()) GTEST_SKIP() << "needs /proc/<pid>/status to see the handlers";
    ASSERT_NE(batch_, nullptr);
  }

  // A fresh tree of kFolders folders f0, f1, ..., and the run over them with `jobs`.
  void Start(const char* jobs) {
    child_.reset();
    dir_.emplace();
    std::vector<std::string> arguments;
    for (int folder = 0; folder < kFolders; ++folder) {
      fs::create_directory(Folder(folder));
      batch_->WriteOriginals(Folder(folder));
      arguments.push_back("f" + std::to_string(folder) + "/*.xm");
    }
    arguments.push_back(jobs);
    child_.emplace(SLIMTUNE_BINARY, arguments, dir_->path(), logs_ / "screen.txt");
    ASSERT_TRUE(child_->WaitUntilCatching(SIGTERM, 10s));
  }
  std::string Folder(int folder) const { return dir_->path() + "/f" + std::to_string(folder); }

  // Each folder's modules replaced so far.
  std::vector<std::size_t> Replaced() const {
    std::vector<std::size_t> replaced;
    for (int folder = 0; folder < kFolders; ++folder) {
      replaced.push_back(testing::ReplacedCount(batch_->Inspect(Folder(folder))));
    }
    return replaced;
  }
  // Some folder had two modules or more still to do.
  bool WorkLeft(const std::vector<std::size_t>& before) const {
    return std::any_of(before.begin(), before.end(),
                       [](std::size_t replaced) { return replaced + 2 <= batch_->modules().size(); });
  }

  // Every module old or new whole, with its backup when replaced, nothing else left; and, given
  // `before`, no folder got more than one module further.
  void ExpectWhole(const std::vector<std::size_t>* before, const testing::StopRules& rules = {}) {
    const std::vector<std::size_t> after = Replaced();
    for (int folder = 0; folder < kFolders; ++folder) {
      const testing::DiskState state = batch_->Inspect(Folder(folder));
      EXPECT_EQ(testing::Violations(*batch_, state, rules), std::vector<std::string>{})
          << "f" << folder << ": " << testing::Describe(*batch_, state);
      if (before) {
        EXPECT_LE(after[folder], (*before)[folder] + 1) << "f" << folder;
      }
    }
  }

  static ModuleBatch* batch_;
  TempDir logs_;
  std::optional<TempDir> dir_;
  std::optional<testing::ChildProcess> child_;
};

ModuleBatch* JobsStopped::batch_ = nullptr;

TEST_F(JobsStopped, SigtermReachesEveryWorkerAndStopsTheRunAsAnInterruptedOne) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(Start("--jobs=3"));
    Frozen frozen(child_->pid());
    const std::vector<std::size_t> before = Replaced();
    if (frozen.workers().empty() || !WorkLeft(before)) continue;
    child_->Signal(SIGTERM);
    kill(child_->pid(), SIGCONT);
    // The run passes the signal on to every worker.
    for (const pid_t worker : frozen.workers()) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (!SignalPending(worker, SIGTERM) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100us);
      }
      EXPECT_TRUE(SignalPending(worker, SIGTERM)) << "worker " << worker;
    }
    frozen.Thaw();
    const std::optional<int> status = child_->Wait(60s);
    ASSERT_TRUE(status) << "the run did not end after the signal";
    const std::string screen = ReadText(logs_ / "screen.txt");
    EXPECT_EQ(testing::ExitStatus(*status), 128 + SIGTERM) << testing::DescribeStatus(*status) << screen;
    EXPECT_NE(screen.find("   ERROR : Interrupted by SIGTERM. Halting program."), std::string::npos)
        << screen;
    ExpectWhole(&before);
    return;
  }
  GTEST_SKIP() << "every run was over before it could be frozen";
}

TEST_F(JobsStopped, WorkersStopAfterTheModuleUnderWayWhenTheRunIsKilled) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(Start("--jobs=6"));
    Frozen frozen(child_->pid());
    const std::vector<std::size_t> before = Replaced();
    if (frozen.workers().empty() || !WorkLeft(before)) continue;
    // The workers go on once their run is gone.
    child_->Signal(SIGKILL);
    ASSERT_TRUE(child_->Wait(10s));
    frozen.Thaw(false);
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (const pid_t worker : frozen.workers()) {
      while (Running(worker) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      EXPECT_FALSE(Running(worker)) << "worker " << worker << " goes on without its run";
    }
    ExpectWhole(&before);
    return;
  }
  GTEST_SKIP() << "every run was over before it could be frozen";
}

TEST_F(JobsStopped, AWorkerLostStopsTheRunWithItsStatus) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(Start("--jobs=2"));
    Frozen frozen(child_->pid());
    const std::vector<std::size_t> before = Replaced();
    if (frozen.workers().empty() || !WorkLeft(before)) continue;
    kill(frozen.workers().front(), SIGKILL);
    frozen.Thaw();
    const std::optional<int> status = child_->Wait(60s);
    ASSERT_TRUE(status);
    const std::string screen = ReadText(logs_ / "screen.txt");
    EXPECT_EQ(testing::ExitStatus(*status), 39) << testing::DescribeStatus(*status) << screen;
    EXPECT_NE(screen.find(": ERROR (39) : A worker ended without its report: worker killed by signal 9"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("   ERROR (39) : A worker ended without its report"), std::string::npos) << screen;
    // The killed worker's folder is as a killed run leaves it. (The other goes on until the run
    // has seen the loss.)
    ExpectWhole(nullptr, {.backups = true, .temp_may_remain = true, .untouched_may_have_backup = true});
    return;
  }
  GTEST_SKIP() << "every run was over before it could be frozen";
}

}  // namespace
}  // namespace slimtune
