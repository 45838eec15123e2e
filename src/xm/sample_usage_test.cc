#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <random>
#include <set>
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
  for (int i = 0; i < 3; ++i)
    one.samples.push_back(testing::MakeSample(testing::Wave::kSine, 16, 8, false, 0, 0));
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
      if (instrument.sample(s).used)
        kept += (kept.empty() ? "" : " ") + std::to_string(i) + "." + std::to_string(s);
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
  const std::vector<std::uint8_t> packed = {0x83, 49, 1,   0x83, 49, 2,  // row 1
                                            0x81, 50, 0x80};             // row 2
  testing::Optimised by_channel = testing::Optimise(Build(Song(packed, 2, 2)));
  ASSERT_EQ(by_channel.status, 0);
  EXPECT_EQ(Kept(by_channel), "1.1 1.2 2.1");

  // Cells that don't fill rows x channels can't be placed: every named instrument counts.
  testing::Optimised loose = testing::Optimise(Build(Song({0x83, 49, 2, 0x81, 50, 0x82, 1}, 4, 2)));
  ASSERT_EQ(loose.status, 0);
  EXPECT_EQ(Kept(loose), "1.2 2.1");
}

// The scan over random songs, against the rule written out plainly: cells decoded one by one
// and counted before they are placed. The blocks mix long and short runs of empty cells (the
// scan steps over those eight bytes at a time), cells of every form, blocks that fill their
// rows and ones that don't, and blocks cut off inside a cell; some samples hold no data (the
// scan stops once every one that does is kept).
TEST(ScanSampleUsage, RandomSongsKeepWhatTheRuleKeeps) {
  constexpr int kInstruments = 4;  // numbered 1 to 4; cells also name 5 and 200, which don't exist
  std::mt19937 random(20261223);
  auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  for (int trial = 0; trial < 300; ++trial) {
    testing::Module m;
    m.channels = static_cast<std::uint16_t>(1 + pick(7));
    for (int i = 0; i < kInstruments; ++i) {
      testing::Instrument instrument;
      const int samples = 1 + pick(3);
      for (int s = 0; s < samples; ++s) {
        // Now and then one without data, which no note keeps.
        instrument.samples.push_back(
            pick(5) == 0 ? testing::Sample{} : testing::MakeSample(testing::Wave::kSaw, 16, 8, false, 0, 0));
      }
      for (int note = 0; note < 96; ++note)
        instrument.keymap[note] = static_cast<std::uint8_t>(pick(samples));
      m.instruments.push_back(instrument);
    }
    const int pattern_count = 1 + pick(3);
    for (int k = 0; k < pattern_count; ++k) {
      testing::Pattern pattern;
      pattern.rows = static_cast<std::uint16_t>(1 + pick(12));
      const int cells = pick(3) == 0 ? pick(pattern.rows * m.channels + 3) : pattern.rows * m.channels;
      for (int c = 0; c < cells; ++c) {
        const int form = pick(10);
        const std::uint8_t notes[] = {0, 0, 1, 49, 96, 97, 120, static_cast<std::uint8_t>(1 + pick(96))};
        const std::uint8_t instruments[] = {0, 0, 1, 2, 3, 4, 5, 200};
        const std::uint8_t note = notes[pick(8)], instrument = instruments[pick(8)];
        if (form < 5) {
          for (int run = pick(form < 2 ? 24 : 4); run > 0 && c < cells; --run, ++c)
            pattern.packed.push_back(0x80);
          --c;
        } else if (form < 9) {
          const std::uint8_t flags = static_cast<std::uint8_t>(0x80 | pick(0x80));
          pattern.packed.push_back(flags);
          if (flags & 0x01) pattern.packed.push_back(note);
          if (flags & 0x02) pattern.packed.push_back(instrument);
          for (int field = 2; field < 5; ++field) {
            if (flags & (1 << field)) pattern.packed.push_back(static_cast<std::uint8_t>(pick(256)));
          }
        } else {
          pattern.packed.insert(pattern.packed.end(),
                                {static_cast<std::uint8_t>(note & 0x7F), instrument, 0, 0, 0});
        }
      }
      if (pick(6) == 0) {
        const std::size_t cut = std::min<std::size_t>(pattern.packed.size(), 1 + pick(2));
        pattern.packed.resize(pattern.packed.size() - cut);
      }
      m.patterns.push_back(pattern);
      m.orders.push_back(static_cast<std::uint8_t>(k));
    }

    // The rule: a note with an instrument plays that instrument; a bare note plays what its
    // channel names anywhere in the song, or, in a block whose cells can't be placed in
    // channels, anything named anywhere; and a block that can't be placed names its
    // instruments in every channel.
    struct Event {
      int channel;
      bool placed;
      int note, instrument;
    };
    std::vector<Event> events;
    for (const testing::Pattern& pattern : m.patterns) {
      std::vector<Event> cells;
      std::size_t position = 0;
      const std::vector<std::uint8_t>& b = pattern.packed;
      while (position < b.size()) {
        const std::uint8_t first = b[position];
        const std::size_t length = (first & 0x80) ? 1 + std::bitset<5>(first & 0x1F).count() : 5;
        if (b.size() - position < length) break;
        int note = first, instrument = 0;
        if (first & 0x80) {
          note = (first & 0x01) ? b[position + 1] : 0;
          instrument = (first & 0x02) ? b[position + 1 + (first & 0x01)] : 0;
        } else {
          instrument = b[position + 1];
        }
        cells.push_back({static_cast<int>(cells.size()) % m.channels, false, note, instrument});
        position += length;
      }
      const bool placed = cells.size() == std::size_t{pattern.rows} * m.channels;
      for (Event& cell : cells) cell.placed = placed;
      events.insert(events.end(), cells.begin(), cells.end());
    }
    std::set<std::string> expected;
    auto play = [&](int instrument, int note) {
      if (instrument < 1 || instrument > kInstruments || note < 1 || note > 96) return;
      const testing::Instrument& named = m.instruments[instrument - 1];
      if (named.samples[named.keymap[note - 1]].data.empty()) return;
      expected.insert(std::to_string(instrument) + "." +
                      std::to_string(m.instruments[instrument - 1].keymap[note - 1] + 1));
    };
    for (const Event& bare : events) {
      if (bare.instrument != 0) {
        play(bare.instrument, bare.note);
        continue;
      }
      for (const Event& named : events) {
        if (named.instrument == 0) continue;
        if (!bare.placed || !named.placed || named.channel == bare.channel) play(named.instrument, bare.note);
      }
    }
    std::string kept;
    for (const std::string& item : expected) kept += (kept.empty() ? "" : " ") + item;

    testing::Optimised result = testing::Optimise(Build(m));
    ASSERT_EQ(result.status, 0) << "trial " << trial;
    ASSERT_EQ(Kept(result), kept) << "trial " << trial;
  }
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
