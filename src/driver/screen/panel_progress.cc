#include "driver/screen/panel_progress.h"

namespace slimtune::driver {

void PanelProgress::ModuleRead(const xm::XmHeader& header) {
  console::Screen& screen = screen_;
  screen.GotoXY(11, 2);
  // InHeader's zeroed EofMark ends a name of 20 non-zero bytes.
  for (const char* c = header.ModuleName; *c != '\0'; ++c) {
    screen.WriteGlyph(static_cast<std::uint8_t>(*c));
  }
  screen.GotoXY(43, 2);
  for (char c : header.TrackerName) screen.WriteGlyph(static_cast<std::uint8_t>(c));
  screen.GotoXY(11, 4);
  screen.WriteInt(header.ChannelCount.get(), 2);
  screen.GotoXY(43, 4);
  screen.WriteInt(header.SongLength.get(), 3);
}

// Written where the grid left the cursor; the count of bytes is not shown.
void PanelProgress::TrailingData(std::uint64_t) {
  console::Screen& screen = screen_;
  screen.Write("WARNING       : XM was larger than expected ");
  screen.TextColor(console::kWhite + console::kBlink);
  screen.Write('!');
  screen.NewLine();
  screen.TextColor(console::kWhite);
}

}  // namespace slimtune::driver
