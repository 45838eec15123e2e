#include "driver/screen/module_panel.h"

#include <string>
#include <utility>

#include "console/render.h"
#include "driver/base/names.h"

namespace slimtune::driver {

std::string ElideMiddle(const std::string& text, std::size_t width) {
  constexpr std::string_view kEllipsis = "...";
  if (text.size() <= width || width <= kEllipsis.size()) return text.substr(0, width);
  const std::size_t keep = width - kEllipsis.size();
  const std::size_t head = (keep + 1) / 2;
  return text.substr(0, head) + std::string(kEllipsis) + text.substr(text.size() - (keep - head));
}

ModulePanel::ModulePanel(console::Screen& screen, platform::Heap& heap, const Options& options)
    : screen_(screen),
      heap_(heap),
      options_(options),
      panel_(screen, [&heap] { return heap.FreeBytes(); }),
      statistics_(screen),
      progress_(screen, statistics_) {}

void ModulePanel::ShowReadingDirectory() {
  ClearLineBelow();
  panel_.ShowPanel("Reading Directory", options_);
}

void ModulePanel::ShowModule(std::string_view name, bool more_follow) {
  name_ = name;
  more_follow_ = more_follow;
  panel_.ResetProgress();
  Show(name, heap_.FreeBytes());
}

void ModulePanel::ShowModuleAgain() {
  panel_.ResetProgress();
  Show(name_, panel_free_bytes_);
}

// The panel replaces everything the last module drew (within its frame, and the window, the
// colours and the cursor), so what waited to be drawn for it is dropped.
void ModulePanel::Show(std::string_view name, std::int64_t free_bytes) {
  panel_free_bytes_ = free_bytes;
  pending_.count = 0;
  pending_.figures_count = 0;
  waiting_ = (shown_at_end_ || frame_due_) && more_follow_;
  const std::string shown = console::Utf8ToCp437(Folded(name));
  // Into the title's own string: most names fit it as they are.
  pending_.title.assign(kFileTitle);
  if (shown.size() <= kMaxTitleName) {
    pending_.title.append(shown);
  } else {
    pending_.title.append(ElideMiddle(shown, kMaxTitleName));
  }
  DrawOrNote(Draw::kPanel, free_bytes);
}

void ModulePanel::ShowMemory() {
  if (!Waiting()) {
    panel_.ShowMemory();
    return;
  }
  const std::int64_t free_bytes = heap_.FreeBytes();
  // Readouts that fit their fields: the last one is all that shows, and it touches neither the
  // grid's cells nor the cursor, so it may stand before or after a redraw of the grid.
  const bool fits = console::Panel::MemoryFits(pending_.draws[0].value, free_bytes);
  if (fits) {
    for (std::size_t back = 1; back <= 2 && back <= pending_.count; ++back) {
      PendingDraw& earlier = pending_.draws[pending_.count - back];
      if (earlier.what == Draw::kMemory && earlier.fits) {
        earlier.value = free_bytes;
        return;
      }
      if (earlier.what != Draw::kFigures || !earlier.fits) break;
    }
  }
  DrawOrNote(Draw::kMemory, free_bytes, fits);
}

void ModulePanel::DrawOrNote(Draw what, std::int64_t value, bool fits) {
  const PendingDraw draw{what, fits, 0, value};
  if (Waiting() && pending_.count == PendingDrawing::kMaxDraws) CatchUp();
  if (!waiting_) {
    Perform(draw);
    return;
  }
  pending_.draws[pending_.count++] = draw;
}

void ModulePanel::FiguresChanged(const xm::Figures& figures) {
  const bool waiting = Waiting();
  const bool fits = waiting && console::Statistics::Fits(figures);
  // A grid drawn over one that writes the same cells: the last one drawn is all that shows
  // (see ShowMemory for the readout, which stands beside either). Grids that fit always do;
  // wider ones where every value is as long as before.
  for (std::size_t back = 1; waiting && back <= 2 && back <= pending_.count; ++back) {
    const PendingDraw& earlier = pending_.draws[pending_.count - back];
    if (earlier.what == Draw::kFigures) {
      xm::Figures& drawn = pending_.figures[earlier.figures];
      if (fits == earlier.fits && (fits || console::Statistics::SameCells(drawn, figures))) {
        drawn = figures;
        return;
      }
      break;
    }
    if (earlier.what != Draw::kMemory || !earlier.fits) break;
  }
  if (waiting_ && (pending_.count == PendingDrawing::kMaxDraws ||
                   pending_.figures_count == PendingDrawing::kMaxFigures)) {
    CatchUp();
  }
  if (!waiting_) {
    progress_.FiguresChanged(figures);
    return;
  }
  pending_.figures[pending_.figures_count] = figures;
  pending_.draws[pending_.count++] = {Draw::kFigures, fits,
                                      static_cast<std::uint8_t>(pending_.figures_count++), 0};
}

void ModulePanel::Perform(const PendingDraw& draw) {
  switch (draw.what) {
    case Draw::kPanel:
      ClearLineBelow();
      panel_.ShowPanel(pending_.title, options_, draw.value);
      break;
    case Draw::kTick:
      panel_.ProgressTick();
      break;
    case Draw::kModuleRead:
      progress_.ModuleRead(pending_.header);
      break;
    case Draw::kFigures:
      progress_.FiguresChanged(pending_.figures[draw.figures]);
      break;
    case Draw::kTrailingData:
      progress_.TrailingData(static_cast<std::uint64_t>(draw.value));
      break;
    case Draw::kMemory:
      panel_.ShowMemory(draw.value);
      break;
    case Draw::kRestoreScreen:
      panel_.RestoreScreen();
      break;
    case Draw::kShowCursor:
      panel_.ShowCursor();
      break;
    case Draw::kBelowPanel:
      screen_.GotoXY(1, 23);
      break;
  }
}

void ModulePanel::ShowPassed(std::string_view line) {
  // Drawn at once, as the error screen is: passed modules are few, and this one's panel is the
  // last to show should the run end on it.
  CatchUp();
  screen_.NewLine();
  panel_.RestoreScreen();
  screen_.GotoXY(1, 23);
  screen_.TextColor(console::kWhite);
  screen_.Write(line);
  screen_.NewLine();
  panel_.ShowCursor();
  line_below_ = true;
}

void ModulePanel::ClearLineBelow() {
  if (!line_below_) return;
  line_below_ = false;
  screen_.Window(1, 23, console::kColumns, console::kRows);
  screen_.NormalColors();
  screen_.Clear();
  panel_.RestoreScreen();
}

void ModulePanel::CatchUp() {
  if (!waiting_) return;
  waiting_ = false;
  for (std::size_t i = 0; i < pending_.count; ++i) Perform(pending_.draws[i]);
  pending_.count = 0;
  pending_.figures_count = 0;
}

void ModulePanel::Keep(KeptScreen& kept) const {
  kept.drawn = !waiting_;
  kept.line_below = line_below_;
  if (kept.drawn) {
    kept.snapshot = screen_.Take();
  } else {
    kept.pending = pending_;
  }
}

void ModulePanel::Show(KeptScreen& kept) {
  // The next panel takes away the line, whichever screen it was on.
  line_below_ = line_below_ || kept.line_below;
  if (kept.drawn) {
    waiting_ = false;
    pending_.count = 0;
    pending_.figures_count = 0;
    screen_.Restore(kept.snapshot);
    return;
  }
  std::swap(pending_, kept.pending);  // allocates nothing
  panel_.ResetProgress();
  waiting_ = true;
}

void ModulePanel::ModuleRead(const xm::XmHeader& header) {
  // One header waits at a time.
  Waiting();
  for (std::size_t i = 0; waiting_ && i < pending_.count; ++i) {
    if (pending_.draws[i].what == Draw::kModuleRead) CatchUp();
  }
  if (!waiting_) {
    progress_.ModuleRead(header);
    return;
  }
  pending_.header = header;
  DrawOrNote(Draw::kModuleRead);
}

void ModulePanel::TrailingData(std::uint64_t bytes) {
  DrawOrNote(Draw::kTrailingData, static_cast<std::int64_t>(bytes));
}

}  // namespace slimtune::driver
