#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/optimise.h"
#include "testing/xm_builder.h"
#include "xm/passes.h"

namespace slimtune::xm {
namespace {


// Instrument 1 has three samples: note 49 plays sample 1, note 50 sample 2, note 51 sample 3
// and note 52 a sample it doesn't have (5). Instrument 2 has one sample for every note.
// Instrument 3 has none.
testing::Module Song(std::vector<std::uint8_t> packed, std::uint16_t rows = 1, std::uint16_t channels = 1) {
  testing::Module m;
  m.channels = channels;
  testing::Pattern pattern;
  pattern.rows = rows;
  pattern.packed = std::move(packed);
  m.patterns = {pattern};
  m.orders = {0};
  testing::Instrument one;
  for (int i = 0; i < 3; ++i) one.samples.push_back(testing::MakeSample(testing::Wave::kSine, 16, 8, false, 0, 0));
  one.keymap[49 - 1] = 0;
  one.keymap[50 - 1] = 1;
  one.keymap[51 - 1] = 2;
  one.keymap[52 - 1] = 4;
  one.keymap[96 - 1] = 2;
  testing::Instrument two;
  two.samples = {testing::MakeSample(testing::Wave::kSaw, 16, 8, false, 0, 0)};
  m.instruments = {one, two, testing::Instrument{}};
  return m;
}

// Which samples are kept, as "i.s" items.
std::string Kept(testing::Optimised& result) {
  std::string kept;
  for (std::uint32_t i = 1; i <= result.tables.instrument_count; ++i) {
    InstrumentEntry& instrument = *result.tables.instrument(static_cast<int>(i));
    for (int s = 1; s <= instrument.sample_count(); ++s) {
      if (instrument.sample(s).used) kept += (kept.empty() ? "" : " ") + std::to_string(i) + "." + std::to_string(s);
    }
  }
  return kept;
}

struct ScanCase {
  const char* name;
  std::vector<std::uint8_t> packed;
  const char* kept;
};

TEST(ScanSampleUsage, CellForms) {
  const ScanCase cases[] = {
      {"flag byte with note and instrument", {0x83, 50, 1}, "1.2"},
      {"bits 5 and 6 ignored", {0xE3, 50, 1}, "1.2"},
      {"five-byte cell", {50, 1, 0, 0, 0}, "1.2"},
      {"0x9F carries all five fields", {0x9F, 51, 1, 0x40, 0x0C, 0x20, 0x83, 49, 2}, "1.3 2.1"},
      {"empty cells advance by one byte", {0x80, 0x80, 0x83, 49, 1}, "1.1"},
      {"key-off marks nothing", {0x83, 97, 1}, ""},
      {"note 96 uses the last keymap entry", {0x83, 96, 1}, "1.3"},
      {"keymap beyond the sample count plays the first sample", {0x83, 52, 1}, "1.1"},
      {"instrument without samples", {0x83, 49, 3}, ""},
      {"instrument number without an instrument", {0x83, 49, 9, 0x83, 49, 200}, ""},
      {"instrument without note", {0x82, 1}, ""},
      {"two notes on one sample", {0x83, 49, 1, 0x83, 49, 1}, "1.1"},
      {"a block of one byte", {0x80}, ""},
      {"a lone last byte is no cell", {0x83, 49, 2, 0x81}, "2.1"},
      {"a cell running past the block ends it", {0x83, 49, 2, 0x83, 50}, "2.1"},
      {"a five-byte cell running past the block", {0x83, 49, 2, 50, 1}, "2.1"},
  };
  for (const ScanCase& c : cases) {
    testing::Optimised result = testing::Optimise(Build(Song(c.packed)));
    ASSERT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(Kept(result), c.kept) << c.name;
  }
}

// What a player plays for a note, whichever player: libopenmpt sends keymap entries beyond the
// instrument's samples to its first sample, libxmp plays the first sample for every note of an
// instrument whose record is too short to hold its whole patch (below 241 bytes).
TEST(ScanSampleUsage, SamplesThatSomePlayerPlaysForTheNoteAreKept) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packed;
    std::optional<std::uint32_t> size;  // instrument 1's record
    bool first_sample_empty;
    const char* kept;
  };
  const Case cases[] = {
      {"entry beyond the samples", {0x83, 52, 1}, {}, false, "1.1"},
      {"entry beyond the samples, first sample empty", {0x83, 52, 1}, {}, true, ""},
      {"bare note reaching an entry beyond the samples", {0x83, 49, 1, 0x81, 52}, {}, false, "1.1"},
      {"entry within the samples, full record", {0x83, 51, 1}, {}, false, "1.3"},
      {"record holding all of the patch libxmp reads", {0x83, 51, 1}, 241, false, "1.3"},
      {"record one byte short of it", {0x83, 51, 1}, 240, false, "1.1 1.3"},
      {"record holding part of the keymap", {0x83, 51, 1}, 130, false, "1.1 1.3"},
      {"short record, first sample empty", {0x83, 51, 1}, 130, true, "1.3"},
  };
  for (const Case& c : cases) {
    testing::Module m = Song(c.packed);
    m.instruments[0].size = c.size;
    if (c.first_sample_empty) m.instruments[0].samples[0] = testing::Sample{};
    testing::Optimised result = testing::Optimise(Build(m));
    ASSERT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(Kept(result), c.kept) << c.name;
  }
}

TEST(ScanSampleUsage, NotesWithoutInstrumentPlayTheChannelsInstruments) {
  // Two channels, two rows. Channel 1 names instrument 1, channel 2 instrument 2; the bare note
  // 50 in channel 1 plays instrument 1's sample 2, not anything of instrument 2.
  const std::vector<std::uint8_t> packed = {0x83, 49, 1, 0x83, 49, 2,   // row 1
                                            0x81, 50, 0x80};            // row 2
  testing::Optimised by_channel = testing::Optimise(Build(Song(packed, 2, 2)));
  ASSERT_EQ(by_channel.status, 0);
  EXPECT_EQ(Kept(by_channel), "1.1 1.2 2.1");

  // Cells that don't fill rows x channels can't be placed: every named instrument counts.
  testing::Optimised loose = testing::Optimise(Build(Song({0x83, 49, 2, 0x81, 50, 0x82, 1}, 4, 2)));
  ASSERT_EQ(loose.status, 0);
  EXPECT_EQ(Kept(loose), "1.2 2.1");
}

TEST(ScanSampleUsage, DroppedPatternsAreNotWalked) {
  testing::Module m = Song({0x83, 49, 1});
  testing::Pattern unplayed;
  unplayed.rows = 1;
  unplayed.packed = {0x83, 49, 2};
  m.patterns.push_back(unplayed);
  testing::Optimised result = testing::Optimise(Build(m));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(Kept(result), "1.1");
  EXPECT_EQ(result.at(Row::kAfter, Column::kSamples), 1);
}

TEST(ScanSampleUsage, SwitchedOffKeepsEverySampleAndCountsEmptyOnes) {
  testing::Module m = Song({0x80});
  m.instruments[1].samples.push_back(testing::Sample{});  // length 0
  testing::Optimised result = testing::Optimise(Build(m), {.remove_samples = false});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(Kept(result), "1.1 1.2 1.3 2.1 2.2");
  EXPECT_EQ(result.at(Row::kBefore, Column::kSamples), 4);
  EXPECT_EQ(result.at(Row::kAfter, Column::kSamples), 5);
}

}  // namespace
}  // namespace slimtune::xm
