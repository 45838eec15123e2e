#include <gtest/gtest.h>

#ifdef SLIMTUNE_HAVE_OPENMPT

#include <cmath>
#include <string>
#include <vector>

#include "testing/render.h"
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

TEST(Render, BuiltModuleSoundsAndRendersTheSameEveryTime) {
  const Bytes bytes = Build(SmallModule());
  const std::optional<std::vector<float>> first = Render(bytes);
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(Peak(*first), 0.05f);
  // 16 rows of 6 ticks at 125 BPM: 1.92 seconds, and libopenmpt's last tenth of a second.
  EXPECT_NEAR(static_cast<double>(first->size()) / 2, 2.02 * kRenderRate, 0.01 * kRenderRate);
  const std::optional<std::vector<float>> second = Render(bytes);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*first == *second);
}

TEST(Render, OneSampleByteMakesADifference) {
  const Module m = SmallModule();
  Module changed = m;
  changed.instruments[0].samples[0].data[100] ^= 0x10;
  const auto a = Render(Build(m));
  const auto b = Render(Build(changed));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->size(), b->size());
  EXPECT_FALSE(*a == *b);
}

TEST(Render, StopsAtTheTimeLimit) {
  Module m = SmallModule();
  m.orders.assign(20, 0);  // 38 seconds of song
  const auto audio = Render(Build(m), 0.5);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->size(), static_cast<std::size_t>(kRenderRate));  // half a second of stereo
}

TEST(Render, WhatIsNoModuleGivesNothing) {
  const std::string text = "This is a text file and no kind of music module at all.\n";
  const std::vector<Bytes> garbage = {
      {},
      Bytes(text.begin(), text.end()),
      Bytes(4000, 0x5A),
  };
  for (const Bytes& g : garbage) {
    EXPECT_FALSE(Render(g).has_value()) << g.size() << " bytes";
    EXPECT_FALSE(Inspect(g).has_value()) << g.size() << " bytes";
  }
}

TEST(Render, ExampleModulePlaysItsTuneAndSkipsTheUnplayedPattern) {
  const Module m = ExampleModule();
  const Bytes bytes = Build(m);
  const std::optional<ModuleInfo> info = Inspect(bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->channels, m.channels);
  EXPECT_EQ(info->patterns, static_cast<int>(m.patterns.size()));
  EXPECT_EQ(info->instruments, static_cast<int>(m.instruments.size()));
  EXPECT_EQ(info->orders, std::vector<int>(m.orders.begin(), m.orders.end()));

  const std::optional<std::vector<float>> audio = Render(bytes);
  ASSERT_TRUE(audio.has_value());
  const double seconds = static_cast<double>(audio->size()) / 2 / kRenderRate;
  EXPECT_NEAR(seconds, info->duration_seconds + 0.1, 0.01);
  EXPECT_GT(seconds, 10);
  // Loud enough to hear, not clipping, and sounding all through: no silent second before the
  // final note dies away.
  EXPECT_GT(Peak(*audio), 0.1f);
  EXPECT_LT(Peak(*audio), 1.0f);
  const std::size_t second = 2 * kRenderRate;
  for (std::size_t at = 0; at + 2 * second < audio->size(); at += second) {
    const std::vector<float> part(audio->begin() + static_cast<std::ptrdiff_t>(at),
                                  audio->begin() + static_cast<std::ptrdiff_t>(at + second));
    EXPECT_GT(Peak(part), 0.02f) << "second " << at / second;
  }
}

}  // namespace
}  // namespace slimtune::testing

#else

TEST(Render, NeedsLibopenmpt) { GTEST_SKIP() << "libopenmpt is missing: nothing is rendered"; }

#endif
