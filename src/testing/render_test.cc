/*
 * Checks that the players are fit to judge an optimisation: the same bytes must give the same
 * audio, a small change must be heard, and what is no module must be refused. The EveryPlayer
 * tests run once for each player and build their modules in memory, mostly from SmallModule(),
 * before handing the bytes to Render() or Compare(). The tests at the end need libopenmpt, as they
 * check a module's structure with Inspect() and set it against the rendered audio.
 */
#include "testing/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/xm_builder.h"

namespace slimtune::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One instrument, one looped 8-bit sample, a few notes.
Module SmallModule() {
  Module m;
  m.channels = 1;
  m.orders = {0};
  // One channel, so the index into the cells is the row: notes start at rows 0, 4 and 8, and the
  // key is released at row 12. Cells left alone stay empty.
  std::vector<Cell> cells(16);
  cells[0] = {.note = NoteNumber("C-4"), .instrument = 1};
  cells[4] = {.note = NoteNumber("E-4"), .instrument = 1};
  cells[8] = {.note = NoteNumber("G-4"), .instrument = 1};
  cells[12] = {.note = kKeyOff};
  m.patterns.push_back(Pattern::FromCells(16, 1, cells));
  Instrument ins;
  ins.samples.push_back(MakeSample(Wave::kSine, 256, 32, false, 0, 256));
  m.instruments.push_back(ins);
  return m;
}

// What every player must do for the comparisons to mean anything.
class EveryPlayer : public ::testing::TestWithParam<Player> {
 protected:
  // A skip in SetUp() keeps the test body from running, so the tests may take a failed Render() as
  // an error and not as a missing library.
  void SetUp() override {
    if (!PlayerAvailable(GetParam())) GTEST_SKIP() << PlayerName(GetParam()) << " is not built in";
  }
};

// GoogleTest accepts letters, digits and underscores in these names, so what PlayerName() returns
// must keep to them. The name ends the test's full name, as in
// "Players/EveryPlayer.StopsAtTheTimeLimit/libxmp".
std::string PlayerCaseName(const ::testing::TestParamInfo<Player>& info) {
  return std::string(PlayerName(info.param));
}

TEST_P(EveryPlayer, RendersABuiltModuleTheSameEveryTime) {
  const Bytes bytes = Build(SmallModule());
  const std::optional<std::vector<float>> first = Render(GetParam(), bytes);
  ASSERT_TRUE(first.has_value());
  // Two silent renderings would also be equal, so the peak must show that something was played.
  EXPECT_GT(Peak(*first), 0.05f);
  EXPECT_LT(Peak(*first), 1.0f);
  // 16 rows of 6 ticks at 125 BPM: 1.92 seconds, and libopenmpt adds a last tenth of a second.
  const double tail = GetParam() == Player::kOpenmpt ? 0.1 : 0;
  // The size counts floats, two per frame. The tolerance is a hundredth of a second, 480 frames,
  // around 92160 frames for libxmp and 96960 for libopenmpt.
  EXPECT_NEAR(static_cast<double>(first->size()) / 2, (1.92 + tail) * kRenderRate, 0.01 * kRenderRate);
  const std::optional<std::vector<float>> second = Render(GetParam(), bytes);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*first == *second);
}

TEST_P(EveryPlayer, RendersARandomVibratoTheSameEveryTime) {
  // E47: random vibrato waveform, which libxmp takes from the C library's rand().
  Module m = SmallModule();
  std::vector<Cell> cells(16);
  // The one note sounds through the whole pattern, and row 0 also chooses the waveform, before the
  // vibrato starts in row 1.
  cells[0] = {.note = NoteNumber("C-4"), .instrument = 1, .effect = 0x0E, .parameter = 0x47};
  // Effect 4 is vibrato, here with speed 8 and depth 15, repeated in each row so that it goes on
  // to the end of the pattern.
  for (int row = 1; row < 16; ++row) cells[row] = {.effect = 0x04, .parameter = 0x8F};
  m.patterns = {Pattern::FromCells(16, 1, cells)};
  const Bytes bytes = Build(m);
  const auto first = Render(GetParam(), bytes);
  // Moves the generator to another state between the two renderings. They can then agree just
  // because RenderWithXmp() seeds it again itself.
  std::srand(12345);  // whatever was drawn before does not matter
  const auto second = Render(GetParam(), bytes);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first == *second);
}

TEST_P(EveryPlayer, HearsOneSampleByteOfDifference) {
  const Module m = SmallModule();
  Module changed = m;
  // Flips a single bit of the sample data. The notes and the timing stay as they were, so the
  // lengths must match while the values differ.
  changed.instruments[0].samples[0].data[100] ^= 0x10;
  const auto a = Render(GetParam(), Build(m));
  const auto b = Render(GetParam(), Build(changed));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->size(), b->size());
  EXPECT_FALSE(*a == *b);
}

TEST_P(EveryPlayer, StopsAtTheTimeLimit) {
  Module m = SmallModule();
  // Plays pattern 0 twenty times, 20 * 1.92 = 38.4 seconds, so that the limit ends the rendering
  // and not the song.
  m.orders.assign(20, 0);  // 38 seconds of song
  const auto audio = Render(GetParam(), Build(m), 0.5);
  ASSERT_TRUE(audio.has_value());
  // Exact, without a tolerance: both renderers cut their last piece to the limit. 0.5 * 48000
  // frames of two values make 48000 floats.
  EXPECT_EQ(audio->size(), static_cast<std::size_t>(kRenderRate));  // half a second of stereo
}

TEST_P(EveryPlayer, GivesNothingForWhatIsNoModule) {
  const std::string text = "This is a text file and no kind of music module at all.\n";
  // An empty input, a short text and a longer run of one byte value. The size in the failure
  // message tells which of them was accepted.
  const std::vector<Bytes> garbage = {
      {},
      Bytes(text.begin(), text.end()),
      Bytes(4000, 0x5A),
  };
  for (const Bytes& g : garbage) EXPECT_FALSE(Render(GetParam(), g).has_value()) << g.size() << " bytes";
}

TEST_P(EveryPlayer, ComparesBeforeAndAfter) {
  const Bytes bytes = Build(SmallModule());
  Module changed = SmallModule();
  changed.instruments[0].samples[0].data[100] ^= 0x10;
  const Comparison same = Compare(GetParam(), bytes, bytes);
  EXPECT_EQ(same.playback, Playback::kSame);
  EXPECT_GT(same.original_peak, 0.05f);
  // Together with the checks around it, this brings out the four Playback values once each.
  EXPECT_EQ(Compare(GetParam(), bytes, Build(changed)).playback, Playback::kDifferent);
  EXPECT_EQ(Compare(GetParam(), bytes, Bytes(100, 'x')).playback, Playback::kResultUnplayable);
  EXPECT_EQ(Compare(GetParam(), Bytes(100, 'x'), bytes).playback, Playback::kOriginalUnplayable);
}

// Both players are listed whatever the build has; SetUp() skips the one that is missing, so it
// shows up as skipped.
INSTANTIATE_TEST_SUITE_P(Players, EveryPlayer, ::testing::Values(Player::kOpenmpt, Player::kXmp),
                         PlayerCaseName);

// libopenmpt alone tells the structure of a module.
#ifdef SLIMTUNE_HAVE_OPENMPT
TEST(Render, WhatIsNoModuleHasNoStructure) {
  const std::string text = "This is a text file and no kind of music module at all.\n";
  EXPECT_FALSE(Inspect(Bytes(text.begin(), text.end())).has_value());
  EXPECT_FALSE(Inspect(Bytes(4000, 0x5A)).has_value());
}

TEST(Render, ExampleModulePlaysItsTuneAndSkipsTheUnplayedPattern) {
  const Module m = ExampleModule();
  const Bytes bytes = Build(m);
  const std::optional<ModuleInfo> info = Inspect(bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->channels, m.channels);
  EXPECT_EQ(info->patterns, static_cast<int>(m.patterns.size()));
  EXPECT_EQ(info->instruments, static_cast<int>(m.instruments.size()));
  // The order list is copied into ints, the element type that ModuleInfo uses, so that the two
  // vectors can be compared.
  EXPECT_EQ(info->orders, std::vector<int>(m.orders.begin(), m.orders.end()));

  const std::optional<std::vector<float>> audio = Render(bytes);
  ASSERT_TRUE(audio.has_value());
  const double seconds = static_cast<double>(audio->size()) / 2 / kRenderRate;
  // The reported duration lacks the tenth of a second that libopenmpt adds when rendering.
  EXPECT_NEAR(seconds, info->duration_seconds + 0.1, 0.01);
  // Also makes sure that the loop below has whole seconds to look at.
  EXPECT_GT(seconds, 10);
  // Loud enough to hear, not clipping, and sounding all through: no silent second before the
  // final note dies away.
  EXPECT_GT(Peak(*audio), 0.1f);
  EXPECT_LT(Peak(*audio), 1.0f);
  const std::size_t second = 2 * kRenderRate;
  // Steps through whole seconds of 96000 values and stops while more than one and at most two
  // seconds are left, where the last note may fade. With 12.1 seconds of audio, the seconds 0 to
  // 10 are checked.
  for (std::size_t at = 0; at + 2 * second < audio->size(); at += second) {
    const std::vector<float> part(audio->begin() + static_cast<std::ptrdiff_t>(at),
                                  audio->begin() + static_cast<std::ptrdiff_t>(at + second));
    EXPECT_GT(Peak(part), 0.02f) << "second " << at / second;
  }
}

#endif

}  // namespace
}  // namespace slimtune::testing
