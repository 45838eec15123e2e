// --dry-run by the real binary: the folders as they were to the last name, inode, size and time,
// the screen and the log of a real run made afterwards but for the closing words, and a module
// that would stop a real run stopping it the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;

using Outcome = testing::SeparateRun;

// The binary in `dir`, its screen and log kept apart.
Outcome RunIn(const std::string& dir, const std::vector<std::string>& parameters) {
  Outcome run =
      testing::RunSeparately(SLIMTUNE_BINARY, dir, parameters, {.limit = std::chrono::seconds(120)});
  EXPECT_TRUE(run.exited) << run.Describe();
  return run;
}

// Every entry under `root` and `root` itself: name, inode, links, mode, size, modification and
// change times (access times aside: reading a module may move them on).
std::string Snapshot(const std::string& root) {
  std::string text;
  auto add = [&text](const fs::path& path, const std::string& name) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      text += name + " gone\n";
      return;
    }
    text += name + " ino " + std::to_string(info.st_ino) + " links " + std::to_string(info.st_nlink) +
            " mode " + std::to_string(info.st_mode) + " size " + std::to_string(info.st_size) + " mtime " +
            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " ctime " +
            std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec) + "\n";
  };
  add(root, ".");
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) add(fs::path(root) / name, name);
  return text;
}

// What a dry run shows and logs, worded as a real run has it.
std::string AsReal(std::string text) {
  for (const auto& [dry, real] : {std::pair<std::string, std::string>{" Nothing was written.", ""},
                                  {" to save)", " saved)"},
                                  {", nothing written\n", "\n"}}) {
    for (std::size_t at = text.find(dry); at != std::string::npos; at = text.find(dry, at + real.size())) {
      text.replace(at, dry.size(), real);
    }
  }
  return text;
}

// The corpus in two folders, odd and even modules apart; empty when there is no corpus.
bool CopyCorpus(const testing::TempDir& dir) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) return false;
  fs::create_directory(dir / "one");
  fs::create_directory(dir / "two");
  for (std::size_t i = 0; i < modules.size(); ++i) {
    fs::copy_file(modules[i], fs::path(dir / (i % 2 == 0 ? "one" : "two")) / fs::path(modules[i]).filename());
  }
  return true;
}

// Over the corpus, two inputs, with backups, without, and written elsewhere (into a folder of
// its own, which stays empty): nothing changes, and a real run made afterwards shows and logs
// the very figures the dry run did.
TEST(DryRun, LeavesTheCorpusAsItWasAndReportsWhatARealRunDoes) {
  for (const std::string how : {"", "-NB", "--output=out"}) {
    SCOPED_TRACE("with [" + how + "]");
    testing::TempDir dir;
    if (!CopyCorpus(dir)) GTEST_SKIP() << "no corpus (SLIMTUNE_CORPUS)";
    fs::create_directory(dir / "out");
    std::vector<std::string> parameters = {"one/*.xm", "two/*.xm"};
    if (!how.empty()) parameters.push_back(how);
    const std::string before = Snapshot(dir.path());
    std::vector<std::string> dry_parameters = parameters;
    dry_parameters.push_back("--dry-run");
    const Outcome dry = RunIn(dir.path(), dry_parameters);
    EXPECT_EQ(dry.status, 0) << dry.screen;
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_NE(dry.screen.find("   All files done ! Nothing was written.\n"), std::string::npos) << dry.screen;
    EXPECT_NE(dry.log.find(" to save), 0 left as they were, nothing written\n"), std::string::npos)
        << dry.log;

    const Outcome real = RunIn(dir.path(), parameters);
    EXPECT_EQ(real.status, 0) << real.screen;
    EXPECT_NE(Snapshot(dir.path()), before) << "the real run changed nothing: the comparison says nothing";
    EXPECT_EQ(AsReal(dry.log), real.log);
    EXPECT_EQ(AsReal(dry.screen), real.screen);
  }
}

// Another run works in the folder and holds its lock: a dry run takes none, and does its work
// (reading while the other replaces: each name holds a whole module at every moment).
TEST(DryRun, WorksInAFolderAnotherRunHolds) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> example = testing::Build(testing::ExampleModule());
  testing::WriteFile(dir / "SONG.XM", example);
  const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string before = Snapshot(dir.path());
  const Outcome dry = RunIn(dir.path(), {"*.xm", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.screen;
  EXPECT_EQ(dry.log,
            "SONG.XM: 4184 -> 3580 (604 saved)\n"
            "slimtune: 1 module in 1 folder: 4184 -> 3580 bytes (604 to save), 0 left as they were, nothing "
            "written\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
  // A real run meets the lock, as always.
  EXPECT_EQ(RunIn(dir.path(), {"*.xm", "*.XM"}).status, 25);
  close(held);
}

// A folder nothing can be written in: a read-only mount as root (who may write in any folder
// whatever its mode), else a folder of mode 555. A real run can't work there; a dry run can.
TEST(DryRun, WorksInAReadOnlyFolder) {
  const std::vector<std::uint8_t> example = testing::Build(testing::ExampleModule());
  std::optional<testing::Tmpfs> mount;
  std::optional<testing::TempDir> dir;
  std::string path;
  if (geteuid() == 0) {
    mount.emplace("size=1m,mode=0755");
    if (!mount->mounted()) GTEST_SKIP() << mount->why_not();
    path = mount->path();
    testing::WriteFile(path + "/SONG.XM", example);
    ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
              0)
        << std::strerror(errno);
  } else {
    dir.emplace();
    path = dir->path();
    testing::WriteFile(path + "/SONG.XM", example);
    ASSERT_EQ(chmod(path.c_str(), 0555), 0);
  }
  const std::string before = Snapshot(path);
  for (const char* switches : {"-NP", "-NB"}) {
    SCOPED_TRACE(switches);
    const Outcome dry = RunIn(path, {"*.xm", switches, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.screen;
    EXPECT_NE(dry.log.find("SONG.XM: 4184 -> "), std::string::npos) << dry.log;
    EXPECT_EQ(Snapshot(path), before);
    EXPECT_NE(RunIn(path, {"*.xm", switches}).status, 0) << "the folder takes writes: the test says nothing";
  }
  if (dir) chmod(path.c_str(), 0755);
}

// A module cut short, in its header, its patterns, its instruments or the sample data that is
// copied (codes 4, 7, 9, 17): the dry run stops with the real run's code, screen and log line,
// and leaves the folder as it was.
TEST(DryRun, AModuleCutShortStopsItAsItStopsARealRun) {
  const std::vector<std::uint8_t> example = testing::Build(testing::ExampleModule());
  ASSERT_EQ(example.size(), 4184u);
  for (const std::size_t size : {40, 700, 2500, 4000}) {
    for (const char* switches : {"-NP", "-NB"}) {
      SCOPED_TRACE(std::to_string(size) + " bytes " + switches);
      const std::vector<std::uint8_t> cut(example.begin(),
                                          example.begin() + static_cast<std::ptrdiff_t>(size));
      testing::TempDir dry_dir, real_dir;
      testing::WriteFile(dry_dir / "SONG.XM", cut);
      testing::WriteFile(real_dir / "SONG.XM", cut);
      const std::string before = Snapshot(dry_dir.path());
      const Outcome dry = RunIn(dry_dir.path(), {"SONG.XM", switches, "--dry-run"});
      const Outcome real = RunIn(real_dir.path(), {"SONG.XM", switches});
      EXPECT_NE(real.status, 0);
      EXPECT_EQ(dry.status, real.status);
      EXPECT_EQ(dry.screen, real.screen);
      EXPECT_EQ(dry.log, real.log);
      EXPECT_EQ(Snapshot(dry_dir.path()), before);
    }
  }
}

}  // namespace
}  // namespace slimtune
