// One run of the program: banner, command line, the folders of the matching modules in turn
// (Batch), or in worker processes with --jobs (Coordinator), and the closing or the error
// screen. Every failure ends the run through a FatalError that Run() turns into the error
// screen and the exit status. What the run tells as it goes goes to its RunEvents.
//
// The rooms, by how long they live: the run (Program, with the RunParts the modules share),
// the folders in turn (Batch), the folder under way (Folder, with its FlushGroup), one module's
// job (ModuleJob, given its Destination), and the panel that draws or defers what they report
// (ModulePanel).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/base/options.h"
#include "driver/jobs/coordinator.h"
#include "driver/report/run_events.h"
#include "driver/report/run_totals.h"
#include "driver/run/batch.h"
#include "driver/run/folder_inputs.h"
#include "driver/run/run_parts.h"
#include "driver/screen/module_panel.h"
#include "platform/fatal_error.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace slimtune::driver {

// "SLIMTUNE 1.0": the name and version that the banner shows.
std::string VersionLine();

class Program {
 public:
  Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen);

  // Runs the program on the parameters that follow its name; returns the exit status. The help
  // and the version line (RequestOf) are main's, written before there is a screen.
  int Run(const std::vector<std::string>& parameters);

  // Reads the command line ahead of Run, so that the caller knows how the run is to be shown
  // (--json, --quiet) before it sets up the screen; Run then takes what was read here. A
  // command line that is refused reads as one without the run's options: Run shows the usage
  // screen for it as always.
  const RunOptions& ReadCommandLine(const std::vector<std::string>& parameters);
  // Whether ReadCommandLine read a run (rather than a command line for the usage screen).
  bool command_line_read() const { return read_line_.has_value(); }
  // The run's totals so far, its folders counted.
  RunTotals totals() const;
  // How the closing lines are worded for this run.
  Closing closing() const { return {.nothing_written = parts_.placement.nowhere()}; }
  // What stopped the run, once Run has shown it; nullopt while none did.
  const std::optional<FatalError>& stopped_by() const { return stopped_by_; }

  // What the run tells as it goes (nullptr: nobody); it must outlive the run.
  void set_events(RunEvents* events);
  // The run's panel, for the screen that shows it (LiveScreen).
  ModulePanel& panel() { return parts_.panel; }
  // See ModulePanel::set_shown_at_end and set_frame_due.
  void set_screen_shown_at_end(bool shown_at_end) { parts_.panel.set_shown_at_end(shown_at_end); }
  void set_frame_due(std::function<bool()> frame_due) { parts_.panel.set_frame_due(std::move(frame_due)); }
  // Draws what waits: before the terminal is handed back, or drawn again as a whole.
  void DrawWhatWaits() { parts_.panel.CatchUp(); }

 private:
  void DrawBanner();
  void StartUp(const std::vector<std::string>& parameters);
  // The hints for the inputs that matched nothing (InputHints), told to the events, unless the
  // run is to be quiet.
  void NoteHints(bool none_matched);
  // The shares in one process, then the closing lines.
  void RunBatch();
  // --jobs=N: the folders of the shares in worker processes, up to N at once; returns the exit
  // status. A run of one folder goes as without.
  int RunInWorkers();
  void ShowClosing();
  void AllocationHook(std::size_t size);
  // The error screen of `stop`, and its log line told to `events`; `batch` is where it stopped,
  // if anywhere. Returns the failure shown: an earlier one, should a module that waited fail.
  FatalError ShowFatal(const FatalError& stop, Batch* batch, RunEvents& events);

  platform::FileSystem& files_;
  platform::Heap& heap_;
  console::Screen& screen_;
  // The command line as ReadCommandLine found it: read, or refused for this reason.
  std::optional<CommandLine> read_line_;
  std::optional<FatalError> refused_;
  std::optional<FatalError> stopped_by_;
  Shares shares_;  // the inputs as the folders' shares the run does them in
  RunParts parts_;
  RunEvents* events_;
  std::optional<Batch> batch_;       // the folders done in this process, and the run's totals
  std::optional<Coordinator> jobs_;  // with --jobs, once the workers are started
  bool opening_output_ = false;      // while --output is opened and checked against the inputs
};

}  // namespace slimtune::driver
