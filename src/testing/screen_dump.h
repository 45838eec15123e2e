// The whole state of a screen that can show, as text, for tests that compare two runs.
#pragma once

#include <string>

#include "console/screen.h"

namespace slimtune::testing {

// Every cell (glyph, attribute, own colours), the cursor and the current colours.
std::string DumpScreen(const console::Screen& screen);

}  // namespace slimtune::testing
