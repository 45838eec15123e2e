#include "console/panel.h"

#include <utility>

namespace slimtune::console {
namespace {

// Single-line box drawing characters of code page 437.
constexpr std::uint8_t kTopLeft = 0xDA;
constexpr std::uint8_t kTopRight = 0xBF;
constexpr std::uint8_t kVertical = 0xB3;
constexpr std::uint8_t kHorizontal = 0xC4;
constexpr std::uint8_t kBottomLeft = 0xC0;
constexpr std::uint8_t kBottomRight = 0xD9;

constexpr std::uint8_t kProgressMark = 0xFE;

struct Label {
  int x, y;
  std::string_view text;
};

// Positions relative to the panel's interior.
constexpr Label kLabels[] = {
    {2, 2, "MODULE"},
    {32, 2, "TRACKER"},
    {2, 4, "CHANNELS"},
    {32, 4, "SONGLENGTH"},
    {11, 6, "PATTERNS"},
    {20, 6, "INSTRUMENTS"},
    {32, 6, "SAMPLES"},
    {40, 6, "PATTERNDATA"},
    {52, 6, "SAMPLEDATA"},
    {63, 6, "FILESIZE"},
    {2, 8, "BEFORE"},
    {2, 10, "AFTER"},
    {2, 12, "SAVED"},
    {2, 14, "TOTAL SAVED"},
    {2, 16, "MAKE BACKUPS [ ]   OPTIMIZE : PATTERNS [ ] SAMPLEDATA [ ] SAMPLES [ ]"},
    {2, 18, "MEMORY FREE"},
    {21, 18, "KB"},
    {25, 18, "MEMORY USED"},
    {47, 18, "KB"},
    {51, 18, "PROCESSED"},
};

// The panel's frame: top-left corner, distances to the right and bottom frame lines, colours.
constexpr int kPanelX = 4, kPanelY = 3, kPanelW = kPanelWidth, kPanelH = 19;
constexpr int kPanelBack = kLightBlue, kPanelFore = kWhite, kPanelTitle = kLightGreen;
constexpr int kValueColour = kYellow;

// Wide enough for the whole heap, 131072 KB: the figures end where the fields of three
// digits ended and grow to the left over the blanks before them, so that the "KB" labels
// stay where they are and a shorter figure leaves no digit of a longer one behind.
constexpr int kMemoryWidth = 6;
constexpr int kMemoryFreeX = 20 - kMemoryWidth, kMemoryUsedX = 46 - kMemoryWidth, kMemoryY = 18;
constexpr int kProgressX = 61, kProgressY = 18;

}  // namespace

Panel::Panel(Screen& screen, std::function<std::int64_t()> free_memory)
    : screen_(screen), free_memory_(std::move(free_memory)) {}

void Panel::FramedWindow(int x, int y, int w, int h, int back, int fore, int title_colour,
                         std::string_view title) {
  screen_.Window(x, y, x + w, y + h);
  screen_.TextColor(fore);
  screen_.TextBackground(back);
  screen_.Clear();

  // One column wider than the frame, so that the right frame line never sits in the window's
  // last column, where a write would wrap or scroll.
  screen_.Window(x, y, x + w + 1, y + h);
  for (int i = 2; i <= w; ++i) {
    screen_.GotoXY(i, 1);
    screen_.WriteGlyph(kHorizontal);
    screen_.GotoXY(i, h + 1);
    screen_.WriteGlyph(kHorizontal);
  }
  for (int i = 2; i <= h; ++i) {
    screen_.GotoXY(1, i);
    screen_.WriteGlyph(kVertical);
    screen_.GotoXY(w + 1, i);
    screen_.WriteGlyph(kVertical);
  }
  screen_.GotoXY(1, 1);
  screen_.WriteGlyph(kTopLeft);
  screen_.GotoXY(w + 1, 1);
  screen_.WriteGlyph(kTopRight);
  screen_.GotoXY(1, h + 1);
  screen_.WriteGlyph(kBottomLeft);
  screen_.GotoXY(w + 1, h + 1);
  screen_.WriteGlyph(kBottomRight);

  const int n = static_cast<int>(title.size());
  screen_.GotoXY(w - (w + n) / 2, 1);
  screen_.TextColor(title_colour);
  screen_.Write(' ');
  for (char c : title) screen_.WriteGlyph(static_cast<std::uint8_t>(c));
  screen_.Write(' ');

  screen_.Window(x + 1, y + 1, x + w - 1, y + h + 1);
}

void Panel::DrawPanel(int x, int y, int w, int h, int back, int fore, int title_colour,
                      std::string_view title) {
  FramedWindow(x, y, w, h, back, fore, title_colour, title);
  screen_.TextColor(kWhite);
  for (const Label& label : kLabels) {
    screen_.GotoXY(label.x, label.y);
    screen_.Write(label.text);
  }
  screen_.Window(x + 1, y + 1, x + w - 1, y + h - 1);
}

void Panel::ShowPanel(std::string_view title, const xm::Switches& switches) {
  ShowPanel(title, switches, free_memory_());
}

void Panel::ShowPanel(std::string_view title, const xm::Switches& switches, std::int64_t free_bytes) {
  HideCursor();
  DrawPanel(kPanelX, kPanelY, kPanelW, kPanelH, kPanelBack, kPanelFore, kPanelTitle, title);
  screen_.TextColor(kValueColour);
  const struct {
    bool on;
    int x;
  } option_marks[] = {
      {switches.make_backups, 16},
      {switches.remove_patterns, 42},
      {switches.clip_loops, 57},
      {switches.remove_samples, 69},
  };
  for (const auto& mark : option_marks) {
    if (!mark.on) continue;
    screen_.GotoXY(mark.x, 16);
    screen_.Write('X');
  }
  memory_at_start_ = free_bytes;
  ShowMemory(free_bytes);
}

void Panel::SelectInterior(Screen& screen) {
  screen.Window(kPanelX + 1, kPanelY + 1, kPanelX + kPanelW - 1, kPanelY + kPanelH - 1);
  screen.TextColor(kValueColour);
  screen.TextBackground(kPanelBack);
}

void Panel::ShowMemory(std::int64_t free_bytes) {
  // It runs after every allocation; mostly the figures in KB stay as they are shown.
  char free_text[24], used_text[24];
  const std::string_view free_shown(free_text, Screen::FormatInt(free_bytes / 1024, kMemoryWidth, free_text));
  const std::string_view used_shown(
      used_text, Screen::FormatInt((memory_at_start_ - free_bytes) / 1024, kMemoryWidth, used_text));
  if (screen_.Shows(kMemoryFreeX, kMemoryY, free_shown) && screen_.Shows(kMemoryUsedX, kMemoryY, used_shown))
    return;
  const int x = screen_.WhereX();
  const int y = screen_.WhereY();
  screen_.GotoXY(kMemoryFreeX, kMemoryY);
  screen_.WriteInt(free_bytes / 1024, kMemoryWidth);
  screen_.GotoXY(kMemoryUsedX, kMemoryY);
  screen_.WriteInt((memory_at_start_ - free_bytes) / 1024, kMemoryWidth);
  screen_.GotoXY(x, y);
}

bool Panel::MemoryFits(std::int64_t free_at_panel, std::int64_t free_bytes) {
  static_assert(kMemoryWidth == 6);
  // -99999 ... 999999 KB
  auto fits = [](std::int64_t kilobytes) { return kilobytes < 1000000 && kilobytes > -100000; };
  return fits(free_bytes / 1024) && fits((free_at_panel - free_bytes) / 1024);
}

void Panel::ProgressTick() {
  ++progress_ticks_;
  screen_.GotoXY(kProgressX, kProgressY);
  for (int i = 0; i < progress_ticks_; ++i) screen_.WriteGlyph(kProgressMark);
}

void Panel::RestoreScreen() {
  screen_.Window(1, 1, kColumns, kRows);
  screen_.NormalColors();
}

void Panel::HideCursor() { screen_.SetCursorVisible(false); }

void Panel::ShowCursor() { screen_.SetCursorVisible(true); }

}  // namespace slimtune::console
