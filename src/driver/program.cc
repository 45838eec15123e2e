#include "driver/program.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "console/render.h"
#include "driver/escape.h"
#include "driver/messages.h"
#include "driver/replace.h"
#include "platform/interrupt.h"
#include "xm/layouts.h"
#include "xm/stages.h"

namespace slimtune::driver {
namespace {

using xm::Column;
using xm::Row;

constexpr char kVersion[] = "1.0";
constexpr char kYear[] = "2026";

bool ContainsBak(std::string_view name) {
  return NormaliseName(name, false).find(".BAK") != std::string::npos;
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

// Built in one string: the log takes a line for every module.
std::string ReportLine(const ModuleReport& report) {
  std::string line;
  if (!report.done) {
    line.reserve(report.path.size() + report.error.size() + 3);
    AppendEscaped(line, report.path);
    line.append(": ").append(report.error).push_back('\n');
    return line;
  }
  auto number = [&line](std::int64_t value) {
    char digits[20];  // -9223372036854775808
    line.append(digits, static_cast<std::size_t>(console::Screen::FormatInt(value, 0, digits)));
  };
  line.reserve(report.path.size() + 80);
  AppendEscaped(line, report.path);
  line.append(": ");
  // The word goes in front: the figures end the line as for any module done.
  if (report.unchanged) line.append("unchanged, ");
  number(report.before);
  line.append(" -> ");
  number(report.after);
  line.append(" (");
  number(report.before - report.after);
  line.append(" saved)\n");
  return line;
}

Program::Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen)
    : files_(files),
      heap_(heap),
      screen_(screen),
      panel_(screen, [&heap] { return heap.FreeBytes(); }),
      statistics_(screen),
      progress_(screen, statistics_) {}

int Program::Run(const std::vector<std::string>& parameters, Request request) {
  try {
    DrawBanner();
    if (request == Request::kHelp) {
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

void Program::ListFiles(const std::string& parameter) {
  const auto slash = parameter.rfind('/');
  search_dir_ = slash == std::string::npos ? "" : parameter.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? parameter : parameter.substr(slash + 1);

  // The folder is opened once and locked: every name of the run is looked up in it, and no
  // second run works in it at the same time.
  const platform::FolderResult folder = files_.OpenFolder(search_dir_);
  std::optional<platform::Listing> entries;
  if (folder == platform::FolderResult::kLocked || folder == platform::FolderResult::kUnlocked) {
    entries = files_.List("", pattern);
  }
  panel_.ShowPanel("Reading Directory", options_);
  switch (folder) {
    case platform::FolderResult::kBusy:
      RaiseError(RunError::kFolderBusy);
    case platform::FolderResult::kUnreadable:
      RaiseError(RunError::kReadFolder);
    case platform::FolderResult::kMissing:
      RaiseError(RunError::kNoFiles);
    case platform::FolderResult::kLocked:
    case platform::FolderResult::kUnlocked:
      break;
  }
  if (!entries) RaiseError(RunError::kReadFolder);
  // The names to process, last listed first: one block on the heap holds them all with their
  // entries, so a name costs its own bytes and a few more.
  std::vector<std::string_view> names;
  std::size_t name_bytes = 0;
  for (std::size_t i = entries->size(); i-- > 0;) {
    platform::CheckInterrupt();
    const platform::DirectoryEntry entry = (*entries)[i];
    // The program's own backups and its temporary file are never taken for modules.
    if (entry.hidden || entry.system || entry.directory || ContainsBak(entry.name)) continue;
    names.push_back(entry.name);
    name_bytes += entry.name.size() + 1;
  }
  if (names.empty()) RaiseError(RunError::kNoFiles);
  const std::vector<std::uint32_t> backups = BackupNumbers(names);

  auto* files = heap_.AllocateArray<FileEntry>(names.size() + (name_bytes + sizeof(FileEntry) - 1) / sizeof(FileEntry));
  char* text = reinterpret_cast<char*>(files + names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(text, names[i].data(), names[i].size());
    text[names[i].size()] = '\0';
    files[i] = FileEntry{i + 1 < names.size() ? &files[i + 1] : nullptr, text, backups[i]};
    text += names[i].size() + 1;
  }
  file_list_ = files;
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
  PlaceHeldOrStop();
  platform::CheckInterrupt();
  screen_.Write("   All files done !");
  screen_.NewLine();
}

void Program::ResetPerFile() {
  figures_.ResetPerFile();
  tables_ = xm::ModuleTables{};
  // The copy buffer is left as the last module left it: only bytes just read into it are
  // written from it.
  panel_.ResetProgress();
}

void Program::Tick() {
  DrawOrNote(Draw::kTick);
  platform::CheckInterrupt();
}

// Every name is one of the working folder; `search_dir_` is only shown.
void Program::ProcessFile(const FileEntry& entry) {
  const std::string module = entry.Name;
  backup_ = options_.make_backups ? BackupName(entry.Name, entry.BackupNumber) : "";
  temp_name_ = kTempName;
  current_module_ = search_dir_ + module;
  current_entry_ = &entry;
  unnamed_ = false;

  xm_file_ = files_.OpenRead(module);
  if (!xm_file_ && !held_.empty()) {
    // Out of descriptors, say: the waiting modules, which hold two each, go first.
    PlaceHeldOrStop();
    xm_file_ = files_.OpenRead(module);
  }
  if (!xm_file_) RaiseError(RunError::kOpenXmFile);
  Tick();

  output_.Start(*xm_file_, tables_, changes_);
  xm::LoadContext load{*xm_file_, heap_, figures_, drawing_, options_};
  xm::WriteContext write{*xm_file_, output_, copy_buffer_};
  xm::StageContext stages{load, write, options_};
  bool changed = false;
  try {
    for (const xm::Stage stage : xm::kStages) {
      stage(tables_, stages);
      Tick();
    }
    // A module that comes out as it went in is left alone: no new file, no backup, nothing
    // flushed, the folder as it was.
    changed = output_.Finish() == xm::ComparingOutput::Outcome::kChanged;
  } catch (const FatalError& failure) {
    const std::optional<xm::FormatError> layout = xm::LayoutRefusal(tables_, failure);
    if (!layout) throw;
    // As the run always stopped there: on the panel as it stood when the layout was found.
    ShowKeptScreen(refusal_screen_);
    RaiseError(*layout);
  }
  const unsigned owner = changed ? FinishNewFile() : 0;
  figures_.at(Row::kAfter, Column::kFileSize) = output_.Size();
  figures_.Finish();
  drawing_.FiguresChanged(figures_);
  DrawOrNote(Draw::kRestoreScreen);
  if (changed && unnamed_) {
    Hold(module);
    return;
  }
  if (changed) {
    if (!temp_file_->Close()) RaiseError(xm::WriteFailure(*temp_file_, xm::FormatError::kWriteSampleData));
    // The module stays open: its backup is made from the very file that was read. The closed
    // temporary file is kept until it has taken the module's place, so that its identity is its own.
    ReplaceModule(files_, *xm_file_, module, temp_name_, *temp_identity_, backup_, owner);
    temp_file_.reset();
    temp_identity_.reset();
  }
  Cleanup(false);
  DrawOrNote(Draw::kBelowPanel);
  if (!changed && !held_.empty()) {
    // Told after the modules before it that wait to take their places, as when each took its
    // place at once: should one of them fail, the run stops there, before this one.
    Held& queued = held_.emplace_back();
    queued.path.swap(current_module_);
    queued.figures = figures_;
    if (held_.size() == kHeldModules) PlaceHeldOrStop();
    return;
  }
  if (report_) {
    report_({current_module_, true, figures_.at(Row::kBefore, Column::kFileSize),
             figures_.at(Row::kAfter, Column::kFileSize), {}, !changed});
  }
  current_module_.clear();
}

platform::File& Program::FirstDifference() {
  // Found out before anything is written.
  if (backup_.size() > files_.MaxNameLength()) StopBeforeTheWork(RunError::kBackupNameTooLong);
  // Without a backup the new module is written without a name, to wait for its group's flush.
  if (!options_.make_backups) {
    temp_file_ = files_.CreateUnnamed(xm_file_->Permissions());
    if (!temp_file_ && !held_.empty()) {
      // Out of descriptors, say: the waiting files go first.
      PlaceHeldOrStop();
      temp_file_ = files_.CreateUnnamed(xm_file_->Permissions());
    }
    unnamed_ = temp_file_ != nullptr;
  }
  if (!unnamed_) {
    temp_file_ = files_.CreateTemp(temp_name_, xm_file_->Permissions());
    if (!temp_file_) StopBeforeTheWork(RunError::kCreateTempFile);
    temp_identity_ = temp_file_->Identity();
  }
  return *temp_file_;
}

unsigned Program::FinishNewFile() {
  // Written data still buffered must reach the file before it is measured and renamed;
  // without a backup it must reach the disk before it takes the original's place.
  if (!temp_file_->Flush()) RaiseError(xm::WriteFailure(*temp_file_, xm::FormatError::kWriteSampleData));
  // The new module is the old one's in everything but its bytes: owner, mode, tags, ACLs and
  // dates, all set before it takes the name.
  platform::FileAttributes attributes;
  if (!xm_file_->Attributes(attributes) || !temp_file_->SetAttributes(attributes)) {
    RaiseError(RunError::kKeepAttributes);
  }
  if (unnamed_) {
    // On its way to the disk while the next modules are worked on.
    temp_file_->StartSync();
    // Should it fail to get there, the run stops on the panel as it stands now.
    KeepScreen(next_held_.screen);
  } else if (!options_.make_backups && !temp_file_->Sync()) {
    RaiseError(xm::WriteFailure(*temp_file_, xm::FormatError::kWriteSampleData));
  }
  return attributes.owner;
}

// A module that changes but can't be written is found out only at its first difference, once
// it has been read. The run stops on its panel as it stood before the module was read, without
// figures or marks: the screen of such a failure does not depend on how far the module got.
void Program::StopBeforeTheWork(RunError code) {
  panel_.ResetProgress();
  ShowFilePanel(*current_entry_, panel_free_bytes_);
  RaiseError(code);
}

void Program::KeepScreen(KeptScreen& kept) {
  kept.drawn = !waiting_;
  if (kept.drawn) {
    kept.snapshot = screen_.Take();
  } else {
    kept.pending = pending_;
  }
}

void Program::ShowKeptScreen(KeptScreen& kept) {
  // What was drawn, or waited to be drawn, since (or for a later module) goes: this panel
  // replaces it.
  if (kept.drawn) {
    waiting_ = false;
    pending_.count = 0;
    pending_.figures_count = 0;
    screen_.Restore(kept.snapshot);
    return;
  }
  std::swap(pending_, kept.pending);  // allocates nothing
  panel_.ResetProgress();
  waiting_ = true;
}

void Program::Hold(const std::string& module) {
  if (held_.capacity() == 0) held_.reserve(kHeldModules);
  Held& held = next_held_;
  held.module = module;
  held.path = current_module_;
  held.original = std::move(xm_file_);
  held.original->ReleaseBuffer();
  held.file = std::move(temp_file_);
  held.figures = figures_;
  held_bytes_ += figures_.at(Row::kAfter, Column::kFileSize);
  held_.push_back(std::move(next_held_));
  Cleanup(false);
  DrawOrNote(Draw::kBelowPanel);
  current_module_.clear();
  if (held_.size() == kHeldModules || held_bytes_ >= kHeldBytes) PlaceHeldOrStop();
}

std::optional<RunError> Program::Place(Held& held) {
  // The temporary name, then the module's in one step, exactly as a named temporary file.
  if (LinkInPlaceOf(files_, *held.file, temp_name_) != platform::LinkResult::kDone) return RunError::kCreateTempFile;
  const platform::FileIdentity written = held.file->Identity();
  if (files_.Replace(temp_name_, written, held.module, held.original->Identity()) != platform::ReplaceResult::kDone) {
    files_.EraseOwn(temp_name_, written);
    return RunError::kRenameOptimized;
  }
  held.file->Close();
  // In its place: the old file need be watched no longer.
  held.original.reset();
  return std::nullopt;
}

std::optional<FatalError> Program::PlaceHeld(bool stopping) {
  // Nothing here allocates: it runs on the way to an error screen too. A signal waits until
  // every file that is on the disk has taken its place.
  platform::DeferInterrupts defer;
  std::optional<FatalError> failure;
  std::size_t placed = 0;
  // Their data went out as each was written; the first of these waits for the journal's
  // commit, which takes the others along.
  std::size_t synced = 0;
  for (; synced < held_.size(); ++synced) {
    if (held_[synced].file && !held_[synced].file->Sync()) {
      failure = FatalError(xm::WriteFailure(*held_[synced].file, xm::FormatError::kWriteSampleData));
      break;
    }
  }
  for (; placed < synced; ++placed) {
    if (!held_[placed].file) continue;  // left as it was
    if (const std::optional<RunError> code = Place(held_[placed])) {
      failure = FatalError(*code);
      break;
    }
  }
  if (failure) {
    // The module's panel as it stood when its file failed to reach the disk, or, finished, when
    // the file failed to take its place.
    Held& held = held_[placed];
    ShowKeptScreen(held.screen);
    const bool reached_disk = synced == held_.size();
    if (reached_disk) {
      drawing_.FiguresChanged(held.figures);
      DrawOrNote(Draw::kRestoreScreen);
    }
    current_module_.swap(held.path);
  }
  bool reported = true;
  for (std::size_t i = 0; report_ && i < placed; ++i) {
    const xm::Figures& figures = held_[i].figures;
    try {
      report_({std::move(held_[i].path), true, figures.at(Row::kBefore, Column::kFileSize),
               figures.at(Row::kAfter, Column::kFileSize), {}, !held_[i].file});
    } catch (const std::bad_alloc&) {
      reported = false;
    }
  }
  // The files that took no place had no name: they go with their descriptors.
  held_.clear();
  held_bytes_ = 0;
  if (!reported && !stopping && !failure) failure = FatalError::OutOfMemory(platform::LastRefusedAllocation());
  return failure;
}

void Program::PlaceHeldOrStop() {
  if (std::optional<FatalError> failure = PlaceHeld(false)) throw *failure;
}

void Program::Cleanup(bool erase_temp) {
  if (xm_file_) xm_file_->Close();
  if (temp_file_) temp_file_->Close();
  // Only the file this run made: another program may have put its own under the name. The
  // closed file still holds its identity, so no new file can have taken it.
  if (erase_temp && temp_identity_) files_.EraseOwn(temp_name_, *temp_identity_);
  xm_file_.reset();
  temp_file_.reset();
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

int Program::ShowFatal(const FatalError& stop) {
  // Nothing below may allocate: not from the run's heap, and not from the system's, which may
  // be what ran out. A second failure changes nothing.
  heap_.set_hook(nullptr);
  // Modules done before the run stopped take their places first, as they would have before it
  // stopped; should one of them fail, the run stops there instead.
  std::optional<FatalError> earlier;
  if (!held_.empty()) earlier = PlaceHeld(true);
  const FatalError error = earlier.value_or(stop);
  // The module's panel as it stood when the run stopped.
  CatchUp();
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
  Cleanup(true);
  if (report_ && !current_module_.empty()) {
    // The log's line is worth no second failure: without memory for it there is none.
    try {
      report_({current_module_, false, 0, 0, std::string(line.log())});
    } catch (const std::bad_alloc&) {
    }
  }
  return error.code();
}

}  // namespace slimtune::driver
