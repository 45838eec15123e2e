// What every failure of the per-file job and of the replacement leaves on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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
  // The one order plays pattern 1, so pattern 0 is the unplayed one.
  testing::Module m;
  m.orders = {1};
  m.patterns = {testing::Pattern::FromCells(2, 4, {{50, 1}}), testing::Pattern::FromCells(4, 4, {{49, 1}})};
  testing::Instrument lead;
  lead.samples = {testing::MakeSample(testing::Wave::kSquare, 3000, 30, false, 0, 1000),
                  testing::MakeSample(testing::Wave::kSine, 500, 50, false, 0, 0)};
  // Notes 1 to 96 all go to sample 0, which leaves the second sample without a note that plays it.
  lead.MapNotes(1, 96, 0);
  m.instruments = {lead, testing::Instrument{}};
  return testing::Build(m);
}

// Three bytes that no built module equals, so a backup left alone can be told from one made of the
// original.
const Bytes kOldBackup = {'o', 'l', 'd'};

// The three files a run may touch; nullopt means that there is no such file, which is not the same
// as an empty one.
struct Disk {
  std::optional<Bytes> module, backup, temp;
};

// Each Run builds the folder anew, so a test can loop over many faults and look at the disk after
// each one.
class JobFailures : public ::testing::Test {
 protected:
  JobFailures() : original_(SmallModule()), optimised_(testing::Optimise(original_).output) {}

  // A module, the backup of an earlier run; runs the program on it.
  testing::InProcessRun Run(testing::FaultyFileSystem& files, bool backups = true) {
    // Whatever the last case left goes first: a stale temporary file or backup would otherwise be
    // taken for this run's.
    for (const std::string& name : dir_.Names()) fs::remove_all(dir_ / name);
    testing::WriteFile(dir_ / "song.xm", original_);
    testing::WriteFile(dir_ / "song.BAK", kOldBackup);
    std::vector<std::string> parameters = {dir_ / "*.xm"};
    // song.BAK is there in this mode too, so a test can see that a run without backups leaves it
    // alone.
    if (!backups) parameters.push_back("-NB");
    return testing::RunInProcess(files, parameters);
  }

  // Reads the disk directly and not through the faulty file system, so an injected fault can't
  // distort what is checked.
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

  // The state after a failure before the replacement: the earlier backup must survive too, not
  // just the module. `what` names the case, since the loops go on after a failed expectation.
  void ExpectUntouched(const std::string& what) const {
    const Disk disk = Now();
    EXPECT_EQ(disk.module, original_) << what;
    EXPECT_EQ(disk.backup, kOldBackup) << what;
    EXPECT_FALSE(disk.temp.has_value()) << what;
  }

  testing::TempDir dir_;
  // original_ must stay declared before optimised_: members are initialised in this order, and the
  // second is computed from the first.
  Bytes original_, optimised_;
};

// Each fault with an errno of its own: the run reports the failed call's.
TEST_F(JobFailures, StageFailuresLeaveTheModuleUntouchedAndNoTemporaryFile) {
  using testing::Fail;
  using testing::Faults;
  // Wraps a fault that cuts reads short and gives it EBADMSG, an errno no other case here uses, so
  // the reported error can only be the read's.
  const auto reads = [](auto limit) {
    return [limit](Faults& f) {
      limit(f);
      f.read_error = EBADMSG;
    };
  };
  struct Case {
    const char* name;
    testing::SetFaults fault;
    int status;
    int system_error;
  } cases[] = {
      {"module can't be opened", Fail(&Faults::open_read, EACCES), 2, EACCES},
      {"temporary file can't be created", Fail(&Faults::create_temp, EDQUOT), 3, EDQUOT},
      {"header read comes up short", reads([](Faults& f) { f.short_read_call = 1; }), 4, EBADMSG},
      {"reads stop inside the patterns", reads([](Faults& f) { f.read_limit = 340; }), 7, EBADMSG},
      {"reads stop inside the instruments", reads([](Faults& f) { f.read_limit = 420; }), 9, EBADMSG},
      {"flush fails", Fail(&Faults::flush, EDQUOT), 18, EDQUOT},
      {"close fails", testing::FailFor(&Faults::close, "~temp~.bak", ENOSPC), 18, ENOSPC},
      {"owner and mode can't be given", Fail(&Faults::set_attributes, EPERM), 34, EPERM},
      {"the folder can't be listed", Fail(&Faults::list, EACCES), 26, EACCES},
      {"the folder can't be opened", Fail(&Faults::open_folder, EACCES), 26, EACCES},
      // The message says why; no call failed for a reason of the system's.
      {"another run holds the folder", Fail(&Faults::open_folder, EWOULDBLOCK), 25, 0},
  };
  for (const auto& c : cases) {
    // A new file system for each case, so no fault or call count carries over from the one before.
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    const testing::InProcessRun run = Run(files);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.system_error, c.system_error) << c.name << ": " << std::strerror(run.system_error);
    ExpectUntouched(c.name);
  }
}

TEST_F(JobFailures, AFullDiskAtAnyByteLeavesTheModuleUntouched) {
  std::set<int> statuses;
  // Limits 0, 5, 10 and so on, each below the size of the finished module, so no run has room to
  // write it whole.
  for (std::uint64_t limit = 0; limit < optimised_.size(); limit += 5) {
    testing::FaultyFileSystem files;
    files.faults.write_limit = limit;
    const testing::InProcessRun run = Run(files);
    statuses.insert(run.status);
    // Should a run succeed all the same, this line accepts it, but ExpectUntouched then finds the
    // module replaced, and 0 is not among the statuses expected below.
    EXPECT_EQ(run.system_error, run.status == 0 ? 0 : ENOSPC) << "write limit " << limit;
    ExpectUntouched("write limit " + std::to_string(limit));
  }
  // Every record kind of the written module met the full disk.
  EXPECT_EQ(statuses, (std::set<int>{10, 11, 12, 14, 15, 16, 18}));
}

TEST_F(JobFailures, ReadFailureOfKeptSampleData) {
  // By the time sample data is read the new file is already under way, so this also checks that
  // the file is removed.
  testing::FaultyFileSystem files;
  // Everything up to the sample data reads; the data itself does not.
  files.faults.read_limit = original_.size() - 3500;
  EXPECT_EQ(Run(files).status, 17);
  ExpectUntouched("sample data");
}

TEST_F(JobFailures, ReplacementFailures) {
  using testing::Both;
  using testing::Fail;
  using testing::Faults;
  using testing::NoHardLinks;
  // Unlike the stage failures, these may come after the earlier backup is gone, so each case
  // spells out the whole disk it expects. The module itself is the original in every one.
  struct Case {
    const char* name;
    testing::SetFaults fault;
    bool backups;
    int status;
    int system_error;  // each fault with an errno of its own: the failed call's is reported
    Disk expected;     // module, backup, temp
  };
  const Bytes& o = original_;
  const Case cases[] = {
      {"backup link fails", Fail(&Faults::link, EDQUOT), true, 21, EDQUOT, {o, std::nullopt, std::nullopt}},
      {"no hard links, the move to the backup fails",
       Both(NoHardLinks(),
            [](Faults& f) {
              // Only the first rename fails. No backup is expected afterwards: the earlier one is
              // already gone when the new one fails to take its name.
              f.rename.nth = 1;
              f.rename.error = EACCES;
            }),
       true,
       21,
       EACCES,
       {o, std::nullopt, std::nullopt}},
      {"no hard links, the optimised module can't replace the original",
       Both(NoHardLinks(), Fail(&Faults::replace, EBUSY)),
       true,
       22,
       EBUSY,
       {o, o, std::nullopt}},
      // The module keeps its name throughout: it still holds the original.
      {"optimised module can't replace the original",
       Fail(&Faults::replace, EBUSY),
       true,
       22,
       EBUSY,
       {o, o, std::nullopt}},
      {"without backups: sync fails",
       Fail(&Faults::sync, EIO),
       false,
       18,
       EIO,
       {o, kOldBackup, std::nullopt}},
      {"without backups: replace fails",
       Fail(&Faults::replace, EBUSY),
       false,
       22,
       EBUSY,
       {o, kOldBackup, std::nullopt}},
      // Taken for a module another program saved meanwhile: it gets no backup.
      {"the module's name no longer holds what was read",
       Fail(&Faults::holds, EIO),
       true,
       22,
       0,
       {o, kOldBackup, std::nullopt}},
      {"no hard links, the module's name no longer holds what was read once it is copied",
       Both(NoHardLinks(),
            [](Faults& f) {
              // The first check passes and the second fails, after the copy for the backup is
              // made. The earlier backup must still be there, and the EIO is not reported: the
              // expected system error is 0.
              f.holds.nth = 2;
              f.holds.error = EIO;
            }),
       true,
       22,
       0,
       {o, kOldBackup, std::nullopt}},
  };
  for (const Case& c : cases) {
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    const testing::InProcessRun run = Run(files, c.backups);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.system_error, c.system_error) << c.name << ": " << std::strerror(run.system_error);
    const Disk disk = Now();
    EXPECT_EQ(disk.module, c.expected.module) << c.name;
    EXPECT_EQ(disk.backup, c.expected.backup) << c.name;
    EXPECT_EQ(disk.temp, c.expected.temp) << c.name;
    // Disk has no field for this temporary name, so it is checked apart; no case may leave it
    // behind.
    EXPECT_FALSE(fs::exists(dir_ / "~backup~.bak")) << c.name;
  }
}

TEST_F(JobFailures, SuccessReplacesAnEarlierBackup) {
  // The backup must come out the same whether or not the file system has hard links.
  for (bool hard_links : {true, false}) {
    testing::FaultyFileSystem files;
    if (!hard_links) {
      // Every link call answers that links are unsupported, which is not a failure: the run has to
      // make the backup another way and still end with 0.
      files.faults.link.all = true;
      files.faults.link_result = platform::LinkResult::kUnsupported;
    }
    EXPECT_EQ(Run(files).status, 0);
    const Disk disk = Now();
    EXPECT_EQ(disk.module, optimised_);
    // The original, not kOldBackup: the earlier run's backup has been replaced.
    EXPECT_EQ(disk.backup, original_);
    EXPECT_FALSE(disk.temp.has_value());
  }
  // A new file system, so the count below covers this run alone.
  testing::FaultyFileSystem files;
  EXPECT_EQ(Run(files, false).status, 0);
  EXPECT_EQ(Now().module, optimised_);
  // One module without a backup takes one sync. A failed sync has to leave the original in place,
  // as the case in ReplacementFailures shows, because no other copy of it is kept.
  EXPECT_EQ(files.Count("Sync"), 1);
}

}  // namespace
}  // namespace slimtune::driver
