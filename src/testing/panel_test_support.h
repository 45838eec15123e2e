// What the panel's tests share: its colours, a row of the screen as text, and a panel on a
// screen with 540 KB free.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/panel.h"
#include "console/render.h"
#include "console/screen.h"

namespace slimtune::console {

// Colours the panel uses, as attributes on its blue background.
inline constexpr std::uint8_t kFrameAttribute = 0x1F;  // white on blue
inline constexpr std::uint8_t kTitleAttribute = 0x1A;  // light green on blue
inline constexpr std::uint8_t kValueAttribute = 0x1E;  // yellow on blue
inline constexpr std::uint8_t kStartup = 0x07;

inline std::string RowUtf8(const Screen& screen, int row) {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += Cp437ToUtf8(screen.At(column, row).glyph);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class PanelTest : public ::testing::Test {
 protected:
  Screen screen_{kStartup};
  std::int64_t free_bytes_ = 540 * 1024 + 300;
  Panel panel_{screen_, [this] { return free_bytes_; }};
};

}  // namespace slimtune::console
