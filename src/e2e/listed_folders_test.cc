// --recursive over a tree that others change while the run works in it: a folder the walk
// listed, swapped afterwards for a link to a folder outside the tree or for another folder, is
// never entered, and the run says so; the top folder renamed meanwhile takes its tree along.
// The change is made at one exact call of a run in this process (the turn of the tree's first
// folder, after the walk), with and without --output, --keep-going and --jobs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/report/module_report.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "platform/interrupt.h"
#include "testing/example_module.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/run_event_hooks.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every regular file below `top`, by its path there; links are listed by what they are.
std::map<std::string, Bytes> FilesBelow(const std::string& top) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string name = fs::relative(entry.path(), top).string();
    if (entry.is_symlink()) {
      files[name + " -> " + fs::read_symlink(entry.path()).string()] = {};
    } else if (entry.is_regular_file()) {
      files[name] = testing::ReadFile(entry.path().string());
    }
  }
  return files;
}

struct Outcome {
  int status = -1;
  std::vector<std::string> log;  // the report lines, the folder's path taken off
};

// top/TOP.XM, top/a/A.XM and top/z/Z.XM; outside/ holds another user's module and the text
// under its backup name.
class ListedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
    for (const char* path : {"top/TOP.XM", "top/a/A.XM", "top/z/Z.XM", "outside/SECRET.XM"}) {
      fs::create_directories(fs::path(dir_ / path).parent_path());
      testing::WriteFile(dir_ / path, example_);
    }
    testing::WriteFile(dir_ / "outside/SECRET.BAK", {'m', 'i', 'n', 'e', '\n'});
    ASSERT_EQ(chmod((dir_ / "outside").c_str(), 0700), 0);
    outside_ = FilesBelow(dir_ / "outside");
  }

  // Runs `parameters` (after the top folder and --recursive) in this process; `meddle` is
  // done once, right before the run's first folder is opened at its turn (in the worker that
  // does it, with --jobs). The log's lines but the last sorted.
  Outcome Run(std::vector<std::string> parameters, const std::function<void()>& meddle) {
    platform::RealFileSystem real;
    bool done = false;
    testing::HookedFileSystem files(real, [&](const std::string& call, const std::string& path) {
      if (done || call == "OpenFolderToLook" || !call.starts_with("OpenFolder") || path != dir_ / "top/")
        return;
      done = true;
      meddle();
    });
    console::Screen screen;
    platform::Heap heap;
    Program program(files, heap, screen);
    testing::RunEventHooks events;
    program.set_events(&events);
    program.set_screen_shown_at_end(true);
    Outcome outcome;
    const std::string prefix = dir_.path() + "/";
    events.module = [&](const ModuleReport& report) {
      const std::string line = ReportLine(report);
      outcome.log.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
    };
    parameters.insert(parameters.begin(), {dir_ / "top", "--recursive"});
    // As main has them: a worker the run stops finishes its module and says so.
    platform::InstallInterruptHandlers();
    outcome.status = program.Run(parameters);
    // With --jobs the modules are told as the workers finish them.
    std::sort(outcome.log.begin(), outcome.log.end() - (outcome.status == 0 ? 0 : 1));
    return outcome;
  }

  // What a module done looks like in the log.
  std::string DoneLine(const std::string& path) const {
    return path + ": " + std::to_string(example_.size()) + " -> " + std::to_string(optimised_.size()) + " (" +
           std::to_string(example_.size() - optimised_.size()) + " saved)\n";
  }

  testing::TempDir dir_;
  Bytes example_, optimised_;
  std::map<std::string, Bytes> outside_;
};

struct SwapCase {
  const char* name;
  std::vector<std::string> parameters;
  int status;
  bool output;   // the modules go to out/
  bool backups;  // the originals stay as backups
};

class SwappedForALink : public ListedFolders, public ::testing::WithParamInterface<SwapCase> {};

// The folder the walk listed as top/z becomes a link to outside/: nothing there is read,
// written or copied, the log names top/z/ as changed, and the run does not end as done.
TEST_P(SwappedForALink, IsNeverEntered) {
  std::vector<std::string> parameters = GetParam().parameters;
  if (GetParam().output) {
    fs::create_directory(dir_ / "out");
    parameters.push_back("--output=" + dir_ / "out");
  }
  const Outcome run = Run(parameters, [&] {
    fs::rename(dir_ / "top/z", dir_ / "top/z.old");
    fs::create_directory_symlink("../outside", dir_ / "top/z");
  });
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(FilesBelow(dir_ / "outside"), outside_);
  EXPECT_EQ(testing::ReadFile(dir_ / "top/z.old/Z.XM"), example_);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "top/z/: ERROR (40) : Directory changed during the run: Not a directory\n")
      << ::testing::PrintToString(run.log);
  // The folders before it are done, to where the run wrote them. With --jobs, top/ or top/a/
  // may still be under way in the other worker when top/z/ stops the run: then it stops at
  // its next check, its module whole and untouched.
  const bool jobs = GetParam().parameters == std::vector<std::string>{"--jobs=2"};
  std::vector<std::string> done;
  std::map<std::string, Bytes> out;
  for (const std::string module : {"top/TOP.XM", "top/a/A.XM"}) {
    SCOPED_TRACE(module);
    const bool logged = std::count(run.log.begin(), run.log.end(), DoneLine(module)) == 1;
    EXPECT_TRUE(logged || jobs);
    // The tree mirrored below out/.
    const std::string name = module.substr(std::string("top/").size());
    if (logged) {
      done.push_back(DoneLine(module));
      out[name] = optimised_;
    }
    const std::string backup = module.substr(0, module.size() - 2) + "BAK";
    if (GetParam().output) {
      EXPECT_EQ(testing::ReadFile(dir_ / module), example_);
    } else {
      EXPECT_EQ(testing::ReadFile(dir_ / module), logged ? optimised_ : example_);
      EXPECT_EQ(fs::exists(dir_ / backup), logged && GetParam().backups) << ::testing::PrintToString(run.log);
    }
  }
  EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.end() - 1), done);
  if (GetParam().output) {
    EXPECT_EQ(FilesBelow(dir_ / "out"), out);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, SwappedForALink,
                         ::testing::Values(SwapCase{"Alone", {}, 40, false, true},
                                           SwapCase{"KeepGoing", {"--keep-going"}, 50, false, true},
                                           SwapCase{"NoBackups", {"-NB"}, 40, false, false},
                                           SwapCase{"Output", {}, 40, true, false},
                                           SwapCase{"Jobs", {"--jobs=2"}, 40, false, true},
                                           SwapCase{"OutputJobs", {"--jobs=2"}, 40, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another folder under the name, with a module of its own: not the folder listed.
TEST_F(ListedFolders, AnotherFolderUnderItsNameIsNeverEntered) {
  const Outcome run = Run({"--keep-going"}, [&] {
    fs::rename(dir_ / "top/z", dir_ / "top/z.old");
    fs::create_directory(dir_ / "top/z");
    testing::WriteFile(dir_ / "top/z/NEW.XM", example_);
  });
  EXPECT_EQ(run.status, 50);
  EXPECT_EQ(testing::ReadFile(dir_ / "top/z/NEW.XM"), example_);
  EXPECT_EQ(testing::ReadFile(dir_ / "top/z.old/Z.XM"), example_);
  EXPECT_EQ(run.log.back(), "top/z/: ERROR (40) : Directory changed during the run: not the folder listed\n");
}

// The top renamed while the run works in it: the run goes on in the folders it listed, under
// the names it listed them by, with and without workers.
TEST_F(ListedFolders, TheTopRenamedTakesItsTreeAlong) {
  for (const std::vector<std::string>& parameters : {std::vector<std::string>{}, {"--jobs=2"}}) {
    SCOPED_TRACE(::testing::PrintToString(parameters));
    const Outcome run = Run(parameters, [&] { fs::rename(dir_ / "top", dir_ / "top-old"); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, (std::vector<std::string>{DoneLine("top/TOP.XM"), DoneLine("top/a/A.XM"),
                                                 DoneLine("top/z/Z.XM")}));
    for (const char* path : {"top-old/TOP.XM", "top-old/a/A.XM", "top-old/z/Z.XM"}) {
      EXPECT_EQ(testing::ReadFile(dir_ / path), optimised_) << path;
    }
    EXPECT_EQ(FilesBelow(dir_ / "outside"), outside_);
    // The same tree again, for the next way.
    fs::remove_all(dir_ / "top-old");
    for (const char* path : {"top/TOP.XM", "top/a/A.XM", "top/z/Z.XM"}) {
      fs::create_directories(fs::path(dir_ / path).parent_path());
      testing::WriteFile(dir_ / path, example_);
    }
  }
}

// A module swapped for a link to another user's module after the listing is not followed:
// nothing of what it names is read, or written anywhere.
TEST_F(ListedFolders, AModuleSwappedForALinkIsNotFollowed) {
  fs::create_directory(dir_ / "out");
  platform::RealFileSystem real;
  testing::HookedFileSystem files(real, [&](const std::string& call, const std::string& path) {
    if (call != "OpenRead" || path != "Z.XM") return;
    fs::remove(dir_ / "top/z/Z.XM");
    fs::create_symlink("../../outside/SECRET.XM", dir_ / "top/z/Z.XM");
  });
  console::Screen screen;
  platform::Heap heap;
  Program program(files, heap, screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  std::vector<std::string> log;
  events.module = [&](const ModuleReport& report) { log.push_back(ReportLine(report)); };
  const int status = program.Run({dir_ / "top", "--recursive", "--keep-going", "--output=" + dir_ / "out"});
  EXPECT_EQ(status, 50);
  EXPECT_EQ(FilesBelow(dir_ / "out"),
            (std::map<std::string, Bytes>{{"a/A.XM", optimised_}, {"TOP.XM", optimised_}}));
  EXPECT_EQ(FilesBelow(dir_ / "outside"), outside_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            dir_ / "top/z/Z.XM: ERROR (2) : Can't open xmfile: Too many levels of symbolic links\n");
}

// Removes the folder `name` of `parent` with all below it, one descriptor at a time: a path
// from the top would be too long.
void RemoveBelow(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") entries.emplace_back(entry_name, entry->d_type == DT_DIR);
  }
  for (const auto& [entry_name, folder] : entries) {
    if (folder) RemoveBelow(dirfd(dir), entry_name.c_str());
    unlinkat(dirfd(dir), entry_name.c_str(), folder ? AT_REMOVEDIR : 0);
  }
  closedir(dir);
}

// A tree deeper than the longest path the system takes is done whole: every folder is reached
// from the one above it, and the log names each module by its whole path.
TEST(DeepTree, DeeperThanTheLongestPathIsDoneWhole) {
  const Bytes example = testing::Build(testing::ExampleModule());
  const Bytes optimised = testing::Optimise(example).output;
  testing::TempDir dir;
  constexpr int kDepth = PATH_MAX / 2 + 100;  // "d/" a level
  std::vector<int> levels = {open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::string path = "deep/";
  ASSERT_EQ(mkdirat(levels.back(), "deep", 0755), 0);
  levels.push_back(openat(levels.back(), "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto put = [&](const std::vector<std::uint8_t>& bytes) {
    const int fd = openat(levels.back(), "M.XM", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  std::vector<std::string> expected;
  const std::string done = ": " + std::to_string(example.size()) + " -> " + std::to_string(optimised.size()) +
                           " (" + std::to_string(example.size() - optimised.size()) + " saved)";
  for (int level = 1; level <= kDepth; ++level) {
    ASSERT_EQ(mkdirat(levels.back(), "d", 0755), 0) << level;
    const int next = openat(levels.back(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << level;
    close(levels.back());
    levels.back() = next;
    path += "d/";
    if (level == kDepth / 2 || level == kDepth) {
      put(example);
      expected.push_back(path + "M.XM" + done);
    }
  }
  ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
  const int bottom = levels.back();

  const testing::SeparateRun run = testing::RunSeparately(
      SLIMTUNE_BINARY, dir.path(), {"deep", "--recursive"}, {.limit = std::chrono::seconds(120)});
  EXPECT_EQ(run.status, 0) << run.Describe() << "\n" << run.log.substr(0, 2000);
  std::vector<std::string> lines = testing::Lines(run.log);
  ASSERT_FALSE(lines.empty());
  lines.pop_back();  // the summary
  EXPECT_EQ(lines, expected);
  // The module at the bottom holds the optimised module, with its backup beside it.
  std::vector<std::uint8_t> bytes(example.size() + 1);
  const int module = openat(bottom, "M.XM", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(module, 0);
  bytes.resize(static_cast<std::size_t>(read(module, bytes.data(), bytes.size())));
  close(module);
  EXPECT_EQ(bytes, optimised);
  struct stat backup;
  EXPECT_EQ(fstatat(bottom, "M.BAK", &backup, 0), 0);
  close(bottom);
  RemoveBelow(levels.front(), "deep");
  unlinkat(levels.front(), "deep", AT_REMOVEDIR);
  close(levels.front());
}

}  // namespace
}  // namespace slimtune::driver
