/*
 * Turns what a worker has to tell into framed bytes on a pipe, and those bytes back into messages.
 * Each sending method rebuilds message_ with Put and hands it to Send, which adds length and kind
 * and writes until all is out or the pipe is broken. At the other end TakeMessage cuts one frame
 * off the front of the received bytes and decodes it with Reader. Nothing in a frame names its
 * fields, so both ends must keep the same order: Fields and StopFields serve both, the rest is
 * listed once on each side.
 */
#include "driver/worker_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "driver/run_error.h"

namespace slimtune::driver {
namespace {

// A message: its length (of kind and body), its kind, its body. Both ends are one program,
// forked, so records go as their bytes.
constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);
// Far more than any message: a screen and a report's path and error.
constexpr std::uint32_t kLongestMessage = 1u << 20;

template <class T>
void Put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// Chosen over the template for strings, whose own bytes would be no use to the reader: a 32-bit
// count goes first, then the text, so "abc" takes 7 bytes.
void Put(std::string& out, const std::string& text) {
  Put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Takes fields in the order they were put. Once one does not fit, short_ stays set and later Gets
// leave their targets alone, so one look at whole() at the end is enough.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  template <class T>
  void Get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!Have(sizeof value)) return;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
  }
  void Get(std::string& text) {
    std::uint32_t size = 0;
    Get(size);
    // If the count itself was missing, size is still 0 and would fit; short_ makes Have refuse it
    // all the same.
    if (!Have(size)) return;
    text.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
  }
  // Every field was there, and nothing more.
  bool whole() const { return !short_ && rest_.empty(); }

 private:
  bool Have(std::size_t size) {
    short_ = short_ || rest_.size() < size;
    return !short_;
  }
  std::string_view rest_;
  bool short_ = false;
};

// Every field of a report goes: a field added to ModuleReport and not named here stops the
// build (the binding names them all), so no worker leaves one behind.
template <class Out>
void Fields(Out&& each, auto& report) {
  auto& [path, done, before, after, error, unchanged, passed_by, folder, code, message, reason, figures] =
      report;
  // The comma operator runs these from left to right, which fixes the order of the bytes.
  each(path), each(done), each(before), each(after), each(error), each(unchanged), each(passed_by);
  each(folder), each(code), each(message), each(reason), each(figures);
}

// The same for what stopped a worker.
template <class Out>
void StopFields(Out&& each, auto& stop) {
  auto& [kind, code, detail, system_error, has_reason, reason] = stop;
  each(kind), each(code), each(detail), each(system_error), each(has_reason), each(reason);
}

}  // namespace

WorkerStop WorkerStop::Of(const FatalError& error) {
  // has_reason keeps a null reason apart from an empty one, since both travel as an empty string.
  WorkerStop stop{static_cast<std::int32_t>(error.kind()), error.code(), error.detail(), error.system_error(),
                  error.reason() != nullptr, error.reason() != nullptr ? error.reason() : ""};
  return stop;
}

// Memory failures and signals are rebuilt from detail alone, as their factories work out the code:
// detail 15 gives signal 15 and code 143 again.
FatalError WorkerStop::Error() const {
  switch (static_cast<FatalError::Kind>(kind)) {
    case FatalError::Kind::kOutOfMemory:
      return FatalError::OutOfMemory(detail);
    case FatalError::Kind::kSignal:
      return FatalError::Signal(static_cast<int>(detail));
    case FatalError::Kind::kError:
      break;
  }
  // Every number is one byte, whichever layer's it is.
  FatalError error = has_reason ? FatalError(static_cast<RunError>(code), reason.c_str())
                                : FatalError::WithCode(code);
  return error.set_system_error(system_error);
}

void WorkerLink::Report(const ModuleReport& report) {
  message_.clear();
  Fields([this](const auto& field) { Put(message_, field); }, report);
  Send(WorkerMessage::Kind::kReport);
}

void WorkerLink::Panel(std::uint32_t share, const WorkerScreen& shown) {
  message_.clear();
  Put(message_, share);
  Put(message_, shown);
  Send(WorkerMessage::Kind::kPanel);
}

void WorkerLink::Share(std::uint32_t share, bool matched) {
  message_.clear();
  Put(message_, share);
  Put(message_, matched);
  Send(WorkerMessage::Kind::kShare);
}

void WorkerLink::End(std::int32_t status, std::int64_t folders, const WorkerScreen& shown,
                     const WorkerStop& stop) {
  message_.clear();
  Put(message_, status);
  Put(message_, folders);
  Put(message_, shown);
  StopFields([this](const auto& field) { Put(message_, field); }, stop);
  Send(WorkerMessage::Kind::kEnd);
}

void WorkerLink::Send(WorkerMessage::Kind kind) {
  std::string framed;
  // The length counts the kind byte too: a Share with a 5-byte body says 6.
  Put(framed, static_cast<std::uint32_t>(message_.size() + 1));
  Put(framed, kind);
  framed.append(message_);
  for (std::size_t done = 0; !broken_ && done < framed.size();) {
    const ssize_t n = write(pipe_, framed.data() + done, framed.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Once set, this also keeps later messages from being written, so nothing follows a frame that
    // was cut off.
    broken_ = n <= 0;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

std::optional<WorkerMessage> TakeMessage(std::string& received, bool& broken) {
  std::uint32_t length = 0;
  if (received.size() < kLengthBytes) return std::nullopt;
  std::memcpy(&length, received.data(), kLengthBytes);
  // A zero length has no room for a kind, and length - 1 below would wrap around.
  if (length == 0 || length > kLongestMessage) {
    broken = true;
    return std::nullopt;
  }
  // Not an error: the bytes stay in place until the rest of the frame has been read.
  if (received.size() < kLengthBytes + length) return std::nullopt;
  WorkerMessage message{};
  std::memcpy(&message.kind, received.data() + kLengthBytes, 1);
  Reader body(std::string_view(received).substr(kLengthBytes + 1, length - 1));
  switch (message.kind) {
    case WorkerMessage::Kind::kReport:
      Fields([&body](auto& field) { body.Get(field); }, message.report);
      break;
    case WorkerMessage::Kind::kPanel:
      body.Get(message.share);
      body.Get(message.shown);
      break;
    case WorkerMessage::Kind::kShare:
      body.Get(message.share);
      body.Get(message.matched);
      break;
    case WorkerMessage::Kind::kEnd:
      body.Get(message.status);
      body.Get(message.folders);
      body.Get(message.shown);
      StopFields([&body](auto& field) { body.Get(field); }, message.stop);
      break;
    default:
      broken = true;
      return std::nullopt;
  }
  // Must follow the decoding, because body is a view into received and erasing moves the bytes
  // under it; whole() needs only the view's size and short_.
  received.erase(0, kLengthBytes + length);
  if (!body.whole()) {
    broken = true;
    return std::nullopt;
  }
  return message;
}

}  // namespace slimtune::driver
