// The texts of the numbered failures and the usage screen.
#pragma once

#include <string_view>

#include "console/screen.h"

namespace slimtune::driver {

// The message of a code; codes without one get the default text.
std::string_view ErrorMessage(int code);

// The usage lines from the cursor's row on (the banner is above).
void WriteUsage(console::Screen& screen);

// The signal's name as the shell knows it ("SIGINT").
std::string_view SignalName(int signal_number);

}  // namespace slimtune::driver
