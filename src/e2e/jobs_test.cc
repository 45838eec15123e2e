// --jobs=N by the real binary: folders done side by side in worker processes give the files,
// the log (as a set of lines), the screen and the status of a run one folder at a time; a
// failure in one folder stops the run and leaves every module whole. (Runs stopped part-way:
// jobs_stop_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DiskState;
using testing::ModuleBatch;
using testing::TempDir;

using Outcome = testing::SeparateRun;

// The binary on `parameters` in `dir`, the screen and the log apart.
Outcome RunIn(const std::string& dir, const std::vector<std::string>& parameters) {
  Outcome run = testing::RunSeparately(SLIMTUNE_BINARY, dir, parameters, {.limit = 120s});
  EXPECT_TRUE(run.exited) << run.Describe();
  return run;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = testing::Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every file below `dir` with its bytes.
std::map<std::string, std::vector<std::uint8_t>> Tree(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir)] = testing::ReadFile(entry.path());
  }
  return files;
}

// "f0/*.xm", "f1/*.xm", ...
std::vector<std::string> Shares(int folders) {
  std::vector<std::string> shares;
  for (int folder = 0; folder < folders; ++folder) shares.push_back("f" + std::to_string(folder) + "/*.xm");
  return shares;
}

void WriteFolders(const ModuleBatch& batch, const std::string& dir, int folders) {
  for (int folder = 0; folder < folders; ++folder) {
    const std::string path = dir + "/f" + std::to_string(folder);
    fs::create_directory(path);
    batch.WriteOriginals(path);
  }
}

// Every folder's modules each old or new whole, with its backup when replaced, and nothing
// else left; how many modules were replaced in all.
std::size_t ExpectWhole(const ModuleBatch& batch, const std::string& dir, int folders,
                        const testing::StopRules& rules = {}) {
  std::size_t replaced = 0;
  for (int folder = 0; folder < folders; ++folder) {
    const DiskState state = batch.Inspect(dir + "/f" + std::to_string(folder));
    EXPECT_EQ(testing::Violations(batch, state, rules), std::vector<std::string>{})
        << "f" << folder << ": " << testing::Describe(batch, state);
    replaced += testing::ReplacedCount(state);
  }
  return replaced;
}

// ---------------------------------------------------------------------------------------------
// Small modules: the same run with and without workers.

class JobsSmall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(4, 0.01)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  static ModuleBatch* batch_;
};

ModuleBatch* JobsSmall::batch_ = nullptr;

TEST_F(JobsSmall, FourJobsGiveTheFilesLogScreenAndStatusOfOne) {
  const struct {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {
      {"backups", {}},
      {"no backups", {"-NB"}},
      // A folder named twice (the first and the last share go to one worker, in their order),
      // and a share that matches nothing.
      {"a folder twice, a share of none", {"./f2/SONG1.XM", "none/*.xm", "f2/*.XM"}},
      {"switches", {"-NP", "-NSL"}},
      {"the other run options", {"--recursive", "--keep-going"}},
      {"a dry run", {"--dry-run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir one, four;
    WriteFolders(*batch_, one.path(), 6);
    WriteFolders(*batch_, four.path(), 6);
    std::vector<std::string> parameters = Shares(6);
    parameters.insert(parameters.end(), c.extra.begin(), c.extra.end());
    const Outcome sequential = RunIn(one.path(), parameters);
    parameters.push_back("--jobs=4");
    const Outcome parallel = RunIn(four.path(), parameters);
    EXPECT_EQ(sequential.status, 0) << sequential.screen;
    EXPECT_EQ(parallel.status, sequential.status);
    EXPECT_EQ(parallel.screen, sequential.screen);
    EXPECT_EQ(SortedLines(parallel.log), SortedLines(sequential.log));
    EXPECT_TRUE(Tree(four.path()) == Tree(one.path()));
    EXPECT_NE(sequential.screen.find("24 modules in 6 folders"), std::string::npos) << sequential.screen;
  }
}

TEST_F(JobsSmall, EveryLogLineIsWholeUnderConcurrency) {
  const TempDir dir;
  constexpr int kFolders = 24;
  WriteFolders(*batch_, dir.path(), kFolders);
  std::vector<std::string> parameters = Shares(kFolders);
  parameters.push_back("--jobs=8");
  const Outcome run = RunIn(dir.path(), parameters);
  ASSERT_EQ(run.status, 0) << run.screen;
  const std::regex module(R"(f\d+/SONG\d\.XM: (unchanged, )?\d+ -> \d+ \(\d+ saved\))");
  const std::regex summary(
      R"(slimtune: 96 modules in 24 folders: \d+ -> \d+ bytes \(\d+ saved\), 0 left as they were)");
  const std::vector<std::string> lines = testing::Lines(run.log);
  ASSERT_EQ(lines.size(), 97u) << run.log;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], module)) << lines[i];
  }
  EXPECT_TRUE(std::regex_match(lines.back(), summary)) << lines.back();
}

TEST_F(JobsSmall, AFolderAnotherRunHoldsStopsTheRunWithItsStatus) {
  const TempDir dir;
  WriteFolders(*batch_, dir.path(), 6);
  const int held = open((dir / "f1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> parameters = Shares(6);
  parameters.push_back("--jobs=2");
  const Outcome run = RunIn(dir.path(), parameters);
  close(held);
  EXPECT_EQ(run.status, 25) << run.screen;
  EXPECT_NE(run.screen.find("ERROR (25) : Another run is working in this folder"), std::string::npos)
      << run.screen;
  EXPECT_EQ(run.screen.find("All files done"), std::string::npos) << run.screen;
  ExpectWhole(*batch_, dir.path(), 6);
  EXPECT_EQ(testing::ReplacedCount(batch_->Inspect(dir / "f1")), 0u);
  // The run started no folder after the failure: the last ones are untouched.
  for (const char* folder : {"f4", "f5"}) {
    EXPECT_EQ(testing::ReplacedCount(batch_->Inspect(dir / folder)), 0u);
  }
  // Without a screen the log tells what stopped the run, as without --jobs.
  const int again = open((dir / "f1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  ASSERT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
  parameters.push_back("--quiet");
  const Outcome quiet = RunIn(dir.path(), parameters);
  close(again);
  EXPECT_EQ(quiet.status, 25);
  EXPECT_TRUE(quiet.log.ends_with("f1/: ERROR (25) : Another run is working in this folder\n")) << quiet.log;
}

TEST(JobsFullDisk, AFullDiskInOneFolderStopsTheRunWithItsStatus) {
  // Three modules that fill the disk: none of the optimised copies (nine tenths of a module)
  // fits beside them.
  std::vector<std::vector<std::uint8_t>> modules;
  std::size_t bytes = 0;
  for (int folder = 0; folder < 3; ++folder) {
    modules.push_back(testing::LargeModule(folder, 0.5));
    bytes += modules.back().size();
  }
  const testing::Tmpfs disk("size=" + std::to_string((bytes + modules[0].size() / 2) / 1024) + "k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  for (int folder = 0; folder < 3; ++folder) {
    fs::create_directory(disk.path() + "/f" + std::to_string(folder));
    testing::WriteFile(disk.path() + "/f" + std::to_string(folder) + "/M.XM", modules[folder]);
  }
  std::vector<std::string> parameters = Shares(3);
  parameters.push_back("--jobs=3");
  const Outcome run = RunIn(disk.path(), parameters);
  EXPECT_GE(run.status, 10) << run.screen;
  EXPECT_LE(run.status, 18) << run.screen;
  EXPECT_NE(run.screen.find("ERROR (" + std::to_string(run.status) + ") : Can't "), std::string::npos)
      << run.screen;
  // One line in the log: the module where the run stopped.
  EXPECT_EQ(testing::Lines(run.log).size(), 1u) << run.log;
  for (int folder = 0; folder < 3; ++folder) {
    const std::string path = disk.path() + "/f" + std::to_string(folder);
    EXPECT_TRUE(testing::ReadFile(path + "/M.XM") == modules[folder]) << path;
    EXPECT_EQ(fs::directory_entry(path + "/~temp~.bak").exists(), false) << path;
    EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), 1) << path;
  }
}

// No process may be started (a limit of one process for the user, whom the run already is): the
// run stops with 38 and the system's reason in the log, every module as it was. (In a sanitizer
// build the leak check, which needs a process of its own at the end, is left out.)
TEST_F(JobsSmall, NoWorkerThatCanBeStartedStopsTheRunWithTheSystemsReason) {
  const TempDir dir;
  WriteFolders(*batch_, dir.path(), 2);
  testing::SeparateSetting setting{
      .prefix = "{ ulimit -p 1 || ulimit -u 1; } 2>/dev/null && ASAN_OPTIONS=detect_leaks=0 "};
  std::string program = SLIMTUNE_BINARY;
  if (geteuid() == 0) {
    // Root is held to no such limit: the run goes on as nobody.
    const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
    if (nobody.path.empty()) GTEST_SKIP() << nobody.why_not;
    program = nobody.path;
    for (const std::string& path : {dir.path(), dir / "f0", dir / "f1"}) {
      fs::permissions(path, fs::perms::all);
    }
    setting.as_nobody = true;
  }
  const Outcome run =
      testing::RunSeparately(program, dir.path(), {"f0/*.xm", "f1/*.xm", "--jobs=2"}, setting);
  ASSERT_TRUE(run.exited) << run.Describe() << run.output;
  EXPECT_EQ(run.status, 38) << run.screen << run.log;
  EXPECT_NE(run.screen.find("   ERROR (38) : Can't start a worker"), std::string::npos) << run.screen;
  EXPECT_EQ(run.log, "f0/*.xm: ERROR (38) : Can't start a worker: Resource temporarily unavailable\n");
  for (const char* folder : {"f0", "f1"}) {
    EXPECT_EQ(testing::ReplacedCount(batch_->Inspect(dir / folder)), 0u);
  }
}

// Descriptors for fewer workers than asked (each holds two pipes in the run): those that could
// be started do every folder, and the log says once, first, how many there were and why.
TEST_F(JobsSmall, FewerWorkersThanAskedDoTheWholeRunAndTheLogSaysSo) {
  constexpr int kFolders = 12;
  const std::regex fewer(R"(slimtune: ([0-9]+) of 12 workers started: Too many open files)");
  for (const char* mode : {"", "--quiet", "--json"}) {
    SCOPED_TRACE(mode);
    const TempDir one, limited;
    WriteFolders(*batch_, one.path(), kFolders);
    WriteFolders(*batch_, limited.path(), kFolders);
    std::vector<std::string> parameters = Shares(kFolders);
    if (*mode != '\0') parameters.push_back(mode);
    const Outcome sequential = RunIn(one.path(), parameters);
    parameters.push_back("--jobs=12");
    const Outcome run = testing::RunSeparately(SLIMTUNE_BINARY, limited.path(), parameters,
                                               {.limit = 120s, .prefix = "ulimit -n 16 && "});
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 0) << run.screen << run.log;
    EXPECT_TRUE(Tree(limited.path()) == Tree(one.path()));
    // The JSON lines come in the order the modules are done.
    EXPECT_EQ(SortedLines(run.screen), SortedLines(sequential.screen));
    std::vector<std::string> lines = testing::Lines(run.log);
    std::smatch started;
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(std::regex_match(lines.front(), started, fewer)) << run.log;
    EXPECT_GE(std::stoi(started[1]), 1);
    EXPECT_LT(std::stoi(started[1]), kFolders);
    // But for that line, the log of a run with all of them.
    lines.erase(lines.begin());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, SortedLines(sequential.log));
  }
}

}  // namespace
}  // namespace slimtune
