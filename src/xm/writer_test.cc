#include "xm/writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/memory_file.h"
#include "testing/optimise.h"
#include "testing/xm_builder.h"
#include "xm/loader.h"
#include "xm/passes.h"

namespace slimtune::xm {
namespace {

testing::Module OneSample(std::uint32_t length) {
  testing::Module m;
  m.orders = {0};
  m.patterns = {testing::Pattern::FromCells(1, 1, {{49, 1}})};
  testing::Sample sample;
  sample.data.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) sample.data[i] = static_cast<std::uint8_t>(i * 7);
  testing::Instrument instrument;
  instrument.samples = {sample};
  m.instruments = {instrument};
  return m;
}

TEST(WriteInstruments, CopiesSampleDataIn8192ByteChunks) {
  struct Case {
    std::uint32_t length;
    std::vector<std::size_t> chunks;
  } cases[] = {{8192, {8192}}, {8193, {8192, 1}}, {16384, {8192, 8192}}, {5, {5}}, {0, {}}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = Build(OneSample(c.length));
    console::Screen screen;
    console::Statistics statistics(screen);
    platform::Heap heap(1 << 20);
    testing::MemoryFile in(bytes), out;
    ModuleTables tables;
    LoadContext load{in, heap, screen, statistics, false};
    LoadHeader(tables, load);
    LoadPatterns(tables, load);
    LoadInstruments(tables, load);
    PrunePatterns(tables, false, statistics);
    std::uint8_t buffer[kCopyBufferSize];
    WriteContext write{in, out, buffer};
    WriteHeader(tables, write);
    WritePatterns(tables, write);
    const std::size_t reads_before = in.reads().size();
    WriteInstruments(tables, write);
    const std::vector<std::size_t> chunks(in.reads().begin() + static_cast<std::ptrdiff_t>(reads_before),
                                          in.reads().end());
    EXPECT_EQ(chunks, c.chunks) << c.length;
    EXPECT_EQ(out.bytes(), bytes) << c.length;
  }
}

TEST(WriteInstruments, DroppedSampleKeepsItsHeaderWithLengthZero) {
  testing::Module m = OneSample(100);
  testing::Sample unplayed = testing::MakeSample(testing::Wave::kSaw, 50, 10, false, 5, 20);
  unplayed.name = "never played";
  m.instruments[0].samples.push_back(unplayed);
  const std::vector<std::uint8_t> bytes = Build(m);
  testing::Optimised result = testing::Optimise(bytes);
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(result.output.size(), bytes.size() - 50);
  // The second sample header starts 40 bytes after the first.
  const std::size_t header = 336 + 9 + result.tables.patterns[0].header->PackedSize.get() + 263 + 40;
  EXPECT_EQ(result.output[header], 0);
  EXPECT_EQ(0, std::memcmp(&result.output[header + 4], &bytes[header + 4], 36));
  // All of its data is gone; the first sample's follows the headers unchanged.
  EXPECT_EQ(0, std::memcmp(&result.output[header + 40], &bytes[header + 40], 100));
}

TEST(WritePatterns, NoSurvivorWritesNoPatterns) {
  testing::Module m = OneSample(10);
  m.orders = {5};
  testing::Optimised result = testing::Optimise(Build(m));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 0);
  // Header, then the instrument straight away.
  EXPECT_EQ(result.output.size(), 336u + 263 + 40);
  // And such a module is refused the next time.
  EXPECT_EQ(testing::Optimise(result.output).status, 6);
}

}  // namespace
}  // namespace slimtune::xm
