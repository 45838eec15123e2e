// The panel of a module as the program draws it: at once, or noted while it waits to be seen
// (see Program::set_screen_shown_at_end and set_frame_due).
#include <string>

#include "console/render.h"
#include "driver/program.h"

namespace slimtune::driver {

// The panel replaces everything the last module drew (within its frame, and the window, the
// colours and the cursor), so what waited to be drawn for it is dropped.
void Program::ShowFilePanel(const FileEntry& entry) { ShowFilePanel(entry, heap_.FreeBytes()); }

void Program::ShowFilePanel(const FileEntry& entry, std::int64_t free_bytes) {
  panel_free_bytes_ = free_bytes;
  pending_.count = 0;
  pending_.figures_count = 0;
  waiting_ = (screen_shown_at_end_ || frame_due_) && entry.Next != nullptr;
  const std::string name = console::Utf8ToCp437(NormaliseName(entry.Name, false));
  // Into the title's own string: most names fit it as they are.
  pending_.title.assign(kFileTitle);
  if (name.size() <= kMaxTitleName) {
    pending_.title.append(name);
  } else {
    pending_.title.append(ElideMiddle(name, kMaxTitleName));
  }
  DrawOrNote(Draw::kPanel, free_bytes);
}

void Program::ShowMemory() {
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

void Program::DrawOrNote(Draw what, std::int64_t value, bool fits) {
  const PendingDraw draw{what, fits, 0, value};
  if (Waiting() && pending_.count == kMaxPending) CatchUp();
  if (!waiting_) {
    Perform(draw);
    return;
  }
  pending_.draws[pending_.count++] = draw;
}

void Program::NoteFigures(const xm::Figures& figures) {
  const bool fits = Waiting() && console::Statistics::Fits(figures);
  if (fits) {
    // Grids that fit: the last one drawn is all that shows (see ShowMemory for the readout).
    for (std::size_t back = 1; back <= 2 && back <= pending_.count; ++back) {
      const PendingDraw& earlier = pending_.draws[pending_.count - back];
      if (earlier.what == Draw::kFigures && earlier.fits) {
        pending_.figures[earlier.figures] = figures;
        return;
      }
      if (earlier.what != Draw::kMemory || !earlier.fits) break;
    }
  }
  if (waiting_ && (pending_.count == kMaxPending || pending_.figures_count == kMaxPendingFigures)) CatchUp();
  if (!waiting_) {
    progress_.FiguresChanged(figures);
    return;
  }
  pending_.figures[pending_.figures_count] = figures;
  pending_.draws[pending_.count++] = {Draw::kFigures, fits, static_cast<std::uint8_t>(pending_.figures_count++), 0};
}

void Program::Perform(const PendingDraw& draw) {
  switch (draw.what) {
    case Draw::kPanel:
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

// Allocates nothing: it runs on the way to an error screen too.
void Program::CatchUp() {
  if (!waiting_) return;
  waiting_ = false;
  for (std::size_t i = 0; i < pending_.count; ++i) Perform(pending_.draws[i]);
  pending_.count = 0;
  pending_.figures_count = 0;
}

void Program::DrawingProgress::ModuleRead(const xm::XmHeader& header) {
  Program& program = program_;
  // One header waits at a time.
  program.Waiting();
  for (std::size_t i = 0; program.waiting_ && i < program.pending_.count; ++i) {
    if (program.pending_.draws[i].what == Draw::kModuleRead) program.CatchUp();
  }
  if (!program.waiting_) {
    program.progress_.ModuleRead(header);
    return;
  }
  program.pending_.header = header;
  program.DrawOrNote(Draw::kModuleRead);
}

void Program::DrawingProgress::FiguresChanged(const xm::Figures& figures) { program_.NoteFigures(figures); }

void Program::DrawingProgress::TrailingData(std::uint64_t bytes) {
  program_.DrawOrNote(Draw::kTrailingData, static_cast<std::int64_t>(bytes));
}

}  // namespace slimtune::driver
