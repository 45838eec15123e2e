// A module's panel as the run draws it: at once, or, while nobody would see it, noted and drawn
// only should it still be there when somebody looks (see set_shown_at_end and set_frame_due).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/panel.h"
#include "console/screen.h"
#include "console/statistics.h"
#include "driver/base/options.h"
#include "driver/screen/panel_progress.h"
#include "platform/heap.h"
#include "xm/figures.h"
#include "xm/format_error.h"
#include "xm/progress.h"
#include "xm/records.h"

namespace slimtune::driver {

// What a file's panel title says before the name.
inline constexpr std::string_view kFileTitle = "Optimizing XM file : ";
// Names longer than this are shortened in the middle, so that the title fits the frame.
inline constexpr std::size_t kMaxTitleName = console::kMaxPanelTitle - kFileTitle.size();
// "abc...xyz": keeps the start and the end of a name that doesn't fit.
std::string ElideMiddle(const std::string& text, std::size_t width);

// What the panel of a module is given to draw while the drawing waits.
enum class Draw : std::uint8_t {
  kPanel,
  kTick,
  kModuleRead,
  kFigures,
  kTrailingData,
  kMemory,
  kRestoreScreen,
  kShowCursor,
  kBelowPanel,
};
struct PendingDraw {
  Draw what;
  bool fits;             // kFigures, kMemory: every value fits its field
  std::uint8_t figures;  // kFigures: its slot in PendingDrawing::figures
  std::int64_t value;    // kPanel, kMemory: the heap's free bytes; kTrailingData: the bytes
};

// What the module's panel is to draw while the drawing waits.
struct PendingDrawing {
  static constexpr std::size_t kMaxDraws = 64;
  static constexpr std::size_t kMaxFigures = 16;
  PendingDraw draws[kMaxDraws];
  std::size_t count = 0;
  xm::Figures figures[kMaxFigures];
  std::size_t figures_count = 0;
  xm::XmHeader header{};
  std::string title;
};

// A module's screen as it stood at one moment, to be shown again later as it was then: the
// screen itself, or, while the drawing waited, what was to be drawn.
struct KeptScreen {
  bool drawn = false;
  bool line_below = false;  // a passed module's error line stood below the panel
  console::Screen::Snapshot snapshot;
  PendingDrawing pending;
};

// The panels of the run's modules, and what the stages report, drawn on them.
class ModulePanel final : public xm::Progress {
 public:
  // `options` are shown by the option marks; they are read when a panel is drawn.
  ModulePanel(console::Screen& screen, platform::Heap& heap, const Options& options);

  // The screen is only looked at when the run ends (plain output). Then a module's panel is
  // drawn only if it is still there at the end: while more modules follow, what the panel
  // would show is noted, and drawn only should the run end before the next module's panel
  // replaces it. The screen comes out the same either way.
  void set_shown_at_end(bool shown_at_end) { shown_at_end_ = shown_at_end; }
  // On a terminal, where frames are drawn as the run goes on: `frame_due` says whether the
  // screen's next change would draw a frame. A module's panel then waits in the same way until
  // a frame is due, and is drawn (and goes on drawing) from then on, so that every frame shows
  // the screen as it would have been.
  void set_frame_due(std::function<bool()> frame_due) { frame_due_ = std::move(frame_due); }
  // Whether it is drawn so, on a terminal, as the run goes on.
  bool drawn_live() const { return static_cast<bool>(frame_due_); }

  // The panel of the folder's listing, drawn at once.
  void ShowReadingDirectory();
  // A fresh panel for the module `name` (as listed; it must outlive the module's work), with
  // no marks. `more_follow`: another module's panel comes after it, so it may wait.
  void ShowModule(std::string_view name, bool more_follow);
  // The module's panel again as it stood before its first mark: the screen of a failure that
  // does not depend on how far the module got.
  void ShowModuleAgain();

  void Tick() { DrawOrNote(Draw::kTick); }
  // The heap's readout, after an allocation.
  void ShowMemory();
  void RestoreScreen() { DrawOrNote(Draw::kRestoreScreen); }
  void ShowCursor() { DrawOrNote(Draw::kShowCursor); }
  // The cursor to column 1 of row 23, below the panel.
  void GoBelowPanel() { DrawOrNote(Draw::kBelowPanel); }
  // Draws whatever waits, and everything from now on as it comes. Allocates nothing.
  void CatchUp();

  // Keeps the screen as it stands now, drawn or waiting to be.
  void Keep(KeptScreen& kept) const;
  // Shows a kept screen, drawn now or waiting to be as the drawing then was; what was drawn or
  // waited to be since, or for a later module, goes, as this panel replaces it. Allocates
  // nothing: `kept` is left with what waited before.
  void Show(KeptScreen& kept);

  // What the stages report.
  void ModuleRead(const xm::XmHeader& header) override;
  void FiguresChanged(const xm::Figures& figures) override;
  void TrailingData(std::uint64_t bytes) override;
  // The screen as it stands now is the one of the module's refusal, should it be refused for
  // its layout (xm/layouts.h).
  void LayoutInDoubt(xm::FormatError) override { Keep(refusal_screen_); }
  // The module's panel as it stood when its layout came in doubt.
  void ShowRefusal() { Show(refusal_screen_); }
  // A module (or a folder) the run goes past (--keep-going): its panel as it stands, drawn now,
  // and below it the error line `line`, as the run would have stopped there; the next panel
  // takes the line away again.
  void ShowPassed(std::string_view line);

 private:
  void Show(std::string_view name, std::int64_t free_bytes);
  // Whether the drawing still waits: not once a frame is due.
  bool Waiting() {
    if (waiting_ && frame_due_ && frame_due_()) CatchUp();
    return waiting_;
  }
  // Draws, or notes for later while drawing waits.
  void DrawOrNote(Draw what, std::int64_t value = 0, bool fits = false);
  void Perform(const PendingDraw& draw);
  // The rows below the panel blank again, where a passed module's line stands.
  void ClearLineBelow();

  console::Screen& screen_;
  platform::Heap& heap_;
  const Options& options_;
  console::Panel panel_;
  console::Statistics statistics_;
  PanelProgress progress_;  // what the stages report, drawn on the panel

  bool shown_at_end_ = false;
  std::function<bool()> frame_due_;
  bool waiting_ = false;  // the module's drawing is noted, not done
  PendingDrawing pending_;
  std::string_view name_;              // the module's, as listed
  bool more_follow_ = false;           // another module's panel comes after it
  std::int64_t panel_free_bytes_ = 0;  // the heap's free bytes when the module's panel was drawn
  KeptScreen refusal_screen_;          // as it stood when the module's layout came in doubt
  bool line_below_ = false;            // a passed module's error line stands below the panel
};

}  // namespace slimtune::driver
