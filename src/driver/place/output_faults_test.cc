// --output when a call of the file layer fails, the final rename over the target above all:
// the target holds what it held (the old file, or nothing where there was none), no file of
// the run's is left in the output folder, the module read and its folder are untouched, and
// the run stops with the failed step's code and the failed call's reason in its log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/report/module_report.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/optimise.h"
#include "testing/run_event_hooks.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes kOld = {'o', 'l', 'd'};

struct Outcome {
  int status = -1;
  int system_error = 0;
  std::vector<std::string> log;  // its lines, the temporary folder's path left out
};

// src/song.xm written with --output to out/.
Outcome RunToOutput(const testing::TempDir& dir, testing::FaultyFileSystem& files) {
  console::Screen screen;
  platform::Heap heap(platform::Heap::kDefaultBudget);
  Program program(files, heap, screen);
  Outcome outcome;
  testing::RunEventHooks events;
  events.module = [&](const ModuleReport& report) {
    const std::string line = ReportLine(report);
    outcome.log.push_back(line.starts_with(dir.path() + "/") ? line.substr(dir.path().size() + 1) : line);
  };
  program.set_events(&events);
  outcome.status = program.Run({dir / "src/song.xm", "--output=" + (dir / "out")});
  if (program.stopped_by()) outcome.system_error = program.stopped_by()->system_error();
  return outcome;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFaults, WhereverItStopsTheTargetIsWholeAndNothingOfTheRunsIsLeft) {
  const Bytes module = testing::Build(testing::ExampleModule());
  const Bytes optimised = testing::Optimise(module).output;
  ASSERT_NE(module, optimised);
  using testing::Both;
  using testing::Fail;
  using testing::FailFor;
  using testing::Faults;
  const auto no_unnamed_files = [](Faults& f) { f.unnamed_files = false; };
  enum class Target { kNone, kOld, kNew };
  struct Case {
    const char* what;
    testing::SetFaults faults;
    bool gains = true;          // the module changes; else it is copied as it is
    bool target_before = true;  // out/song.xm holds kOld
    int status = 0;
    int system_error = 0;
    const char* log = "";        // the log's line of the failure, the folder's path left out
    Target left = Target::kOld;  // what out/song.xm holds afterwards
    const char* failed = "";     // the call whose failure stopped the run
  };
  const Case cases[] = {
      {"the rename over the old target fails", Fail(&Faults::rename_over, EACCES), true, true, 22, EACCES,
       "src/song.xm: ERROR (22) : Can't rename optimized file: Permission denied\n", Target::kOld,
       "RenameOver"},
      {"the rename over the old target fails, the module copied as it is", Fail(&Faults::rename_over, EXDEV),
       false, true, 22, EXDEV,
       "src/song.xm: ERROR (22) : Can't rename optimized file: Invalid cross-device link\n", Target::kOld,
       "RenameOver"},
      {"the rename over the old target fails, without unnamed files",
       Both(no_unnamed_files, Fail(&Faults::rename_over, EROFS)), true, true, 22, EROFS,
       "src/song.xm: ERROR (22) : Can't rename optimized file: Read-only file system\n", Target::kOld,
       "RenameOver"},
      {"the rename fails where no target was, without unnamed files",
       Both(no_unnamed_files, Fail(&Faults::rename_over, EDQUOT)), true, false, 22, EDQUOT,
       "src/song.xm: ERROR (22) : Can't rename optimized file: Disk quota exceeded\n", Target::kNone,
       "RenameOver"},
      // The unnamed file takes a name nothing holds in one step: there is no rename to fail.
      {"where no target was, the unnamed file needs no rename", Fail(&Faults::rename_over, EACCES), true,
       false, 0, 0, "", Target::kNew},
      // The other calls on the way.
      {"the module's name no longer holds what was read", Fail(&Faults::holds, EIO), true, true, 22, 0,
       "src/song.xm: ERROR (22) : Can't rename optimized file: the module was changed while it was read\n",
       Target::kOld, "Holds"},
      {"the output folder can't be opened", FailFor(&Faults::open_folder, "out", EACCES), true, true, 35,
       EACCES, "out: ERROR (35) : Can't open output folder: Permission denied\n", Target::kOld,
       "OpenFolderWithoutLock"},
      {"there is no second file system", Fail(&Faults::another, EIO), true, true, 35, 0,
       "out: ERROR (35) : Can't open output folder\n", Target::kOld, "Another"},
      {"the new file can't reach the disk", Fail(&Faults::sync, EIO), true, true, 18, EIO,
       "src/song.xm: ERROR (18) : Can't write sample data: Input/output error\n", Target::kOld, "Sync"},
      {"the new file can't be given a name of its own", Fail(&Faults::link, EMLINK), true, true, 3, EMLINK,
       "src/song.xm: ERROR (3) : Can't create tempfile: Too many links\n", Target::kOld, "Link"},
      {"no new file can be made",
       Both(Fail(&Faults::create_unnamed, EMFILE), Fail(&Faults::create_temp, EDQUOT)), true, true, 3, EDQUOT,
       "src/song.xm: ERROR (3) : Can't create tempfile: Disk quota exceeded\n", Target::kOld, "CreateTemp"},
      {"no new file can be made for the copy",
       Both(Fail(&Faults::create_unnamed, EMFILE), Fail(&Faults::create_temp, EDQUOT)), false, true, 3,
       EDQUOT, "src/song.xm: ERROR (3) : Can't create tempfile: Disk quota exceeded\n", Target::kOld,
       "CreateTemp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "out");
    const Bytes& source = c.gains ? module : optimised;
    testing::WriteFile(dir / "src/song.xm", source);
    if (c.target_before) testing::WriteFile(dir / "out/song.xm", kOld);
    Outcome outcome;
    std::string failed;
    {
      testing::FaultyFileSystem files;
      c.faults(files.faults);
      outcome = RunToOutput(dir, files);
      for (const testing::Call& call : files.calls()) {
        if (call.failed) failed = call.operation;
      }
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.system_error, c.system_error) << std::strerror(outcome.system_error);
    if (c.status != 0) {
      EXPECT_EQ(outcome.log, std::vector<std::string>{c.log});
    }
    switch (c.left) {
      case Target::kNone:
        EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{});
        break;
      case Target::kOld:
        EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"song.xm"});
        EXPECT_EQ(testing::ReadFile(dir / "out/song.xm"), kOld);
        break;
      case Target::kNew:
        EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"song.xm"});
        EXPECT_EQ(testing::ReadFile(dir / "out/song.xm"), optimised);
        break;
    }
    EXPECT_EQ(Names(dir / "src"), std::vector<std::string>{"song.xm"});
    EXPECT_EQ(testing::ReadFile(dir / "src/song.xm"), source);
  }
}

}  // namespace
}  // namespace slimtune::driver
