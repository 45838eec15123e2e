// The numbered failures of the module's records: reading them, writing them, and the layouts
// that are refused (xm/layouts.h). The numbers are exit statuses and the screen shows them, so
// they never change; the driver's own failures have the others (driver/run_error.h), and the
// driver holds the texts (driver/messages.cc).
#pragma once

#include <cstdint>

#include "platform/fatal_error.h"

namespace slimtune::xm {

enum class FormatError : std::uint8_t {
  kReadHeader = 4,
  kNotXm = 5,
  kNoPatterns = 6,
  kReadPattern = 7,
  kNoInstruments = 8,
  kReadInstrument = 9,
  kWriteHeader = 10,
  kWritePatternHeader = 11,
  kWritePattern = 12,
  kWriteInstrumentHeader = 14,
  kWriteInstrumentPatch = 15,
  kWriteSampleHeader = 16,
  kReadSampleData = 17,
  kWriteSampleData = 18,
  kReadSampleHeader = 20,
  kUnsupportedVersion = 24,
  // Layouts that players read in different ways: refused, and left as they are, where a change
  // that the switches ask for could sound different to one of them (xm/layouts.cc).
  kHeaderSizeBelowMinimum = 28,
  kSongBeyondOrderTable = 29,
  kEmptySong = 30,
  kPatternHeaderTooShort = 31,
  kInstrumentHeaderTooShort = 32,
  kLongSampleHeaders = 33,
};

// The failures that are the module's own: what it holds is cut short, not an XM, or of a
// refused layout. The others are writes that failed, the world's. Every error is named, so
// that one added later must be placed on one side.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr bool IsTheModules(FormatError error) {
  switch (error) {
    case FormatError::kReadHeader:
    case FormatError::kNotXm:
    case FormatError::kNoPatterns:
    case FormatError::kReadPattern:
    case FormatError::kNoInstruments:
    case FormatError::kReadInstrument:
    case FormatError::kReadSampleData:
    case FormatError::kReadSampleHeader:
    case FormatError::kUnsupportedVersion:
    case FormatError::kHeaderSizeBelowMinimum:
    case FormatError::kSongBeyondOrderTable:
    case FormatError::kEmptySong:
    case FormatError::kPatternHeaderTooShort:
    case FormatError::kInstrumentHeaderTooShort:
    case FormatError::kLongSampleHeaders:
      return true;
    case FormatError::kWriteHeader:
    case FormatError::kWritePatternHeader:
    case FormatError::kWritePattern:
    case FormatError::kWriteInstrumentHeader:
    case FormatError::kWriteInstrumentPatch:
    case FormatError::kWriteSampleHeader:
    case FormatError::kWriteSampleData:
      return false;
  }
  return false;
}
#pragma GCC diagnostic pop

// Whether `code` (an exit status, a FatalError's code) is one of the module's own failures.
constexpr bool IsTheModulesCode(int code) {
  return code >= 0 && code <= 255 && IsTheModules(static_cast<FormatError>(code));
}

}  // namespace slimtune::xm
