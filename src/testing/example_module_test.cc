#include "testing/example_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testing/xm_builder.h"

namespace slimtune::testing {
namespace {

// The example song of the demo.

TEST(ExampleModule, HasWhatTheDemoShowsOff) {
  const Module m = ExampleModule();
  ASSERT_NO_THROW(Build(m));
  // A pattern that the order table never plays.
  std::vector<bool> played(m.patterns.size());
  for (std::uint8_t o : m.orders) {
    ASSERT_LT(o, m.patterns.size());
    played[o] = true;
  }
  EXPECT_EQ(std::count(played.begin(), played.end(), false), 1);

  ASSERT_GE(m.instruments.size(), 2u);
  ASSERT_LE(m.instruments.size(), 3u);
  int unreachable = 0;
  for (const Instrument& ins : m.instruments) {
    SCOPED_TRACE(ins.name);
    ASSERT_FALSE(ins.samples.empty());
    for (std::size_t s = 0; s < ins.samples.size(); ++s) {
      const Sample& sample = ins.samples[s];
      // Looped, with data after the loop end.
      EXPECT_NE(sample.type & 3, 0);
      EXPECT_GT(sample.data.size(), sample.loop_start + sample.loop_length);
      if (std::find(ins.keymap.begin(), ins.keymap.end(), s) == ins.keymap.end()) ++unreachable;
    }
  }
  EXPECT_EQ(unreachable, 1);
}

}  // namespace
}  // namespace slimtune::testing
