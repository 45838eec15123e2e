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

}  // namespace slimtune::xm
