// The real binary under address-space limits (`ulimit -v`): whatever the limit, a run ends
// with its modules optimised (status 0) or with the out-of-memory message and status 100,
// the modules as they were; never aborted.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/in_process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

using testing::Lines;
using testing::TempDir;

bool IsOutOfMemoryLine(const std::string& line) {
  const std::string head = "   ERROR : Can't allocate ";
  const std::string tail = " bytes. Not enough memory. Halting program.";
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  return number.find_first_not_of("0123456789") == std::string::npos && number != "0";
}

TEST(MemoryLimit, EveryLimitEndsInStatus0Or100WithTheModuleWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than any of these limits";
#endif
  // A few MB of the run's heap.
  const std::vector<std::uint8_t> original = testing::PatternHeavyModule(100);
  TempDir unlimited;
  testing::WriteFile(unlimited / "SONG.XM", original);
  const testing::BinaryRun reference = testing::RunBinary(SLIMTUNE_BINARY, {"song.xm"}, unlimited.path());
  ASSERT_TRUE(reference.exited && reference.status == 0) << reference.Describe() << reference.output;
  const std::vector<std::uint8_t> optimised = testing::ReadFile(unlimited / "SONG.XM");
  ASSERT_NE(optimised, original);

  int finished = 0, on_screen = 0, on_stderr = 0;
  // The highest limit at which the program never got to main(), and the lowest at which it did.
  int highest_unstarted = 0, lowest_started = 1 << 30;
  std::vector<int> limits;
  for (int kb = 500; kb < 20000; kb += 250) limits.push_back(kb);
  for (int kb : {24000, 32000, 60000, 100000, 200000}) limits.push_back(kb);
  for (const int kb : limits) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    TempDir dir;
    testing::WriteFile(dir / "SONG.XM", original);
    const testing::SeparateRun run = testing::RunSeparately(
        SLIMTUNE_BINARY, dir.path(), {"song.xm"}, {.prefix = "ulimit -v " + std::to_string(kb) + " && "});
    const std::vector<std::string> out = Lines(run.screen);
    const std::string& err = run.log;
    const std::vector<std::string> names = dir.Names();

    // Too little for the dynamic loader, or for the C library's own start of a static program
    // (which says so, or dies of the null it gets from its first allocation): the program never
    // started. That happens only below every limit at which it did.
    const bool loader_failed =
        run.status == 127 && (err.find("error while loading shared libraries") != std::string::npos ||
                              err.rfind("Fatal glibc error: ", 0) == 0);
    const bool libc_died = run.signal == SIGSEGV && run.output.empty() && run.screen.empty() && err.empty();
    if (loader_failed || libc_died) {
      highest_unstarted = std::max(highest_unstarted, kb);
      EXPECT_EQ(names, std::vector<std::string>{"SONG.XM"});
      EXPECT_EQ(testing::ReadFile(dir / "SONG.XM"), original);
      continue;
    }
    lowest_started = std::min(lowest_started, kb);
    ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.screen << err;
    // With the screen going to a file, a module leaves its line on standard error.
    if (run.status == 0) {
      ++finished;
      EXPECT_EQ(err, "SONG.XM: " + std::to_string(original.size()) + " -> " +
                         std::to_string(optimised.size()) + " (" +
                         std::to_string(original.size() - optimised.size()) + " saved)\n");
      ASSERT_GE(out.size(), 23u) << run.screen;
      EXPECT_EQ(out[22], "   All files done !");
      EXPECT_EQ(names, (std::vector<std::string>{"SONG.BAK", "SONG.XM"}));
      EXPECT_EQ(testing::ReadFile(dir / "SONG.XM"), optimised);
      EXPECT_EQ(testing::ReadFile(dir / "SONG.BAK"), original);
      continue;
    }
    ASSERT_EQ(run.status, 100) << run.screen << err;
    EXPECT_EQ(names, std::vector<std::string>{"SONG.XM"});
    EXPECT_EQ(testing::ReadFile(dir / "SONG.XM"), original);
    if (out.empty()) {
      // Before there was a screen: one line on standard error.
      ++on_stderr;
      const std::vector<std::string> lines = Lines(err);
      ASSERT_EQ(lines.size(), 1u) << err;
      EXPECT_TRUE(IsOutOfMemoryLine(lines[0])) << lines[0];
    } else {
      // The screen with the banner, the panel and the message below it; the module's line.
      ++on_screen;
      if (!err.empty()) {
        EXPECT_EQ(err, "SONG.XM: " + out[22].substr(3) + "\n");
      }
      ASSERT_EQ(out.size(), 23u) << run.screen;
      EXPECT_NE(out[0].find("SLIMTUNE"), std::string::npos) << run.screen;
      EXPECT_TRUE(IsOutOfMemoryLine(out[22])) << run.screen;
    }
  }
  std::cout << "finished " << finished << ", out of memory on the screen " << on_screen << ", on stderr "
            << on_stderr << "\n";
  EXPECT_GT(finished, 0);
  EXPECT_GT(on_screen, 0);
  EXPECT_LT(highest_unstarted, lowest_started);
}

}  // namespace
}  // namespace slimtune
