// What every failure of the per-file job and of the replacement leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "testing/faulty_file_system.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Two patterns (one unplayed), an instrument with a looped sample and one without samples.
Bytes SmallModule() {
  testing::Module m;
  m.orders = {1};
  // The order list holds only 1, so the pattern at index 0 is the unplayed one. The read limits
  // 340 and 420 in the stage test depend on how many bytes these patterns and the instruments take
  // up, so resizing them can shift the stage a limit falls in.
  m.patterns = {testing::Pattern::FromCells(2, 4, {{50, 1}}), testing::Pattern::FromCells(4, 4, {{49, 1}})};
  testing::Instrument lead;
  // The lengths 3000 and 500 add up to the 3500 that ReadFailureOfKeptSampleData subtracts from
  // the file size; change them together.
  lead.samples = {testing::MakeSample(testing::Wave::kSquare, 3000, 30, false, 0, 1000),
                  testing::MakeSample(testing::Wave::kSine, 500, 50, false, 0, 0)};
  lead.MapNotes(1, 96, 0);
  m.instruments = {lead, testing::Instrument{}};
  return testing::Build(m);
}

// Differs from both the original and the optimised module, so a test can tell an untouched backup
// from a new one.
const Bytes kOldBackup = {'o', 'l', 'd'};

// An absent file is nullopt, which keeps it apart from a file that exists but is empty.
struct Disk {
  std::optional<Bytes> module, backup, temp;
};

class JobFailures : public ::testing::Test {
 protected:
  JobFailures() : original_(SmallModule()), optimised_(testing::Optimise(original_).output) {}

  // A module, the backup of an earlier run; runs the program on it.
  int Run(testing::FaultyFileSystem& files, bool backups = true) {
    // Tests call Run repeatedly on one folder, so what the last case left must go first, or a
    // stale temporary file or new backup would be blamed on the next case.
    for (const std::string& name : dir_.Names()) fs::remove_all(dir_ / name);
    testing::WriteFile(dir_ / "song.xm", original_);
    testing::WriteFile(dir_ / "song.BAK", kOldBackup);
    std::vector<std::string> parameters = {dir_ / "*.xm"};
    if (!backups) parameters.push_back("-NB");
    return testing::RunInProcess(files, parameters).status;
  }

  // Reads the real folder rather than going through the FaultyFileSystem, so the injected faults
  // can't distort what is seen.
  Disk Now() const {
    Disk disk;
    auto read = [this](const char* name) -> std::optional<Bytes> {
      if (!fs::exists(dir_ / name)) return std::nullopt;
      return testing::ReadFile(dir_ / name);
    };
    disk.module = read("song.xm");
    disk.backup = read("song.BAK");
    disk.temp = read("~temp~.bak");
    return disk;
  }

  // Non-fatal checks, so a loop goes on to its remaining cases; `what` tells which one failed.
  void ExpectUntouched(const std::string& what) const {
    const Disk disk = Now();
    EXPECT_EQ(disk.module, original_) << what;
    EXPECT_EQ(disk.backup, kOldBackup) << what;
    EXPECT_FALSE(disk.temp.has_value()) << what;
  }

  testing::TempDir dir_;
  // The order matters: members are initialised as declared, and optimised_ is computed from
  // original_.
  Bytes original_, optimised_;
};

TEST_F(JobFailures, StageFailuresLeaveTheModuleUntouchedAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(testing::Faults&)> fault;
    int status;
  } cases[] = {
      {"module can't be opened", [](testing::Faults& f) { f.open_read.all = true; }, 2},
      {"temporary file can't be created", [](testing::Faults& f) { f.create_temp.all = true; }, 3},
      {"header read comes up short", [](testing::Faults& f) { f.short_read_call = 1; }, 4},
      {"reads stop inside the patterns", [](testing::Faults& f) { f.read_limit = 340; }, 7},
      {"reads stop inside the instruments", [](testing::Faults& f) { f.read_limit = 420; }, 9},
      {"flush fails", [](testing::Faults& f) { f.flush.all = true; }, 18},
      {"close fails", [](testing::Faults& f) { f.close.path_suffix = "~temp~.bak"; }, 18},
      {"owner and mode can't be given", [](testing::Faults& f) { f.set_attributes.all = true; }, 34},
      {"the folder can't be listed", [](testing::Faults& f) { f.list.all = true; }, 26},
  };
  for (const auto& c : cases) {
    // A new file system for each case, so no fault carries over into the next.
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    EXPECT_EQ(Run(files), c.status) << c.name;
    ExpectUntouched(c.name);
  }
}

TEST_F(JobFailures, AFullDiskAtAnyByteLeavesTheModuleUntouched) {
  // Comparing the whole set catches both a write stage that no limit reached and a status nobody
  // expected.
  std::set<int> statuses;
  // Tries the limits 0, 5, 10 and so on, staying below the full size so that the end of the module
  // never fits.
  for (std::uint64_t limit = 0; limit < optimised_.size(); limit += 5) {
    testing::FaultyFileSystem files;
    files.faults.write_limit = limit;
    const int status = Run(files);
    statuses.insert(status);
    ExpectUntouched("write limit " + std::to_string(limit));
  }
  // Every record kind of the written module met the full disk.
  EXPECT_EQ(statuses, (std::set<int>{10, 11, 12, 14, 15, 16, 18}));
}

// The limit ends reading 3000 + 500 = 3500 bytes before the end of the file, the lengths of the
// two samples in SmallModule.
TEST_F(JobFailures, ReadFailureOfKeptSampleData) {
  testing::FaultyFileSystem files;
  // Everything up to the sample data reads; the data itself does not.
  files.faults.read_limit = original_.size() - 3500;
  EXPECT_EQ(Run(files), 17);
  ExpectUntouched("sample data");
}

TEST_F(JobFailures, ReplacementFailures) {
  struct Case {
    const char* name;
    std::function<void(testing::Faults&)> fault;
    bool backups;
    int status;
    Disk expected;  // module, backup, temp
  };
  const Bytes& o = original_;
  // Status 21 means the backup step failed: the earlier backup is already gone, hence nullopt.
  // Status 22 means the replacement failed after that step, so with backups on, module and backup
  // both hold the original. Without backups the earlier one stays as it was.
  const Case cases[] = {
      {"backup link fails", [](testing::Faults& f) { f.link.all = true; }, true, 21, {o, std::nullopt, std::nullopt}},
      {"no hard links, the move to the backup fails",
       [](testing::Faults& f) {
         // A plain link failure ends the run with 21, but kUnsupported sends it on to a rename
         // instead, so the first rename has to fail too.
         f.link.all = true;
         f.link_result = platform::LinkResult::kUnsupported;
         f.rename.nth = 1;
       },
       true, 21, {o, std::nullopt, std::nullopt}},
      {"no hard links, the optimised module can't replace the original",
       [](testing::Faults& f) {
         // No rename fault here: the backup succeeds without links, and only the replacement
         // fails.
         f.link.all = true;
         f.link_result = platform::LinkResult::kUnsupported;
         f.replace.all = true;
       },
       true, 22, {o, o, std::nullopt}},
      // The module keeps its name throughout: it still holds the original.
      {"optimised module can't replace the original", [](testing::Faults& f) { f.replace.all = true; }, true, 22,
       {o, o, std::nullopt}},
      {"without backups: sync fails", [](testing::Faults& f) { f.sync.all = true; }, false, 18,
       {o, kOldBackup, std::nullopt}},
      {"without backups: replace fails", [](testing::Faults& f) { f.replace.all = true; }, false, 22,
       {o, kOldBackup, std::nullopt}},
  };
  for (const Case& c : cases) {
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    EXPECT_EQ(Run(files, c.backups), c.status) << c.name;
    const Disk disk = Now();
    EXPECT_EQ(disk.module, c.expected.module) << c.name;
    EXPECT_EQ(disk.backup, c.expected.backup) << c.name;
    EXPECT_EQ(disk.temp, c.expected.temp) << c.name;
  }
}

TEST_F(JobFailures, SuccessReplacesAnEarlierBackup) {
  // Both ways of making the backup must end in the same state on disk.
  for (bool hard_links : {true, false}) {
    testing::FaultyFileSystem files;
    if (!hard_links) {
      files.faults.link.all = true;
      files.faults.link_result = platform::LinkResult::kUnsupported;
    }
    EXPECT_EQ(Run(files), 0);
    const Disk disk = Now();
    EXPECT_EQ(disk.module, optimised_);
    EXPECT_EQ(disk.backup, original_);
    EXPECT_FALSE(disk.temp.has_value());
  }
  testing::FaultyFileSystem files;
  EXPECT_EQ(Run(files, false), 0);
  EXPECT_EQ(Now().module, optimised_);
  // A missing sync would leave the same files here, so only the call count can show it.
  EXPECT_EQ(files.Count("Sync"), 1);
}

}  // namespace
}  // namespace slimtune::driver
