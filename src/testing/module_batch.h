// A batch of large modules for tests that stop a run part-way (signals, SIGKILL): each module
// with its bytes as written and as an uninterrupted run of the program leaves them, and checks
// of what a directory holds afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace slimtune::testing {

struct BatchModule {
  std::string name;    // e.g. "SONG3.XM"
  std::string backup;  // its backup name, e.g. "SONG3.BAK"
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> optimised;
};

// What a module's name (or its backup's) holds.
enum class Held { kNothing, kOriginal, kOptimised, kOther };
const char* HeldName(Held held);

// What a directory holds after a run, module by module in the order of ModuleBatch::modules().
struct DiskState {
  std::vector<Held> modules;
  std::vector<Held> backups;           // kNothing where there is no backup
  bool temp = false;                   // "~temp~.bak" is there
  std::vector<std::string> copies;     // backup copies being made: a backup's name and "~"
  std::vector<std::string> strangers;  // any other name
};

class ModuleBatch {
 public:
  // `count` modules SONG1.XM, SONG2.XM, ... built from the example song, each with a looped 16-bit
  // sample of about `first_megabytes` + index * `step_megabytes` MB that the run keeps (and clips a
  // tenth off), and an unreachable one it drops. Their optimised bytes come from running `binary`
  // on a copy of them; throws std::runtime_error when that run fails.
  ModuleBatch(const std::string& binary, int count, double first_megabytes, double step_megabytes);
  // `count` small modules of the same kind, of `step_megabytes` * (index + 1) MB, optimised by
  // running the program in this process.
  static ModuleBatch InProcess(int count, double step_megabytes);

  // In the order the program processes them (the reverse of the listing order).
  const std::vector<BatchModule>& modules() const { return modules_; }
  std::size_t total_bytes() const;

  // Writes every module's original bytes into `directory` (which must exist).
  void WriteOriginals(const std::string& directory) const;

  // What `bytes` is for module `index`.
  Held Classify(std::size_t index, const std::vector<std::uint8_t>& bytes) const;
  DiskState Inspect(const std::string& directory) const;

 private:
  ModuleBatch() = default;
  // Names the modules and sets their originals, in the order they are processed.
  void Build(int count, double first_megabytes, double step_megabytes);

  std::vector<BatchModule> modules_;
};

// The large module of index `index` that the constructor above builds.
std::vector<std::uint8_t> LargeModule(int index, double megabytes);

// How many modules, counted from the first processed, hold their optimised bytes.
std::size_t ReplacedCount(const DiskState& state);

// Where in the batch the runs of a test were stopped: runs by the number of modules replaced.
class StopSpread {
 public:
  void Add(std::size_t replaced) { ++runs_[replaced]; }
  // " 0x3 2x1 ..." (replaced x runs) for the test's log.
  std::string Summary() const;
  // Runs stopped with some but not all of `modules` replaced.
  int InTheMiddle(std::size_t modules) const;

 private:
  std::map<std::size_t, int> runs_;
};

// When to stop the runs of a test: each of `count` equal slices of the part from `from` to `to`
// of a run gets one stop, at a random moment inside the slice, as a share of `run_time` (over
// several folders, of one folder's share of it). The runs that follow need not take the time
// measured: on a machine loaded by other tests (or less loaded than when it was measured) every
// stop would come after the watched folder, or before it. Told where a stop landed, the aim is
// corrected for the next.
class StopMoments {
 public:
  StopMoments(std::chrono::microseconds run_time, std::size_t folders, double from, double to, int count,
              unsigned seed);
  // The delay of the stop in `slice` (0 ... count - 1).
  std::chrono::microseconds At(int slice);
  // Where the stop landed: the run over before it (`finished`), or in folder `under_way`.
  void Landed(bool finished, std::size_t under_way, std::size_t watched);
  // A random share from 0 to 1, from the same sequence.
  double Within();
  double aim() const { return aim_; }

 private:
  std::chrono::microseconds run_time_;
  std::size_t folders_;
  double from_, to_;
  int count_;
  std::mt19937 random_;
  double aim_ = 1.0;
};

// What may be left after a run stopped part-way.
struct StopRules {
  bool backups = true;  // the run makes backups
  // Only a killed run leaves its temporary file (and a backup copy it was making).
  bool temp_may_remain = false;
  // A killed run may stop after the backup was made and before the optimised module took the
  // module's name; a run that stops by itself never does.
  bool untouched_may_have_backup = false;
};

// The rules a stopped run breaks: every module holds its original or its optimised bytes, a
// replaced one has its original as backup (when backups are made), there is no other backup or
// file, and the replaced modules are the first ones processed. Empty when all hold.
std::vector<std::string> Violations(const ModuleBatch& batch, const DiskState& state, const StopRules& rules);

// The rules a run that finished the job breaks: every module optimised, its backup the
// original (none without backups), and no other file; a "~temp~.bak" is let stay only where
// `temp_may_remain`.
std::vector<std::string> FinishedViolations(const ModuleBatch& batch, const DiskState& state, bool backups,
                                            bool temp_may_remain = false);

// The same batch in each of several folders of one directory, as one run over them all meets
// it: "a/*.xm b/*.xm c/*.xm ...", one folder after the other.
class FolderRow {
 public:
  // `count` folders a, b, c, ... made in `directory`, each with the batch's originals.
  FolderRow(const ModuleBatch& batch, const std::string& directory, std::size_t count);

  const std::string& folder(std::size_t index) const { return folders_.at(index); }
  std::size_t size() const { return folders_.size(); }
  // The run's inputs, a pattern for each folder in turn; -NB after them for a run without backups.
  std::vector<std::string> Inputs(bool backups = true) const;
  // What each folder holds.
  std::vector<DiskState> Inspect() const;

 private:
  const ModuleBatch& batch_;
  std::vector<std::string> folders_;
};

// The rules a run over a FolderRow, stopped while it worked in folder `under_way`, breaks: each
// folder before it done (every module optimised, its backup the original when backups are made,
// nothing else there), that folder as `rules` allow a run stopped in it to leave it, and each
// folder after it untouched (the originals, no backup, nothing else). Each names its folder.
std::vector<std::string> RowViolations(const ModuleBatch& batch, const std::vector<DiskState>& folders,
                                       std::size_t under_way, const StopRules& rules);

// The folder a run over a FolderRow stopped in, as the folders show it: the first one that is not
// done. RowViolations of it are none when any folder's are.
std::size_t FolderUnderWay(const ModuleBatch& batch, const std::vector<DiskState>& folders, bool backups);

// "SONG5.XM the optimised module (backup the original), ..." for failure messages.
std::string Describe(const ModuleBatch& batch, const DiskState& state);
// The same for each folder of a row: "a: SONG3.XM ...; b: ...".
std::string Describe(const ModuleBatch& batch, const std::vector<DiskState>& folders);

// Reads a whole file; false when it can't be opened (no such file) or read.
bool TryReadFile(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace slimtune::testing
