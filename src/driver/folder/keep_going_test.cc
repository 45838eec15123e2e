// --keep-going: a module that can't be optimised for what it holds is left as it was, shown and
// told as the module that stops a run is, counted, and the run goes on; a failure of the world
// stops the run as it always did. Without backups the modules that wait to take their places
// keep their guarantees: the run ends as a run that placed each module at once would have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/optimise.h"
#include "testing/run_event_hooks.h"
#include "testing/screen_dump.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  int status = -1;
  std::string screen;            // every cell, to compare two runs
  std::string text;              // the screen as plain text
  std::vector<std::string> log;  // without the folder's path
  std::map<std::string, Bytes> files;
};

struct RunSetup {
  std::function<void(testing::Faults&)> faults = [](testing::Faults&) {};
  bool unnamed_files = true;
  bool shown_at_end = true;  // plain output: panels wait to be drawn; else drawn as they go
  std::size_t budget = platform::Heap::kDefaultBudget;
};

// The folder `dir` holds `modules`; the run is given `parameters`, in which "@" stands for the
// folder's path and its "/".
Outcome RunIn(const testing::TempDir& dir, const std::map<std::string, Bytes>& modules,
              const std::vector<std::string>& parameters, const RunSetup& setup = {}) {
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : modules) testing::WriteFile(dir / name, bytes);
  testing::FaultyFileSystem files;
  files.faults.unnamed_files = setup.unnamed_files;
  setup.faults(files.faults);
  console::Screen screen;
  platform::Heap heap(setup.budget);
  Program program(files, heap, screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  program.set_screen_shown_at_end(setup.shown_at_end);
  Outcome outcome;
  const std::string folder = dir.path() + "/";
  events.module = [&](const ModuleReport& report) {
    const std::string line = ReportLine(report);
    outcome.log.push_back(line.starts_with(folder) ? line.substr(folder.size()) : line);
  };
  events.closing = [&](const RunTotals& totals, const Closing& closing) {
    outcome.log.push_back(SummaryLogLine(totals, closing));
  };
  std::vector<std::string> given;
  for (const std::string& parameter : parameters) {
    given.push_back(parameter.starts_with("@") ? folder + parameter.substr(1) : parameter);
  }
  outcome.status = program.Run(given);
  outcome.screen = testing::DumpScreen(screen);
  outcome.text = console::PlainText(screen);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    outcome.files[entry.path().filename().string()] = testing::ReadFile(entry.path().string());
  }
  return outcome;
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

class KeepGoing : public ::testing::Test {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
  }

  testing::TempDir dir_;
  Bytes example_, optimised_;
};

// What makes a module one the run can't optimise; those the loader finds, the one found only
// once its new file is under way (cut short in its sample data), and the one that can't be
// opened at all.
struct BadModule {
  const char* what;
  std::function<Bytes(const Bytes& example)> bytes;
  std::function<void(testing::Faults&)> faults;
  const char* line;  // its line in the log, but for a reason after it
};

const std::vector<BadModule>& BadModules() {
  static const std::vector<BadModule> bad = {
      {"cut short in its header",
       [](const Bytes& e) { return Bytes(e.begin(), e.begin() + 200); },
       {},
       "BAD.XM: ERROR (4) : Can't read XM header"},
      {"not an XM",
       [](const Bytes&) { return Bytes(400, 'x'); },
       {},
       "BAD.XM: ERROR (5) : This file is not an XM file"},
      {"cut short in its sample data",
       [](const Bytes& e) { return Bytes(e.begin(), e.end() - 300); },
       {},
       "BAD.XM: ERROR (17) : Can't read sample data"},
      {"of a refused layout",
       [](const Bytes&) {
         testing::Module m = testing::ExampleModule();
         m.song_length = 300;
         return testing::Build(m);
       },
       {},
       "BAD.XM: ERROR (29) : Song longer than its order table"},
      {"that can't be opened", [](const Bytes& e) { return e; },
       [](testing::Faults& f) {
         f.open_read.path_suffix = "BAD.XM";
         f.open_read.error = EACCES;
       },
       "BAD.XM: ERROR (2) : Can't open xmfile"},
  };
  return bad;
}

TEST_F(KeepGoing, AModuleThatCantBeOptimisedIsLeftAsItWasAndTheRunGoesOn) {
  for (const BadModule& bad : BadModules()) {
    for (const bool backups : {true, false}) {
      for (const bool shown_at_end : {true, false}) {
        SCOPED_TRACE(std::string(bad.what) + (backups ? "" : ", -NB") +
                     (shown_at_end ? "" : ", drawn as it goes"));
        const Bytes broken = bad.bytes(example_);
        std::vector<std::string> parameters = {"@*.xm", "--keep-going"};
        if (!backups) parameters.push_back("-NB");
        RunSetup setup{.shown_at_end = shown_at_end};
        if (bad.faults) setup.faults = bad.faults;
        // Done last listed first: C, then BAD, then A.
        const Outcome run =
            RunIn(dir_, {{"A.XM", example_}, {"BAD.XM", broken}, {"C.XM", example_}}, parameters, setup);
        EXPECT_EQ(run.status, 50) << run.text;
        ASSERT_EQ(run.log.size(), 4u) << run.text;
        EXPECT_EQ(run.log[0], "C.XM: 4184 -> 3580 (604 saved)\n");
        EXPECT_TRUE(run.log[1].starts_with(bad.line)) << run.log[1];
        EXPECT_EQ(run.log[2], "A.XM: 4184 -> 3580 (604 saved)\n");
        EXPECT_EQ(run.log[3],
                  "slimtune: 2 modules in 1 folder: 8368 -> 7160 bytes (1208 saved), 1 left as they were\n");
        // The bad one as it was, the others optimised, and no temporary file left behind.
        std::map<std::string, Bytes> expected = {
            {"A.XM", optimised_}, {"BAD.XM", broken}, {"C.XM", optimised_}};
        if (backups) expected.insert({{"A.BAK", example_}, {"C.BAK", example_}});
        EXPECT_TRUE(run.files == expected);
        // The last panel is the last module's, and nothing of the bad one's line is left below it.
        EXPECT_NE(run.text.find("Optimizing XM file : A.XM"), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("ERROR"), std::string::npos) << run.text;
        EXPECT_TRUE(
            run.text.ends_with("   Done, 1 module left as it was !\n"
                               "   2 modules in 1 folder : 8368 -> 7160 bytes (1208 saved)\n"))
            << run.text;
      }
    }
  }
}

// Each of them stops the run where --keep-going is not given, as it always did.
TEST_F(KeepGoing, WithoutItTheSameModulesStopTheRun) {
  for (const BadModule& bad : BadModules()) {
    SCOPED_TRACE(bad.what);
    RunSetup setup;
    if (bad.faults) setup.faults = bad.faults;
    const Outcome run = RunIn(dir_, {{"A.XM", example_}, {"BAD.XM", bad.bytes(example_)}}, {"@*.xm"}, setup);
    EXPECT_EQ(run.status, std::stoi(std::string(bad.line).substr(std::string("BAD.XM: ERROR (").size())));
    EXPECT_EQ(run.files.at("A.XM"), example_);
  }
}

// The last module passed by: its panel and its line stay, and the closing comes below them on
// the screen's last rows, the banner still at the top.
TEST_F(KeepGoing, APassedModuleLastKeepsItsLineAboveTheClosing) {
  for (const bool shown_at_end : {true, false}) {
    SCOPED_TRACE(shown_at_end ? "plain output" : "drawn as it goes");
    const Outcome run =
        RunIn(dir_, {{"0BAD.XM", Bytes(example_.begin(), example_.begin() + 200)}, {"A.XM", example_}},
              {"@*.xm", "--keep-going"}, {.shown_at_end = shown_at_end});
    EXPECT_EQ(run.status, 50);
    const std::vector<std::string> rows = Rows(run.text);
    ASSERT_EQ(rows.size(), 25u) << run.text;
    EXPECT_NE(rows[0].find("SLIMTUNE 1.0"), std::string::npos) << run.text;
    EXPECT_NE(rows[2].find("Optimizing XM file : 0BAD.XM"), std::string::npos) << run.text;
    EXPECT_EQ(rows[22], "   ERROR (4) : Can't read XM header");
    EXPECT_EQ(rows[23], "   Done, 1 module left as it was !");
    EXPECT_EQ(rows[24], "   1 module in 1 folder : 4184 -> 3580 bytes (604 saved)");
  }
}

// A failure of the world (the disk, a write, a rename, memory, descriptors, the folder's lock)
// ends the run as it did without --keep-going: the same status, screen, log and files.
TEST_F(KeepGoing, AFailureOfTheWorldStillStopsTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    RunSetup setup;
  };
  const std::vector<Case> cases = {
      {"a full disk", {}, {.faults = [](testing::Faults& f) { f.write_limit = 100; }}},
      {"a full disk, without backups", {"-NB"}, {.faults = [](testing::Faults& f) { f.write_limit = 5000; }}},
      {"a flush that fails, without backups",
       {"-NB"},
       {.faults = [](testing::Faults& f) { f.sync.all = true; }}},
      {"no temporary file", {}, {.faults = [](testing::Faults& f) { f.create_temp.all = true; }}},
      {"a backup that can't be made",
       {},
       {.faults =
            [](testing::Faults& f) {
              f.link.all = true;
              f.rename.all = true;
            }}},
      {"out of descriptors",
       {},
       {.faults =
            [](testing::Faults& f) {
              f.open_read.path_suffix = "B.XM";
              f.open_read.error = EMFILE;
            }}},
      {"out of memory", {}, {.budget = 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, Bytes> modules = {{"A.XM", example_}, {"B.XM", example_}, {"C.XM", example_}};
    std::vector<std::string> stopping = {"@*.xm"};
    stopping.insert(stopping.end(), c.switches.begin(), c.switches.end());
    const Outcome as_today = RunIn(dir_, modules, stopping, c.setup);
    ASSERT_NE(as_today.status, 0) << as_today.text;
    std::vector<std::string> going = stopping;
    going.push_back("--keep-going");
    const Outcome run = RunIn(dir_, modules, going, c.setup);
    EXPECT_EQ(run.status, as_today.status);
    EXPECT_TRUE(run.screen == as_today.screen) << run.text << as_today.text;
    EXPECT_EQ(run.log, as_today.log);
    EXPECT_TRUE(run.files == as_today.files);
  }
}

TEST_F(KeepGoing, AFolderAnotherRunHoldsStillStopsTheRun) {
  const int held = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Outcome run = RunIn(dir_, {{"A.XM", example_}}, {"@*.xm", "--keep-going"});
  close(held);
  EXPECT_EQ(run.status, 25) << run.text;
  EXPECT_EQ(run.files.at("A.XM"), example_);
}

// Without backups a passed module is told after the modules before it that wait to take their
// places, as each would have been told had it taken its place at once; should one of those
// fail to, the run stops there, and the passed module was never come to.
TEST_F(KeepGoing, WithoutBackupsTheRunEndsAsIfEachModuleTookItsPlaceAtOnce) {
  const std::map<std::string, Bytes> modules = {
      {"A.XM", example_}, {"BAD.XM", Bytes(example_.begin(), example_.begin() + 200)}, {"C.XM", example_}};
  const std::vector<RunSetup> setups = {
      {},
      {.faults = [](testing::Faults& f) { f.sync.nth = 1; }},
      {.faults = [](testing::Faults& f) { f.link.nth = 1; }},
      {.faults = [](testing::Faults& f) { f.sync.nth = 2; }},
  };
  for (std::size_t i = 0; i < setups.size(); ++i) {
    SCOPED_TRACE("setup " + std::to_string(i));
    const RunSetup& grouped = setups[i];
    RunSetup each = setups[i];
    each.unnamed_files = false;
    const Outcome a = RunIn(dir_, modules, {"@*.xm", "--keep-going", "-NB"}, grouped);
    const Outcome b = RunIn(dir_, modules, {"@*.xm", "--keep-going", "-NB"}, each);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.log, b.log);
    EXPECT_TRUE(a.files == b.files);
    EXPECT_TRUE(a.screen == b.screen) << "grouped:\n" << a.text << "each at once:\n" << b.text;
  }
  // The first module's file fails to reach the disk: the run stops on it, and the bad module
  // after it is never told of.
  const Outcome stopped = RunIn(dir_, modules, {"@*.xm", "--keep-going", "-NB"},
                                {.faults = [](testing::Faults& f) { f.sync.nth = 1; }});
  EXPECT_EQ(stopped.status, 18) << stopped.text;
  ASSERT_EQ(stopped.log.size(), 1u);
  EXPECT_TRUE(stopped.log[0].starts_with("C.XM: ERROR (18)")) << stopped.log[0];
}

// Each module's heap goes back to the folder's mark, a passed one's too: a run with room for one
// module at a time does them all.
TEST_F(KeepGoing, APassedModulesHeapIsReleased) {
  const Bytes heavy = testing::PatternHeavyModule(8);
  Bytes cut = heavy;
  cut.resize(cut.size() - 300);
  ASSERT_EQ(testing::Optimise(cut).status, 17);
  // The least heap that does the one good module, found by halves.
  std::size_t low = 1 << 10, high = 1 << 24;
  while (high - low > 1024) {
    const std::size_t mid = (low + high) / 2;
    (RunIn(dir_, {{"A.XM", heavy}}, {"@*.xm", "--keep-going"}, {.budget = mid}).status == 0 ? high : low) =
        mid;
  }
  const Outcome run = RunIn(dir_, {{"A.XM", heavy}, {"B.XM", cut}, {"C.XM", heavy}},
                            {"@*.xm", "--keep-going"}, {.budget = high + 1024});
  EXPECT_EQ(run.status, 50) << run.text;
  ASSERT_EQ(run.log.size(), 4u);
  EXPECT_TRUE(run.log[1].starts_with("B.XM: ERROR (17)")) << run.log[1];
}

}  // namespace
}  // namespace slimtune::driver
