// The texts of the numbered failures and the usage screen.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/screen.h"

namespace slimtune::driver {

// The message of a code; codes without one get the default text.
std::string_view ErrorMessage(int code);

// The usage lines from the cursor's row on (the banner is above).
void WriteUsage(console::Screen& screen);

// "   ERROR : Can't allocate <size> bytes. Not enough memory. Halting program.", made
// without allocating.
class OutOfMemoryMessage {
 public:
  explicit OutOfMemoryMessage(std::size_t size);
  std::string_view text() const { return {text_, length_}; }

 private:
  char text_[128];
  std::size_t length_ = 0;
};

// The signal's name as the shell knows it ("SIGINT").
std::string_view SignalName(int signal_number);

}  // namespace slimtune::driver
