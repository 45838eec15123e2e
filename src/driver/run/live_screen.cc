#include "driver/run/live_screen.h"

namespace slimtune::driver {

void ShowLive(Program& program, std::optional<console::TerminalRenderer>& renderer) {
  program.set_screen_shown_at_end(false);
  program.set_frame_due([&renderer] { return renderer && renderer->FrameDue(); });
  // What the module's panel still waits to draw is drawn first: the screen as it stands may not
  // show the module yet.
  program.set_file_done_hook([&renderer, &program] {
    if (!renderer || !renderer->LastFrameOlderThan(kModuleFrameGap)) return;
    program.DrawWhatWaits();
    renderer->Flush();
  });
}

}  // namespace slimtune::driver
