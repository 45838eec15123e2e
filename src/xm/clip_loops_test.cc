/*
 * Checks how looped samples lose the data after their loop end, by running whole modules through
 * the optimiser. Each test builds a module in memory whose single pattern cell plays instrument 1,
 * so that the instrument's first sample counts as used. The optimised result is then read back
 * through the rewritten sample headers, the sample data figures or the output bytes. These must
 * agree, since the "after" figure is summed from stored sizes once the lengths are cut.
 */
#include <gtest/gtest.h>

#include "testing/optimise.h"
#include "testing/xm_builder.h"
#include "xm/passes.h"

namespace slimtune::xm {
namespace {

struct ClipCase {
  const char* name;
  std::uint8_t type;
  std::uint32_t length, loop_start, loop_length;
  // 0 in every row: ADPCM data has a test of its own, as its stored size differs from its length.
  std::uint8_t reserved;
  std::uint32_t clipped;  // SampleLength afterwards
};

TEST(ClipSampleLoops, Cases) {
  // A loop from 10 of length 20 ends at 30, so 70 of 100 bytes go. 60 + 41 = 101 lies beyond the
  // data and changes nothing. 0xFFFFFFF0 + 0x20 would wrap to 16 in 32 bits and pass for a loop
  // end inside the data.
  const ClipCase cases[] = {
      {"no loop", 0x00, 100, 10, 20, 0, 100},
      {"forward loop inside the data", 0x01, 100, 10, 20, 0, 30},
      {"ping-pong loop", 0x02, 100, 10, 20, 0, 30},
      {"loop type 3", 0x03, 100, 10, 20, 0, 30},
      {"16-bit: the same byte arithmetic", 0x11, 100, 10, 20, 0, 30},
      {"loop ending at the last byte", 0x01, 100, 60, 40, 0, 100},
      {"loop ending beyond the data", 0x01, 100, 60, 41, 0, 100},
      {"loop beyond 4 GB does not wrap", 0x01, 100, 0xFFFFFFF0u, 0x20, 0, 100},
      {"loop of length 0 is no loop", 0x01, 100, 10, 0, 0, 100},
      {"stereo", 0x21, 100, 10, 20, 0, 100},
  };
  for (const ClipCase& c : cases) {
    testing::Module m;
    m.orders = {0};
    m.patterns = {testing::Pattern::FromCells(1, 1, {{49, 1}})};
    testing::Sample sample;
    sample.data.assign(c.length, 1);
    sample.type = c.type;
    sample.loop_start = c.loop_start;
    sample.loop_length = c.loop_length;
    sample.reserved = c.reserved;
    testing::Instrument instrument;
    instrument.samples = {sample};
    m.instruments = {instrument};
    testing::Optimised result = testing::Optimise(Build(m));
    ASSERT_EQ(result.status, 0) << c.name;
    const SampleHeader& header = *result.tables.instruments[0].sample(1).header;
    EXPECT_EQ(header.SampleLength.get(), c.clipped) << c.name;
    EXPECT_EQ(header.LoopStart.get(), c.loop_start) << c.name;
    EXPECT_EQ(result.at(Row::kAfter, Column::kSampleData), c.clipped) << c.name;
    // The file shrinks by exactly the bytes cut, with no padding left behind.
    EXPECT_EQ(result.output.size(), Build(m).size() - (c.length - c.clipped)) << c.name;
  }
}

TEST(ClipSampleLoops, AdpcmIsNeverClipped) {
  testing::Module m;
  m.orders = {0};
  m.patterns = {testing::Pattern::FromCells(1, 1, {{49, 1}})};
  testing::Sample sample;
  sample.length = 100;
  // 100 samples at 4 bits each take 50 bytes, after a 16-byte table: 66 stored.
  sample.data.assign(16 + 50, 3);
  sample.type = 0x01;
  sample.loop_start = 0;
  sample.loop_length = 10;
  sample.reserved = 0xAD;
  testing::Instrument instrument;
  instrument.samples = {sample};
  m.instruments = {instrument};
  const std::vector<std::uint8_t> bytes = Build(m);
  testing::Optimised result = testing::Optimise(bytes);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.output, bytes);
  EXPECT_EQ(result.at(Row::kAfter, Column::kSampleData), 66);
}

TEST(ClipSampleLoops, DroppedSamplesAreNotCountedAndSwitchOffKeepsLengths) {
  testing::Module m;
  m.orders = {0};
  m.patterns = {testing::Pattern::FromCells(1, 1, {{49, 1}})};
  testing::Instrument instrument;
  instrument.samples = {testing::MakeSample(testing::Wave::kSine, 100, 10, false, 0, 50),
                        testing::MakeSample(testing::Wave::kSine, 80, 10, false, 0, 40)};
  m.instruments = {instrument};
  testing::Optimised all = testing::Optimise(Build(m));
  ASSERT_EQ(all.status, 0);
  // 50, not 90: the unplayed second sample is skipped before its size is added.
  EXPECT_EQ(all.at(Row::kAfter, Column::kSampleData), 50);

  // -NS: every sample kept, looped ones clipped, played or not.
  testing::Optimised ns = testing::Optimise(Build(m), {.remove_samples = false});
  EXPECT_EQ(ns.at(Row::kAfter, Column::kSampleData), 50 + 40);

  // -NSL: nothing clipped.
  testing::Optimised nsl = testing::Optimise(Build(m), {.remove_samples = false, .clip_loops = false});
  EXPECT_EQ(nsl.at(Row::kAfter, Column::kSampleData), nsl.at(Row::kBefore, Column::kSampleData));
  // 100 + 80, the full lengths of both samples.
  EXPECT_EQ(nsl.at(Row::kAfter, Column::kSampleData), 180);
}

}  // namespace
}  // namespace slimtune::xm
