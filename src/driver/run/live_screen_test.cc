// A run shown live on a terminal can be followed module by module: however quick its modules,
// frames show one of them at least every few of kModuleFrameGap. The modules are held up by the
// file system for a known least time each, so the bounds below hold on any machine, however
// loaded (a slower run only draws more frames); nothing here depends on how long anything takes
// at most.
#include "driver/run/live_screen.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/hooked_file_system.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

using namespace std::chrono_literals;

// The renderer's terminal: a socket that keeps each write apart, and the renderer sends each
// frame in one write, so every message read is one frame (or the opening clear).
class FrameSocket {
 public:
  FrameSocket() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_), 0); }
  ~FrameSocket() {
    close(ends_[0]);
    close(ends_[1]);
  }
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  int terminal() const { return ends_[0]; }
  // Takes the frames sent so far; returns how many have been sent in all.
  int Count() {
    std::vector<char> message(1 << 17);
    while (recv(ends_[1], message.data(), message.size(), MSG_DONTWAIT) > 0) ++count_;
    return count_;
  }

 private:
  int ends_[2] = {-1, -1};
  int count_ = 0;
};

// Of every so many modules in a row, one at least is shown by a frame drawn while it is worked
// on, when each takes `least` or longer: after a frame during one module, the first module to end
// kModuleFrameGap after it (as the frame clock reads it, which may be behind by its resolution)
// has a frame at its end.
int FrameEvery(std::chrono::microseconds least) {
  timespec resolution{};
  EXPECT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &resolution), 0);
  const auto gap =
      std::chrono::microseconds(kModuleFrameGap) +
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(resolution.tv_sec) +
                                                            std::chrono::nanoseconds(resolution.tv_nsec));
  return static_cast<int>((gap + least - 1us) / least);
}

TEST(LiveScreen, FramesShowModulesAllThroughABatchOfQuickOnes) {
  const struct {
    const char* name;
    int modules;
    std::chrono::microseconds least;  // the file system holds each module's opening this long
  } kCases[] = {
      // Slower than the gap: every module is shown (frames by the renderer's rate alone skip
      // every other one).
      {"25 ms a module", 6, 25ms},
      // Hundreds a second: one frame at least every dozen or so modules, where frames by the
      // renderer's rate alone come about every 33.
      {"1 ms a module", 200, 1ms},
  };
  const std::vector<std::uint8_t> module = testing::Build(testing::ExampleModule());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (int i = 0; i < c.modules; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "M%03d.XM", i);
      testing::WriteFile(dir / name, module);
    }
    FrameSocket socket;
    // frames[k]: the frames sent before the kth module was opened.
    std::vector<int> frames;
    platform::RealFileSystem real;
    testing::HookedFileSystem files(real, [&](const std::string& operation, const std::string& path) {
      if (operation != "OpenRead" || !path.ends_with(".XM")) return;
      frames.push_back(socket.Count());
      std::this_thread::sleep_for(c.least);
    });
    console::Screen screen;
    platform::Heap heap;
    Program program(files, heap, screen);
    std::optional<console::TerminalRenderer> renderer;
    renderer.emplace(screen, socket.terminal(), true);
    screen.set_observer(&*renderer);
    renderer->Start();
    const int opening = socket.Count();
    LiveScreen live(program.panel(), renderer);
    program.set_events(&live);
    ASSERT_EQ(program.Run({dir / "*.XM"}), 0);
    frames.push_back(socket.Count());
    renderer->Finish();
    screen.set_observer(nullptr);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.modules) + 1);
    frames.front() = opening;  // a frame before the first module's opening shows the first module

    // The longest run of modules during none of which a frame was drawn (a module's time lasts
    // until the next one is opened).
    const int every = FrameEvery(c.least);
    int longest = 0, without = 0, longest_ends = 0;
    for (int k = 0; k < c.modules; ++k) {
      without =
          frames[static_cast<std::size_t>(k) + 1] > frames[static_cast<std::size_t>(k)] ? 0 : without + 1;
      if (without > longest) longest = without, longest_ends = k;
    }
    EXPECT_LT(longest, every) << "no frame while modules " << longest_ends - longest + 2 << " to "
                              << longest_ends + 1 << " of " << c.modules << " were worked on";
  }
}

}  // namespace
}  // namespace slimtune::driver
