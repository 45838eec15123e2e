/*
 * Renders modules and reads their structure with libopenmpt. Both entry points go through Load(),
 * which turns a rejected module into a null pointer, and they pass that on as std::nullopt.
 * Rendering then pulls audio in chunks until the song ends or the time limit is reached.
 */
#include <algorithm>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <memory>
#include <sstream>

#include "testing/render.h"
#include "testing/render_players.h"

namespace slimtune::testing {
namespace {

// Settings applied when a module is loaded. libopenmpt ignores the keys it does not know when
// they come with the module, so this also works with versions that cannot dither.
const std::map<std::string, std::string>& LoadSettings() {
  static const std::map<std::string, std::string> settings = {{"dither", "0"}};
  return settings;
}

std::unique_ptr<openmpt::module> Load(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream log;  // load messages are not wanted in test output
  try {
    // The settings go in with the bytes because they have to be in force from the start of
    // playback.
    return std::make_unique<openmpt::module>(bytes, log, LoadSettings());
  } catch (const openmpt::exception&) {
    // Just libopenmpt's own exceptions mean "not a module"; others, such as std::bad_alloc, go on
    // to the caller.
    return nullptr;
  }
}

}  // namespace

std::optional<std::vector<float>> RenderWithOpenmpt(const std::vector<std::uint8_t>& module,
                                                    double max_seconds) {
  std::unique_ptr<openmpt::module> mod = Load(module);
  if (!mod) return std::nullopt;
  mod->set_repeat_count(0);
  // Counted in stereo frames, two floats each: 0.5 seconds are 24000 frames. A negative limit
  // becomes 0 and gives an empty rendering, not std::nullopt.
  const auto max_frames = static_cast<std::size_t>(std::max(0.0, max_seconds) * kRenderRate);
  constexpr std::size_t kChunk = 4096;
  std::vector<float> audio;
  while (audio.size() / 2 < max_frames) {
    // The last chunk is cut to fit the limit exactly: 24000 frames are five chunks of 4096 and one
    // of 3520.
    const std::size_t want = std::min(kChunk, max_frames - audio.size() / 2);
    const std::size_t at = audio.size();
    audio.resize(at + 2 * want);
    const std::size_t got = mod->read_interleaved_stereo(kRenderRate, want, audio.data() + at);
    // Drops the zeros that resize() added beyond what was really rendered, so that they do not
    // count as audio.
    audio.resize(at + 2 * got);
    if (got == 0) break;
  }
  return audio;
}

std::optional<ModuleInfo> Inspect(const std::vector<std::uint8_t>& module) {
  std::unique_ptr<openmpt::module> mod = Load(module);
  if (!mod) return std::nullopt;
  ModuleInfo info;
  info.title = mod->get_metadata("title");
  info.channels = mod->get_num_channels();
  info.patterns = mod->get_num_patterns();
  info.instruments = mod->get_num_instruments();
  info.samples = mod->get_num_samples();
  for (int i = 0; i < mod->get_num_orders(); ++i) info.orders.push_back(mod->get_order_pattern(i));
  for (int p = 0; p < info.patterns; ++p) info.pattern_rows.push_back(mod->get_pattern_num_rows(p));
  info.instrument_names = mod->get_instrument_names();
  info.sample_names = mod->get_sample_names();
  info.duration_seconds = mod->get_duration_seconds();
  return info;
}

}  // namespace slimtune::testing
