// A run's screen shown on a terminal while the run goes on: the run's panel draws for the
// renderer's frames, and a finished module is shown by a frame of its own when the last one is
// old enough.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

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

// The line under the panel on a terminal of 26 rows or more: "12 of 40 modules   music/old/
// about 1:05 left", the folder cut from its front to fit 79 columns. The time left is the time
// a module has taken so far, for the modules listed and not done yet; it is left out until
// `elapsed` is long enough to say (and once every module listed is done).
std::string ProgressLine(std::size_t done, std::size_t listed, const std::string& folder,
                         std::chrono::steady_clock::duration elapsed);

class LiveScreen final : public RunEvents {
 public:
  // Makes `panel` draw through `renderer` for as long as that holds one (it is reset when the
  // terminal can no longer be drawn on): the module panels wait until a frame is due. Both must
  // outlive the run.
  LiveScreen(ModulePanel& panel, std::optional<console::TerminalRenderer>& renderer);

  // A finished module is shown as said above.
  void ModuleFinished() override;
  // How far the run is, for the line under the panel.
  void ModulesListed(const std::string& folder, std::size_t count) override;
  void ModuleReported(const ModuleReport& report) override;

 private:
  void ShowProgress();

  ModulePanel& panel_;
  std::optional<console::TerminalRenderer>& renderer_;
  std::size_t listed_ = 0;
  std::size_t done_ = 0;  // done or passed by
  std::string folder_;    // the last listed, escaped as the log has it
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace slimtune::driver
