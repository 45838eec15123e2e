// The texts of the numbered failures, the line that tells why a run stopped, and the usage
// screen.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/screen.h"
#include "platform/fatal_error.h"

namespace slimtune::driver {

// The message of a number (driver::RunError, xm::FormatError); numbers without one get the
// default text.
std::string_view ErrorMessage(int code);

// The line that tells why the run stopped, made without allocating: the screen shows it
// ("   ERROR (4) : Can't read XM header", "   ERROR : Can't allocate <size> bytes. Not enough
// memory. Halting program.", "   ERROR : Interrupted by SIGINT. Halting program."; for the
// usage error only the "   ERROR (1) : " that the usage screen covers), and the log shows it
// without its indent and with the reason after it, when the error has one.
class ErrorLine {
 public:
  explicit ErrorLine(const FatalError& error);
  std::string_view screen() const { return {text_, screen_length_}; }
  std::string_view log() const { return std::string_view(text_, length_).substr(kIndent); }
  // The words of the screen's line after "ERROR (4) : " ("Can't read XM header"), and what the
  // log adds to them without its ": " ("Permission denied"; empty when nothing).
  std::string_view message() const { return std::string_view(text_, screen_length_).substr(message_start_); }
  std::string_view reason() const {
    return length_ > screen_length_
               ? std::string_view(text_, length_).substr(std::min(length_, screen_length_ + 2))
               : std::string_view();
  }
  // The usage error: the usage screen goes on from the line.
  bool usage() const { return usage_; }

 private:
  static constexpr std::size_t kIndent = 3;
  void Append(std::string_view part);
  void AppendNumber(long long value);

  char text_[256];
  std::size_t length_ = 0;
  std::size_t screen_length_ = 0;
  std::size_t message_start_ = 0;
  bool usage_ = false;
};

// The usage lines from the cursor's row on (the banner is above).
void WriteUsage(console::Screen& screen);

}  // namespace slimtune::driver
