// The framed panel: frame, labels, option marks, memory readout, progress bar.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "console/screen.h"
#include "xm/switches.h"

namespace slimtune::console {

// The distance between the panel's left and right frame lines.
inline constexpr int kPanelWidth = 72;
// The longest title that leaves both top corners and a line beside each of them: the block
// of blank, title and blank fits between frame columns 3 and w - 1.
inline constexpr int kMaxPanelTitle = kPanelWidth - 5;

class Panel {
 public:
  // `free_memory` reports the heap's free bytes.
  Panel(Screen& screen, std::function<std::int64_t()> free_memory);

  void FramedWindow(int x, int y, int w, int h, int back, int fore, int title_colour, std::string_view title);
  void DrawPanel(int x, int y, int w, int h, int back, int fore, int title_colour, std::string_view title);
  // The whole panel with this title and a mark for each switch that is on; leaves the interior
  // as window, yellow on blue, cursor hidden.
  void ShowPanel(std::string_view title, const xm::Switches& switches);
  // The interior of a panel drawn before as window, yellow on blue, as ShowPanel leaves it.
  static void SelectInterior(Screen& screen);
  // The same with the heap's free bytes as they were (or are) when the panel is drawn.
  void ShowPanel(std::string_view title, const xm::Switches& switches, std::int64_t free_bytes);
  // Rewrites MEMORY FREE and MEMORY USED; the cursor stays where it was.
  void ShowMemory() { ShowMemory(free_memory_()); }
  void ShowMemory(std::int64_t free_bytes);
  // Whether both readouts of `free_bytes` fit their fields, for a panel drawn when the heap had
  // `free_at_panel` bytes free: then the readout touches its own cells only.
  static bool MemoryFits(std::int64_t free_at_panel, std::int64_t free_bytes);
  void ProgressTick();
  void ResetProgress() { progress_ticks_ = 0; }
  int progress_ticks() const { return progress_ticks_; }
  // Whole screen as window, start-up colours. Nothing is erased.
  void RestoreScreen();
  void HideCursor();
  void ShowCursor();

 private:
  Screen& screen_;
  std::function<std::int64_t()> free_memory_;
  std::int64_t memory_at_start_ = 0;
  std::uint8_t progress_ticks_ = 0;
};

}  // namespace slimtune::console
