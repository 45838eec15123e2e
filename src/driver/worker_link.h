// What a worker (--jobs) tells the run that started it, over its pipe: each module's report,
// its finished panels, which of its folder's shares matched, and how it ended. Each worker
// writes its own pipe alone, so the messages come whole and in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "driver/module_report.h"
#include "platform/fatal_error.h"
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
  enum class Kind : std::uint8_t { kReport = 1, kPanel, kShare, kEnd };
  Kind kind;
  ModuleReport report;       // kReport
  std::uint32_t share = 0;   // kPanel, kShare: the share's place among the run's
  bool matched = false;      // kShare: it matched a module not done already
  WorkerScreen shown{};      // kPanel: the share's last module done; kEnd: the screen it ended on
  std::int32_t status = 0;   // kEnd: the worker's run's exit status
  std::int64_t folders = 0;  // kEnd: the folders where it looked at a module
  WorkerStop stop;           // kEnd, when the worker's run stopped: why
};

// The worker's end of the pipe.
class WorkerLink {
 public:
  explicit WorkerLink(int pipe) : pipe_(pipe) {}

  void Report(const ModuleReport& report);
  void Panel(std::uint32_t share, const WorkerScreen& shown);
  void Share(std::uint32_t share, bool matched);
  void End(std::int32_t status, std::int64_t folders, const WorkerScreen& shown, const WorkerStop& stop);
  // A write failed: nobody reads the pipe any more (the run has ended).
  bool broken() const { return broken_; }

 private:
  void Send(WorkerMessage::Kind kind);

  int pipe_;
  bool broken_ = false;
  std::string message_;  // the message being put together
};

// The messages of a worker as its pipe gives them, in pieces: `received` is what was read and
// not taken yet. Takes the next whole message from its front; nullopt while it holds none.
// A message that is not what a worker writes is a broken pipe: `broken` is set then.
std::optional<WorkerMessage> TakeMessage(std::string& received, bool& broken);

}  // namespace slimtune::driver
