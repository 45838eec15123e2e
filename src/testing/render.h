// Plays modules with libopenmpt, so that tests can tell whether two modules sound the same.
// Only built into the tests when libopenmpt is available (SLIMTUNE_HAVE_OPENMPT).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slimtune::testing {

inline constexpr int kRenderRate = 48000;

// Renders the whole song (until libopenmpt reports its end, at most `max_seconds`) as
// interleaved stereo float at 48000 Hz, without dither, so that the same bytes always give the
// same output. std::nullopt when libopenmpt cannot load the module.
std::optional<std::vector<float>> Render(const std::vector<std::uint8_t>& module, double max_seconds = 600);

// What libopenmpt makes of a module's structure.
struct ModuleInfo {
  std::string title;
  int channels = 0;
  int patterns = 0;
  int instruments = 0;
  int samples = 0;
  std::vector<int> orders;  // the pattern played at each song position
  std::vector<int> pattern_rows;
  std::vector<std::string> instrument_names;
  std::vector<std::string> sample_names;  // all samples, instrument after instrument
  double duration_seconds = 0;
};
std::optional<ModuleInfo> Inspect(const std::vector<std::uint8_t>& module);

// The largest absolute sample value of a rendering.
float Peak(const std::vector<float>& audio);

}  // namespace slimtune::testing
