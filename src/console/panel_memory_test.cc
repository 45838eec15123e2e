// The panel's memory figures: how wide they may grow, what they show, and when they are drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/panel.h"
#include "console/screen.h"
#include "testing/panel_test_support.h"
#include "xm/switches.h"

namespace slimtune::console {
namespace {

// Both readouts are six columns wide: MemoryFits says whether both texts are no wider.
TEST(Panel, MemoryFitsWhereBothReadoutsAreNoWiderThanTheirFields) {
  const std::int64_t kb = 1024;
  const struct {
    std::int64_t at_panel, free;
    bool fits;
  } cases[] = {
      {131072 * kb, 131072 * kb, true},
      {131072 * kb, 0, true},
      {999999 * kb + 1023, 999999 * kb, true},
      {1000000 * kb, 1000000 * kb, false},
      {0, 99999 * kb, true},
      {0, 100000 * kb, false},  // used -99999, -100000
      {1999999 * kb, 999999 * kb, false},
      {999999 * kb, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Panel::MemoryFits(c.at_panel, c.free), c.fits) << c.at_panel << " " << c.free;
  }
}

TEST_F(PanelTest, MemoryReadout) {
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  // Right after the panel: nothing used yet.
  EXPECT_EQ(RowUtf8(screen_, 21).substr(0, 55), "   │ MEMORY FREE    540 KB  MEMORY USED         0 KB ");
  struct Case {
    std::int64_t free_bytes;
    const char* free_text;  // screen columns 18 to 26
    const char* used_text;  // screen columns 44 to 52
  } cases[] = {
      {540 * 1024 + 300 - 5000, "   535 KB", "     4 KB"},
      {540 * 1024 + 300 - 1023, "   539 KB", "     0 KB"},
      {540 * 1024 + 300 + 1000, "   541 KB", "     0 KB"},  // a negative difference under 1 KB shows 0
      {540 * 1024 + 300 + 2048, "   542 KB", "    -2 KB"},
      {5 * 1024, "     5 KB", "   535 KB"},
      {0, "     0 KB", "   540 KB"},
      {1234 * 1024, "  1234 KB", "  -693 KB"},
  };
  for (const Case& c : cases) {
    free_bytes_ = c.free_bytes;
    screen_.GotoXY(7, 9);
    panel_.ShowMemory();
    std::string free_text, used_text;
    for (int column = 18; column <= 26; ++column)
      free_text.push_back(static_cast<char>(screen_.At(column, 21).glyph));
    for (int column = 44; column <= 52; ++column)
      used_text.push_back(static_cast<char>(screen_.At(column, 21).glyph));
    EXPECT_EQ(free_text, c.free_text) << c.free_bytes;
    EXPECT_EQ(used_text, c.used_text) << c.free_bytes;
    // The cursor is put back where it was.
    EXPECT_EQ(screen_.WhereX(), 7);
    EXPECT_EQ(screen_.WhereY(), 9);
  }
}

// The whole heap of a run, and every width a figure passes through while a large module uses
// it up: the labels stay, and nothing of a longer figure is left beside a shorter one.
TEST_F(PanelTest, MemoryFiguresOfTheWholeHeapKeepTheirLabels) {
  free_bytes_ = std::int64_t{128} << 20;
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  const char* const kRowStart = "   │ MEMORY FREE ";
  const struct {
    std::int64_t free_kb;
    const char* row;  // screen columns 18 to 58
  } cases[] = {
      {131072, "131072 KB  MEMORY USED         0 KB  PROC"},
      {131068, "131068 KB  MEMORY USED         4 KB  PROC"},
      {99999, " 99999 KB  MEMORY USED     31073 KB  PROC"},
      {92663, " 92663 KB  MEMORY USED     38409 KB  PROC"},
      {10000, " 10000 KB  MEMORY USED    121072 KB  PROC"},
      {999, "   999 KB  MEMORY USED    130073 KB  PROC"},
      {38, "    38 KB  MEMORY USED    131034 KB  PROC"},
      {0, "     0 KB  MEMORY USED    131072 KB  PROC"},
      {131072, "131072 KB  MEMORY USED         0 KB  PROC"},  // and back: released to the mark
  };
  for (const auto& c : cases) {
    free_bytes_ = c.free_kb * 1024;
    panel_.ShowMemory();
    const std::string row = RowUtf8(screen_, 21);
    EXPECT_EQ(row.substr(0, std::string_view(kRowStart).size()), kRowStart) << c.free_kb;
    std::string shown;
    for (int column = 18; column <= 58; ++column)
      shown.push_back(static_cast<char>(screen_.At(column, 21).glyph));
    EXPECT_EQ(shown, c.row) << c.free_kb;
  }
}

TEST_F(PanelTest, MemoryValuesUseTheCurrentColour) {
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  screen_.TextColor(kLightRed);
  panel_.ShowMemory();
  for (int column : {21, 22, 23, 47, 48, 49}) EXPECT_EQ(screen_.At(column, 21).attribute, 0x1C) << column;
}

TEST_F(PanelTest, EachShowPanelTakesANewMemoryBase) {
  panel_.ShowPanel("Reading Directory", xm::Switches{});
  free_bytes_ -= 100 * 1024;
  panel_.ShowMemory();
  EXPECT_EQ(RowUtf8(screen_, 21).substr(46 + 2, 9), "100 KB  P");
  panel_.ShowPanel("Optimizing XM file : A.XM", xm::Switches{});
  EXPECT_EQ(RowUtf8(screen_, 21).substr(0, 55), "   │ MEMORY FREE    440 KB  MEMORY USED         0 KB ");
}

TEST(PanelMemory, ShowingTheSameFiguresAgainTouchesNothing) {
  Screen screen;
  std::int64_t free_bytes = 540 * 1024 + 500;
  Panel panel(screen, [&free_bytes] { return free_bytes; });
  panel.ShowPanel("SONG.XM", xm::Switches{});
  screen.GotoXY(5, 3);
  const std::uint64_t before = screen.revision();
  free_bytes -= 100;  // still 540 KB free, 0 KB used
  panel.ShowMemory();
  EXPECT_EQ(screen.revision(), before);
  EXPECT_EQ(screen.WhereX(), 5);
  free_bytes -= 2048;
  panel.ShowMemory();
  EXPECT_NE(screen.revision(), before);
  EXPECT_EQ(screen.WhereX(), 5);
  EXPECT_EQ(screen.WhereY(), 3);
  // A figure drawn over by something else is drawn again.
  screen.GotoXY(43, 18);
  screen.Write("   ");
  screen.GotoXY(5, 3);
  panel.ShowMemory();
  EXPECT_EQ(screen.At(4 + 45, 21).glyph, '2');
}

}  // namespace
}  // namespace slimtune::console
