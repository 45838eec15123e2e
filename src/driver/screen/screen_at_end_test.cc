// A run whose screen is only looked at when it ends draws a module's panel only if it is still
// there at the end. These tests run the same batch both ways and compare the screens cell by
// cell: after a whole batch, and after runs stopped at every file system call, by every heap
// budget, by a full disk and by a broken module.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/interrupts.h"
#include "testing/module_batch.h"
#include "testing/screen_dump.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

using testing::TempDir;

// Everything of the screen that can show, and the status.
struct Outcome {
  int status = 0;
  std::string screen;
  std::uint64_t revisions = 0;  // how much drawing the run did
};

struct RunSetup {
  std::size_t budget = platform::Heap::kDefaultBudget;
  int interrupt_at = 0;               // raise SIGINT before this file system call (counted from 1); 0: never
  std::string interrupt_operation{};  // only calls of this operation count, when set
  std::string interrupt_suffix{};     // ... and only those on a path ending so
  std::optional<std::uint64_t> write_limit{};
  std::vector<std::string> switches{};
  int frame_due_at = 0;  // on a terminal: a frame is due from this query on (counted from 1)
};

// One run on a fresh copy of `modules` (name, bytes).
Outcome RunOnce(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& modules,
                const RunSetup& setup, bool shown_at_end, int* calls = nullptr) {
  TempDir dir;
  for (const auto& [name, bytes] : modules) testing::WriteFile(dir / name, bytes);
  testing::FaultyFileSystem faulty;
  faulty.faults.write_limit = setup.write_limit;
  int call = 0;
  testing::HookedFileSystem files(faulty, [&](const std::string& operation, const std::string& path) {
    if (!setup.interrupt_operation.empty() && operation != setup.interrupt_operation) return;
    if (!path.ends_with(setup.interrupt_suffix)) return;
    if (++call == setup.interrupt_at) platform::RaiseInterruptForTest(SIGINT);
  });
  console::Screen screen;
  platform::Heap heap(setup.budget);
  Program program(files, heap, screen);
  program.set_screen_shown_at_end(shown_at_end && setup.frame_due_at == 0);
  // A frame is due from the nth query on; when it is, the screen must be the live one's by the
  // time it changes next, which the frame would show.
  int queries = 0;
  std::uint64_t revision_when_due = 0;
  bool caught_up = true;
  if (shown_at_end && setup.frame_due_at != 0) {
    program.set_frame_due([&] {
      if (++queries == setup.frame_due_at) {
        revision_when_due = screen.revision();
        caught_up = false;
      }
      if (queries > setup.frame_due_at && !caught_up && screen.revision() > revision_when_due)
        caught_up = true;
      return queries >= setup.frame_due_at;
    });
  }
  std::vector<std::string> parameters = {dir / "*.xm"};
  parameters.insert(parameters.end(), setup.switches.begin(), setup.switches.end());
  Outcome outcome;
  outcome.status = program.Run(parameters);
  platform::ClearInterrupt();
  outcome.screen = testing::DumpScreen(screen);
  if (!caught_up && queries > setup.frame_due_at) ADD_FAILURE() << "nothing drawn once a frame was due";
  outcome.revisions = screen.revision();
  if (calls != nullptr) *calls = call;
  return outcome;
}

// Runs both ways; the screens must be the same. Returns the run that waited with its drawing.
Outcome ExpectSameScreen(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& modules,
                         const RunSetup& setup) {
  const Outcome live = RunOnce(modules, setup, false);
  const Outcome at_end = RunOnce(modules, setup, true);
  EXPECT_EQ(at_end.status, live.status);
  EXPECT_EQ(at_end.screen, live.screen);
  return at_end;
}

std::vector<std::uint8_t> Example(int variant) {
  testing::Module m = testing::ExampleModule();
  m.name = "variant " + std::to_string(variant);
  // Some with bytes after the module (a warning on the panel), some with more instruments
  // (more memory in use).
  if (variant % 3 == 1) m.trailing = std::vector<std::uint8_t>(static_cast<std::size_t>(variant) * 7, 0x42);
  for (int extra = 0; extra < variant % 4; ++extra) m.instruments.push_back(m.instruments.front());
  return testing::Build(m);
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> SmallBatch() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> modules;
  for (int i = 0; i < 6; ++i) modules.emplace_back("m" + std::to_string(i) + ".xm", Example(i));
  return modules;
}

TEST(ScreenShownAtEnd, AWholeBatchEndsOnTheSameScreenWithLessDrawing) {
  for (const std::vector<std::string>& switches :
       std::vector<std::vector<std::string>>{{}, {"-NB"}, {"-NP", "-NS"}, {"-NSL"}}) {
    SCOPED_TRACE(::testing::PrintToString(switches));
    const RunSetup setup{.switches = switches};
    const Outcome live = RunOnce(SmallBatch(), setup, false);
    const Outcome at_end = RunOnce(SmallBatch(), setup, true);
    ASSERT_EQ(live.status, 0);
    EXPECT_EQ(at_end.status, 0);
    EXPECT_EQ(at_end.screen, live.screen);
    // Only the last of the six panels is drawn.
    EXPECT_LT(at_end.revisions * 3, live.revisions);
  }
}

TEST(ScreenShownAtEnd, InterruptedAtEveryFileSystemCall) {
  int calls = 0;
  RunOnce(SmallBatch(), {}, false, &calls);
  ASSERT_GT(calls, 50);
  for (int at = 1; at <= calls; ++at) {
    SCOPED_TRACE("interrupted before call " + std::to_string(at));
    ExpectSameScreen(SmallBatch(), {.interrupt_at = at});
  }
}

TEST(ScreenShownAtEnd, OutOfMemoryAtEveryBudget) {
  for (std::size_t budget = 256; budget < 40000; budget += budget / 12 + 1) {
    SCOPED_TRACE("heap of " + std::to_string(budget) + " bytes");
    ExpectSameScreen(SmallBatch(), {.budget = budget});
  }
}

TEST(ScreenShownAtEnd, FullDiskAndABrokenModule) {
  for (std::uint64_t limit = 0; limit < 40000; limit += 1111) {
    SCOPED_TRACE("disk full after " + std::to_string(limit) + " bytes");
    ExpectSameScreen(SmallBatch(), {.write_limit = limit});
  }
  auto modules = SmallBatch();
  modules[3].second.resize(modules[3].second.size() / 2);  // ends inside its sample data
  EXPECT_NE(ExpectSameScreen(modules, {}).status, 0);
  modules[3].second.resize(30);  // not even a header
  EXPECT_NE(ExpectSameScreen(modules, {}).status, 0);
}

// On a terminal the panel waits until a frame is due; from then on the module draws as it goes.
TEST(ScreenShownAtEnd, OnATerminalFromTheMomentAFrameIsDue) {
  for (int at = 1; at <= 240; at += 7) {
    SCOPED_TRACE("frame due from query " + std::to_string(at));
    ExpectSameScreen(SmallBatch(), {.frame_due_at = at});
    ExpectSameScreen(SmallBatch(), {.interrupt_at = 40, .frame_due_at = at});
  }
}

// Modules of several MB: figures wider than their columns, which draw over their neighbours.
TEST(ScreenShownAtEnd, FiguresWiderThanTheirColumns) {
  const testing::ModuleBatch batch = testing::ModuleBatch::InProcess(2, 6.0);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> modules;
  for (const testing::BatchModule& module : batch.modules())
    modules.emplace_back(module.name, module.original);
  ExpectSameScreen(modules, {});
  // Processed first, so its panel waits: SONG2.XM, of 12 MB.
  int reads = 0;
  RunOnce(modules, {.interrupt_operation = "Read", .interrupt_suffix = "SONG2.XM"}, false, &reads);
  ASSERT_GT(reads, 3);
  for (int at = 1; at <= reads; at = at * 2 + 1) {
    SCOPED_TRACE("interrupted before read " + std::to_string(at) + " of SONG2.XM");
    ExpectSameScreen(modules,
                     {.interrupt_at = at, .interrupt_operation = "Read", .interrupt_suffix = "SONG2.XM"});
  }
}

}  // namespace
}  // namespace slimtune::driver

namespace slimtune::driver {
namespace {

// Once the run has saved more than 9,999,999 bytes, TOTAL SAVED is wider than its columns for
// the rest of the run: modules of many instruments after that still wait with their drawing,
// and end on the same screen.
TEST(ScreenShownAtEnd, ModulesAfterATotalWiderThanItsColumns) {
  const testing::ModuleBatch batch = testing::ModuleBatch::InProcess(2, 6.0);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> modules;
  for (const testing::BatchModule& module : batch.modules())
    modules.emplace_back(module.name, module.original);
  for (int i = 0; i < 4; ++i) {
    testing::Module m = testing::ExampleModule();
    while (m.instruments.size() < 24) m.instruments.push_back(m.instruments.front());
    m.name = "many instruments " + std::to_string(i);
    modules.emplace_back("B" + std::to_string(i) + ".xm", testing::Build(m));  // after SONG1.XM and SONG2.XM
  }
  const Outcome live = RunOnce(modules, {}, false);
  const Outcome at_end = ExpectSameScreen(modules, {});
  ASSERT_EQ(live.status, 0);
  // Of the six panels only the last is drawn (drawing as they went when the grids waited
  // one by one: 3,244 against 7,099 screen operations live; now 1,501).
  EXPECT_LT(at_end.revisions * 4, live.revisions);
  int calls = 0;
  RunOnce(modules, {.interrupt_suffix = ".xm"}, false, &calls);
  ASSERT_GT(calls, 12);
  for (int at = 1; at <= calls; at += 1 + at / 4) {
    SCOPED_TRACE("interrupted before call " + std::to_string(at) + " on the small modules");
    ExpectSameScreen(modules, {.interrupt_at = at, .interrupt_suffix = ".xm"});
  }
}

}  // namespace
}  // namespace slimtune::driver
