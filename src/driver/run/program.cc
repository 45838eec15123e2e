#include "driver/run/program.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "driver/base/messages.h"
#include "driver/base/names.h"
#include "driver/base/passed_by.h"
#include "driver/base/run_error.h"
#include "driver/jobs/worker_run.h"
#include "driver/report/run_totals.h"
#include "driver/run/caught_failure.h"
#include "driver/run/folder_inputs.h"
#include "driver/run/input_hints.h"
#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

constexpr char kVersion[] = SLIMTUNE_VERSION;  // CMake's major.minor
constexpr char kYear[] = "2026";

NoEvents nobody;  // for a run that is given no events

}  // namespace

std::string VersionLine() { return std::string("SLIMTUNE ") + kVersion; }

Program::Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen)
    : files_(files), heap_(heap), screen_(screen), parts_(files, heap, screen), events_(&nobody) {}

void Program::set_events(RunEvents* events) { events_ = events != nullptr ? events : &nobody; }

int Program::Run(const std::vector<std::string>& parameters) {
  try {
    DrawBanner();
    StartUp(parameters);
    shares_ = FolderInputs(files_, read_line_->inputs, parts_.run);
    batch_.emplace(parts_.tools, shares_, *events_);
    // Where the modules go is settled, and checked against every input, before any is read.
    if (parts_.placement.kind() == Placement::Kind::kAnotherFolder) {
      opening_output_ = true;
      parts_.output.Open(files_, parts_.placement.output(), shares_);
      opening_output_ = false;
    }
    files_.LetGoOfFolders();
    if (parts_.run.jobs > 1) {
      if (const int status = RunInWorkers(); status != 0) return status;
    } else {
      RunBatch();
    }
    const RunTotals totals = batch_->totals();
    return totals.left > 0 || totals.folders_left > 0 ? kSomeLeftStatus : 0;
  } catch (...) {
    stopped_by_ = ShowFatal(CaughtFailure(), batch_ ? &*batch_ : nullptr, *events_);
    if (stopped_by_->code() == static_cast<int>(RunError::kNoFiles)) NoteHints(true);
    return stopped_by_->code();
  }
}

void Program::NoteHints(bool none_matched) {
  if (parts_.run.quiet || parts_.run.json) return;
  // Looked up from the current directory, the run's last folder left as it is; a hint is worth
  // no failure of its own.
  try {
    const std::unique_ptr<platform::FileSystem> another = files_.Another();
    const std::string hints =
        InputHints(another ? *another : files_, read_line_->inputs, parts_.run.recursive, none_matched);
    if (!hints.empty()) events_->InputsHinted(hints);
  } catch (const std::bad_alloc&) {
  } catch (const FatalError&) {
  }
}

void Program::DrawBanner() {
  using namespace console;
  screen_.Window(1, 1, kColumns, kRows);
  screen_.NormalColors();
  screen_.Clear();
  auto ornament = [this] {
    screen_.TextColor(kWhite);
    screen_.TextBackground(kRed);
    screen_.Write("\xC4\xC5\xC4\xC4");  // ─┼──
    screen_.NormalColors();
  };
  screen_.Write("  ");
  ornament();
  screen_.TextColor(kLightBlue);
  screen_.Write(" SLIMTUNE ");
  screen_.Write(std::string(kVersion) + " " + kYear + " by ");
  screen_.TextColor(kYellow);
  screen_.Write("the SLIMTUNE developers ");
  ornament();
  screen_.Write("\n\r");
  screen_.NewLine();
  screen_.NormalColors();
  screen_.TextColor(kWhite);
}

const RunOptions& Program::ReadCommandLine(const std::vector<std::string>& parameters) {
  static const RunOptions kNone;
  read_line_.reset();
  refused_.reset();
  try {
    read_line_ = ParseCommandLine(parameters);
  } catch (...) {
    refused_ = CaughtFailure();
  }
  return read_line_ ? read_line_->run : kNone;
}

void Program::StartUp(const std::vector<std::string>& parameters) {
  if (!read_line_ && !refused_) ReadCommandLine(parameters);
  if (refused_) throw *refused_;
  const CommandLine& line = *read_line_;
  parts_.placement = Placement::Of(line.options, line.run);
  parts_.options = line.options;
  // The panels show whether the run makes backups: one that writes elsewhere makes none.
  parts_.options.make_backups = parts_.placement.makes_backups();
  parts_.run = line.run;
  heap_.set_hook([this](std::size_t size) { AllocationHook(size); });
}

void Program::RunBatch() {
  batch_->RunShares(shares_.typed);
  platform::CheckInterrupt();
  ShowClosing();
}

int Program::RunInWorkers() {
  const std::vector<std::vector<std::uint32_t>> groups = GroupByFolder(files_, shares_.typed, &shares_);
  // One folder has nothing to share out: it is done here, as without --jobs.
  if (groups.size() < 2) {
    RunBatch();
    return 0;
  }
  jobs_.emplace(parts_, screen_, shares_, *batch_, *events_,
                [this](const FatalError& failure, Batch* batch, RunEvents& events) {
                  return ShowFatal(failure, batch, events);
                });
  if (const std::optional<int> status = jobs_->Run(groups)) {
    // What stopped the run, for the log of a run without a screen (RunLog).
    stopped_by_ = jobs_->stopped_by();
    return *status;
  }
  platform::CheckInterrupt();
  ShowClosing();
  return 0;
}

// The one name and its switches close as they always did; the other forms sum the run up below.
void Program::ShowClosing() {
  // One input that matched nothing would have stopped the run.
  if (read_line_->inputs.size() > 1) NoteHints(false);
  if (!read_line_->SumsUp()) {
    screen_.Write("   All files done !");
    screen_.NewLine();
    return;
  }
  const RunTotals totals = this->totals();
  const Closing closing = this->closing();
  screen_.Write(DoneLine(totals, closing));
  screen_.NewLine();
  screen_.Write(SummaryLine(totals, closing));
  // Below a passed module's line the summary stands on the last row: a line end there would
  // scroll the banner away.
  if (screen_.CursorRow() < console::kRows) screen_.NewLine();
  events_->RunClosed(totals, closing);
}

RunTotals Program::totals() const {
  RunTotals totals = batch_ ? batch_->totals() : RunTotals{};
  if (jobs_) totals.folders += jobs_->folders();
  return totals;
}

void Program::AllocationHook(std::size_t size) {
  if (size == 0) {
    parts_.panel.ShowMemory();
    return;
  }
  throw FatalError::OutOfMemory(size);
}

FatalError Program::ShowFatal(const FatalError& stop, Batch* batch, RunEvents& events) {
  // Nothing below may allocate: not from the run's heap, and not from the system's, which may
  // be what ran out. A second failure changes nothing.
  heap_.set_hook(nullptr);
  Folder* folder = batch != nullptr ? batch->folder() : nullptr;
  // Modules done before the run stopped take their places first, as they would have before it
  // stopped; should one of them fail, the run stops there instead.
  std::optional<FatalError> earlier;
  if (folder != nullptr) earlier = folder->PlaceWaiting();
  const FatalError error = earlier.value_or(stop);
  ModulePanel& panel = parts_.panel;
  // The module's panel as it stood when the run stopped.
  panel.CatchUp();
  const ErrorLine line(error);
  // A line end first, in the window where the run stopped; the out-of-memory message comes
  // without one.
  if (error.kind() != FatalError::Kind::kOutOfMemory) screen_.NewLine();
  // No files and the usage screen are told where the cursor stands, all else below the panel.
  if (error.code() > 1) {
    panel.RestoreScreen();
    screen_.GotoXY(1, 23);
  }
  screen_.TextColor(console::kWhite);
  screen_.Write(line.screen());
  if (line.usage()) {
    WriteUsage(screen_);
  } else {
    screen_.NewLine();
  }
  // The module's job has closed its files and erased its new file on the way here.
  panel.ShowCursor();
  const std::string* stopped = folder != nullptr ? &folder->module_under_way() : nullptr;
  // The output that could not be opened is what the log's line names; without a screen the
  // log tells of a run that stopped before any module on its own.
  if (opening_output_ && !parts_.run.json && !parts_.run.quiet) stopped = &parts_.placement.output();
  if (stopped != nullptr && !stopped->empty()) {
    // The log's line is worth no second failure: without memory for it there is none.
    try {
      ModuleReport report = FailedReport(*stopped, error, false);
      report.folder = folder != nullptr && folder->folder_under_way();
      events.ModuleReported(report);
    } catch (const std::bad_alloc&) {
    }
  }
  return error;
}

}  // namespace slimtune::driver
