// One run of the program: banner, command line, the folder of matching modules with each
// module's job, the totals, and the closing or the error screen. Every failure ends the run
// through a FatalError that Run() turns into the error screen and the exit status.
//
// The rooms, by how long they live: the run (Program), the folder under way (Folder, with its
// FlushGroup), one module's job (ModuleJob, given its Destination), and the panel that draws
// or defers what they report (ModulePanel).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/base/options.h"
#include "driver/base/run_error.h"
#include "driver/folder/folder.h"
#include "driver/folder/module_job.h"
#include "driver/jobs/worker_link.h"
#include "driver/place/output_folder.h"
#include "driver/place/placement.h"
#include "driver/report/module_report.h"
#include "driver/report/run_totals.h"
#include "driver/run/folder_inputs.h"
#include "driver/screen/module_panel.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "xm/figures.h"
#include "xm/writer.h"

namespace slimtune::driver {

// "SLIMTUNE 1.0": the name and version that the banner shows.
std::string VersionLine();

class Program {
 public:
  Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen);

  // Runs the program on the parameters that follow its name, for what they ask (RequestOf, as
  // the caller found it: the version line is main's, written before there is a screen);
  // returns the exit status.
  int Run(const std::vector<std::string>& parameters, Request request);
  int Run(const std::vector<std::string>& parameters) { return Run(parameters, RequestOf(parameters)); }

  // Reads the command line ahead of Run, so that the caller knows how the run is to be shown
  // (--json, --quiet) before it sets up the screen; Run then takes what was read here. A
  // command line that is refused reads as one without the run's options: Run shows the usage
  // screen for it as always.
  const RunOptions& ReadCommandLine(const std::vector<std::string>& parameters);
  // The run's totals so far, its folders counted.
  RunTotals totals() const;
  // How the closing lines are worded for this run.
  Closing closing() const { return {.nothing_written = placement_.nowhere()}; }
  // What stopped the run, once Run has shown it; nullopt while none did.
  const std::optional<FatalError>& stopped_by() const { return stopped_by_; }

  // Called when a file is done, so that a terminal shows the finished panel.
  void set_file_done_hook(std::function<void()> hook) { file_done_hook_ = std::move(hook); }
  // Called for each module that is done, and for the one that stops the run.
  void set_module_report(ReportModule report) { report_ = std::move(report); }
  // Called once a run of the forms that sum up (CommandLine::SumsUp) is over, with its totals.
  using ReportClosing = std::function<void(const RunTotals&, const Closing&)>;
  void set_closing_report(ReportClosing report) { closing_report_ = std::move(report); }
  // Called once when --jobs could start fewer workers than the run wanted, but one at least:
  // how many, of how many, and why not more (the errno).
  using ReportWorkers = std::function<void(unsigned started, unsigned wanted, int error)>;
  void set_workers_report(ReportWorkers report) { workers_report_ = std::move(report); }
  // See ModulePanel::set_shown_at_end and set_frame_due.
  void set_screen_shown_at_end(bool shown_at_end) { panel_.set_shown_at_end(shown_at_end); }
  void set_frame_due(std::function<bool()> frame_due) {
    live_ = static_cast<bool>(frame_due);
    panel_.set_frame_due(std::move(frame_due));
  }
  // Draws what waits: before the terminal is handed back, or drawn again as a whole.
  void DrawWhatWaits() { panel_.CatchUp(); }

 private:
  void DrawBanner();
  void StartUp(const std::vector<std::string>& parameters);
  void ShowHelp();
  // The shares in turn (`inputs`: those of shares_), each in its folder, then the closing
  // line. A single input that matches nothing stops the run with "No XM files found !"; of
  // several, such an input is passed by, and only when none matches does the run stop so.
  void RunBatch(const std::vector<std::string>& inputs);
  // false when the input matches no module not done already. `folder`: where the walk found
  // its folder (Shares::folders).
  bool RunFolder(const std::string& input, platform::FolderTree::Node folder);
  // With --keep-going and --recursive, the folder of `input` that can't be read (`failure`):
  // false when it was passed by before.
  bool PassFolderBy(const std::string& input, const FatalError& failure);
  void ShowClosing();
  // The folders this process listed modules in, each once however it was named.
  std::int64_t FoldersListedHere() const;
  // --jobs=N (program_jobs.cc): the folders of the run's shares in worker processes, up to N at
  // once (worker_run.h); returns the exit status. A run of one folder goes as without.
  int RunInWorkers(const std::vector<std::string>& shares);
  // In a worker: the folders of `groups` that the run gives over `link`, one after the other,
  // the shares of each as RunBatch does them, told to the run; `run` is the run's process.
  void Work(const std::vector<std::string>& shares, const std::vector<std::vector<std::uint32_t>>& groups,
            WorkerLink& link, pid_t run);
  void TakeFromWorker(std::size_t worker, const WorkerMessage& message);
  // A worker's screen, its TOTAL SAVED the run's.
  void ShowWorkerScreen(WorkerScreen shown);
  void AllocationHook(std::size_t size);
  int ShowFatal(const FatalError& error);

  platform::FileSystem& files_;
  platform::Heap& heap_;
  console::Screen& screen_;
  Options options_;
  std::vector<std::string> inputs_;
  Shares shares_;  // the inputs as the folders' shares the run does them in
  RunOptions run_options_;
  Placement placement_;  // decided once from the command line
  // The command line as ReadCommandLine found it: read, or refused for this reason.
  std::optional<CommandLine> read_line_;
  std::optional<FatalError> refused_;
  std::optional<FatalError> stopped_by_;
  bool sums_up_ = false;  // the closing screen sums the run up
  RunTotals totals_;
  ModulesOfRun modules_;                  // every module of the run so far
  std::set<std::string> folders_passed_;  // the folders passed by, as typed
  KeptScreen last_panel_;                 // the last module's, while the next input is listed
  ModulePanel panel_{screen_, heap_, options_};
  xm::Figures figures_;  // the module's, and the totals of the run
  std::uint8_t copy_buffer_[xm::kCopyBufferSize] = {};
  OutputFolder output_;          // where --output writes, once open
  bool opening_output_ = false;  // while it is opened and checked against the inputs
  const ModuleTools tools_{files_,       heap_,      panel_,       figures_, options_,
                           run_options_, placement_, copy_buffer_, &output_};
  std::function<void()> file_done_hook_;
  ReportModule report_;
  ReportModule tally_;  // counts each module in, then tells report_
  ReportClosing closing_report_;
  ReportWorkers workers_report_;
  std::optional<Folder> folder_;            // the folder under way
  std::optional<std::size_t> folder_mark_;  // the run's heap before the first folder
  bool live_ = false;                       // the screen is drawn on a terminal as the run goes on
  // --jobs: what the workers told. Each worker's TOTAL SAVED (of all its folders) as last told;
  // the panel of the last module of the latest share (in the run's order) done so far, with
  // that share; whether any share matched; the folders where modules were looked at.
  std::vector<std::array<std::int64_t, xm::kFigureColumns>> worker_totals_;
  std::optional<std::pair<std::uint32_t, WorkerScreen>> last_module_;
  bool any_matched_ = false;
  std::int64_t worker_folders_ = 0;
  WorkerStop worker_stop_;  // what stopped the first worker that stopped the run
};

}  // namespace slimtune::driver
