#include "driver/place/flush_group.h"

#include <algorithm>
#include <new>
#include <utility>

#include "driver/base/failed_call.h"
#include "driver/place/replace.h"
#include "platform/interrupt.h"
#include "platform/out_of_memory.h"
#include "xm/writer.h"

namespace slimtune::driver {

using xm::Column;
using xm::Row;

void FlushGroup::Hold(ModuleFiles& files, const xm::Figures& figures) {
  if (held_.capacity() == 0) held_.reserve(kHeldModules);
  Held& held = next_;
  held.module = files.module;
  held.path = under_way_;
  held.original = std::move(files.original);
  held.original->ReleaseBuffer();
  held.file = std::move(files.written);
  held.figures = figures;
  held_bytes_ += figures.at(Row::kAfter, Column::kFileSize);
  held_.push_back(std::move(next_));
}

void FlushGroup::Tell(const xm::Figures& figures, bool unchanged) {
  if (!held_.empty()) {
    // Told after the modules before it that wait to take their places, as when each took its
    // place at once: should one of them fail, the run stops there, before this one.
    Held& queued = held_.emplace_back();
    queued.path.swap(under_way_);
    queued.figures = figures;
    return;
  }
  if (report_) {
    report_(DoneReport(under_way_, figures, unchanged));
  }
}

void FlushGroup::Pass(const FatalError& failure) {
  ModuleReport report = FailedReport(under_way_, failure, true);
  if (!held_.empty()) {
    // After the modules before it, as Tell: should one of them fail to take its place, the run
    // stops there, as it would have before it came to this one.
    held_.emplace_back().passed = std::move(report);
    return;
  }
  if (report_) report_(report);
}

void FlushGroup::PlaceIfFull() {
  if (held_.size() == kHeldModules || held_bytes_ >= kHeldBytes) PlaceOrStop();
}

std::optional<FatalError> FlushGroup::Place(bool stopping) {
  // Nothing here allocates: it runs on the way to an error screen too. A signal waits until
  // every file that is on the disk has taken its place.
  platform::DeferInterrupts defer;
  std::optional<FatalError> failure;
  // Each was written through to its file as it was done. Many files take one flush of the whole file
  // system, where it can be had; else the first of the files' flushes waits for the journal's
  // commit, which takes the others along. Either way a file whose writes failed is not on
  // the disk.
  const auto waiting =
      std::count_if(held_.begin(), held_.end(), [](const Held& held) { return bool(held.file); });
  const bool all_synced = waiting >= kFlushAllFrom && files_.SyncAll();
  if (!all_synced) {
    // Each file's write-out under way before the first flush waits, so that the flushes wait
    // for the disk together rather than one after the other.
    for (const Held& held : held_) {
      if (held.file) held.file->StartWriteOut();
    }
  }
  std::size_t synced = 0;
  for (; synced < held_.size(); ++synced) {
    const NewFile& file = held_[synced].file;
    if (file &&
        (failure = WriteThroughFailure(*file, all_synced ? &platform::File::Flush : &platform::File::Sync)))
      break;
  }
  std::size_t placed = 0;
  for (; placed < synced; ++placed) {
    Held& held = held_[placed];
    if (!held.file) continue;  // left as it was
    if (std::optional<FatalError> refused =
            PutInPlace(files_, held.file, *held.original, held.module, "", 0)) {
      failure = refused;
      break;
    }
    // In its place: the old file need be watched no longer.
    held.original.reset();
  }
  if (failure) ShowFailed(held_[placed], synced == held_.size());
  const bool reported = Report(placed);
  // The files that took no place had no name: they go with their descriptors.
  held_.clear();
  held_bytes_ = 0;
  if (!reported && !stopping && !failure)
    failure = FatalError::OutOfMemory(platform::LastRefusedAllocation());
  return failure;
}

void FlushGroup::ShowFailed(Held& held, bool reached_disk) {
  // The module's panel as it stood when its file failed to reach the disk, or, finished, when
  // the file failed to take its place.
  panel_.Show(held.kept);
  if (reached_disk) {
    panel_.FiguresChanged(held.figures);
    panel_.RestoreScreen();
  }
  under_way_.swap(held.path);
}

bool FlushGroup::Report(std::size_t placed) {
  bool reported = true;
  for (std::size_t i = 0; report_ && i < placed; ++i) {
    const xm::Figures& figures = held_[i].figures;
    try {
      if (held_[i].passed) {
        report_(*held_[i].passed);
        continue;
      }
      report_(DoneReport(std::move(held_[i].path), figures, !held_[i].file));
    } catch (const std::bad_alloc&) {
      reported = false;
    }
  }
  return reported;
}

void FlushGroup::PlaceOrStop() {
  if (std::optional<FatalError> failure = Place(false)) throw *failure;
}

}  // namespace slimtune::driver
