#include "driver/jobs/worker_link.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <type_traits>

#include "driver/base/run_error.h"
#include "platform/interrupt.h"
#include "platform/workers.h"
#include "platform/write_all.h"

namespace slimtune::driver {
namespace {

// A message: its length (of kind and body), its kind, its body. Both ends are one program,
// forked, so records go as their bytes.
constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);
// Far more than any message: a screen and a report's path and error.
constexpr std::uint32_t kLongestMessage = 1u << 20;
// How long a worker waits for its feed before it looks at its run again.
constexpr int kFeedCheckMs = 100;
// The most of the messages that go with the next that wait for it.
constexpr std::size_t kHeldBack = 4096;

template <class T>
void Put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void Put(std::string& out, const std::string& text) {
  Put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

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
  each(path), each(done), each(before), each(after), each(error), each(unchanged), each(passed_by);
  each(folder), each(code), each(message), each(reason), each(figures);
}

// The same for what stopped a worker.
template <class Out>
void StopFields(Out&& each, auto& stop) {
  auto& [kind, code, detail, system_error, has_reason, reason] = stop;
  each(kind), each(code), each(detail), each(system_error), each(has_reason), each(reason);
}

// A message for its pipe: its length, its kind, its body.
std::string Framed(WorkerMessage::Kind kind, const std::string& body) {
  std::string framed;
  framed.reserve(kLengthBytes + 1 + body.size());
  Put(framed, static_cast<std::uint32_t>(body.size() + 1));
  Put(framed, kind);
  framed.append(body);
  return framed;
}

}  // namespace

WorkerStop WorkerStop::Of(const FatalError& error) {
  WorkerStop stop{static_cast<std::int32_t>(error.kind()),
                  error.code(),
                  error.detail(),
                  error.system_error(),
                  error.reason() != nullptr,
                  error.reason() != nullptr ? error.reason() : ""};
  return stop;
}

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
  FatalError error =
      has_reason ? FatalError(static_cast<RunError>(code), reason) : FatalError::WithCode(code);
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
  Send(WorkerMessage::Kind::kShare, false);
}

void WorkerLink::Listed(const std::string& folder, std::int64_t modules) {
  message_.clear();
  Put(message_, folder);
  Put(message_, modules);
  Send(WorkerMessage::Kind::kListed, false);
}

void WorkerLink::End(std::int32_t status, std::int64_t folders, const WorkerScreen& shown,
                     const WorkerStop& stop) {
  // What stops this worker stops the run: no worker takes a folder from now on, not even
  // before the run has read this.
  if (status != 0) board_.Stop();
  message_.clear();
  Put(message_, status);
  Put(message_, folders);
  Put(message_, shown);
  StopFields([this](const auto& field) { Put(message_, field); }, stop);
  Send(WorkerMessage::Kind::kEnd);
}

std::string ClaimedMessage(const std::optional<std::string>& holder) {
  std::string body;
  Put(body, holder.has_value());
  Put(body, holder.value_or(""));
  return Framed(WorkerMessage::Kind::kClaimed, body);
}

std::optional<std::size_t> WorkerLink::NextFolder() {
  // Once a signal has come no folder is started: the run stops.
  if (platform::PendingSignal() != 0) return std::nullopt;
  return board_.Take(number_);
}

std::optional<std::string> WorkerLink::Claim(const std::string& name, const std::string& path) {
  message_.clear();
  Put(message_, name);
  Put(message_, path);
  Send(WorkerMessage::Kind::kClaim);
  for (;;) {
    ReadFeed();
    if (answer_) break;
    // A run that is gone answers no more: this module is not started.
    if (!fed_ || broken_) throw FatalError::Signal(SIGHUP);
    WaitForFeed();
    platform::CheckInterrupt();
  }
  const WorkerMessage answer = std::move(*answer_);
  answer_.reset();
  if (answer.taken) return answer.path;
  return std::nullopt;
}

void WorkerLink::WaitForFeed() const { platform::WaitForPipes({feed_}, kFeedCheckMs); }

void WorkerLink::ReadFeed() {
  char piece[4096];
  while (fed_) {
    const ssize_t n = read(feed_, piece, sizeof piece);
    if (n > 0) {
      received_.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Its end, or a feed that can't be read: nothing more comes.
    fed_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    break;
  }
  bool broken = false;
  while (std::optional<WorkerMessage> message = TakeMessage(received_, broken)) {
    if (message->kind != WorkerMessage::Kind::kClaimed) {
      broken = true;
      break;
    }
    answer_ = std::move(message);
  }
  // What the run does not write ends the feed: nothing more of it is believed.
  if (broken) fed_ = false;
}

void WorkerLink::Send(WorkerMessage::Kind kind, bool now) {
  waiting_.append(Framed(kind, message_));
  // Held back, they go in one write at most a pipe's worth at a time.
  if (!now && waiting_.size() < kHeldBack) return;
  if (!broken_) broken_ = !platform::WriteAll(pipe_, waiting_);
  waiting_.clear();
}

std::optional<WorkerMessage> TakeMessage(std::string& received, bool& broken) {
  std::uint32_t length = 0;
  if (received.size() < kLengthBytes) return std::nullopt;
  std::memcpy(&length, received.data(), kLengthBytes);
  if (length == 0 || length > kLongestMessage) {
    broken = true;
    return std::nullopt;
  }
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
    case WorkerMessage::Kind::kClaim:
      body.Get(message.name);
      body.Get(message.path);
      break;
    case WorkerMessage::Kind::kClaimed:
      body.Get(message.taken);
      body.Get(message.path);
      break;
    case WorkerMessage::Kind::kListed:
      body.Get(message.path);
      body.Get(message.folders);
      break;
    default:
      broken = true;
      return std::nullopt;
  }
  received.erase(0, kLengthBytes + length);
  if (!body.whole()) {
    broken = true;
    return std::nullopt;
  }
  return message;
}

}  // namespace slimtune::driver
