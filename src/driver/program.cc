#include "driver/program.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "console/render.h"
#include "driver/messages.h"
#include "driver/replace.h"
#include "platform/interrupt.h"
#include "xm/stages.h"

namespace slimtune::driver {
namespace {

using xm::Column;
using xm::Row;

constexpr char kVersion[] = "1.0";
constexpr char kYear[] = "2026";

bool ContainsBak(const std::string& name) {
  return NormaliseName(name, false).find(".BAK") != std::string::npos;
}

// The error line as the screen shows it, without its indent.
std::string ErrorLine(const FatalError& error) {
  switch (error.kind()) {
    case FatalError::Kind::kOutOfMemory:
      return std::string(OutOfMemoryMessage(error.detail()).text().substr(3));
    case FatalError::Kind::kSignal:
      return "ERROR : Interrupted by " + std::string(SignalName(static_cast<int>(error.detail()))) +
             ". Halting program.";
    case FatalError::Kind::kError:
      break;
  }
  const int code = error.code();
  return "ERROR (" + std::to_string(code) + ") : " + (code == 1 ? std::string() : std::string(ErrorMessage(code)));
}

}  // namespace

std::string ElideMiddle(const std::string& text, std::size_t width) {
  constexpr std::string_view kEllipsis = "...";
  if (text.size() <= width || width <= kEllipsis.size()) return text.substr(0, width);
  const std::size_t keep = width - kEllipsis.size();
  const std::size_t head = (keep + 1) / 2;
  return text.substr(0, head) + std::string(kEllipsis) + text.substr(text.size() - (keep - head));
}

std::string VersionLine() { return std::string("SLIMTUNE ") + kVersion; }

std::string ReportLine(const ModuleReport& report) {
  if (!report.done) return report.path + ": " + report.error + "\n";
  return report.path + ": " + std::to_string(report.before) + " -> " + std::to_string(report.after) + " (" +
         std::to_string(report.before - report.after) + " saved)\n";
}

Program::Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen)
    : files_(files),
      heap_(heap),
      screen_(screen),
      panel_(screen, [&heap] { return heap.FreeBytes(); }),
      statistics_(screen),
      progress_(screen, statistics_) {}

int Program::Run(const std::vector<std::string>& parameters) {
  try {
    DrawBanner();
    if (RequestOf(parameters) == Request::kHelp) {
      ShowHelp();
      return 0;
    }
    StartUp(parameters);
    RunBatch(parameters.front());
    return 0;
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

void Program::StartUp(const std::vector<std::string>& parameters) {
  options_ = ParseOptions(parameters);
  heap_.set_hook([this](std::size_t size) { AllocationHook(size); });
}

// The screen of the usage error, asked for: no error, status 0.
void Program::ShowHelp() {
  screen_.NewLine();
  screen_.TextColor(console::kWhite);
  WriteUsage(screen_);
  Cleanup(false);
}

char* Program::CopyToHeap(const std::string& text) {
  auto* copy = static_cast<char*>(heap_.Allocate(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void Program::ListFiles(const std::string& parameter) {
  const auto slash = parameter.rfind('/');
  search_dir_ = slash == std::string::npos ? "" : parameter.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? parameter : parameter.substr(slash + 1);

  // The folder is opened once and locked: every name of the run is looked up in it, and no
  // second run works in it at the same time.
  const platform::FolderResult folder = files_.OpenFolder(search_dir_);
  std::optional<std::vector<platform::DirectoryEntry>> entries;
  if (folder == platform::FolderResult::kLocked || folder == platform::FolderResult::kUnlocked) {
    entries = files_.List("", pattern);
  }
  panel_.ShowPanel("Reading Directory", options_);
  switch (folder) {
    case platform::FolderResult::kBusy:
      RaiseError(ErrorCode::kFolderBusy);
    case platform::FolderResult::kUnreadable:
      RaiseError(ErrorCode::kReadFolder);
    case platform::FolderResult::kMissing:
      RaiseError(ErrorCode::kNoFiles);
    case platform::FolderResult::kLocked:
    case platform::FolderResult::kUnlocked:
      break;
  }
  if (!entries) RaiseError(ErrorCode::kReadFolder);
  // A backup copy that a killed run left behind; its temporary file goes when the next one is made.
  files_.Erase(kBackupCopyName);
  for (const platform::DirectoryEntry& entry : *entries) {
    platform::CheckInterrupt();
    // The program's own backups and its temporary file are never taken for modules.
    if (entry.hidden || entry.system || entry.directory || ContainsBak(entry.name)) continue;
    auto* file = static_cast<FileEntry*>(heap_.Allocate(sizeof(FileEntry)));
    file->Name = CopyToHeap(entry.name);
    // Each new entry goes in front, so the last one listed is processed first.
    file->Next = file_list_;
    file_list_ = file;
  }
  if (file_list_ == nullptr) RaiseError(ErrorCode::kNoFiles);

  std::vector<std::string_view> names;
  for (FileEntry* file = file_list_; file != nullptr; file = file->Next) names.emplace_back(file->Name);
  const std::vector<std::string> backups = BackupNames(names);
  std::size_t index = 0;
  for (FileEntry* file = file_list_; file != nullptr; file = file->Next) {
    file->BackupName = CopyToHeap(backups[index++]);
  }
}

void Program::RunBatch(const std::string& parameter) {
  ListFiles(parameter);
  heap_mark_ = heap_.Mark();
  for (FileEntry* file = file_list_; file != nullptr; file = file->Next) {
    ResetPerFile();
    ShowFilePanel(*file);
    ProcessFile(*file);
    heap_.Release(heap_mark_);
    if (file_done_hook_) file_done_hook_();
    // A signal that came while the module was replaced stops the run here.
    platform::CheckInterrupt();
  }
  screen_.Write("   All files done !");
  screen_.NewLine();
}

// The panel replaces everything the last module drew (within its frame, and the window, the
// colours and the cursor), so what waited to be drawn for it is dropped.
void Program::ShowFilePanel(const FileEntry& entry) {
  pending_count_ = 0;
  pending_figures_count_ = 0;
  waiting_ = (screen_shown_at_end_ || frame_due_) && entry.Next != nullptr;
  const std::string name = console::Utf8ToCp437(NormaliseName(entry.Name, false));
  pending_title_ = std::string(kFileTitle) + ElideMiddle(name, kMaxTitleName);
  DrawOrNote(Draw::kPanel, heap_.FreeBytes());
}

void Program::ShowMemory() {
  if (!Waiting()) {
    panel_.ShowMemory();
    return;
  }
  const std::int64_t free_bytes = heap_.FreeBytes();
  // Readouts that fit their fields: the last one is all that shows, and it touches neither the
  // grid's cells nor the cursor, so it may stand before or after a redraw of the grid.
  if (pending_count_ > 0 && console::Panel::MemoryFits(pending_[0].value, free_bytes)) {
    for (std::size_t back = 1; back <= 2 && back <= pending_count_; ++back) {
      PendingDraw& earlier = pending_[pending_count_ - back];
      if (earlier.what == Draw::kMemory && console::Panel::MemoryFits(pending_[0].value, earlier.value)) {
        earlier.value = free_bytes;
        return;
      }
      if (earlier.what != Draw::kFigures || !console::Statistics::Fits(pending_figures_[earlier.figures])) break;
    }
  }
  DrawOrNote(Draw::kMemory, free_bytes);
}

void Program::DrawOrNote(Draw what, std::int64_t value) {
  const PendingDraw draw{what, 0, value};
  if (Waiting() && pending_count_ == kMaxPending) CatchUp();
  if (!waiting_) {
    Perform(draw);
    return;
  }
  pending_[pending_count_++] = draw;
}

void Program::NoteFigures(const xm::Figures& figures) {
  if (Waiting() && console::Statistics::Fits(figures)) {
    // Grids that fit: the last one drawn is all that shows (see ShowMemory for the readout).
    for (std::size_t back = 1; back <= 2 && back <= pending_count_; ++back) {
      const PendingDraw& earlier = pending_[pending_count_ - back];
      if (earlier.what == Draw::kFigures && console::Statistics::Fits(pending_figures_[earlier.figures])) {
        pending_figures_[earlier.figures] = figures;
        return;
      }
      if (earlier.what != Draw::kMemory || !console::Panel::MemoryFits(pending_[0].value, earlier.value)) break;
    }
  }
  if (waiting_ && (pending_count_ == kMaxPending || pending_figures_count_ == kMaxPendingFigures)) CatchUp();
  if (!waiting_) {
    progress_.FiguresChanged(figures);
    return;
  }
  pending_figures_[pending_figures_count_] = figures;
  pending_[pending_count_++] = {Draw::kFigures, static_cast<std::uint8_t>(pending_figures_count_++), 0};
}

void Program::Perform(const PendingDraw& draw) {
  switch (draw.what) {
    case Draw::kPanel:
      panel_.ShowPanel(pending_title_, options_, draw.value);
      break;
    case Draw::kTick:
      panel_.ProgressTick();
      break;
    case Draw::kModuleRead:
      progress_.ModuleRead(pending_header_);
      break;
    case Draw::kFigures:
      progress_.FiguresChanged(pending_figures_[draw.figures]);
      break;
    case Draw::kTrailingData:
      progress_.TrailingData(static_cast<std::uint64_t>(draw.value));
      break;
    case Draw::kMemory:
      panel_.ShowMemory(draw.value);
      break;
    case Draw::kRestoreScreen:
      panel_.RestoreScreen();
      break;
    case Draw::kShowCursor:
      panel_.ShowCursor();
      break;
    case Draw::kBelowPanel:
      screen_.GotoXY(1, 23);
      break;
  }
}

// Allocates nothing: it runs on the way to an error screen too.
void Program::CatchUp() {
  if (!waiting_) return;
  waiting_ = false;
  for (std::size_t i = 0; i < pending_count_; ++i) Perform(pending_[i]);
  pending_count_ = 0;
  pending_figures_count_ = 0;
}

void Program::DrawingProgress::ModuleRead(const xm::XmHeader& header) {
  Program& program = program_;
  // One header waits at a time.
  program.Waiting();
  for (std::size_t i = 0; program.waiting_ && i < program.pending_count_; ++i) {
    if (program.pending_[i].what == Draw::kModuleRead) program.CatchUp();
  }
  if (!program.waiting_) {
    program.progress_.ModuleRead(header);
    return;
  }
  program.pending_header_ = header;
  program.DrawOrNote(Draw::kModuleRead);
}

void Program::DrawingProgress::FiguresChanged(const xm::Figures& figures) { program_.NoteFigures(figures); }

void Program::DrawingProgress::TrailingData(std::uint64_t bytes) {
  program_.DrawOrNote(Draw::kTrailingData, static_cast<std::int64_t>(bytes));
}

void Program::ResetPerFile() {
  figures_.ResetPerFile();
  tables_ = xm::ModuleTables{};
  std::memset(copy_buffer_, 0, sizeof copy_buffer_);
  panel_.ResetProgress();
}

void Program::Tick() {
  DrawOrNote(Draw::kTick);
  platform::CheckInterrupt();
}

// Every name is one of the working folder; `search_dir_` is only shown.
void Program::ProcessFile(const FileEntry& entry) {
  const std::string module = entry.Name;
  const std::string backup = options_.make_backups ? entry.BackupName : "";
  temp_name_ = kTempName;
  current_module_ = search_dir_ + module;
  // Found out now, not when the work is done.
  if (backup.size() > files_.MaxNameLength()) RaiseError(ErrorCode::kBackupNameTooLong);

  xm_file_ = files_.OpenRead(module);
  if (!xm_file_) RaiseError(ErrorCode::kOpenXmFile);
  temp_file_ = files_.CreateTemp(temp_name_, xm_file_->Permissions());
  if (!temp_file_) RaiseError(ErrorCode::kCreateTempFile);
  temp_identity_ = temp_file_->Identity();
  Tick();

  xm::LoadContext load{*xm_file_, heap_, figures_, drawing_, options_.remove_samples};
  xm::WriteContext write{*xm_file_, *temp_file_, copy_buffer_};
  xm::StageContext stages{load, write, options_};
  for (const xm::Stage stage : xm::kStages) {
    stage(tables_, stages);
    Tick();
  }

  // Written data still buffered must reach the file before it is measured and renamed;
  // without a backup it must reach the disk before it takes the original's place.
  if (!temp_file_->Flush()) RaiseError(xm::WriteFailure(*temp_file_, ErrorCode::kWriteSampleData));
  // The new module is the old one's in everything but its bytes: owner, mode, tags, ACLs and
  // dates, all set before it takes the name.
  platform::FileAttributes attributes;
  if (!xm_file_->Attributes(attributes) || !temp_file_->SetAttributes(attributes)) {
    RaiseError(ErrorCode::kKeepAttributes);
  }
  if (!options_.make_backups && !temp_file_->Sync()) {
    RaiseError(xm::WriteFailure(*temp_file_, ErrorCode::kWriteSampleData));
  }
  figures_.at(Row::kAfter, Column::kFileSize) = temp_file_->Size();
  figures_.Finish();
  drawing_.FiguresChanged(figures_);
  DrawOrNote(Draw::kRestoreScreen);
  if (!temp_file_->Close()) RaiseError(xm::WriteFailure(*temp_file_, ErrorCode::kWriteSampleData));

  // The module stays open: its backup is made from the very file that was read. The closed
  // temporary file is kept until it has taken the module's place, so that its identity is its own.
  ReplaceModule(files_, *xm_file_, module, temp_name_, *temp_identity_, backup);
  temp_file_.reset();
  temp_identity_.reset();
  Cleanup(false);
  DrawOrNote(Draw::kBelowPanel);
  if (report_) {
    report_({current_module_, true, figures_.at(Row::kBefore, Column::kFileSize),
             figures_.at(Row::kAfter, Column::kFileSize), {}});
  }
  current_module_.clear();
}

void Program::Cleanup(bool erase_temp) {
  if (xm_file_) xm_file_->Close();
  if (temp_file_) temp_file_->Close();
  xm_file_.reset();
  temp_file_.reset();
  // Only the file this run made: another program may have put its own under the name.
  if (erase_temp && temp_identity_) files_.EraseOwn(temp_name_, *temp_identity_);
  temp_identity_.reset();
  DrawOrNote(Draw::kShowCursor);
}

void Program::AllocationHook(std::size_t size) {
  if (size == 0) {
    ShowMemory();
    return;
  }
  throw FatalError::OutOfMemory(size);
}

int Program::ShowFatal(const FatalError& error) {
  // Nothing below may allocate: not from the run's heap, and not from the system's, which may
  // be what ran out. A second failure changes nothing.
  heap_.set_hook(nullptr);
  // The module's panel as it stood when the run stopped.
  CatchUp();
  using console::kWhite;
  const int code = error.code();
  switch (error.kind()) {
    case FatalError::Kind::kOutOfMemory:
      panel_.RestoreScreen();
      screen_.GotoXY(1, 23);
      screen_.TextColor(kWhite);
      screen_.Write(OutOfMemoryMessage(error.detail()).text());
      screen_.NewLine();
      break;
    case FatalError::Kind::kSignal:
      screen_.NewLine();
      panel_.RestoreScreen();
      screen_.GotoXY(1, 23);
      screen_.TextColor(kWhite);
      screen_.Write("   ERROR : Interrupted by ");
      screen_.Write(SignalName(static_cast<int>(error.detail())));
      screen_.Write(". Halting program.");
      screen_.NewLine();
      break;
    case FatalError::Kind::kError:
      screen_.NewLine();
      if (code > 1) {
        panel_.RestoreScreen();
        screen_.GotoXY(1, 23);
      }
      screen_.TextColor(kWhite);
      screen_.Write("   ERROR (");
      screen_.WriteInt(code);
      screen_.Write(") : ");
      if (code == 1) {
        WriteUsage(screen_);
      } else {
        screen_.Write(ErrorMessage(code));
        screen_.NewLine();
      }
      break;
  }
  Cleanup(true);
  if (report_ && !current_module_.empty()) {
    // The log's line is worth no second failure: without memory for it there is none.
    try {
      report_({current_module_, false, 0, 0, ErrorLine(error)});
    } catch (const std::bad_alloc&) {
    }
  }
  return code;
}

}  // namespace slimtune::driver
