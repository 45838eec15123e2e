/*
 * Builds small modules with a known number of patterns and a chosen order table, runs each through
 * testing::Optimise and checks what PrunePatterns left in the tables. Played patterns are
 * renumbered from 0 in stored order, so the expected order entries, header count and figures can
 * be worked out by hand. The two case tables drive the same steps: build, set the song length,
 * optimise, compare. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "testing/optimise.h"
#include "testing/xm_builder.h"
#include "xm/format_error.h"
#include "xm/passes.h"

namespace slimtune::xm {
namespace {

// Patterns of distinct sizes, so the written pattern data tells which survived.
testing::Module WithPatterns(int count, std::vector<std::uint8_t> orders) {
  testing::Module m;
  for (int p = 0; p < count; ++p) {
    testing::Pattern pattern;
    pattern.rows = 1;
    pattern.packed.assign(4, 0x80);
    // 0x80 is a packed cell that names no field, so every byte is one empty cell: pattern 0 takes
    // 4 bytes, pattern 3 takes 7.
    pattern.packed.resize(4 + p, 0x80);
    m.patterns.push_back(pattern);
  }
  // Entries go in as given, also those at or past `count`, which several cases need.
  m.orders = std::move(orders);
  testing::Instrument instrument;
  instrument.samples = {testing::MakeSample(testing::Wave::kSquare, 16, 8, false, 0, 0)};
  m.instruments = {instrument};
  return m;
}

// Widens the bytes to int for comparison with the expected lists. `count` may exceed the song
// length, to show entries that are not played, but not the table's 256.
std::vector<int> Orders(const XmHeader& header, int count) {
  return std::vector<int>(header.OrderTable, header.OrderTable + count);
}

TEST(PrunePatterns, WorkedExample) {
  testing::Module m = WithPatterns(4, {3, 0, 3, 1});
  m.song_length = 3;
  testing::Optimised result = testing::Optimise(Build(m));
  ASSERT_EQ(result.status, 0);
  // Positions 0 to 2 play patterns 3 and 0, which become 1 and 0. The fourth entry lies past the
  // song length: its 1 is the old number, left as read, and does not keep pattern 1.
  EXPECT_EQ(Orders(*result.tables.OutHeader, 4), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 2);
  EXPECT_EQ(result.at(Row::kAfter, Column::kPatterns), 2);
  EXPECT_EQ(result.at(Row::kAfter, Column::kPatternData), 4 + 7);
  // InHeader is never changed.
  EXPECT_EQ(Orders(*result.tables.InHeader, 4), (std::vector<int>{3, 0, 3, 1}));
}

// `song_length` is apart from `orders` so that a case can hold entries beyond the song. The length
// of `out_orders` sets how many entries are compared.
struct PruneCase {
  const char* name;
  int patterns;
  std::vector<std::uint8_t> orders;
  int song_length;
  bool remove;
  std::vector<int> out_orders;
  int kept;
};

TEST(PrunePatterns, Cases) {
  // In the fourth case only pattern 1 is played and becomes 0; one pattern goes, so the entry 7
  // drops to 6.
  const PruneCase cases[] = {
      {"switched off: all kept, orders as read", 4, {3, 0, 3}, 2, false, {3, 0, 3}, 4},
      {"one pattern at several positions", 3, {2, 2, 2}, 3, true, {0, 0, 0}, 1},
      {"played patterns 0..n-1 keep their numbers", 3, {0, 1, 0, 1}, 4, true, {0, 1, 0, 1}, 2},
      {"an order naming no loaded pattern stays past the count", 2, {1, 7, 1}, 3, true, {0, 6, 0}, 1},
      {"nothing played", 2, {9, 9}, 2, true, {7, 7}, 0},
  };
  for (const PruneCase& c : cases) {
    testing::Module m = WithPatterns(c.patterns, c.orders);
    m.song_length = static_cast<std::uint16_t>(c.song_length);
    testing::Optimised result = testing::Optimise(Build(m), {.remove_patterns = c.remove});
    // A failed ASSERT ends the whole test, leaving the later cases unrun; a failed EXPECT lets
    // them go on.
    ASSERT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(Orders(*result.tables.OutHeader, static_cast<int>(c.out_orders.size())), c.out_orders)
        << c.name;
    EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), c.kept) << c.name;
    EXPECT_EQ(result.at(Row::kAfter, Column::kPatterns), c.kept) << c.name;
  }
}

// FastTracker 2 does not store empty patterns at the end of the list, so a song may name
// patterns at or past the stored count. Each such entry keeps its distance from the count.
TEST(PrunePatterns, EntriesPastTheStoredPatternsKeepTheirDistanceFromTheCount) {
  // In the mixed case patterns 1, 3 and 5 become 0, 1 and 2. Three of six go, so the entries 6 and
  // 9 become 3 and 6.
  const PruneCase cases[] = {
      {"equal to the count, nothing removed", 3, {0, 1, 2, 3}, 4, true, {0, 1, 2, 3}, 3},
      {"equal to the count, patterns removed below it", 4, {0, 2, 4}, 3, true, {0, 1, 2}, 2},
      {"past the count", 3, {2, 5}, 2, true, {0, 3}, 1},
      {"the last byte value", 4, {1, 255}, 2, true, {0, 252}, 1},
      {"255 patterns: the entry 255 is the count", 255, {0, 255, 2}, 3, true, {0, 2, 1}, 2},
      {"mixed with removed patterns, equal and past", 6, {5, 6, 1, 9, 6, 3}, 6, true, {2, 3, 0, 6, 3, 1}, 3},
      {"every pattern removed", 3, {3, 4}, 2, true, {0, 1}, 0},
      {"beyond the song length: left as read", 4, {3, 4, 4, 1}, 2, true, {0, 1, 4, 1}, 1},
      {"beyond the song length, naming a kept pattern", 4, {3, 4, 3}, 2, true, {0, 1, 3}, 1},
      {"switched off: every entry as read", 3, {0, 3, 5, 1}, 4, false, {0, 3, 5, 1}, 3},
  };
  for (const PruneCase& c : cases) {
    testing::Module m = WithPatterns(c.patterns, c.orders);
    m.song_length = static_cast<std::uint16_t>(c.song_length);
    testing::Optimised result = testing::Optimise(Build(m), {.remove_patterns = c.remove});
    ASSERT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(Orders(*result.tables.OutHeader, static_cast<int>(c.out_orders.size())), c.out_orders)
        << c.name;
    EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), c.kept) << c.name;
    EXPECT_EQ(result.at(Row::kAfter, Column::kPatterns), c.kept) << c.name;
    // Removing patterns shortens no song: positions are rewritten in place.
    EXPECT_EQ(result.tables.OutHeader->SongLength.get(), c.song_length) << c.name;
  }
}

// Players disagree on a song of length 0 (some play pattern 0, some nothing); with every
// pattern kept, they play what they played before.
TEST(PrunePatterns, AnEmptySongIsRefusedUnlessPatternsAreKept) {
  testing::Module m = WithPatterns(2, {0, 1});
  m.song_length = 0;
  EXPECT_EQ(testing::Optimise(Build(m)).status, static_cast<int>(FormatError::kEmptySong));
  // The song is as empty as before; only the switch differs, and with it whether the layout
  // matters.
  testing::Optimised kept = testing::Optimise(Build(m), {.remove_patterns = false});
  ASSERT_EQ(kept.status, 0);
  EXPECT_EQ(kept.tables.OutHeader->PatternCount.get(), 2);
}

// Order entries are bytes, so patterns 256 to 299 can't be named by any; only the switch keeps
// them. The header's count has 16 bits and holds 300.
TEST(PrunePatterns, SwitchedOffKeepsEveryPatternBeyond256) {
  testing::Module m = WithPatterns(300, {0});
  testing::Optimised result = testing::Optimise(Build(m), {.remove_patterns = false});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 300);
  EXPECT_EQ(result.at(Row::kAfter, Column::kPatternData), result.at(Row::kBefore, Column::kPatternData));

  // With pruning on, the single entry 0 keeps pattern 0 and the other 299 go.
  testing::Optimised pruned = testing::Optimise(Build(m));
  ASSERT_EQ(pruned.status, 0);
  EXPECT_EQ(pruned.tables.OutHeader->PatternCount.get(), 1);
}

}  // namespace
}  // namespace slimtune::xm
