// The one way a run ends early: library code throws FatalError, main() catches it,
// shows the message and exits with the code as status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace slimtune {

// Numbered failures. The number is the message's key and the exit status.
enum class ErrorCode : std::uint8_t {
  kNoFiles = 0,
  kUsage = 1,
  kOpenXmFile = 2,
  kCreateTempFile = 3,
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
  kMakeBackup = 21,
  kRenameOptimized = 22,
  kEraseOriginal = 23,
  kUnsupportedVersion = 24,
  kFolderBusy = 25,
  kReadFolder = 26,
  kBackupNameTooLong = 27,
  // Layouts that players read in different ways: refused, and left as they are, where a change
  // that the switches ask for could sound different to one of them (xm/layouts.cc).
  kHeaderSizeBelowMinimum = 28,
  kSongBeyondOrderTable = 29,
  kEmptySong = 30,
  kPatternHeaderTooShort = 31,
  kInstrumentHeaderTooShort = 32,
  kLongSampleHeaders = 33,
  kKeepAttributes = 34,
};

// Exit status of a run that ran out of heap.
inline constexpr int kOutOfMemoryStatus = 100;

class FatalError : public std::exception {
 public:
  enum class Kind { kError, kOutOfMemory, kSignal };

  explicit FatalError(ErrorCode code) : kind_(Kind::kError), code_(static_cast<int>(code)) {}
  // With the cause, for the log where the message does not say it: a text that lives as long
  // as the program, so that the error is copied without allocating.
  FatalError(ErrorCode code, const char* reason)
      : kind_(Kind::kError), code_(static_cast<int>(code)), reason_(reason) {}
  // Any number: codes without a message of their own show the default text.
  static FatalError WithCode(int code) { return FatalError(Kind::kError, code, 0); }
  static FatalError OutOfMemory(std::size_t requested) {
    return FatalError(Kind::kOutOfMemory, kOutOfMemoryStatus, requested);
  }
  static FatalError Signal(int signal_number) {
    return FatalError(Kind::kSignal, 128 + signal_number, static_cast<std::size_t>(signal_number));
  }

  Kind kind() const { return kind_; }
  int code() const { return code_; }
  // The requested size for kOutOfMemory, the signal number for kSignal.
  std::size_t detail() const { return detail_; }
  // Why, beyond the message; nullptr when the message says all.
  const char* reason() const { return reason_; }
  const char* what() const noexcept override { return "slimtune fatal error"; }

 private:
  FatalError(Kind kind, int code, std::size_t detail) : kind_(kind), code_(code), detail_(detail) {}
  Kind kind_;
  int code_;
  std::size_t detail_ = 0;
  const char* reason_ = nullptr;
};

[[noreturn]] inline void RaiseError(ErrorCode code) { throw FatalError(code); }
[[noreturn]] inline void RaiseError(ErrorCode code, const char* reason) { throw FatalError(code, reason); }

}  // namespace slimtune
