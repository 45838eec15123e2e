#include "driver/run/program.h"

#include <new>
#include <optional>
#include <utility>

#include "driver/run/folder_inputs.h"
#include "driver/base/messages.h"
#include "driver/base/names.h"
#include "driver/base/passed_by.h"
#include "driver/report/run_totals.h"
#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

constexpr char kVersion[] = "1.0";
constexpr char kYear[] = "2026";

}  // namespace

std::string VersionLine() { return std::string("SLIMTUNE ") + kVersion; }

Program::Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen)
    : files_(files), heap_(heap), screen_(screen) {
  tally_ = [this](const ModuleReport& report) {
    totals_.Add(report);
    if (report_) report_(report);
  };
}

int Program::Run(const std::vector<std::string>& parameters, Request request) {
  try {
    DrawBanner();
    if (request == Request::kHelp) {
      ShowHelp();
      return 0;
    }
    StartUp(parameters);
    shares_ = FolderInputs(files_, inputs_, run_options_);
    // Where the modules go is settled, and checked against every input, before any is read.
    if (run_options_.output) {
      opening_output_ = true;
      output_.Open(files_, *run_options_.output, shares_);
      opening_output_ = false;
    }
    files_.LetGoOfFolders();
    if (run_options_.jobs > 1) {
      if (const int status = RunInWorkers(shares_.typed); status != 0) return status;
    } else {
      RunBatch(shares_.typed);
    }
    return totals_.left > 0 || totals_.folders_left > 0 ? kSomeLeftStatus : 0;
  } catch (const FatalError& error) {
    return ShowFatal(error);
  } catch (const std::bad_alloc&) {
    return ShowFatal(FatalError::OutOfMemory(platform::LastRefusedAllocation()));
  } catch (...) {
    // Nothing should get here; if something does, it still ends like any failure: the
    // temporary file goes, the screen is restored, and the status is not 0.
    return ShowFatal(FatalError::WithCode(255));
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
  } catch (const FatalError& error) {
    refused_ = error;
  } catch (const std::bad_alloc&) {
    refused_ = FatalError::OutOfMemory(platform::LastRefusedAllocation());
  }
  return read_line_ ? read_line_->run : kNone;
}

void Program::StartUp(const std::vector<std::string>& parameters) {
  if (!read_line_ && !refused_) ReadCommandLine(parameters);
  if (refused_) throw *refused_;
  CommandLine line = std::move(*read_line_);
  options_ = line.options;
  // A run that writes elsewhere makes no backup, with -NB or without, and its panels say so.
  if (line.run.output) options_.make_backups = false;
  run_options_ = line.run;
  sums_up_ = line.SumsUp();
  inputs_ = std::move(line.inputs);
  heap_.set_hook([this](std::size_t size) { AllocationHook(size); });
}

// The screen of the usage error, asked for: no error, status 0.
void Program::ShowHelp() {
  screen_.NewLine();
  screen_.TextColor(console::kWhite);
  WriteUsage(screen_);
  panel_.ShowCursor();
}

// Each input is listed and done in turn, one folder (and its lock) at a time, the totals going on.
void Program::RunBatch(const std::vector<std::string>& inputs) {
  bool any = false;
  for (std::size_t share = 0; share < inputs.size(); ++share) {
    // An input that matches nothing leaves the last module's panel, with the run's totals, as
    // it stood.
    if (any) panel_.Keep(last_panel_);
    const bool done = RunFolder(inputs[share], shares_.folders[share]);
    if (!done && inputs.size() == 1) RaiseError(RunError::kNoFiles);
    if (!done && any) panel_.Show(last_panel_);
    any = any || done;
  }
  if (!any) RaiseError(RunError::kNoFiles);
  platform::CheckInterrupt();
  ShowClosing();
}

// The one name and its switches close as they always did; the other forms sum the run up below.
void Program::ShowClosing() {
  if (!sums_up_) {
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
  if (closing_report_) closing_report_(totals, closing);
}

RunTotals Program::totals() const {
  RunTotals totals = totals_;
  // A folder named by two inputs counts once.
  totals.folders = worker_folders_ + FoldersListedHere();
  return totals;
}

std::int64_t Program::FoldersListedHere() const {
  std::int64_t folders = 0;
  for (const auto& [folder, names] : modules_) folders += names.empty() ? 0 : 1;
  return folders;
}

bool Program::RunFolder(const std::string& input, platform::FolderTree::Node folder) {
  // The folder before, its listing with it, is over: the next one starts where it started.
  if (!folder_mark_) folder_mark_ = heap_.Mark();
  heap_.Release(*folder_mark_);
  folder_.emplace(tools_, tally_, file_done_hook_);
  try {
    if (!folder_->List(input, modules_, &shares_.tree, folder)) return false;
  } catch (const FatalError& failure) {
    if (!run_options_.keep_going || !run_options_.recursive || !FailureOfTheFolder(failure)) throw;
    return PassFolderBy(input, failure);
  }
  folder_->ProcessModules();
  return true;
}

// A folder of the tree that can't be read is left as it is, told and counted once, and the run
// goes on with the next.
bool Program::PassFolderBy(const std::string& input, const FatalError& failure) {
  const std::string folder(SplitFolder(input).folder);
  if (!folders_passed_.insert(folder).second) return false;
  panel_.ShowPassed(ErrorLine(failure).screen());
  ModuleReport report = FailedReport(folder, failure, true);
  report.folder = true;
  tally_(report);
  return true;
}

void Program::AllocationHook(std::size_t size) {
  if (size == 0) {
    panel_.ShowMemory();
    return;
  }
  throw FatalError::OutOfMemory(size);
}

int Program::ShowFatal(const FatalError& stop) {
  // Nothing below may allocate: not from the run's heap, and not from the system's, which may
  // be what ran out. A second failure changes nothing.
  heap_.set_hook(nullptr);
  // Modules done before the run stopped take their places first, as they would have before it
  // stopped; should one of them fail, the run stops there instead.
  std::optional<FatalError> earlier;
  if (folder_) earlier = folder_->PlaceWaiting();
  const FatalError error = earlier.value_or(stop);
  stopped_by_ = error;
  // The module's panel as it stood when the run stopped.
  panel_.CatchUp();
  const ErrorLine line(error);
  // A line end first, in the window where the run stopped; the out-of-memory message comes
  // without one.
  if (error.kind() != FatalError::Kind::kOutOfMemory) screen_.NewLine();
  // No files and the usage screen are told where the cursor stands, all else below the panel.
  if (error.code() > 1) {
    panel_.RestoreScreen();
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
  panel_.ShowCursor();
  const std::string* stopped = folder_ ? &folder_->module_under_way() : nullptr;
  // The output that could not be opened is what the log's line names; without a screen the
  // log tells of a run that stopped before any module on its own.
  if (opening_output_ && !run_options_.json && !run_options_.quiet) stopped = &*run_options_.output;
  if (report_ && stopped != nullptr && !stopped->empty()) {
    // The log's line is worth no second failure: without memory for it there is none.
    try {
      ModuleReport report = FailedReport(*stopped, error, false);
      report.folder = folder_ && folder_->folder_under_way();
      report_(report);
    } catch (const std::bad_alloc&) {
    }
  }
  return error.code();
}

}  // namespace slimtune::driver
