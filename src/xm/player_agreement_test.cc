// Modules on which the players disagree with each other or with a plain reading of the format:
// what is written from them plays as the original did in every player, and what cannot be
// written that way is refused and left alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/fatal_error.h"
#include "testing/optimise.h"
#include "testing/render.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::xm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Cell;
using testing::Module;
using testing::Player;

constexpr Player kPlayers[] = {Player::kOpenmpt, Player::kXmp};

std::string Name(Player player) { return std::string(testing::PlayerName(player)); }

testing::Pattern Notes(const std::vector<std::pair<int, Cell>>& at) {
  constexpr int kRows = 16, kChannels = 2;
  std::vector<Cell> cells(kRows * kChannels);
  for (const auto& [index, cell] : at) cells[index] = cell;
  return testing::Pattern::FromCells(kRows, kChannels, cells);
}

// Two channels, four patterns of 16 rows; instrument 1 plays its second sample for every note,
// instrument 2 its first. Patterns 1 and 2 hold notes no other pattern plays.
Module Tune() {
  Module m;
  m.channels = 2;
  testing::Instrument lead;
  lead.samples = {testing::MakeSample(testing::Wave::kSquare, 64, 16, false, 0, 64),
                  testing::MakeSample(testing::Wave::kSaw, 64, 32, false, 0, 64)};
  lead.MapNotes(1, 96, 1);
  testing::Instrument bass;
  bass.samples = {testing::MakeSample(testing::Wave::kSine, 128, 32, true, 0, 128),
                  testing::MakeSample(testing::Wave::kTriangle, 64, 16, false, 0, 64)};
  m.instruments = {lead, bass};
  m.patterns = {Notes({{0, {49, 1}}, {9, {52, 2}}}), Notes({{0, {56, 2}}, {5, {49, 1}}}),
                Notes({{2, {60, 1}}}), Notes({{0, {44, 2}}, {3, {47, 1}}, {20, {49, 1}}})};
  m.orders = {0, 3};
  return m;
}

// Optimises the module with the default switches and compares the result with it in every
// player built in; a player that loads neither is passed over.
void ExpectEveryPlayerPlaysTheSame(const Module& m, const std::string& name) {
  const Bytes bytes = Build(m);
  const testing::Optimised result = testing::Optimise(bytes);
  ASSERT_EQ(result.status, 0) << name;
  for (Player player : kPlayers) {
    if (!testing::PlayerAvailable(player)) continue;
    const testing::Comparison comparison = testing::Compare(player, bytes, result.output);
    if (comparison.playback == testing::Playback::kOriginalUnplayable) {
      std::printf("[ players  ] %s does not load \"%s\": skipped\n", Name(player).c_str(), name.c_str());
      continue;
    }
    EXPECT_EQ(comparison.playback, testing::Playback::kSame)
        << name << " in " << Name(player) << ": " << testing::Describe(comparison.playback);
    EXPECT_GT(comparison.original_peak, 0.01f) << name << " is silent in " << Name(player);
  }
}

// True when the player renders both modules and the renderings differ, or loads only one.
bool PlaysDifferently(Player player, const Bytes& a, const Bytes& b) {
  const auto first = testing::Render(player, a);
  const auto second = testing::Render(player, b);
  if (!first && !second) return false;
  return !first || !second || *first != *second;
}

struct Case {
  const char* name;
  std::function<void(Module&)> edit;
};

TEST(PlayerAgreement, OrderEntriesPastTheStoredPatterns) {
  const Case cases[] = {
      {"an entry equal to the pattern count",
       [](Module& m) {
         m.orders = {0, 4, 3};
       }},
      {"an entry past the count",
       [](Module& m) {
         m.orders = {0, 6, 3};
       }},
      {"entries equal to and past the count, twice each", [](Module& m) { m.orders = {4, 0, 7, 4, 3, 7}; }},
      {"an entry equal to the count beyond the song",
       [](Module& m) {
         m.orders = {0, 3, 4};
         m.song_length = 2;
       }},
  };
  for (const Case& c : cases) {
    Module m = Tune();
    c.edit(m);
    ExpectEveryPlayerPlaysTheSame(m, c.name);
  }
}

TEST(PlayerAgreement, AnEntryEqualToTheCountKeptAsReadChangesTheSongInLibxmp) {
  if (!testing::PlayerAvailable(Player::kXmp)) GTEST_SKIP() << "libxmp is not built in";
  // libxmp plays an entry equal to the pattern count as an empty pattern of 64 rows and skips
  // one past it: had the entry kept its value while two patterns went, the song would be
  // shorter by those rows.
  Module m = Tune();
  m.orders = {0, 4, 3};
  const Bytes bytes = Build(m);
  testing::Optimised result = testing::Optimise(bytes);
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(result.tables.OutHeader->OrderTable[1], 2);
  Bytes kept_as_read = result.output;
  kept_as_read[offsetof(XmHeader, OrderTable) + 1] = 4;
  EXPECT_TRUE(PlaysDifferently(Player::kXmp, bytes, kept_as_read));
  EXPECT_FALSE(PlaysDifferently(Player::kXmp, bytes, result.output));
}

TEST(PlayerAgreement, KeymapEntriesBeyondTheInstrumentsSamples) {
  const Case cases[] = {
      // Instrument 1's first sample is reached by no note but through these entries.
      {"every note of the instrument", [](Module& m) { m.instruments[0].MapNotes(1, 96, 5); }},
      {"one note of the instrument", [](Module& m) { m.instruments[0].MapNotes(49, 49, 2); }},
      {"the largest entry", [](Module& m) { m.instruments[0].MapNotes(44, 60, 255); }},
      {"a note without an instrument number",
       [](Module& m) {
         m.instruments[0].MapNotes(61, 61, 9);
         m.patterns[3] = Notes({{0, {44, 2}}, {3, {47, 1}}, {7, {61, 0}}});
       }},
  };
  for (const Case& c : cases) {
    Module m = Tune();
    c.edit(m);
    ExpectEveryPlayerPlaysTheSame(m, c.name);
  }
}

TEST(PlayerAgreement, InstrumentRecordsTooShortForLibxmpsKeymap) {
  // libxmp reads no keymap from a record below 241 bytes and plays the first sample instead.
  const Case cases[] = {
      {"record of 240 bytes", [](Module& m) { m.instruments[0].size = 240; }},
      {"record holding part of the keymap", [](Module& m) { m.instruments[0].size = 100; }},
      {"record holding no keymap", [](Module& m) { m.instruments[0].size = 33; }},
  };
  for (const Case& c : cases) {
    Module m = Tune();
    c.edit(m);
    ExpectEveryPlayerPlaysTheSame(m, c.name);
  }
}

// The layouts the program refuses. For each, a player reads the module otherwise than the
// program would (as the same song in FastTracker 2's sizes), so no module the program writes
// from it could play the same.
struct Refusal {
  const char* name;
  std::function<void(Module&)> edit;
  std::function<void(Module&)> as_the_program_reads_it;
  ErrorCode code;
  const char* message;
};

const Refusal kRefusals[] = {
    {"header size 0", [](Module& m) { m.header_size = 0; }, [](Module&) {},
     ErrorCode::kHeaderSizeBelowMinimum, "XM header size below minimum"},
    {"header size 12", [](Module& m) { m.header_size = 12; }, [](Module&) {},
     ErrorCode::kHeaderSizeBelowMinimum, "XM header size below minimum"},
    // libopenmpt reads positions 1 and 2 from the pattern header after it (9, an empty
    // position, then 0); libxmp 4.5 from whatever its memory held.
    {"short header storing one of three song positions",
     [](Module& m) {
       m.orders = {3, 0, 0};
       m.header_size = 21;
     },
     [](Module& m) { m.orders = {3}; }, ErrorCode::kSongBeyondOrderTable, "Song longer than its order table"},
    // At one tick a row, so that the long song renders quickly.
    {"song of 300 positions",
     [](Module& m) {
       m.song_length = 300;
       m.tempo = 1;
     },
     [](Module& m) {
       m.song_length = 256;
       m.tempo = 1;
     },
     ErrorCode::kSongBeyondOrderTable, "Song longer than its order table"},
    // The program would play nothing.
    {"song length 0", [](Module& m) { m.song_length = 0; },
     [](Module& m) {
       m.song_length = 0;
       for (testing::Pattern& p : m.patterns) p = Notes({});
     },
     ErrorCode::kEmptySong, "Song length is 0 (use -NP)"},
    {"pattern header length 0", [](Module& m) { m.patterns[3].header_length = 0; }, [](Module&) {},
     ErrorCode::kPatternHeaderTooShort, "Pattern header too short"},
    {"pattern header length 7", [](Module& m) { m.patterns[0].header_length = 7; }, [](Module&) {},
     ErrorCode::kPatternHeaderTooShort, "Pattern header too short"},
    {"instrument size 20", [](Module& m) { m.instruments[1].size = 20; }, [](Module&) {},
     ErrorCode::kInstrumentHeaderTooShort, "Instrument header too short"},
    {"empty instrument of size 0",
     [](Module& m) {
       m.instruments.insert(m.instruments.begin() + 1, testing::Instrument{});
       m.instruments[1].size = 0;
       m.patterns[3] = Notes({{0, {44, 3}}, {3, {47, 1}}});
     },
     [](Module& m) {
       m.instruments.insert(m.instruments.begin() + 1, testing::Instrument{});
       m.patterns[3] = Notes({{0, {44, 3}}, {3, {47, 1}}});
     },
     ErrorCode::kInstrumentHeaderTooShort, "Instrument header too short"},
    {"sample headers of 44 bytes",
     [](Module& m) {
       m.instruments[1].sample_header_size = 44;
       for (testing::Sample& s : m.instruments[1].samples) s.header_extra = {1, 2, 3, 4};
     },
     [](Module&) {}, ErrorCode::kLongSampleHeaders, "Sample headers longer than 40 bytes"},
};

TEST(PlayerAgreement, APlayerReadsEveryRefusedLayoutOtherwise) {
  if (!testing::PlayerAvailable(Player::kOpenmpt) && !testing::PlayerAvailable(Player::kXmp)) {
    GTEST_SKIP() << "no player is built in";
  }
  for (const Refusal& r : kRefusals) {
    Module layout = Tune();
    r.edit(layout);
    Module read = Tune();
    r.as_the_program_reads_it(read);
    bool differs = false;
    for (Player player : kPlayers) {
      if (testing::PlayerAvailable(player))
        differs = differs || PlaysDifferently(player, Build(layout), Build(read));
    }
    EXPECT_TRUE(differs) << r.name;
  }
}

TEST(PlayerAgreement, RefusedLayoutsAreLeftAsTheyAre) {
  for (const Refusal& r : kRefusals) {
    Module m = Tune();
    r.edit(m);
    const Bytes bytes = Build(m);
    testing::TempDir dir;
    testing::WriteFile(dir / "M.XM", bytes);
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"M.XM"}, dir.path());
    ASSERT_TRUE(run.exited) << r.name << ": " << run.Describe();
    EXPECT_EQ(run.status, static_cast<int>(r.code)) << r.name << "\n" << run.output;
    const std::string line = "ERROR (" + std::to_string(static_cast<int>(r.code)) + ") : " + r.message;
    EXPECT_NE(run.output.find(line), std::string::npos) << r.name << "\n" << run.output;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"M.XM"}) << r.name;
    EXPECT_TRUE(testing::ReadFile(dir / "M.XM") == bytes) << r.name;
  }
}

TEST(PlayerAgreement, AnEmptySongWithEveryPatternKeptPlaysTheSame) {
  Module m = Tune();
  m.song_length = 0;
  const Bytes bytes = Build(m);
  const testing::Optimised result = testing::Optimise(bytes, {.remove_patterns = false});
  ASSERT_EQ(result.status, 0);
  for (Player player : kPlayers) {
    if (!testing::PlayerAvailable(player)) continue;
    const testing::Comparison comparison = testing::Compare(player, bytes, result.output);
    if (comparison.playback == testing::Playback::kOriginalUnplayable) continue;
    EXPECT_EQ(comparison.playback, testing::Playback::kSame) << Name(player);
  }
}

}  // namespace
}  // namespace slimtune::xm
