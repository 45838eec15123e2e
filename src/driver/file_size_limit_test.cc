// The real binary under a file size limit (`ulimit -f`, as a shell or a batch system sets it):
// a write past the limit fails as on a full disk, never kills the run (SIGXFSZ). The run stops
// with the code of the record it was writing, its temporary file erased; the modules done
// before it, waiting without backups to be placed, take their places; every module is left
// untouched or optimised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "testing/example_module.h"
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

std::string ReadText(const std::string& path) {
  const Bytes bytes = testing::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
      {"a small module done with backups", {{"SMALL.XM", small}, {"BIG.XM", testing::PatternHeavyModule(16)}}, true},
  };
  std::map<int, int> codes;  // seen, for the test's own check
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir, logs;
    for (const auto& [name, bytes] : c.modules) testing::WriteFile(dir / name, bytes);
    const Bytes& big = c.modules.back().second;
    ASSERT_GT(Optimised(big).size(), kLimit);
    const int code = CodeAt(Optimised(big), kLimit);
    ++codes[code];

    const int error = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(error, 0);
    std::vector<std::string> arguments = {
        "-c", "ulimit -f " + std::to_string(kLimit / kBlock) + " && exec \"$0\" \"$@\"", SLIMTUNE_BINARY,
        "*.xm"};
    if (!c.backups) arguments.push_back("-NB");
    const testing::BinaryRun run =
        testing::RunBinary("/bin/sh", arguments, dir.path(), 60s, {.error = error});
    close(error);
    const std::string err = ReadText(logs / "err");
    ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.output << err;
    EXPECT_EQ(run.status, code) << run.output << err;

    const std::string message = "ERROR (" + std::to_string(code) + ") : " + std::string(ErrorMessage(code));
    const std::vector<std::string> out = Lines(run.output);
    ASSERT_EQ(out.size(), 23u) << run.output;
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
