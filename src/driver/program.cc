#include "driver/program.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console/render.h"
#include "driver/messages.h"
#include "driver/replace.h"
#include "platform/interrupt.h"
#include "xm/loader.h"
#include "xm/passes.h"

namespace slimtune::driver {
namespace {

using console::Column;
using console::Row;

constexpr char kVersion[] = "1.0";
constexpr char kYear[] = "2026";

bool ContainsBak(const std::string& name) {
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

Program::Program(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen)
    : files_(files),
      heap_(heap),
      screen_(screen),
      panel_(screen, [&heap] { return heap.FreeBytes(); }),
      statistics_(screen) {}

int Program::Run(const std::vector<std::string>& parameters) {
  try {
    DrawBanner();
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

char* Program::CopyToHeap(const std::string& text) {
  auto* copy = static_cast<char*>(heap_.Allocate(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void Program::ListFiles(const std::string& parameter) {
  const auto slash = parameter.rfind('/');
  search_dir_ = slash == std::string::npos ? "" : parameter.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? parameter : parameter.substr(slash + 1);

  const std::vector<platform::DirectoryEntry> entries = files_.List(search_dir_, pattern);
  panel_.ShowPanel("Reading Directory", {options_.MakeBackups, options_.RemovePatterns,
                                          options_.ClipLoops, options_.RemoveSamples});
  for (const platform::DirectoryEntry& entry : entries) {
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

  std::vector<std::string> names;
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
    const std::string name = console::Utf8ToCp437(NormaliseName(file->Name, false));
    panel_.ShowPanel("Optimizing XM file : " + ElideMiddle(name, kMaxTitleName),
                     {options_.MakeBackups, options_.RemovePatterns, options_.ClipLoops, options_.RemoveSamples});
    ProcessFile(search_dir_, *file);
    heap_.Release(heap_mark_);
    if (file_done_hook_) file_done_hook_();
    // A signal that came while the module was replaced stops the run here.
    platform::CheckInterrupt();
  }
  screen_.Write("   All files done !");
  screen_.NewLine();
}

void Program::ResetPerFile() {
  statistics_.ResetPerFile();
  tables_ = xm::ModuleTables{};
  std::memset(copy_buffer_, 0, sizeof copy_buffer_);
  panel_.ResetProgress();
}

void Program::Tick() {
  panel_.ProgressTick();
  platform::CheckInterrupt();
}

void Program::ProcessFile(const std::string& dir, const FileEntry& entry) {
  const std::string module = dir + entry.Name;
  temp_name_ = dir + kTempName;

  xm_file_ = files_.OpenRead(module);
  if (!xm_file_) RaiseError(ErrorCode::kOpenXmFile);
  temp_file_ = files_.CreateTemp(temp_name_, xm_file_->Permissions());
  if (!temp_file_) RaiseError(ErrorCode::kCreateTempFile);
  Tick();

  xm::LoadContext load{*xm_file_, heap_, screen_, statistics_, options_.RemoveSamples};
  xm::WriteContext write{*xm_file_, *temp_file_, copy_buffer_};
  xm::LoadHeader(tables_, load);
  Tick();
  xm::LoadPatterns(tables_, load);
  Tick();
  xm::LoadInstruments(tables_, load);
  Tick();
  xm::PrunePatterns(tables_, options_.RemovePatterns, statistics_);
  Tick();
  xm::ScanSampleUsage(tables_, options_.RemoveSamples, statistics_);
  Tick();
  xm::ClipSampleLoops(tables_, options_.ClipLoops, statistics_);
  Tick();
  xm::WriteHeader(tables_, write);
  Tick();
  xm::WritePatterns(tables_, write);
  Tick();
  xm::WriteInstruments(tables_, write);
  Tick();

  // Written data still buffered must reach the file before it is measured and renamed;
  // without a backup it must reach the disk before it takes the original's place.
  if (!(options_.MakeBackups ? temp_file_->Flush() : temp_file_->Sync())) {
    RaiseError(ErrorCode::kWriteSampleData);
  }
  statistics_.at(Row::kAfter, Column::kFileSize) = temp_file_->Size();
  statistics_.Refresh(true);
  panel_.RestoreScreen();
  const bool closed = temp_file_->Close();
  Cleanup(false);
  if (!closed) RaiseError(ErrorCode::kWriteSampleData);

  ReplaceModule(files_, module, temp_name_, options_.MakeBackups ? dir + entry.BackupName : std::string());
  screen_.GotoXY(1, 23);
}

void Program::Cleanup(bool erase_temp) {
  if (xm_file_) xm_file_->Close();
  if (temp_file_) temp_file_->Close();
  xm_file_.reset();
  temp_file_.reset();
  if (erase_temp && !temp_name_.empty()) files_.Erase(temp_name_);
  panel_.ShowCursor();
}

void Program::AllocationHook(std::size_t size) {
  if (size == 0) {
    panel_.ShowMemory();
    return;
  }
  throw FatalError::OutOfMemory(size);
}

int Program::ShowFatal(const FatalError& error) {
  // Nothing below may allocate: not from the run's heap, and not from the system's, which may
  // be what ran out. A second failure changes nothing.
  heap_.set_hook(nullptr);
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
  return code;
}

}  // namespace slimtune::driver
