#include "console/statistics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "console/panel.h"

namespace slimtune::console {
namespace {

using xm::Column;
using xm::Row;

constexpr Column kAllColumns[] = {Column::kPatterns,    Column::kInstruments, Column::kSamples,
                                  Column::kPatternData, Column::kSampleData,  Column::kFileSize};

using Values = std::array<std::int64_t, xm::kFigureColumns>;

// The glyphs of screen columns first..last of one row.
std::string Cells(const Screen& screen, int row, int first, int last) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    text.push_back(static_cast<char>(screen.At(column, row).glyph));
  }
  return text;
}

class StatisticsTest : public ::testing::Test {
 protected:
  StatisticsTest() { panel_.ShowPanel("Optimizing XM file : SONG.XM", xm::Switches{}); }

  void Set(Row row, const Values& values) {
    for (int i = 0; i < xm::kFigureColumns; ++i) figures_.at(row, kAllColumns[i]) = values[i];
  }
  Values Get(Row row) const {
    Values values{};
    for (int i = 0; i < xm::kFigureColumns; ++i) values[i] = figures_.at(row, kAllColumns[i]);
    return values;
  }
  // One file: the counters as the stages leave them, then the final redraw.
  void FinishFile(const Values& before, const Values& after) {
    figures_.ResetPerFile();
    Set(Row::kBefore, before);
    Set(Row::kAfter, after);
    figures_.Finish();
    statistics_.Refresh(figures_);
  }
  // The grid's row on the screen (screen columns 20 to 75, the values' area of the interior).
  std::string GridRow(int screen_row) const { return Cells(screen_, screen_row, 20, 75); }

  Screen screen_;
  Panel panel_{screen_, [] { return std::int64_t{540 * 1024}; }};
  xm::Figures figures_;
  Statistics statistics_{screen_};
};

TEST_F(StatisticsTest, FinishComputesSavedAndTotals) {
  FinishFile({10, 5, 20, 1000, 50000, 60000}, {8, 5, 15, 800, 40000, 48000});
  EXPECT_EQ(Get(Row::kSaved), (Values{2, 0, 5, 200, 10000, 12000}));
  EXPECT_EQ(Get(Row::kTotalSaved), (Values{2, 0, 5, 200, 10000, 12000}));

  // The second file: while it runs, Saved is zero and the totals are the first file's.
  figures_.ResetPerFile();
  EXPECT_EQ(Get(Row::kBefore), (Values{}));
  EXPECT_EQ(Get(Row::kAfter), (Values{}));
  EXPECT_EQ(Get(Row::kSaved), (Values{}));
  Set(Row::kBefore, {4, 2, 3, 300, 7000, 8000});
  statistics_.Refresh(figures_);
  EXPECT_EQ(Get(Row::kSaved), (Values{}));
  EXPECT_EQ(Get(Row::kTotalSaved), (Values{2, 0, 5, 200, 10000, 12000}));
  EXPECT_EQ(GridRow(15), "  0           0       0           0          0        0 ");
  EXPECT_EQ(GridRow(17), "  2           0       5         200      10000    12000 ");

  // It grows: negative savings lower the totals.
  Set(Row::kAfter, {4, 2, 5, 300, 7000, 8600});
  figures_.Finish();
  statistics_.Refresh(figures_);
  EXPECT_EQ(Get(Row::kSaved), (Values{0, 0, -2, 0, 0, -600}));
  EXPECT_EQ(Get(Row::kTotalSaved), (Values{2, 0, 3, 200, 10000, 11400}));
  EXPECT_EQ(GridRow(11), "  4           2       3         300       7000     8000 ");
  EXPECT_EQ(GridRow(13), "  4           2       5         300       7000     8600 ");
  EXPECT_EQ(GridRow(15), "  0           0      -2           0          0     -600 ");
  EXPECT_EQ(GridRow(17), "  2           0       3         200      10000    11400 ");
}

TEST_F(StatisticsTest, TotalsAreNotResetAndAreSummedInSixtyFourBits) {
  FinishFile({0, 0, 0, 0, 0, 3'000'000'000}, {0, 0, 0, 0, 0, 1'000'000'000});
  FinishFile({0, 0, 0, 0, 0, 3'000'000'000}, {0, 0, 0, 0, 0, 1'000'000'000});
  EXPECT_EQ(figures_.at(Row::kTotalSaved, Column::kFileSize), 4'000'000'000);
}

TEST_F(StatisticsTest, ValuesEndUnderTheLastColumnOfTheirLabels) {
  Set(Row::kBefore, {1, 2, 3, 4, 5, 6});
  Set(Row::kAfter, {11, 22, 33, 44, 55, 66});
  figures_.at(Row::kSaved, Column::kFileSize) = 777;
  figures_.at(Row::kTotalSaved, Column::kPatterns) = 999;
  statistics_.Refresh(figures_);
  // Labels on screen row 9; values right-justified beneath their last letters.
  EXPECT_EQ(Cells(screen_, 9, 15, 74), "PATTERNS INSTRUMENTS SAMPLES PATTERNDATA SAMPLEDATA FILESIZE");
  EXPECT_EQ(Cells(screen_, 11, 6, 75),
            "BEFORE          1           2       3           4          5        6 ");
  EXPECT_EQ(Cells(screen_, 13, 6, 75),
            "AFTER          11          22      33          44         55       66 ");
  EXPECT_EQ(Cells(screen_, 15, 6, 75),
            "SAVED           0           0       0           0          0      777 ");
  EXPECT_EQ(Cells(screen_, 17, 6, 75),
            "TOTAL SAVED   999           0       0           0          0        0 ");
  for (int row : {10, 12, 14, 16}) EXPECT_EQ(Cells(screen_, row, 5, 75), std::string(71, ' ')) << row;
  // Just right of the last value, in panel coordinates.
  EXPECT_EQ(screen_.WhereX(), 71);
  EXPECT_EQ(screen_.WhereY(), 14);
}

TEST_F(StatisticsTest, FillsTheFullWidthOfEachField) {
  Set(Row::kBefore, {255, 128, 999, 9999999, 1234567, 7654321});
  statistics_.Refresh(figures_);
  EXPECT_EQ(Cells(screen_, 11, 20, 74), "255         128     999     9999999    1234567  7654321");
}

TEST_F(StatisticsTest, DrawsInTheCurrentColours) {
  screen_.TextColor(kLightRed);
  statistics_.Refresh(figures_);
  for (int row : {11, 13, 15, 17}) {
    for (int column : {20, 22, 32, 34, 40, 42, 48, 54, 59, 65, 68, 74}) {
      EXPECT_EQ(screen_.At(column, row).attribute, 0x1C) << column << "," << row;
    }
    EXPECT_EQ(screen_.At(19, row).attribute, 0x1F) << row;  // the gap before the first field
  }
}

TEST_F(StatisticsTest, AWideFileSizeRunsIntoTheLastColumnAndWraps) {
  figures_.at(Row::kTotalSaved, Column::kFileSize) = 12'345'678;
  statistics_.Refresh(figures_);
  EXPECT_EQ(Cells(screen_, 17, 68, 76), "12345678\xB3");
  EXPECT_EQ(screen_.WhereX(), 1);
  EXPECT_EQ(screen_.WhereY(), 15);
}

// Fits says whether every value's text is no wider than its column (3, 3, 3, 7, 7, 7).
TEST(Statistics, FitsWhereTheTextIsNoWiderThanItsColumn) {
  const int widths[xm::kFigureColumns] = {3, 3, 3, 7, 7, 7};
  for (int column = 0; column < xm::kFigureColumns; ++column) {
    for (std::int64_t value :
         {std::int64_t{0}, std::int64_t{9}, std::int64_t{-9}, std::int64_t{99}, std::int64_t{-99},
          std::int64_t{100}, std::int64_t{999}, std::int64_t{1000}, std::int64_t{-100}, std::int64_t{999999},
          std::int64_t{-999999}, std::int64_t{9999999}, std::int64_t{10000000}, std::int64_t{-1000000},
          INT64_MAX, INT64_MIN}) {
      xm::Figures figures;
      figures.values[3][column] = value;
      const bool fits = static_cast<int>(Screen::FormatInt(value, 0).size()) <= widths[column];
      EXPECT_EQ(Statistics::Fits(figures), fits) << "column " << column << ", " << value;
    }
  }
}

}  // namespace
}  // namespace slimtune::console

namespace slimtune::console {
namespace {

using xm::Column;
using xm::Row;

// What a redraw must always leave: every value written again, in grid order.
void FullRedraw(Screen& screen, const xm::Figures& figures) {
  constexpr int kColumn[] = {16, 28, 36, 44, 55, 64};
  constexpr int kWidth[] = {3, 3, 3, 7, 7, 7};
  for (int row = 0; row < xm::kFigureRows; ++row) {
    for (int column = 0; column < xm::kFigureColumns; ++column) {
      screen.GotoXY(kColumn[column], 8 + 2 * row);
      screen.WriteInt(figures.at(static_cast<Row>(row), static_cast<Column>(column)), kWidth[column]);
    }
  }
}

TEST(Statistics, RedrawsLeaveTheSameScreenAsWritingEveryValue) {
  Screen fast, reference;
  xm::Figures figures;
  Statistics statistics(fast);  // the reference is drawn by FullRedraw
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (Screen* screen : {&fast, &reference}) {
    screen->Window(5, 4, 75, 21);
    screen->TextColor(kYellow);
    screen->TextBackground(kBlue);
  }
  int partial = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t what = next(100);
    if (what < 60) {
      // Counters grow by small steps mostly; now and then one is set anew, sometimes past
      // its width or below zero.
      const auto row = static_cast<Row>(next(4));
      const auto column = static_cast<Column>(next(6));
      if (next(20) == 0) {
        const std::int64_t value =
            next(4) == 0 ? static_cast<std::int64_t>(next(20000000)) - 10000000 : next(50);
        figures.at(row, column) = value;
      } else {
        const std::int64_t by = next(3);
        figures.at(row, column) += by;
      }
    } else if (what < 90) {
      const std::uint64_t before = fast.revision();
      statistics.Refresh(figures);
      // A full redraw makes 48 screen operations; fewer means only changed values were written.
      partial += fast.revision() - before < 48;
      FullRedraw(reference, figures);
    } else if (what < 92) {
      for (Screen* screen : {&fast, &reference}) screen->Write("WARNING !");
    } else if (what < 94) {
      // Drawing elsewhere (or on the grid's rows), as the progress marks and the memory
      // readout do, or only moving the cursor; now and then in another window.
      const int x = static_cast<int>(next(72)) + 1, y = static_cast<int>(next(19)) + 1;
      const bool draw = next(3) != 0, other_window = next(8) == 0;
      for (Screen* screen : {&fast, &reference}) {
        if (other_window) screen->Window(1, 1, 80, 25);
        screen->GotoXY(x, y);
        if (draw) screen->WriteGlyph(0xFE);
        if (other_window) screen->Window(5, 4, 75, 21);
      }
    } else if (what < 97) {
      const int colour = static_cast<int>(next(32));
      fast.TextColor(colour);
      reference.TextColor(colour);
    } else if (what < 99) {
      figures.ResetPerFile();
    } else {
      for (Screen* screen : {&fast, &reference}) screen->Clear();
    }
    ASSERT_EQ(fast.CursorColumn(), reference.CursorColumn()) << step;
    ASSERT_EQ(fast.CursorRow(), reference.CursorRow()) << step;
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        ASSERT_EQ(fast.At(column, row), reference.At(column, row)) << step << " at " << column << "," << row;
      }
    }
  }
  // The comparison is only worth something if both kinds of redraw happened often.
  EXPECT_GT(partial, 500);
}

}  // namespace
}  // namespace slimtune::console

namespace slimtune::console {
namespace {

// Where SameCells holds, one grid drawn and another over it leave what the other alone leaves:
// cells and cursor, from whatever the screen showed before, with values of every width.
TEST(Statistics, SameCellsMeansTheLaterGridAloneLeavesTheSameScreen) {
  std::uint32_t seed = 777;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  // Values about the widths' edges, negative ones and totals of many megabytes among them.
  const std::int64_t kValues[] = {0,          7,          99,          100,        999,
                                  1000,       -99,        -100,        9'999'999,  10'000'000,
                                  12'345'678, 99'999'999, 100'000'000, -1'000'000, 4'000'000'000};
  const auto random_figures = [&] {
    xm::Figures figures;
    for (auto& row : figures.values) {
      for (auto& value : row) value = kValues[next(std::size(kValues))];
    }
    return figures;
  };
  int same = 0, wide_same = 0;
  for (int step = 0; step < 4000; ++step) {
    const xm::Figures earlier = random_figures();
    xm::Figures later = earlier;
    // Most often a few values change, as a module's stages change them.
    for (int n = static_cast<int>(next(4)); n > 0; --n)
      later.values[next(4)][next(6)] = kValues[next(std::size(kValues))];
    if (!Statistics::SameCells(earlier, later)) continue;
    ++same;
    wide_same += !Statistics::Fits(later);
    Screen both, alone;
    for (Screen* screen : {&both, &alone}) {
      screen->Window(5, 4, 75, 21);
      screen->TextBackground(kBlue);
      for (int y = 1; y <= 18; ++y) {
        screen->GotoXY(1, y);
        for (int x = 0; x < 70; ++x) screen->WriteGlyph(static_cast<std::uint8_t>('a' + (x + y) % 26));
      }
    }
    Statistics first(both), second(both), only(alone);
    first.Refresh(earlier);
    second.Refresh(later);
    only.Refresh(later);
    ASSERT_EQ(both.CursorColumn(), alone.CursorColumn()) << step;
    ASSERT_EQ(both.CursorRow(), alone.CursorRow()) << step;
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        ASSERT_EQ(both.At(column, row), alone.At(column, row)) << step << " at " << column << "," << row;
      }
    }
  }
  EXPECT_GT(same, 500);
  EXPECT_GT(wide_same, 300);  // grids wider than their columns among them
}

}  // namespace
}  // namespace slimtune::console
