/*
 * Makes batches of large modules, learns from one uninterrupted run what each becomes, and then
 * judges the folders a stopped run leaves behind. Inspect compares the files on disk with the
 * known contents and gives a DiskState; Violations, FinishedViolations and RowViolations turn such
 * states into lists of problems, where an empty list means the rules held. The entries of a
 * DiskState stand in the order of the batch's modules, which is the order of processing, and the
 * checks depend on that. StopMoments chooses when to stop a run and adjusts its aim by where
 * earlier stops landed.
 */
#include "testing/module_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "console/screen.h"
#include "driver/place/replace.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::testing {
namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;
using driver::kBackupCopyName;
using driver::kTempName;

}  // namespace

// The index goes into the name and the sample data, so modules of one batch differ even at equal
// size.
std::vector<std::uint8_t> LargeModule(int index, double megabytes) {
  Module module = ExampleModule();
  module.name = "large song " + std::to_string(index + 1);
  // The bass (instrument 2) is played: its sample is kept, and cut after its loop's end. The
  // data is a plain ramp: what it sounds like does not matter here, only that it is big.
  const auto bytes = static_cast<std::uint32_t>(megabytes * kMegabyte) & ~1u;
  Sample& bass = module.instruments.at(1).samples.at(0);
  bass.data.resize(bytes);
  // Only the low byte is kept: with index 1, byte 40 is 281 - 256 = 25.
  for (std::uint32_t i = 0; i < bytes; ++i) bass.data[i] = static_cast<std::uint8_t>(i * 7 + index);
  bass.length.reset();
  bass.type = kSixteenBit | kLoopForward;
  bass.loop_start = 64;
  // Leaves about a tenth of the data behind the loop's end to be cut. For one megabyte, 1048576 -
  // 104857 - 64 = 943655, made even as 943654; the loop then ends at 943718 and 104858 bytes
  // follow it. The arithmetic is unsigned, so `bytes` must be at least 72.
  bass.loop_length = (bytes - bytes / 10 - 64) & ~1u;
  bass.name = "long ramp";
  // No note reaches the lead's second sample: its data is dropped, never copied.
  Sample& unreachable = module.instruments.at(0).samples.at(1);
  unreachable.data.assign(bytes / 4, static_cast<std::uint8_t>(index));
  unreachable.length.reset();
  unreachable.type = 0;
  unreachable.loop_start = unreachable.loop_length = 0;
  unreachable.name = "unreachable";
  return Build(module);
}

const char* HeldName(Held held) {
  switch (held) {
    case Held::kNothing:
      return "nothing";
    case Held::kOriginal:
      return "the original";
    case Held::kOptimised:
      return "the optimised module";
    case Held::kOther:
      return "something else";
  }
  return "?";
}

// Returns false where the path cannot be opened, is not a regular file or cannot be read in full;
// `bytes` may then hold part of the data and must not be used. An empty file is a success with no
// bytes.
bool TryReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      // A read may return less than asked, hence the loop. Zero before the expected size means the
      // file has become shorter, and ends the loop as a failure instead of repeating it for ever.
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// Names count from 1 and sizes grow by the step: 3 modules from 1 megabyte in steps of 0.5 are
// SONG1 with 1, SONG2 with 1.5 and SONG3 with 2. After the reversal SONG3 has index 0. Since the
// whole list is reversed, this is to be called once for each batch.
void ModuleBatch::Build(int count, double first_megabytes, double step_megabytes) {
  for (int i = 0; i < count; ++i) {
    BatchModule module;
    module.name = "SONG" + std::to_string(i + 1) + ".XM";
    module.backup = "SONG" + std::to_string(i + 1) + ".BAK";
    module.original = LargeModule(i, first_megabytes + i * step_megabytes);
    modules_.push_back(std::move(module));
  }
  // The list is processed from its end: the name listed last comes first.
  std::reverse(modules_.begin(), modules_.end());
}

// The step is also the first size, so the modules have one, two, three and so on times
// `step_megabytes`. The results are read back before `work` goes out of scope.
ModuleBatch ModuleBatch::InProcess(int count, double step_megabytes) {
  ModuleBatch batch;
  batch.Build(count, step_megabytes, step_megabytes);
  TempDir work;
  batch.WriteOriginals(work.path());
  platform::RealFileSystem files;
  platform::Heap heap;
  console::Screen screen;
  driver::Program program(files, heap, screen);
  const int status = program.Run({work / "*.xm"});
  if (status != 0)
    throw std::runtime_error("the uninterrupted run failed with status " + std::to_string(status));
  for (BatchModule& module : batch.modules_) module.optimised = ReadFile(work / module.name);
  return batch;
}

ModuleBatch::ModuleBatch(const std::string& binary, int count, double first_megabytes,
                         double step_megabytes) {
  Build(count, first_megabytes, step_megabytes);

  TempDir work;
  // The log has a folder of its own, so the working folder starts with nothing but the modules.
  TempDir logs;
  WriteOriginals(work.path());
  const std::optional<int> status =
      RunProcess(binary, {"*.xm"}, work.path(), logs / "run.txt", std::chrono::minutes(2));
  if (!status || ExitStatus(*status) != 0) {
    throw std::runtime_error("the uninterrupted run failed: " +
                             (status ? DescribeStatus(*status) : std::string("timed out")));
  }
  for (BatchModule& module : modules_) {
    module.optimised = ReadFile(work / module.name);
    // If both contents were equal, Classify would call a replaced module untouched, and no later
    // check could tell whether the run had reached it.
    if (module.optimised == module.original) throw std::runtime_error(module.name + " was not changed");
  }
}

std::size_t ModuleBatch::total_bytes() const {
  std::size_t total = 0;
  for (const BatchModule& module : modules_) total += module.original.size();
  return total;
}

void ModuleBatch::WriteOriginals(const std::string& directory) const {
  for (const BatchModule& module : modules_) WriteFile(directory + "/" + module.name, module.original);
}

Held ModuleBatch::Classify(std::size_t index, const std::vector<std::uint8_t>& bytes) const {
  const BatchModule& module = modules_.at(index);
  if (bytes == module.original) return Held::kOriginal;
  if (bytes == module.optimised) return Held::kOptimised;
  return Held::kOther;
}

// A module or backup that is absent or unreadable counts as kNothing. Other names in the folder
// are sorted into the temporary file, backup copies and strangers; the known names are skipped, as
// they have been looked at already.
DiskState ModuleBatch::Inspect(const std::string& directory) const {
  DiskState state;
  std::vector<std::string> known;
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    std::vector<std::uint8_t> bytes;
    state.modules.push_back(TryReadFile(directory + "/" + modules_[i].name, bytes) ? Classify(i, bytes)
                                                                                   : Held::kNothing);
    state.backups.push_back(TryReadFile(directory + "/" + modules_[i].backup, bytes) ? Classify(i, bytes)
                                                                                     : Held::kNothing);
    known.push_back(modules_[i].name);
    known.push_back(modules_[i].backup);
  }
  auto is_copy = [](const std::string& name) { return name == kBackupCopyName; };
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name == kTempName) {
      state.temp = true;
    } else if (is_copy(name)) {
      state.copies.push_back(name);
    } else if (std::find(known.begin(), known.end(), name) == known.end()) {
      state.strangers.push_back(name);
    }
  }
  // Directory iteration has no fixed order; sorting keeps messages the same from run to run.
  std::sort(state.strangers.begin(), state.strangers.end());
  std::sort(state.copies.begin(), state.copies.end());
  return state;
}

// Each entry reads as modules replaced, then runs: " 0x3 2x5" means three runs stopped with none
// replaced and five with two.
std::string StopSpread::Summary() const {
  std::string text;
  for (const auto& [replaced, runs] : runs_)
    text += " " + std::to_string(replaced) + "x" + std::to_string(runs);
  return text;
}

StopMoments::StopMoments(std::chrono::microseconds run_time, std::size_t folders, double from, double to,
                         int count, unsigned seed)
    : run_time_(run_time), folders_(folders), from_(from), to_(to), count_(count), random_(seed) {}

double StopMoments::Within() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

// Picks a random moment within the given one of `count_` equal slices, so that a series of stops
// covers the whole span. With from 0, to 1, 10 slices, slice 3 and a draw of 0.5 the moment is
// 0.35; over 4 folders that becomes 0.0875 of the run time, times `aim_`.
std::chrono::microseconds StopMoments::At(int slice) {
  const double moment = from_ + (to_ - from_) * (slice + Within()) / count_;
  const double share = folders_ > 1 ? 1.0 / static_cast<double>(folders_) : 1.0;
  return std::chrono::microseconds(
      static_cast<std::int64_t>(moment * share * aim_ * static_cast<double>(run_time_.count())));
}

void StopMoments::Landed(bool finished, std::size_t under_way, std::size_t watched) {
  // Over one folder a stop after the end is part of the plan.
  if (folders_ <= 1) return;
  // A stop that came too late makes later ones earlier; the next line does the reverse for one
  // that came too early. At most one of the two applies, and a stop in the watched folder leaves
  // the aim alone. One step each way nearly cancels out: 0.7 * 1.4 = 0.98.
  if (finished || under_way > watched) aim_ *= 0.7;
  if (!finished && under_way < watched) aim_ *= 1.4;
}

// Counts the runs that replaced some modules but not all. With 3 modules and the runs 0x4, 1x2,
// 3x5 the answer is 2.
int StopSpread::InTheMiddle(std::size_t modules) const {
  int runs_in_the_middle = 0;
  for (const auto& [replaced, runs] : runs_) {
    if (replaced > 0 && replaced < modules) runs_in_the_middle += runs;
  }
  return runs_in_the_middle;
}

// Counts only the unbroken row of optimised modules at the start: optimised, optimised, original,
// optimised gives 2. The last one is out of order, which Violations reports.
std::size_t ReplacedCount(const DiskState& state) {
  std::size_t count = 0;
  while (count < state.modules.size() && state.modules[count] == Held::kOptimised) ++count;
  return count;
}

std::vector<std::string> Violations(const ModuleBatch& batch, const DiskState& state,
                                    const StopRules& rules) {
  std::vector<std::string> problems;
  for (const std::string& name : state.strangers) problems.push_back("unexpected file " + name);
  if (state.temp && !rules.temp_may_remain) problems.push_back(std::string(kTempName) + " was left behind");
  if (!rules.temp_may_remain) {
    for (const std::string& name : state.copies) problems.push_back(name + " was left behind");
  }
  const std::size_t replaced = ReplacedCount(state);
  for (std::size_t i = 0; i < state.modules.size(); ++i) {
    const std::string& name = batch.modules()[i].name;
    const Held module = state.modules[i];
    const Held backup = state.backups[i];
    if (module != Held::kOriginal && module != Held::kOptimised) {
      problems.push_back(name + " holds " + HeldName(module));
      // The rules for a backup depend on whether its module was replaced, so with unknown content
      // there is nothing to hold the backup against.
      continue;
    }
    if (module == Held::kOptimised && i >= replaced) {
      problems.push_back(name + " was optimised although a module processed before it was not");
    }
    if (!rules.backups) {
      if (backup != Held::kNothing) problems.push_back(name + " has a backup although backups are off");
    } else if (module == Held::kOptimised && backup != Held::kOriginal) {
      // With backups on, a replaced module must have its original in the backup, or that content
      // would be lost. An untouched module may have a backup only if the rules allow it and it
      // holds the original.
      problems.push_back(name + " was optimised and its backup holds " + HeldName(backup));
    } else if (module == Held::kOriginal && backup != Held::kNothing &&
               !(rules.untouched_may_have_backup && backup == Held::kOriginal)) {
      problems.push_back(name + " is untouched and its backup holds " + HeldName(backup));
    }
  }
  return problems;
}

// Unlike Violations, asks for every module to be optimised and allows no exception for backups.
// `temp_may_remain` excuses the temporary file only; backup copies are reported in any case.
std::vector<std::string> FinishedViolations(const ModuleBatch& batch, const DiskState& state, bool backups,
                                            bool temp_may_remain) {
  std::vector<std::string> problems;
  for (const std::string& name : state.strangers) problems.push_back("unexpected file " + name);
  if (state.temp && !temp_may_remain) problems.push_back(std::string(kTempName) + " was left behind");
  for (const std::string& name : state.copies) problems.push_back(name + " was left behind");
  for (std::size_t i = 0; i < state.modules.size(); ++i) {
    const std::string& name = batch.modules()[i].name;
    if (state.modules[i] != Held::kOptimised)
      problems.push_back(name + " holds " + HeldName(state.modules[i]));
    const Held expected_backup = backups ? Held::kOriginal : Held::kNothing;
    if (state.backups[i] != expected_backup) {
      problems.push_back(name + "'s backup holds " + HeldName(state.backups[i]) + ", not " +
                         HeldName(expected_backup));
    }
  }
  return problems;
}

// The folders are named by letters from 'a', so `count` should not go beyond 26. `directory` must
// exist already, as create_directory makes no parents.
FolderRow::FolderRow(const ModuleBatch& batch, const std::string& directory, std::size_t count)
    : batch_(batch) {
  for (std::size_t i = 0; i < count; ++i) {
    folders_.push_back(directory + "/" + static_cast<char>('a' + i));
    std::filesystem::create_directory(folders_.back());
    batch.WriteOriginals(folders_.back());
  }
}

// One pattern a folder, in the order of the row, which RowViolations takes to be the order of the
// run. "-NB" goes with rules whose `backups` is false.
std::vector<std::string> FolderRow::Inputs(bool backups) const {
  std::vector<std::string> inputs;
  for (const std::string& folder : folders_) inputs.push_back(folder + "/*.xm");
  if (!backups) inputs.push_back("-NB");
  return inputs;
}

std::vector<DiskState> FolderRow::Inspect() const {
  std::vector<DiskState> states;
  for (const std::string& folder : folders_) states.push_back(batch_.Inspect(folder));
  return states;
}

// Folders before `under_way` must be finished and those after it untouched. With three folders of
// 4 modules and `under_way` 1, "a" must have 4 optimised, "c" none, and only "b" is judged by the
// full `rules`. Each problem is prefixed with its folder, as in "b/".
std::vector<std::string> RowViolations(const ModuleBatch& batch, const std::vector<DiskState>& folders,
                                       std::size_t under_way, const StopRules& rules) {
  std::vector<std::string> problems;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const DiskState& state = folders[f];
    const std::string folder = std::string(1, static_cast<char>('a' + f)) + "/";
    std::vector<std::string> found;
    if (f == under_way) {
      found = Violations(batch, state, rules);
    } else {
      // Done, or not begun: a stopped run leaves no trace of its own in either.
      found = Violations(batch, state, {.backups = rules.backups});
      const std::size_t expected = f < under_way ? batch.modules().size() : 0;
      if (ReplacedCount(state) != expected) {
        found.push_back(std::to_string(ReplacedCount(state)) + " modules optimised, not " +
                        std::to_string(expected));
      }
    }
    for (const std::string& problem : found) problems.push_back(folder + problem);
  }
  return problems;
}

// Takes the first folder that is not finished. The search stops at the last folder without
// checking it, so a completed run gives the last index as well, and the caller must learn from
// elsewhere that the run ended; Landed takes that as `finished`.
std::size_t FolderUnderWay(const ModuleBatch& batch, const std::vector<DiskState>& folders, bool backups) {
  std::size_t folder = 0;
  while (folder + 1 < folders.size() && FinishedViolations(batch, folders[folder], backups).empty()) ++folder;
  return folder;
}

std::string Describe(const ModuleBatch& batch, const std::vector<DiskState>& folders) {
  std::string text;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (f > 0) text += "; ";
    text += std::string(1, static_cast<char>('a' + f)) + ": " + Describe(batch, folders[f]);
  }
  return text;
}

std::string Describe(const ModuleBatch& batch, const DiskState& state) {
  std::string text;
  for (std::size_t i = 0; i < state.modules.size(); ++i) {
    if (!text.empty()) text += ", ";
    text += batch.modules()[i].name + " " + HeldName(state.modules[i]) + " (backup " +
            HeldName(state.backups[i]) + ")";
  }
  if (state.temp) text += std::string(", ") + kTempName;
  for (const std::string& name : state.copies) text += ", " + name;
  for (const std::string& name : state.strangers) text += ", " + name;
  return text;
}

}  // namespace slimtune::testing
