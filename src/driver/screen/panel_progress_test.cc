/*
 * Runs small built modules through the optimiser in memory and reads back the screen cells that
 * its reports leave. Shown hands its own progress to the run, so the reports land on a screen no
 * other case shares, and the tests then compare text at fixed columns and rows.
 */
#include "driver/screen/panel_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

using testing::Build;
using testing::SmallModule;

std::string ScreenText(const console::Screen& screen, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(screen.At(column + i, row).glyph);
  return text;
}

// The stages of one module in memory, drawing on a screen of their own.
struct Shown {
  explicit Shown(const std::vector<std::uint8_t>& bytes, const testing::Switches& switches = {}) {
    result = testing::Optimise(bytes, switches, platform::Heap::kDefaultBudget, &progress);
  }
  // The grid is built on the screen and the progress refers to both, so the members must stand in
  // this order; the constructor's body starts the run once they exist.
  console::Screen screen;
  console::Statistics grid{screen};
  PanelProgress progress{screen, grid};
  testing::Optimised result;
};

TEST(PanelProgress, ShowsTheModule) {
  testing::Module m = SmallModule();
  m.name = "12345678901234567890";  // all 20 bytes: the zeroed EofMark ends it
  // The explicit length of 9 keeps the zero and the X after it; a plain literal would end at
  // "Tracker".
  m.tracker = std::string("Tracker\0X", 9);
  m.eof_mark = 0x55;
  m.trailing = {1, 2, 3};
  const Shown shown(Build(m), testing::kNothing);
  ASSERT_EQ(shown.result.status, 0);
  const console::Screen& screen = shown.screen;
  // One cell more than the name's 20, so a mark byte drawn after it would show in place of the
  // space.
  EXPECT_EQ(ScreenText(screen, 11, 2, 21), "12345678901234567890 ");
  // The tracker's bytes are drawn past the zero: its cell, column 50, reads as a space and X
  // stands in column 51.
  EXPECT_EQ(ScreenText(screen, 43, 2, 9), std::string("Tracker X"));
  EXPECT_EQ(ScreenText(screen, 11, 4, 2), " 4");
  EXPECT_EQ(ScreenText(screen, 43, 4, 3), "  1");
}

TEST(PanelProgress, WarnsAboutBytesAfterTheModule) {
  testing::Module m = SmallModule();
  m.trailing = {0x42};
  const Shown result(Build(m));
  ASSERT_EQ(result.result.status, 0);
  // Written where the statistics left the cursor, wrapping onto the next row.
  auto all_text = [](const console::Screen& screen) {
    // Rows are joined without a separator, so a warning that wraps is still found as one piece.
    std::string text;
    for (int row = 1; row <= console::kRows; ++row) text += ScreenText(screen, 1, row, console::kColumns);
    return text;
  };
  EXPECT_NE(all_text(result.screen).find("WARNING       : XM was larger than expected !"), std::string::npos);
  EXPECT_TRUE(result.screen.At(console::kColumns, 14).glyph == 'W' || result.screen.At(71, 14).glyph == 'W');
  EXPECT_EQ(all_text(Shown(Build(SmallModule())).screen).find("WARNING"), std::string::npos);
}

}  // namespace
}  // namespace slimtune::driver
