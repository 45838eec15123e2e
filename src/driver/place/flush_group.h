// Without backups the modules' new files go to the disk in groups: each waits, written but
// without a name, with those of the modules before it, until they are flushed together; then
// each takes its module's place in turn. A module done meanwhile that needs no flush (left as
// it was) is told in its turn, after the ones before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/place/destination.h"
#include "driver/place/new_file.h"
#include "driver/report/module_report.h"
#include "driver/screen/module_panel.h"
#include "platform/fatal_error.h"
#include "platform/files.h"
#include "xm/figures.h"

namespace slimtune::driver {

class FlushGroup {
 public:
  // One flush for this many modules, or for the modules that make up this many bytes. Each
  // flush of the file system waits for a commit and for the disk to empty its cache: 1,500
  // small modules took 0.39 s in groups of 64, 0.26 s in groups of 128 and 0.24 s in groups
  // of 250, where cp and a flush took 0.20 s. More would keep an interrupted run waiting
  // longer while they take their places, and outgrow the read leases that watch them
  // (platform/change_watch.cc).
  static constexpr std::size_t kHeldModules = 250;
  static constexpr std::int64_t kHeldBytes = std::int64_t{64} << 20;
  // A flush of the whole file system waits for other programs' data too: worth it for many
  // files, each of whose own flushes asks the disk to empty its cache. Fewer are flushed one
  // by one.
  static constexpr std::ptrdiff_t kFlushAllFrom = 32;

  // `under_way` is the path of the module under way, as its report names it (empty when none
  // is): the one that stops the run should a waiting one not get to its place. `report` must
  // outlive the group.
  FlushGroup(platform::FileSystem& files, ModulePanel& panel, const ReportModule& report,
             std::string& under_way)
      : files_(files), panel_(panel), report_(report), under_way_(under_way) {}

  bool empty() const { return held_.empty(); }

  // The module under way's panel as it stands now, its file written: should the file fail to
  // get to its place, the run stops on it.
  void KeepScreen() { panel_.Keep(next_.kept); }
  // The module under way is done, with its figures finished; its new file, without a name,
  // waits with the others.
  void Hold(ModuleFiles& files, const xm::Figures& figures);
  // The module under way is done and there is nothing of it to wait for: told now, or, after
  // the modules that wait before it, once they have taken their places.
  void Tell(const xm::Figures& figures, bool unchanged);
  // The module under way is passed by (--keep-going) for `failure`, left as it was: told as
  // Tell tells.
  void Pass(const FatalError& failure);
  // A full group goes to the disk now.
  void PlaceIfFull();
  // Flushes the waiting files, then gives each its module's place in turn. Should one of them
  // fail, its screen comes back as it stood when the module was done (the run stops there, as
  // it would have then), it becomes the module under way, and the ones after it are dropped,
  // their modules untouched; returns that failure. `stopping`: on the way to the error screen.
  std::optional<FatalError> Place(bool stopping);
  // Place, its failure stopping the run.
  void PlaceOrStop();

 private:
  // A module done whose new file waits to take its place; or, without a file, one left as it
  // was (or passed by) that is told once the modules before it have taken theirs.
  struct Held {
    std::string module;                        // its name in the folder
    std::string path;                          // as the report shows it
    std::unique_ptr<platform::File> original;  // watched for writes until replaced
    NewFile file;
    xm::Figures figures;  // as the finished module left them
    // Its panel as it stood when the file was written, before the figures were finished.
    KeptScreen kept;
    std::optional<ModuleReport> passed;  // passed by: its report
  };
  // The panel of the module whose file failed to get to its place; `reached_disk`: it failed
  // to take the place, having been flushed.
  void ShowFailed(Held& held, bool reached_disk);
  // Tells the modules placed; false where memory for a report ran out.
  bool Report(std::size_t placed);

  platform::FileSystem& files_;
  ModulePanel& panel_;
  const ReportModule& report_;
  std::string& under_way_;
  std::vector<Held> held_;
  std::int64_t held_bytes_ = 0;
  Held next_;  // the module under way, once its file is written
};

}  // namespace slimtune::driver
