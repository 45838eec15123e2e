// On a slow disk: a signal that comes while sample data is copied stops the run after the
// chunk under way, whichever way the bytes are moved, and leaves the module as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/interrupts.h"
#include "testing/slow_file_system.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "xm/writer.h"

namespace slimtune::driver {
namespace {

using testing::TempDir;

// Screen row `row` as text; "" below the last one with anything on it.
std::string Row(const console::Screen& screen, int row) {
  std::istringstream in(console::PlainText(screen));
  std::string line;
  for (int r = 1; r <= row; ++r) {
    if (!std::getline(in, line)) return "";
  }
  return line;
}

// Two played instruments, each with one sample of `megabytes` MiB that the run keeps whole,
// and a pattern that is never played: the module changes, so the samples are copied.
std::vector<std::uint8_t> TwoLargeSamples(std::uint32_t megabytes) {
  testing::Module m;
  m.channels = 2;
  m.orders = {0};
  m.patterns = {testing::Pattern::FromCells(1, 2, {{49, 1}, {49, 2}}), testing::Pattern::FromCells(1, 2, {})};
  for (int i = 0; i < 2; ++i) {
    testing::Sample sample;
    sample.data.resize(std::size_t{megabytes} << 20);
    for (std::size_t b = 0; b < sample.data.size(); ++b)
      sample.data[b] = static_cast<std::uint8_t>(b * (i + 3));
    testing::Instrument instrument;
    instrument.samples = {sample};
    m.instruments.push_back(instrument);
  }
  return testing::Build(m);
}

struct SlowCase {
  const char* name;
  bool copies;          // the files copy by themselves; else through the 8 KiB copy buffer
  int signalled_chunk;  // the signal comes while this chunk of sample data is moved (from 1)
  std::uint64_t chunk;  // the most one chunk moves
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class InterruptSlowCopy : public ::testing::TestWithParam<SlowCase> {
 protected:
  void TearDown() override { platform::ClearInterrupt(); }
};

TEST_P(InterruptSlowCopy, StopsWithinTheChunkUnderWay) {
  const SlowCase& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> original = TwoLargeSamples(3);
  testing::WriteFile(dir / "SONG.XM", original);

  // Sample data is what moves in chunks as large as a chunk can be; the records around it
  // move in smaller pieces. Through the buffer a chunk is a Read, then a Write.
  const std::string temp = "~temp~.bak";  // the run names its files within its folder
  int chunks = 0;
  std::optional<std::size_t> signalled;  // index of the move during which the signal came
  testing::SlowFileSystem files(
      200e6, c.copies, [&](const testing::SlowFileSystem::Move& move, std::size_t index) {
        const bool sample_chunk =
            c.copies ? move.operation == "CopyFrom" && move.bytes == c.chunk
                     : move.operation == "Write" && move.path == temp && move.bytes == c.chunk;
        if (sample_chunk && ++chunks == c.signalled_chunk) {
          platform::RaiseInterruptForTest(SIGINT);
          signalled = index;
        }
      });
  console::Screen screen;
  platform::Heap heap;
  Program program(files, heap, screen);
  const int status = program.Run({dir / "*.xm"});
  platform::ClearInterrupt();

  ASSERT_TRUE(signalled.has_value()) << "fewer than " << c.signalled_chunk << " chunks";
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_EQ(Row(screen, 23), "   ERROR : Interrupted by SIGINT. Halting program.");
  // Nothing moved after the chunk during which the signal came.
  const std::vector<testing::SlowFileSystem::Move>& moves = files.moves();
  ASSERT_LT(*signalled, moves.size());
  EXPECT_EQ(moves.size(), *signalled + 1)
      << "then " << moves[*signalled + 1].operation << " of " << moves[*signalled + 1].bytes;
  EXPECT_LE(moves[*signalled].bytes, c.chunk);
  EXPECT_EQ(testing::ReadFile(dir / "SONG.XM"), original);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"SONG.XM"});
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, InterruptSlowCopy,
    ::testing::Values(SlowCase{"CopyingFirstChunk", true, 1, xm::kCopyChunkSize},
                      SlowCase{"CopyingMidSample", true, 2, xm::kCopyChunkSize},
                      // The first sample's last chunk: the second sample is not begun.
                      SlowCase{"CopyingLastChunkOfASample", true, 3, xm::kCopyChunkSize},
                      SlowCase{"BufferFirstChunk", false, 1, xm::kCopyBufferSize},
                      SlowCase{"BufferMidSample", false, 200, xm::kCopyBufferSize},
                      SlowCase{"BufferLastChunkOfASample", false, 384, xm::kCopyBufferSize}),
    [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

// Patterns are written one after the other from memory: a signal during one stops the run
// once it is written.
TEST(InterruptSlowWrite, StopsAfterThePatternUnderWay) {
  testing::Module m = testing::ExampleModule();
  std::vector<testing::Cell> cells(64 * 4, testing::Cell{49, 1, 0x40, 0, 0});
  for (int p = 0; p < 20; ++p) {
    m.orders.push_back(static_cast<std::uint8_t>(m.patterns.size()));
    m.patterns.push_back(testing::Pattern::FromCells(64, 4, cells));
  }
  TempDir dir;
  const std::vector<std::uint8_t> original = testing::Build(m);
  testing::WriteFile(dir / "SONG.XM", original);

  // A pattern goes out as its 9-byte header, then its data.
  const std::string temp = "~temp~.bak";  // the run names its files within its folder
  int headers = 0;
  std::optional<std::size_t> signalled;
  testing::SlowFileSystem files(200e6, true,
                                [&](const testing::SlowFileSystem::Move& move, std::size_t index) {
                                  if (move.operation == "Write" && move.path == temp &&
                                      move.bytes == testing::kPatternHeaderBytes && ++headers == 3) {
                                    platform::RaiseInterruptForTest(SIGTERM);
                                    signalled = index;
                                  }
                                });
  console::Screen screen;
  platform::Heap heap;
  Program program(files, heap, screen);
  const int status = program.Run({dir / "*.xm"});
  platform::ClearInterrupt();

  ASSERT_TRUE(signalled.has_value());
  EXPECT_EQ(status, 128 + SIGTERM);
  // The header, then that pattern's data, and nothing after it.
  const std::vector<testing::SlowFileSystem::Move>& moves = files.moves();
  ASSERT_EQ(moves.size(), *signalled + 2);
  EXPECT_EQ(moves.back().operation, "Write");
  EXPECT_GT(moves.back().bytes, testing::kPatternHeaderBytes);
  EXPECT_EQ(testing::ReadFile(dir / "SONG.XM"), original);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"SONG.XM"});
}

}  // namespace
}  // namespace slimtune::driver
