#include <xmp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "testing/render.h"
#include "testing/render_players.h"

namespace slimtune::testing {
namespace {

struct ContextDeleter {
  void operator()(xmp_context context) const { xmp_free_context(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<xmp_context>, ContextDeleter>;

}  // namespace

std::optional<std::vector<float>> RenderWithXmp(const std::vector<std::uint8_t>& module, double max_seconds) {
  Context context(xmp_create_context());
  if (!context || module.empty()) return std::nullopt;
  if (xmp_load_module_from_memory(context.get(), module.data(), static_cast<long>(module.size())) != 0) {
    return std::nullopt;
  }
  if (xmp_start_player(context.get(), kRenderRate, 0) != 0) {
    xmp_release_module(context.get());
    return std::nullopt;
  }
  // The random vibrato and tremolo waveforms come from the C library's rand(): seeded
  // the same before every song, they play the same every time.
  std::srand(1);
  std::vector<float> audio;
  {
    // The defaults, set here so that a change of them does not change what is compared.
    xmp_set_player(context.get(), XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(context.get(), XMP_PLAYER_DSP, 0);
    xmp_set_player(context.get(), XMP_PLAYER_MIX, 70);
    xmp_set_player(context.get(), XMP_PLAYER_AMP, 1);
    const auto max_values = 2 * static_cast<std::size_t>(std::max(0.0, max_seconds) * kRenderRate);
    xmp_frame_info frame;
    while (audio.size() < max_values && xmp_play_frame(context.get()) == 0) {
      xmp_get_frame_info(context.get(), &frame);
      // The song has ended when it starts over.
      if (frame.loop_count > 0) break;
      const auto* values = static_cast<const std::int16_t*>(frame.buffer);
      const std::size_t count = std::min(static_cast<std::size_t>(frame.buffer_size) / sizeof(std::int16_t),
                                         max_values - audio.size());
      const std::size_t at = audio.size();
      audio.resize(at + count);
      std::transform(values, values + count, audio.begin() + static_cast<std::ptrdiff_t>(at),
                     [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
    }
    xmp_end_player(context.get());
  }
  xmp_release_module(context.get());
  return audio;
}

}  // namespace slimtune::testing
