#pragma once

#include <cstdint>
#include <vector>

#include "testing/xm_builder.h"

namespace slimtune::testing {

// The example song of the demo and of many tests: a short tune in four channels with three instruments of
// looped synthetic samples that carry data after their loop ends, a pattern that the order table never plays
// and a sample that no note reaches through its instrument's keymap.
Module ExampleModule();

// The example song with `extra` more played patterns of 32 channels, about 10 KB each, written
// out: a module whose pattern data weighs, on the run's heap and in its files.
std::vector<std::uint8_t> PatternHeavyModule(int extra);

// One pattern played once, one instrument with two samples: a module small enough to take apart
// byte by byte.
Module SmallModule();

}  // namespace slimtune::testing
