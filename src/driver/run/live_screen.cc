#include "driver/run/live_screen.h"

namespace slimtune::driver {

LiveScreen::LiveScreen(ModulePanel& panel, std::optional<console::TerminalRenderer>& renderer)
    : panel_(panel), renderer_(renderer) {
  panel_.set_shown_at_end(false);
  panel_.set_frame_due([&renderer] { return renderer && renderer->FrameDue(); });
}

void LiveScreen::ModuleFinished() {
  if (!renderer_ || !renderer_->LastFrameOlderThan(kModuleFrameGap)) return;
  // What the module's panel still waits to draw is drawn first: the screen as it stands may not
  // show the module yet.
  panel_.CatchUp();
  renderer_->Flush();
}

}  // namespace slimtune::driver
