#include "driver/run/live_screen.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "driver/base/escape.h"

namespace slimtune::driver {

namespace {

// Before this much of the run has gone, and before a module is done, a guess would jump about.
constexpr auto kLeastForAnEstimate = std::chrono::seconds(2);

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t listed, const std::string& folder,
                         std::chrono::steady_clock::duration elapsed) {
  char counts[64];
  std::snprintf(counts, sizeof counts, "%zu of %zu modules", done, listed);
  std::string left;
  if (done > 0 && done < listed && elapsed >= kLeastForAnEstimate) {
    const double per_module = std::chrono::duration<double>(elapsed).count() / static_cast<double>(done);
    const long long seconds = std::llround(per_module * static_cast<double>(listed - done));
    char text[48];
    if (seconds >= 3600) {
      std::snprintf(text, sizeof text, "about %lld:%02lld:%02lld left", seconds / 3600, seconds / 60 % 60,
                    seconds % 60);
    } else {
      std::snprintf(text, sizeof text, "about %lld:%02lld left", seconds / 60, seconds % 60);
    }
    left = text;
  }
  constexpr std::size_t kWidth = 79;
  const std::string gap = "   ";
  std::string shown = folder.empty() ? "./" : folder;
  // What the folder may take: the line's columns less the counts, the time and the gaps.
  const std::size_t taken =
      std::string(counts).size() + gap.size() + (left.empty() ? 0 : gap.size() + left.size());
  const std::size_t room = taken < kWidth ? kWidth - taken : 0;
  std::size_t columns = 0;
  for (const char byte : shown) columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  if (columns > room) {
    // Its end names it best: "..." and the last characters that fit.
    std::size_t keep = room > 3 ? room - 3 : 0, start = shown.size();
    while (start > 0 && keep > 0) {
      --start;
      if ((static_cast<unsigned char>(shown[start]) & 0xC0) != 0x80) --keep;
    }
    shown = (room >= 3 ? "..." : "") + shown.substr(start);
  }
  std::string line = counts + gap + shown;
  if (!left.empty()) line += gap + left;
  return line;
}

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

void LiveScreen::ModulesListed(const std::string& folder, std::size_t count) {
  listed_ += count;
  folder_ = Escaped(folder);
  ShowProgress();
}

void LiveScreen::ModuleReported(const ModuleReport& report) {
  // A folder that could not be done is no module of those listed.
  if (report.folder) return;
  ++done_;
  ShowProgress();
}

void LiveScreen::ShowProgress() {
  if (!renderer_) return;
  // Out of memory the line stays as it was: the error screen needs nothing of it.
  try {
    renderer_->set_status_line(
        ProgressLine(done_, listed_, folder_, std::chrono::steady_clock::now() - started_));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace slimtune::driver
