// A run's screen shown on a terminal while the run goes on: the run's panel draws for the
// renderer's frames, and a finished module is shown by a frame of its own when the last one is
// old enough.
#pragma once

#include <chrono>
#include <optional>

#include "console/render.h"
#include "driver/report/run_events.h"
#include "driver/screen/module_panel.h"

namespace slimtune::driver {

// A finished module gets a frame of its own unless the last frame is younger than this. It is
// under the 16.7 ms of one refresh of a 60 Hz display, so that a batch of quick modules is seen
// going by module after module, and it holds those frames to about 100 a second, where one for
// every module of a batch of tiny ones was thousands. (The frame clock's few milliseconds of
// resolution make it 10 ms give or take those.)
inline constexpr std::chrono::milliseconds kModuleFrameGap{10};

class LiveScreen final : public RunEvents {
 public:
  // Makes `panel` draw through `renderer` for as long as that holds one (it is reset when the
  // terminal can no longer be drawn on): the module panels wait until a frame is due. Both must
  // outlive the run.
  LiveScreen(ModulePanel& panel, std::optional<console::TerminalRenderer>& renderer);

  // A finished module is shown as said above.
  void ModuleFinished() override;

 private:
  ModulePanel& panel_;
  std::optional<console::TerminalRenderer>& renderer_;
};

}  // namespace slimtune::driver
