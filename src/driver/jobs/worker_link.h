// What a worker (--jobs) and the run that started it tell each other. Over the worker's pipe:
// each module's report, its finished panels, which of its folders' shares matched, the output
// names it claims, and how it ended. Over its feed, from the run: the answer to each claim.
// Each pipe has one writer, so the messages come whole and in order. The folders are on the
// board the run and its workers share (platform::WorkerBoard): each worker takes its next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "driver/report/module_report.h"
#include "platform/fatal_error.h"
#include "platform/workers.h"
#include "xm/figures.h"

namespace slimtune::driver {

// A screen as a worker drew it, with the figures it shows: the module's rows and the TOTAL
// SAVED of that worker's own modules.
struct WorkerScreen {
  console::Screen::Snapshot screen;
  xm::Figures figures;
};

// What stopped a worker's run, as its FatalError said it.
struct WorkerStop {
  std::int32_t kind = 0;  // FatalError::Kind
  std::int32_t code = 0;
  std::uint64_t detail = 0;
  std::int32_t system_error = 0;
  bool has_reason = false;
  std::string reason;

  static WorkerStop Of(const FatalError& error);
  // The error again, its reason in `reason`, which must outlive it.
  FatalError Error() const;
};

struct WorkerMessage {
  // kReport to kClaim, and kListed, go from the worker to the run, kClaimed from the run.
  enum class Kind : std::uint8_t { kReport = 1, kPanel, kShare, kEnd, kClaim, kClaimed, kListed };
  Kind kind;
  ModuleReport report;       // kReport
  std::uint32_t share = 0;   // kPanel, kShare: the share's place among the run's
  bool matched = false;      // kShare: it matched a module not done already
  WorkerScreen shown{};      // kPanel: the share's last module done; kEnd: the screen it ended on
  std::int32_t status = 0;   // kEnd: the worker's run's exit status
  std::int64_t folders = 0;  // kEnd: the folders where it looked at a module; kListed: the modules
  WorkerStop stop;           // kEnd, when the worker's run stopped: why
  std::string name;          // kClaim: the output name, letter case folded
  std::string path;          // kClaim: the module that claims it; kClaimed: the one that has it;
                             // kListed: the folder
  bool taken = false;        // kClaimed: another module has the name (`path`)
};

// The run's answer to a claim, framed for the worker's feed.
std::string ClaimedMessage(const std::optional<std::string>& holder);

// The worker's end of its pipe and its feed, and its place on the board: it is worker
// `number` of the run.
class WorkerLink {
 public:
  WorkerLink(int pipe, int feed, platform::WorkerBoard& board, std::size_t number)
      : pipe_(pipe), feed_(feed), board_(board), number_(number) {}

  // The next folder this worker is to do, as its place among the run's; nullopt once there is
  // none: every folder is taken, the run stops, or a signal that stops the run came.
  std::optional<std::size_t> NextFolder();
  // Asks the run for the output name `name` (letter case folded) for the module `path`: the
  // module that has it already, or nullopt once it is this one's. A signal while it waits stops
  // the run here (CheckInterrupt); so does the run's end, as its loss does elsewhere (SIGHUP).
  std::optional<std::string> Claim(const std::string& name, const std::string& path);

  void Report(const ModuleReport& report);
  void Panel(std::uint32_t share, const WorkerScreen& shown);
  // Goes with the next message: the run looks at the shares only at the end.
  void Share(std::uint32_t share, bool matched);
  // The modules listed in a folder, for the run's progress line; goes with the next message.
  void Listed(const std::string& folder, std::int64_t modules);
  // The last message. One of a worker that stopped stops the others' taking of folders at once.
  void End(std::int32_t status, std::int64_t folders, const WorkerScreen& shown, const WorkerStop& stop);
  // A write failed: nobody reads the pipe any more (the run has ended).
  bool broken() const { return broken_; }

 private:
  // The message put together, after those that wait; `now`: all of them go now.
  void Send(WorkerMessage::Kind kind, bool now = true);
  // Takes what the feed holds: the answer to a claim. Once it ends, or holds what the run does
  // not write, fed_ is false.
  void ReadFeed();
  // Waits a while for the feed, or for a signal that stops the run.
  void WaitForFeed() const;

  int pipe_;
  int feed_;
  platform::WorkerBoard& board_;
  std::size_t number_;
  bool broken_ = false;
  bool fed_ = true;                      // the feed is open: more may come
  std::string message_;                  // the message being put together
  std::string waiting_;                  // framed messages that go with the next
  std::string received_;                 // read from the feed, not taken yet
  std::optional<WorkerMessage> answer_;  // to the claim under way
};

// The messages of a pipe (a worker's, or its feed) as it gives them, in pieces: `received` is
// what was read and not taken yet. Takes the next whole message from its front; nullopt while
// it holds none. A message of no kind of these, or not whole, is a broken pipe: `broken` is set
// then. (Which end may send which kind is for the reader to check.)
std::optional<WorkerMessage> TakeMessage(std::string& received, bool& broken);

}  // namespace slimtune::driver
