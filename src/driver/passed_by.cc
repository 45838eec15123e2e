/*
 * Tells a failure that lies with one module from one that doesn't, going by its kind, then its
 * code and, for a module that can't be opened, the system error it carries.
 */
#include "driver/passed_by.h"

#include <cerrno>

#include "driver/run_error.h"
#include "xm/format_error.h"

namespace slimtune::driver {

bool FailureOfTheModule(const FatalError& failure) {
  if (failure.kind() != FatalError::Kind::kError) return false;
  using xm::FormatError;
  // Codes of both enums arrive as one int, hence the casts; two listed codes with the same number
  // would not compile.
  switch (failure.code()) {
    case static_cast<int>(RunError::kOpenXmFile): {
      // The process or the system out of descriptors or memory would fail every module after
      // it alike: that is the world's failure, not this module's.
      const int error = failure.system_error();
      // EACCES, for example, counts against the module, while EMFILE does not.
      return error != EMFILE && error != ENFILE && error != ENOMEM;
    }
    case static_cast<int>(FormatError::kReadHeader):
    case static_cast<int>(FormatError::kNotXm):
    case static_cast<int>(FormatError::kNoPatterns):
    case static_cast<int>(FormatError::kReadPattern):
    case static_cast<int>(FormatError::kNoInstruments):
    case static_cast<int>(FormatError::kReadInstrument):
    case static_cast<int>(FormatError::kReadSampleData):
    case static_cast<int>(FormatError::kReadSampleHeader):
    case static_cast<int>(FormatError::kUnsupportedVersion):
    case static_cast<int>(FormatError::kHeaderSizeBelowMinimum):
    case static_cast<int>(FormatError::kSongBeyondOrderTable):
    case static_cast<int>(FormatError::kEmptySong):
    case static_cast<int>(FormatError::kPatternHeaderTooShort):
    case static_cast<int>(FormatError::kInstrumentHeaderTooShort):
    case static_cast<int>(FormatError::kLongSampleHeaders):
      return true;
    // Write failures such as kWriteSampleData end here, and so does a newly added code until it is
    // listed above.
    default:
      return false;
  }
}

}  // namespace slimtune::driver
