/*
 * Hands a rendering request to the player's backend compiled into this build, and judges an
 * optimised module by rendering it and the original with the same player. Compare builds on Render
 * and Peak, so a player left out of the build appears as an empty rendering, not as an error. No
 * state is kept here between calls.
 */
#include "testing/render.h"

#include <algorithm>
#include <cmath>

#include "testing/render_players.h"

namespace slimtune::testing {

std::string_view PlayerName(Player player) {
  switch (player) {
    case Player::kOpenmpt:
      return "libopenmpt";
    case Player::kXmp:
      return "libxmp";
  }
  return "?";
}

bool PlayerAvailable(Player player) {
  // Each compiled-in player adds its own test, so with neither macro defined the answer stays
  // false for every value.
  bool available = false;
#ifdef SLIMTUNE_HAVE_OPENMPT
  available = available || player == Player::kOpenmpt;
#endif
#ifdef SLIMTUNE_HAVE_XMP
  available = available || player == Player::kXmp;
#endif
  (void)player;
  return available;
}

// The parameters go unused in a build without players.
std::optional<std::vector<float>> Render(Player player,
                                         [[maybe_unused]] const std::vector<std::uint8_t>& module,
                                         [[maybe_unused]] double max_seconds) {
  switch (player) {
#ifdef SLIMTUNE_HAVE_OPENMPT
    case Player::kOpenmpt:
      return RenderWithOpenmpt(module, max_seconds);
#endif
#ifdef SLIMTUNE_HAVE_XMP
    case Player::kXmp:
      return RenderWithXmp(module, max_seconds);
#endif
    // Catches the players whose case was compiled out above.
    default:
      return std::nullopt;
  }
}

Comparison Compare(Player player, const std::vector<std::uint8_t>& original,
                   const std::vector<std::uint8_t>& optimised) {
  // Starts as kOriginalUnplayable with peak 0, which the early return below hands back unchanged.
  Comparison comparison;
  const std::optional<std::vector<float>> before = Render(player, original);
  if (!before) return comparison;
  comparison.original_peak = Peak(*before);
  const std::optional<std::vector<float>> after = Render(player, optimised);
  if (!after) {
    comparison.playback = Playback::kResultUnplayable;
  } else {
    // Exact equality without tolerance: one differing sample or one extra frame gives kDifferent.
    comparison.playback = *before == *after ? Playback::kSame : Playback::kDifferent;
  }
  return comparison;
}

std::string_view Describe(Playback playback) {
  switch (playback) {
    case Playback::kSame:
      return "plays the same";
    case Playback::kDifferent:
      return "plays differently";
    case Playback::kOriginalUnplayable:
      return "the player does not load the original";
    case Playback::kResultUnplayable:
      return "the player loads the original but not the optimised module";
  }
  return "?";
}

float Peak(const std::vector<float>& audio) {
  float peak = 0;
  // For {-0.5, 0.25} this gives 0.5; an empty rendering gives 0.
  for (float v : audio) peak = std::max(peak, std::fabs(v));
  return peak;
}

}  // namespace slimtune::testing
