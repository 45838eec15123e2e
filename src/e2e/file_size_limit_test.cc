// The real binary under a file size limit (`ulimit -f`, as a shell or a batch system sets it):
// a write past the limit fails as on a full disk, never kills the run (SIGXFSZ). The run stops
// with the code of the record it was writing, its temporary file erased; the modules done
// before it, waiting without backups to be placed, take their places; every module is left
// untouched or optimised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/base/messages.h"
#include "testing/example_module.h"
#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"

namespace slimtune::driver {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBlock = 512;  // the unit of the shell's `ulimit -f`

// 200 KB of sample data that the run keeps (180 KB of it).
Bytes SampleHeavy() { return testing::LargeModule(0, 0.2); }

Bytes Optimised(const Bytes& module) {
  const testing::Optimised optimised = testing::Optimise(module);
  EXPECT_EQ(optimised.status, 0);
  return optimised.output;
}

// The code of the record that holds byte `at` of the module as the run writes it.
int CodeAt(const Bytes& written, std::uint64_t at) {
  for (const testing::XmRecord& record : testing::WalkXm(written).records) {
    if (record.position <= at && at < record.end()) return testing::WriteCode(record.kind);
  }
  return -1;
}

struct Case {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> modules;  // in the order they are processed
  bool backups;
};

TEST(FileSizeLimit, AWritePastTheLimitStopsTheRunWithItsRecordsCode) {
  constexpr std::uint64_t kLimit = 128 * kBlock;  // 64 KiB
  const Bytes small = testing::Build(testing::ExampleModule());
  const std::vector<Case> cases = {
      {"sample data across the limit", {{"SONG.XM", SampleHeavy()}}, true},
      {"a pattern across the limit", {{"SONG.XM", testing::PatternHeavyModule(16)}}, true},
      {"without backups", {{"SONG.XM", SampleHeavy()}}, false},
      // The last listed comes first: SMALL.XM waits to be placed when BIG.XM fails.
      {"a small module waiting without backups", {{"SMALL.XM", small}, {"BIG.XM", SampleHeavy()}}, false},
      {"a small module done with backups",
       {{"SMALL.XM", small}, {"BIG.XM", testing::PatternHeavyModule(16)}},
       true},
  };
  std::map<int, int> codes;  // seen, for the test's own check
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const auto& [name, bytes] : c.modules) testing::WriteFile(dir / name, bytes);
    const Bytes& big = c.modules.back().second;
    ASSERT_GT(Optimised(big).size(), kLimit);
    const int code = CodeAt(Optimised(big), kLimit);
    ++codes[code];

    std::vector<std::string> parameters = {"*.xm"};
    if (!c.backups) parameters.push_back("-NB");
    const testing::SeparateRun run = testing::RunSeparately(
        SLIMTUNE_BINARY, dir.path(), parameters,
        {.limit = 60s, .prefix = "ulimit -f " + std::to_string(kLimit / kBlock) + " && "});
    const std::string& err = run.log;
    ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.screen << err;
    EXPECT_EQ(run.status, code) << run.screen << err;

    const std::string message = "ERROR (" + std::to_string(code) + ") : " + std::string(ErrorMessage(code));
    const std::vector<std::string> out = testing::Lines(run.screen);
    ASSERT_EQ(out.size(), 23u) << run.screen;
    EXPECT_EQ(out[22], "   " + message);
    // The log: a line for each module done, then the failing one's.
    std::string log;
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 1 < c.modules.size(); ++i) {
      const auto& [name, bytes] = c.modules[i];
      const Bytes optimised = Optimised(bytes);
      log += name + ": " + std::to_string(bytes.size()) + " -> " + std::to_string(optimised.size()) + " (" +
             std::to_string(bytes.size() - optimised.size()) + " saved)\n";
      EXPECT_EQ(testing::ReadFile(dir / name), optimised) << name;
      if (c.backups) {
        EXPECT_EQ(testing::ReadFile(dir / (name.substr(0, name.find('.')) + ".BAK")), bytes) << name;
        names.push_back(name.substr(0, name.find('.')) + ".BAK");
      }
      names.push_back(name);
    }
    // The screen's message, and the system's reason after it.
    log += c.modules.back().first + ": " + message + ": " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(err, log);
    EXPECT_EQ(testing::ReadFile(dir / c.modules.back().first), big);
    names.push_back(c.modules.back().first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.Names(), names) << "no temporary file and no backup of the module that failed";
  }
  // Both kinds of record were crossed.
  EXPECT_EQ(codes.count(18), 1u);
  EXPECT_EQ(codes.size(), 2u);
}

}  // namespace
}  // namespace slimtune::driver
