// What the stages report, drawn on the panel: the module's name, tracker, channels and song
// length, the statistics grid after every change, and the warning about bytes after the module.
#pragma once

#include <cstdint>

#include "console/screen.h"
#include "console/statistics.h"
#include "xm/progress.h"

namespace slimtune::driver {

class PanelProgress final : public xm::Progress {
 public:
  // The panel's interior is the current window of `screen`; `grid` draws on the same screen.
  PanelProgress(console::Screen& screen, console::Statistics& grid) : screen_(screen), grid_(grid) {}

  void ModuleRead(const xm::XmHeader& header) override;
  void FiguresChanged(const xm::Figures& figures) override { grid_.Refresh(figures); }
  void TrailingData(std::uint64_t bytes) override;

 private:
  console::Screen& screen_;
  console::Statistics& grid_;
};

}  // namespace slimtune::driver
