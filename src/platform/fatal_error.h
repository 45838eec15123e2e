// The one way a run ends early: library code throws FatalError; the program catches it in one
// place, shows the message and ends with the code as status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <type_traits>

namespace slimtune {

// Numbered failures are named by the layer that owns them: xm::FormatError for the module's
// records, driver::RunError for the run. Each is an 8-bit enum whose value is the number, the
// message's key and the exit status; this layer only carries the number.
template <typename Code>
concept ErrorNumber = std::is_enum_v<Code> && std::is_same_v<std::underlying_type_t<Code>, std::uint8_t>;

// Exit status of a run that ran out of heap.
inline constexpr int kOutOfMemoryStatus = 100;

class FatalError : public std::exception {
 public:
  enum class Kind { kError, kOutOfMemory, kSignal };

  template <ErrorNumber Code>
  explicit FatalError(Code code) : kind_(Kind::kError), code_(static_cast<int>(code)) {}
  // With the cause, for the log where the message does not say it. The error holds its own
  // copy, in place, so that it is thrown and copied without allocating (out of memory too);
  // a longer one is cut where the log's line would cut it anyway.
  template <ErrorNumber Code>
  FatalError(Code code, std::string_view reason) : FatalError(code) {
    has_reason_ = true;
    const std::size_t length = reason.size() < kReasonSize ? reason.size() : kReasonSize - 1;
    std::memcpy(reason_, reason.data(), length);
    reason_[length] = '\0';
  }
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
  const char* reason() const { return has_reason_ ? reason_ : nullptr; }
  // The errno of the system call whose failure this is; 0 when none failed (a file that ended
  // early, a name that holds another file now).
  int system_error() const { return system_error_; }
  FatalError& set_system_error(int system_error) {
    system_error_ = system_error;
    return *this;
  }
  const char* what() const noexcept override { return "slimtune fatal error"; }

 private:
  FatalError(Kind kind, int code, std::size_t detail) : kind_(kind), code_(code), detail_(detail) {}
  Kind kind_;
  int code_;
  // As long as the whole line that shows a reason, so that a reason is never cut shorter than it.
  static constexpr std::size_t kReasonSize = 256;

  std::size_t detail_ = 0;
  bool has_reason_ = false;
  char reason_[kReasonSize] = {};
  int system_error_ = 0;
};

template <ErrorNumber Code>
[[noreturn]] void RaiseError(Code code) {
  throw FatalError(code);
}
template <ErrorNumber Code>
[[noreturn]] void RaiseError(Code code, std::string_view reason) {
  throw FatalError(code, reason);
}

// The failure of a system call: `system_error` is its errno (as LastError() of the file or the
// file system gives it), 0 when none is known.
template <ErrorNumber Code>
[[noreturn]] void RaiseSystemError(Code code, int system_error) {
  throw FatalError(code).set_system_error(system_error);
}
template <ErrorNumber Code>
[[noreturn]] void RaiseSystemError(Code code, int system_error, std::string_view reason) {
  throw FatalError(code, reason).set_system_error(system_error);
}

}  // namespace slimtune
