// Without backups the new modules go to the disk in groups: each is written without a name,
// a group is flushed at once, and only then does each take its module's place. Whatever stops
// a run, it must end as a run that flushed each module on its own would have: the same screen,
// the same status, the same lines in the log and the same files. These tests run each batch
// both ways (on a file system with unnamed files and on one without) and compare.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/place/flush_group.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/interrupts.h"
#include "testing/module_batch.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/run_event_hooks.h"
#include "testing/screen_dump.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Modules = std::vector<std::pair<std::string, Bytes>>;
constexpr int kGroup = static_cast<int>(FlushGroup::kHeldModules);

struct Outcome {
  int status = 0;
  std::string screen;
  std::string text;  // the screen as plain text, to show where two differ
  std::vector<std::string> log;
  std::map<std::string, Bytes> files;  // what the folder holds afterwards
  std::string order;                   // the module opens (O), flushes (S) and replacements (R), in turn
};

struct Setup {
  std::function<void(testing::Faults&)> faults = [](testing::Faults&) {};
  std::size_t budget = platform::Heap::kDefaultBudget;
  std::string interrupt_operation{};  // SIGINT before the nth call of this operation
  int interrupt_at = 0;
  bool shown_at_end = true;  // plain output: panels wait to be drawn; else drawn as they go
};

Outcome RunOnce(const Modules& modules, const Setup& setup, bool unnamed_files) {
  testing::TempDir dir;
  for (const auto& [name, bytes] : modules) testing::WriteFile(dir / name, bytes);
  testing::FaultyFileSystem faulty;
  faulty.faults.unnamed_files = unnamed_files;
  setup.faults(faulty.faults);
  int calls = 0;
  testing::HookedFileSystem files(faulty, [&](const std::string& operation, const std::string&) {
    if (operation == setup.interrupt_operation && ++calls == setup.interrupt_at) {
      platform::RaiseInterruptForTest(SIGINT);
    }
  });
  console::Screen screen;
  platform::Heap heap(setup.budget);
  Program program(files, heap, screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  program.set_screen_shown_at_end(setup.shown_at_end);
  Outcome outcome;
  events.module = [&](const ModuleReport& report) { outcome.log.push_back(ReportLine(report)); };
  outcome.status = program.Run({dir / "*.xm", "-NB"});
  platform::ClearInterrupt();
  outcome.screen = testing::DumpScreen(screen);
  outcome.text = console::PlainText(screen);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    outcome.files[entry.path().filename().string()] = testing::ReadFile(entry.path().string());
  }
  for (const testing::Call& call : faulty.calls()) {
    if (call.operation == "OpenRead" || call.operation == "Sync" || call.operation == "Replace") {
      outcome.order += call.operation[0];
    }
    if (call.operation == "SyncAll") outcome.order += 'A';
  }
  // The log names the folder, which differs from run to run.
  for (std::string& line : outcome.log) line = line.substr(dir.path().size() + 1);
  return outcome;
}

// Both ways; returns the grouped run.
Outcome ExpectSameEnd(const Modules& modules, const Setup& setup) {
  const Outcome each = RunOnce(modules, setup, false);
  const Outcome grouped = RunOnce(modules, setup, true);
  EXPECT_EQ(grouped.status, each.status);
  EXPECT_TRUE(grouped.screen == each.screen) << "grouped:\n"
                                             << grouped.text << "each on its own:\n"
                                             << each.text;
  EXPECT_EQ(grouped.log, each.log);
  EXPECT_TRUE(grouped.files == each.files) << "the folder differs";
  return grouped;
}

Bytes Example(int variant) {
  testing::Module m = testing::ExampleModule();
  m.name = "variant " + std::to_string(variant);
  // Some with bytes after the module (a warning on the panel), some with more instruments.
  if (variant % 3 == 1) m.trailing = Bytes(static_cast<std::size_t>(variant % 7) * 7 + 1, 0x42);
  for (int extra = 0; extra < variant % 4; ++extra) m.instruments.push_back(m.instruments.front());
  return testing::Build(m);
}

Modules Batch(int count) {
  Modules modules;
  for (int i = 0; i < count; ++i) modules.emplace_back("m" + std::to_string(100 + i) + ".xm", Example(i));
  return modules;
}

TEST(GroupedFlush, AWholeBatchFlushesOnceAGroup) {
  // A full group, then the rest.
  for (const bool shown_at_end : {true, false}) {
    const Outcome grouped = ExpectSameEnd(Batch(kGroup + 6), {.shown_at_end = shown_at_end});
    EXPECT_EQ(grouped.status, 0);
    EXPECT_EQ(grouped.log.size(), kGroup + 6u);
    EXPECT_EQ(grouped.files.size(), kGroup + 6u);  // no backups, no temporary file
    const auto group = [](std::size_t n) {
      return std::string(n, 'O') + std::string(n, 'S') + std::string(n, 'R');
    };
    EXPECT_EQ(grouped.order, group(kGroup) + group(6));
  }
}

// Where the whole file system can be flushed at once, a group of many takes one flush; where that
// flush fails (perhaps for another program's file), each file is flushed on its own, and the
// run ends as it would have with a flush for each module alone.
TEST(GroupedFlush, OneFlushOfTheFileSystemAGroupAndEachFileWhereItFails) {
  const Modules modules = Batch(kGroup + 6);
  const Outcome grouped = ExpectSameEnd(modules, {.faults = [](testing::Faults& f) { f.flush_all = true; }});
  EXPECT_EQ(grouped.status, 0);
  EXPECT_EQ(grouped.files.size(), kGroup + 6u);
  // A few files are flushed one by one.
  EXPECT_EQ(grouped.order, std::string(kGroup, 'O') + "A" + std::string(kGroup, 'R') + std::string(6, 'O') +
                               std::string(6, 'S') + std::string(6, 'R'));
  for (const int nth : {1, 3, kGroup, kGroup + 1, kGroup + 6}) {
    SCOPED_TRACE("module " + std::to_string(nth) + " not on the disk");
    const Outcome failed = ExpectSameEnd(modules, {.faults = [nth](testing::Faults& f) {
                                           f.flush_all = true;
                                           f.sync_all.all = true;
                                           f.sync.nth = nth;
                                         }});
    EXPECT_EQ(failed.status, 18);
    EXPECT_EQ(failed.log.size(), static_cast<std::size_t>(nth));  // its own line too
  }
}

// A flush of the whole file system waits for everything written on it, the user's other files
// too: a run makes one only for new modules that wait for it, never with backups, nor for
// modules left as they were.
TEST(GroupedFlush, NoFlushOfTheFileSystemWithoutFilesThatWait) {
  Modules unchanged = Batch(3);
  for (auto& module : unchanged) module.second = testing::Optimise(module.second).output;
  struct Case {
    const char* what;
    Modules modules;
    std::vector<std::string> switches;
  };
  for (const Case& c :
       {Case{"with backups", Batch(3), {}}, Case{"modules left as they were", unchanged, {"-NB"}}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const auto& [name, bytes] : c.modules) testing::WriteFile(dir / name, bytes);
    testing::FaultyFileSystem files;
    files.faults.flush_all = true;
    console::Screen screen;
    platform::Heap heap(platform::Heap::kDefaultBudget);
    Program program(files, heap, screen);
    std::vector<std::string> arguments = {dir / "*.xm"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(program.Run(arguments), 0);
    EXPECT_EQ(files.Count("SyncAll"), 0);
  }
}

// A module that can't take its place stops the run on its own panel, with the modules before
// it done and the ones after it untouched, in whichever group it is.
TEST(GroupedFlush, AFailureWhilePlacingShowsThatModulesPanel) {
  const Modules modules = Batch(kGroup + 6);
  for (const bool shown_at_end : {true, false}) {
    for (const int nth : {1, 3, 6, kGroup, kGroup + 1, kGroup + 6}) {
      SCOPED_TRACE("module " + std::to_string(nth) + (shown_at_end ? ", plain output" : ", drawn live"));
      const Outcome replace = ExpectSameEnd(
          modules,
          {.faults = [nth](testing::Faults& f) { f.replace.nth = nth; }, .shown_at_end = shown_at_end});
      EXPECT_EQ(replace.status, 22);
      EXPECT_EQ(replace.log.size(), static_cast<std::size_t>(nth));
      const Outcome sync = ExpectSameEnd(
          modules, {.faults = [nth](testing::Faults& f) { f.sync.nth = nth; }, .shown_at_end = shown_at_end});
      EXPECT_EQ(sync.status, 18);
    }
  }
}

// A module that stops the run while later in the group: the ones before it take their places
// first, as they had before it was read.
TEST(GroupedFlush, WhateverStopsALaterModuleTheEarlierOnesAreDone) {
  Modules broken = Batch(6);
  broken[2].second.resize(broken[2].second.size() / 2);  // ends inside its sample data
  EXPECT_NE(ExpectSameEnd(broken, {}).status, 0);
  EXPECT_NE(ExpectSameEnd(broken, {.shown_at_end = false}).status, 0);

  for (int at = 1; at <= 6; ++at) {
    SCOPED_TRACE("interrupted as module " + std::to_string(at) + " is opened");
    const Outcome run = ExpectSameEnd(Batch(6), {.interrupt_operation = "OpenRead", .interrupt_at = at});
    EXPECT_EQ(run.status, 130);
    // The modules before it done, and its own line.
    EXPECT_EQ(run.log.size(), static_cast<std::size_t>(at));
  }
  for (int at = 1; at <= 400; at += 9) {
    SCOPED_TRACE("interrupted before write " + std::to_string(at));
    ExpectSameEnd(Batch(6),
                  {.interrupt_operation = "Write", .interrupt_at = at, .shown_at_end = at % 2 == 0});
  }
  for (std::size_t budget = 256; budget < 40000; budget += budget / 10 + 1) {
    SCOPED_TRACE("heap of " + std::to_string(budget) + " bytes");
    ExpectSameEnd(Batch(6), {.budget = budget});
  }
  for (std::uint64_t limit = 0; limit < 30000; limit += 1234) {
    SCOPED_TRACE("disk full after " + std::to_string(limit) + " bytes");
    ExpectSameEnd(Batch(6), {.faults = [limit](testing::Faults& f) { f.write_limit = limit; }});
  }
}

// A module left as it was waits for no flush, but is told in its turn: after the modules before
// it that wait to take their places, and not at all when one of them stops the run first.
TEST(GroupedFlush, ModulesLeftAsTheyWereAreToldInTheirTurn) {
  Modules modules = Batch(10);
  for (const int i : {0, 3, 4, 8}) modules[i].second = testing::Optimise(modules[i].second).output;
  for (const bool shown_at_end : {true, false}) {
    SCOPED_TRACE(shown_at_end ? "plain output" : "drawn live");
    const Outcome all = ExpectSameEnd(modules, {.shown_at_end = shown_at_end});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.log.size(), 10u);
    EXPECT_EQ(all.order, std::string(10, 'O') + std::string(6, 'S') + std::string(6, 'R'));
    for (int nth = 1; nth <= 6; ++nth) {
      SCOPED_TRACE("module " + std::to_string(nth) + " of those that change");
      ExpectSameEnd(
          modules, {.faults = [nth](testing::Faults& f) { f.sync.nth = nth; }, .shown_at_end = shown_at_end});
      ExpectSameEnd(modules, {.faults = [nth](testing::Faults& f) { f.replace.nth = nth; },
                              .shown_at_end = shown_at_end});
    }
    for (int at = 1; at <= 10; ++at) {
      SCOPED_TRACE("interrupted as module " + std::to_string(at) + " is opened");
      EXPECT_EQ(ExpectSameEnd(modules, {.interrupt_operation = "OpenRead", .interrupt_at = at}).status, 130);
    }
  }
}

// The modules waiting for their group's flush stay open, so that they are watched until they
// are replaced: two descriptors each. Where the process may open only a few, the group takes
// its places early and the run goes on.
TEST(GroupedFlush, FewDescriptorsPlaceTheGroupEarly) {
  const Bytes module = testing::LargeModule(0, 0.01);
  testing::TempDir clean, limited;
  for (int i = 0; i < 40; ++i) {
    std::ofstream(clean / ("M" + std::to_string(10 + i) + ".XM"), std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
  }
  const testing::BinaryRun expected = testing::RunBinary(SLIMTUNE_BINARY, {"*.xm", "-NB"}, clean.path());
  ASSERT_TRUE(expected.exited && expected.status == 0) << expected.Describe() << "\n" << expected.output;
  // Out of descriptors at the new file, and at the module itself.
  for (const char* limit : {"24", "25"}) {
    SCOPED_TRACE(std::string("ulimit -n ") + limit);
    for (const std::string& name : clean.Names()) {
      std::ofstream(limited / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    }
    const std::string script = std::string("ulimit -n ") + limit + " && exec \"$0\" \"$@\"";
    const testing::BinaryRun run =
        testing::RunBinary("/bin/sh", {"-c", script, SLIMTUNE_BINARY, "*.xm", "-NB"}, limited.path());
    EXPECT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
    ASSERT_EQ(limited.Names(), clean.Names());
    for (const std::string& name : clean.Names()) {
      EXPECT_TRUE(testing::ReadFile(limited / name) == testing::ReadFile(clean / name)) << name;
    }
  }
}

}  // namespace
}  // namespace slimtune::driver
