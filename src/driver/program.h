// One run of the program: banner, command line, the batch of matching modules and, for
// each, the per-file job and the replacement of the module. Every failure ends the run
// through a FatalError that Run() turns into the error screen and the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/panel.h"
#include "console/screen.h"
#include "console/statistics.h"
#include "driver/options.h"
#include "driver/panel_progress.h"
#include "driver/run_error.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "xm/comparing_output.h"
#include "xm/figures.h"
#include "xm/module.h"
#include "xm/writer.h"

namespace slimtune::driver {

// What a file's panel title says before the name.
inline constexpr std::string_view kFileTitle = "Optimizing XM file : ";
// Names longer than this are shortened in the middle, so that the title fits the frame.
inline constexpr std::size_t kMaxTitleName = console::kMaxPanelTitle - kFileTitle.size();
// "abc...xyz": keeps the start and the end of a name that doesn't fit.
std::string ElideMiddle(const std::string& text, std::size_t width);

// "SLIMTUNE 1.0": the name and version that the banner shows.
std::string VersionLine();

// What became of one module, told as soon as it is done or has stopped the run.
struct ModuleReport {
  std::string path;  // the folder part as typed, and the name
  bool done = false;
  std::int64_t before = 0, after = 0;  // file sizes, when done
  std::string error;                   // the error line as the screen shows it, when not done
  bool unchanged = false;              // done, and left as it was: the optimised module was the module
};

// One line for a log: "music/SONG.XM: 143634 -> 143286 (348 saved)",
// "music/OLD.XM: unchanged, 1106 -> 1106 (0 saved)" or
// "music/BAD.XM: ERROR (9) : Can't read instrument", the path escaped (AppendEscaped).
std::string ReportLine(const ModuleReport& report);

class Program {
 public:
  Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen);

  // Runs the program on the parameters that follow its name, for what they ask (RequestOf, as
  // the caller found it: the version line is main's, written before there is a screen);
  // returns the exit status.
  int Run(const std::vector<std::string>& parameters, Request request);
  int Run(const std::vector<std::string>& parameters) { return Run(parameters, RequestOf(parameters)); }

  // Called when a file is done, so that a terminal shows the finished panel.
  void set_file_done_hook(std::function<void()> hook) { file_done_hook_ = std::move(hook); }
  // Called for each module that is done, and for the one that stops the run.
  void set_module_report(std::function<void(const ModuleReport&)> report) { report_ = std::move(report); }
  // The screen is only looked at when Run returns (plain output). Then a module's panel is
  // drawn only if it is still there at the end: while more modules follow, what the panel
  // would show is noted, and drawn only should the run end before the next module's panel
  // replaces it. The screen comes out the same either way.
  void set_screen_shown_at_end(bool shown_at_end) { screen_shown_at_end_ = shown_at_end; }
  // On a terminal, where frames are drawn as the run goes on: `frame_due` says whether the
  // screen's next change would draw a frame. A module's panel then waits in the same way until
  // a frame is due, and is drawn (and goes on drawing) from then on, so that every frame shows
  // the screen as it would have been.
  void set_frame_due(std::function<bool()> frame_due) { frame_due_ = std::move(frame_due); }
  // Draws what waits: before the terminal is handed back, or drawn again as a whole.
  void DrawWhatWaits() { CatchUp(); }

 private:
  struct FileEntry {
    FileEntry* Next;
    const char* Name;
    std::uint32_t BackupNumber;  // which backup name it gets (BackupName)
  };

  // What the panel of a module is given to draw while the drawing waits.
  enum class Draw : std::uint8_t {
    kPanel, kTick, kModuleRead, kFigures, kTrailingData, kMemory, kRestoreScreen, kShowCursor, kBelowPanel,
  };
  struct PendingDraw {
    Draw what;
    bool fits;             // kFigures, kMemory: every value fits its field
    std::uint8_t figures;  // kFigures: its slot in Pending::figures
    std::int64_t value;    // kPanel, kMemory: the heap's free bytes; kTrailingData: the bytes
  };
  // The stages' reports, drawn now or noted for later.
  class DrawingProgress final : public xm::Progress {
   public:
    explicit DrawingProgress(Program& program) : program_(program) {}
    void ModuleRead(const xm::XmHeader& header) override;
    void FiguresChanged(const xm::Figures& figures) override;
    void TrailingData(std::uint64_t bytes) override;
    void LayoutInDoubt(xm::FormatError) override { program_.KeepScreen(program_.refusal_screen_); }

   private:
    Program& program_;
  };
  // The first byte of a module that differs from the module as read.
  class Changes final : public xm::ModuleChanges {
   public:
    explicit Changes(Program& program) : program_(program) {}
    platform::File& FirstDifference() override { return program_.FirstDifference(); }

   private:
    Program& program_;
  };

  void DrawBanner();
  void StartUp(const std::vector<std::string>& parameters);
  void ShowHelp();
  void RunBatch(const std::string& parameter);
  void ListFiles(const std::string& parameter);
  void ResetPerFile();
  void ProcessFile(const FileEntry& entry);
  // The module changes: its new file is made, named or (without backups) unnamed.
  platform::File& FirstDifference();
  // What a changed module's new file needs before it takes the module's place; returns the
  // module's owner.
  unsigned FinishNewFile();
  // Stops the run on the module's panel as it stood before its first mark.
  [[noreturn]] void StopBeforeTheWork(RunError code);
  void Tick();
  // Draws, or notes for later while drawing waits.
  void ShowFilePanel(const FileEntry& entry);
  void ShowFilePanel(const FileEntry& entry, std::int64_t free_bytes);
  void ShowMemory();
  void DrawOrNote(Draw what, std::int64_t value = 0, bool fits = false);
  void NoteFigures(const xm::Figures& figures);
  void Perform(const PendingDraw& draw);
  // Draws whatever waits, and everything from now on as it comes.
  void CatchUp();
  // Without backups: the module's new file waits, written but without a name, with those of
  // the modules before it, until they are flushed to the disk together.
  void Hold(const std::string& module);
  // Flushes the waiting files, then gives each its module's place in turn. Should one of them
  // fail, its screen comes back as it stood when the module was done (the run stops there, as
  // it would have then) and the ones after it are dropped, their modules untouched; returns
  // that failure.
  std::optional<FatalError> PlaceHeld(bool stopping);
  struct Held;
  struct KeptScreen;
  void KeepScreen(KeptScreen& kept);
  // Gives the held file its module's name; the error when it could not.
  std::optional<RunError> Place(Held& held);
  // The kept panel, drawn now or waiting to be, as the drawing then was.
  void ShowKeptScreen(KeptScreen& kept);
  void PlaceHeldOrStop();
  void Cleanup(bool erase_temp);
  void AllocationHook(std::size_t size);
  int ShowFatal(const FatalError& error);

  platform::FileSystem& files_;
  platform::Heap& heap_;
  console::Screen& screen_;
  console::Panel panel_;
  console::Statistics statistics_;
  xm::Figures figures_;     // the module's, and the totals of the run
  PanelProgress progress_;  // what the stages report, drawn on the panel
  DrawingProgress drawing_{*this};

  bool screen_shown_at_end_ = false;
  std::function<bool()> frame_due_;
  // Whether the drawing still waits: not once a frame is due.
  bool Waiting() {
    if (waiting_ && frame_due_ && frame_due_()) CatchUp();
    return waiting_;
  }
  bool waiting_ = false;  // the module's drawing is noted, not done
  static constexpr std::size_t kMaxPending = 64;
  static constexpr std::size_t kMaxPendingFigures = 16;
  // What the module's panel is to draw while the drawing waits.
  struct Pending {
    PendingDraw draws[kMaxPending];
    std::size_t count = 0;
    xm::Figures figures[kMaxPendingFigures];
    std::size_t figures_count = 0;
    xm::XmHeader header{};
    std::string title;
  };
  Pending pending_;
  // The module's panel as it stood at some moment: the screen itself, or, while the drawing
  // waited, what was to be drawn.
  struct KeptScreen {
    bool drawn = false;
    console::Screen::Snapshot snapshot;
    Pending pending;
  };
  // As it stood when the module's layout came in doubt: the screen of its refusal.
  KeptScreen refusal_screen_;
  std::function<void()> file_done_hook_;
  std::function<void(const ModuleReport&)> report_;
  std::string current_module_;  // while a module is worked on: its path, for the report
  const FileEntry* current_entry_ = nullptr;
  std::int64_t panel_free_bytes_ = 0;  // the heap's free bytes when the module's panel was drawn

  Options options_;
  std::string search_dir_;
  FileEntry* file_list_ = nullptr;
  std::size_t heap_mark_ = 0;

  xm::ModuleTables tables_;
  std::uint8_t copy_buffer_[xm::kCopyBufferSize] = {};
  std::unique_ptr<platform::File> xm_file_;
  // What the writer writes to: the new file is made only once the module differs.
  xm::ComparingOutput output_;
  Changes changes_{*this};
  std::string backup_;   // the module's backup name; empty without backups
  bool unnamed_ = false;  // its new file has no name yet: it waits for its group's flush
  std::unique_ptr<platform::File> temp_file_;
  std::string temp_name_;
  // The temporary file while it is this run's to erase.
  std::optional<platform::FileIdentity> temp_identity_;

  // A module done whose new file waits to take its place; or, without a file, one left as it
  // was that is told once the modules before it have taken theirs.
  struct Held {
    std::string module;  // its name in the folder
    std::string path;    // as the report shows it
    // The module as it was read, open until it is replaced: the file system watches it for
    // writes as long as it is open.
    std::unique_ptr<platform::File> original;
    std::unique_ptr<platform::File> file;
    xm::Figures figures;  // as the finished module left them
    // Its panel as it stood when the file was written, before the figures were finished.
    KeptScreen screen;
  };
  // One flush for this many modules, or for the modules that make up this many bytes: more
  // would gain little, and keep an interrupted run waiting longer while they take their places.
  static constexpr std::size_t kHeldModules = 64;
  static constexpr std::int64_t kHeldBytes = std::int64_t{64} << 20;
  std::vector<Held> held_;
  std::int64_t held_bytes_ = 0;
  Held next_held_;  // the module under way, once its file is written
};

}  // namespace slimtune::driver
