#include <gtest/gtest.h>

#include "testing/optimise.h"
#include "testing/xm_builder.h"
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
    pattern.packed.resize(4 + p, 0x80);
    m.patterns.push_back(pattern);
  }
  m.orders = std::move(orders);
  testing::Instrument instrument;
  instrument.samples = {testing::MakeSample(testing::Wave::kSquare, 16, 8, false, 0, 0)};
  m.instruments = {instrument};
  return m;
}

std::vector<int> Orders(const XmHeader& header, int count) {
  return std::vector<int>(header.OrderTable, header.OrderTable + count);
}

TEST(PrunePatterns, WorkedExample) {
  testing::Module m = WithPatterns(4, {3, 0, 3, 1});
  m.song_length = 3;
  testing::Optimised result = testing::Optimise(Build(m));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(Orders(*result.tables.OutHeader, 4), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 2);
  EXPECT_EQ(result.at(Row::kAfter, Column::kPatterns), 2);
  EXPECT_EQ(result.at(Row::kAfter, Column::kPatternData), 4 + 7);
  // InHeader is never changed.
  EXPECT_EQ(Orders(*result.tables.InHeader, 4), (std::vector<int>{3, 0, 3, 1}));
}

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
  const PruneCase cases[] = {
      {"switched off: all kept, orders as read", 4, {3, 0, 3}, 2, false, {3, 0, 3}, 4},
      {"one pattern at several positions", 3, {2, 2, 2}, 3, true, {0, 0, 0}, 1},
      {"played patterns 0..n-1 keep their numbers", 3, {0, 1, 0, 1}, 4, true, {0, 1, 0, 1}, 2},
      {"an order naming no loaded pattern keeps its value", 2, {1, 7, 1}, 3, true, {0, 7, 0}, 1},
      {"nothing played", 2, {9, 9}, 2, true, {9, 9}, 0},
      {"song length 0 plays nothing", 2, {0, 1}, 0, true, {0, 1}, 0},
      {"song length beyond the order table: all 256 entries play", 3, {2}, 300, true, {1, 0}, 2},
  };
  for (const PruneCase& c : cases) {
    testing::Module m = WithPatterns(c.patterns, c.orders);
    m.song_length = static_cast<std::uint16_t>(c.song_length);
    testing::Optimised result = testing::Optimise(Build(m), {.remove_patterns = c.remove});
    ASSERT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(Orders(*result.tables.OutHeader, static_cast<int>(c.out_orders.size())), c.out_orders) << c.name;
    EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), c.kept) << c.name;
    EXPECT_EQ(result.at(Row::kAfter, Column::kPatterns), c.kept) << c.name;
  }
}

TEST(PrunePatterns, ShortHeaderOrdersBeyondTheStoredOnesAreNotPlayed) {
  // A header of 60 + 22 bytes stores two order entries; the song claims five positions.
  testing::Module m = WithPatterns(3, {2, 0});
  m.header_size = 22;
  m.song_length = 5;
  testing::Optimised result = testing::Optimise(Build(m));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.tables.stored_orders, 2);
  EXPECT_EQ(result.tables.SongPositions(), 2);
  EXPECT_EQ(Orders(*result.tables.OutHeader, 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 2);
}

TEST(PrunePatterns, SwitchedOffKeepsEveryPatternBeyond256) {
  testing::Module m = WithPatterns(300, {0});
  testing::Optimised result = testing::Optimise(Build(m), {.remove_patterns = false});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 300);
  EXPECT_EQ(result.at(Row::kAfter, Column::kPatternData), result.at(Row::kBefore, Column::kPatternData));

  testing::Optimised pruned = testing::Optimise(Build(m));
  ASSERT_EQ(pruned.status, 0);
  EXPECT_EQ(pruned.tables.OutHeader->PatternCount.get(), 1);
}

}  // namespace
}  // namespace slimtune::xm
