// Modules on which the players disagree with each other or with a plain reading of the format:
// what is written from them plays as the original did in every player, and a module whose
// change the players could hear otherwise is refused and left alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "testing/optimise.h"
#include "testing/render.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "xm/format_error.h"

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
// instrument 2 its first. Patterns 1 and 2 hold notes no other pattern plays, and instrument 1's
// second sample holds data after its loop: each switch has something to change.
Module Tune() {
  Module m;
  m.channels = 2;
  testing::Instrument lead;
  lead.samples = {testing::MakeSample(testing::Wave::kSquare, 64, 16, false, 0, 64),
                  testing::MakeSample(testing::Wave::kSaw, 96, 32, false, 0, 64)};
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

// The switch sets, from all three changes to none: the columns of Refusal::verdicts.
struct SwitchSet {
  std::vector<std::string> arguments;
  testing::Switches switches;
};

const SwitchSet kSwitchSets[] = {
    {{}, {}},
    {{"-NS"}, {.remove_samples = false}},
    {{"-NSL"}, {.remove_samples = false, .clip_loops = false}},
    {{"-NP"}, {.remove_patterns = false}},
    {{"-NP", "-NS"}, {.remove_patterns = false, .remove_samples = false}},
    {{"-NP", "-NSL"}, testing::kNothing},
};

// The layouts that players read otherwise than the program, which reads them as the same song
// in FastTracker 2's sizes. Each is refused where a change the switches ask for could sound
// different to such a player: 'R' in `verdicts`, by switch set; '.' where it goes through.
struct Refusal {
  const char* name;
  std::function<void(Module&)> edit;
  std::function<void(Module&)> as_the_program_reads_it;
  FormatError code;
  const char* message;
  const char* verdicts;
};

const Refusal kRefusals[] = {
    {"header size 0", [](Module& m) { m.header_size = 0; }, [](Module&) {},
     FormatError::kHeaderSizeBelowMinimum, "XM header size below minimum", "RRRRR."},
    {"header size 12", [](Module& m) { m.header_size = 12; }, [](Module&) {},
     FormatError::kHeaderSizeBelowMinimum, "XM header size below minimum", "RRRRR."},
    // libopenmpt reads positions 1 and 2 from the pattern header after it (9, an empty
    // position, then 0); libxmp 4.5 from whatever its memory held.
    {"short header storing one of three song positions",
     [](Module& m) {
       m.orders = {3, 0, 0};
       m.header_size = 21;
     },
     [](Module& m) { m.orders = {3}; }, FormatError::kSongBeyondOrderTable,
     "Song longer than its order table", "RRRRR."},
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
     FormatError::kSongBeyondOrderTable, "Song longer than its order table", "RRRRR."},
    // The program would play nothing.
    {"song length 0", [](Module& m) { m.song_length = 0; },
     [](Module& m) {
       m.song_length = 0;
       for (testing::Pattern& p : m.patterns) p = Notes({});
     },
     FormatError::kEmptySong, "Song length is 0 (use -NP)", "RRR..."},
    {"pattern header length 0", [](Module& m) { m.patterns[3].header_length = 0; }, [](Module&) {},
     FormatError::kPatternHeaderTooShort, "Pattern header too short", "RRRRR."},
    {"pattern header length 7", [](Module& m) { m.patterns[0].header_length = 7; }, [](Module&) {},
     FormatError::kPatternHeaderTooShort, "Pattern header too short", "RRRRR."},
    {"instrument size 20", [](Module& m) { m.instruments[1].size = 20; }, [](Module&) {},
     FormatError::kInstrumentHeaderTooShort, "Instrument header too short", "RR.RR."},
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
     FormatError::kInstrumentHeaderTooShort, "Instrument header too short", "RR.RR."},
    {"sample headers of 44 bytes",
     [](Module& m) {
       m.instruments[1].sample_header_size = 44;
       for (testing::Sample& s : m.instruments[1].samples) s.header_extra = {1, 2, 3, 4};
     },
     [](Module&) {}, FormatError::kLongSampleHeaders, "Sample headers longer than 40 bytes", "RR.RR."},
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

// A refused module stops the run as it always did, and is left as it is.
void ExpectRefused(const Refusal& r, const SwitchSet& set, const Bytes& bytes, const std::string& name) {
  testing::TempDir dir;
  testing::WriteFile(dir / "M.XM", bytes);
  std::vector<std::string> arguments = {"M.XM"};
  arguments.insert(arguments.end(), set.arguments.begin(), set.arguments.end());
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path());
  ASSERT_TRUE(run.exited) << name << ": " << run.Describe();
  EXPECT_EQ(run.status, static_cast<int>(r.code)) << name << "\n" << run.output;
  const std::string line = "ERROR (" + std::to_string(static_cast<int>(r.code)) + ") : " + r.message;
  EXPECT_NE(run.output.find(line), std::string::npos) << name << "\n" << run.output;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"M.XM"}) << name;
  EXPECT_TRUE(testing::ReadFile(dir / "M.XM") == bytes) << name;
}

// A module let through plays as it did in every player that loads it; with nothing to change it
// comes back byte for byte.
void ExpectPlaysAsBefore(const Refusal& r, const SwitchSet& set, const Bytes& bytes,
                         const std::string& name) {
  const testing::Optimised result = testing::Optimise(bytes, set.switches);
  ASSERT_EQ(result.status, 0) << name;
  if (set.switches == testing::kNothing) {
    EXPECT_TRUE(result.output == bytes) << name;
  }
  int compared = 0;
  for (Player player : kPlayers) {
    // libxmp 4.5 plays the song positions that a short header lacks from whatever its memory
    // held, which differs from one rendering to the next.
    if (player == Player::kXmp && r.code == FormatError::kSongBeyondOrderTable) continue;
    const testing::Comparison comparison = testing::Compare(player, bytes, result.output);
    if (comparison.playback == testing::Playback::kOriginalUnplayable) continue;
    EXPECT_EQ(comparison.playback, testing::Playback::kSame)
        << name << " in " << Name(player) << ": " << testing::Describe(comparison.playback);
    ++compared;
  }
  if (testing::PlayerAvailable(Player::kOpenmpt)) {
    EXPECT_GT(compared, 0) << name << ": no player loads it";
  }
}

TEST(PlayerAgreement, ALayoutIsRefusedOnlyWhereTheSwitchesChangeWhatItBearsOn) {
  for (const Refusal& r : kRefusals) {
    Module m = Tune();
    r.edit(m);
    const Bytes bytes = Build(m);
    ASSERT_EQ(std::strlen(r.verdicts), std::size(kSwitchSets)) << r.name;
    for (std::size_t i = 0; i < std::size(kSwitchSets); ++i) {
      const SwitchSet& set = kSwitchSets[i];
      std::string name = r.name;
      for (const std::string& a : set.arguments) name += " " + a;
      if (r.verdicts[i] == 'R') {
        ExpectRefused(r, set, bytes, name);
      } else {
        ExpectPlaysAsBefore(r, set, bytes, name);
      }
    }
  }
}

// Why a song longer than its order table is refused even when only samples go: libopenmpt reads
// the positions the header lacks from whatever follows it, here the sample headers, so dropping
// a sample that no note plays gives it another song.
TEST(PlayerAgreement, SongPositionsReadPastTheHeaderReachTheSamples) {
  if (!testing::PlayerAvailable(Player::kOpenmpt)) GTEST_SKIP() << "libopenmpt is not built in";
  Module m;
  m.channels = 2;
  m.header_size = 21;  // one position stored, 255 read from the bytes after the header
  m.orders = {0};
  m.song_length = 256;
  m.tempo = 1;
  m.patterns = {testing::Pattern::FromCells(4, 2, {{49, 1}})};
  testing::Instrument lead;
  lead.size = 29;  // no keymap: every note plays the first sample
  lead.samples = {testing::MakeSample(testing::Wave::kSquare, 512, 16, false, 0, 0),
                  testing::MakeSample(testing::Wave::kSaw, 512, 32, false, 0, 0)};
  m.instruments = {lead};
  Module dropped = m;
  dropped.instruments[0].samples[1].data.clear();
  // Which is what the program writes for the song that the header holds.
  auto stored = [](Module song) {
    song.header_size = testing::kFt2HeaderSize;
    song.song_length = 1;
    return Build(song);
  };
  ASSERT_TRUE(testing::Optimise(stored(m), {.remove_patterns = false}).output == stored(dropped));
  EXPECT_TRUE(PlaysDifferently(Player::kOpenmpt, Build(m), Build(dropped)));
  EXPECT_EQ(testing::Optimise(Build(m), {.remove_patterns = false}).status,
            static_cast<int>(FormatError::kSongBeyondOrderTable));
}

// A folder that holds such a module is done whole when nothing is to change.
TEST(PlayerAgreement, NothingToChangeGoesThroughAFolderWithARefusedLayout) {
  testing::TempDir dir;
  std::vector<std::pair<std::string, Bytes>> modules;
  for (const Refusal& r : kRefusals) {
    Module m = Tune();
    r.edit(m);
    modules.emplace_back("M" + std::to_string(modules.size()) + ".XM", Build(m));
  }
  modules.emplace_back("PLAIN.XM", Build(Tune()));
  for (const auto& [name, bytes] : modules) testing::WriteFile(dir / name, bytes);
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"*.XM", "-NP", "-NSL"}, dir.path());
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("All files done !"), std::string::npos) << run.output;
  for (const auto& [name, bytes] : modules) EXPECT_TRUE(testing::ReadFile(dir / name) == bytes) << name;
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
