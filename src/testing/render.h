// Plays modules with the module players the tests are built with (libopenmpt, libxmp), so that
// tests can tell whether two modules sound the same to each of them. A player is built in
// when its library is available: SLIMTUNE_HAVE_OPENMPT, SLIMTUNE_HAVE_XMP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slimtune::testing {

inline constexpr int kRenderRate = 48000;
// A song that has not ended by then is cut there.
inline constexpr double kMaxRenderSeconds = 600;

enum class Player { kOpenmpt, kXmp };
std::string_view PlayerName(Player player);
bool PlayerAvailable(Player player);

// Renders the whole song once (until the player reports its end, at most `max_seconds`) as
// interleaved stereo at 48000 Hz, with every setting fixed so that the same bytes always give
// the same output: libopenmpt mixes to float without dither; libxmp mixes to 16 bits with
// linear interpolation and no filter, its values given here divided by 32768. std::nullopt when the
// player cannot load the module or is not built in.
std::optional<std::vector<float>> Render(Player player, const std::vector<std::uint8_t>& module,
                                         double max_seconds = kMaxRenderSeconds);
// With libopenmpt.
inline std::optional<std::vector<float>> Render(const std::vector<std::uint8_t>& module,
                                                double max_seconds = kMaxRenderSeconds) {
  return Render(Player::kOpenmpt, module, max_seconds);
}

// How a player plays a module after optimisation, compared with the original.
enum class Playback {
  kSame,                // bit for bit, to the end of the song
  kDifferent,           // the renderings differ (in length or in a value)
  kOriginalUnplayable,  // the player does not load the original (or is not built in)
  kResultUnplayable,    // it loads the original but not the optimised module
};
struct Comparison {
  Playback playback = Playback::kOriginalUnplayable;
  float original_peak = 0;  // so that a test can tell silence from a song
};
Comparison Compare(Player player, const std::vector<std::uint8_t>& original,
                   const std::vector<std::uint8_t>& optimised);
std::string_view Describe(Playback playback);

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

// The largest absolute sample value of a rendering, on the scale -1..1.
float Peak(const std::vector<float>& audio);

}  // namespace slimtune::testing
