#pragma once

#include "testing/xm_builder.h"

namespace slimtune::testing {

// The example song of the demo and of many tests: a short tune in four channels with three instruments of
// looped synthetic samples that carry data after their loop ends, a pattern that the order table never plays
// and a sample that no note reaches through its instrument's keymap.
Module ExampleModule();

}  // namespace slimtune::testing
