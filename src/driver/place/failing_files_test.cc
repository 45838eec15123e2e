// A full disk, and every other way the file layer can fail under the per-file job: the run
// stops with the failing step's code, and the module is either untouched (no temporary file
// left) or, past the point of no return, in one of the states the replacement allows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Kind = testing::XmRecord::Kind;

// The loader's or the writer's code when a record can't be read (testing::WriteCode says the
// code when it can't be written).
int ReadCode(Kind kind) {
  switch (kind) {
    case Kind::kHeader:
      return 4;
    case Kind::kPatternHeader:
    case Kind::kPatternData:
      return 7;
    case Kind::kInstrumentHeader:
    case Kind::kInstrumentPatch:
      return 9;
    case Kind::kSampleHeader:
      return 20;
    case Kind::kSampleData:
    case Kind::kTrailing:
      return 17;
  }
  return -1;
}

// The code a run stops with when the disk is full after `limit` bytes written (0: it all fits).
int ExpectedWriteStatus(const testing::XmLayout& written, std::uint64_t limit);

// A module directory with the backup of an earlier run in it, which no failure before the
// replacement may touch.
class FailingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(module_).output;
    ASSERT_LT(optimised_.size(), module_.size());
  }

  // Runs on a disk that is full after `limit` bytes written: the code of the record cut short,
  // and the module untouched; or, when everything fits, the module optimised.
  void RunWithWriteLimit(const testing::XmLayout& written, std::uint64_t limit, bool backups) {
    Reset();
    testing::FaultyFileSystem files;
    files.faults.write_limit = limit;
    const testing::InProcessRun r = Run(files, backups);
    const int expected = ExpectedWriteStatus(written, limit);
    ASSERT_EQ(r.status, expected) << r.Ascii();
    EXPECT_EQ(r.system_error, expected == 0 ? 0 : files.faults.write_error) << std::strerror(r.system_error);
    if (expected == 0) {
      ExpectOptimised(backups);
    } else {
      ExpectUntouched();
    }
  }

  void Reset() {
    for (const std::string& name : dir_.Names()) fs::remove_all(dir_ / name);
    WriteFile(dir_ / "song.xm", module_);
    WriteFile(dir_ / "song.BAK", kOldBackup);
  }

  testing::InProcessRun Run(testing::FaultyFileSystem& files, bool backups = true) {
    std::vector<std::string> parameters = {dir_ / "song.xm"};
    if (!backups) parameters.push_back("-NB");
    return testing::RunInProcess(files, parameters);
  }

  // The module untouched, the earlier backup in place, no temporary file.
  void ExpectUntouched() {
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"song.BAK", "song.xm"}));
    EXPECT_TRUE(ReadFile(dir_ / "song.xm") == module_) << "the module was changed";
    EXPECT_TRUE(ReadFile(dir_ / "song.BAK") == kOldBackup) << "the earlier backup was changed";
  }

  void ExpectOptimised(bool backups) {
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"song.BAK", "song.xm"}));
    EXPECT_TRUE(ReadFile(dir_ / "song.xm") == optimised_);
    EXPECT_TRUE(ReadFile(dir_ / "song.BAK") == (backups ? module_ : kOldBackup));
  }

  const Bytes kOldBackup = Bytes(777, 0xB0);
  Bytes module_, optimised_;
  TempDir dir_;
};

// Where a run that may write `limit` bytes stops: at the first record that doesn't fit.
int ExpectedWriteStatus(const testing::XmLayout& written, std::uint64_t limit) {
  for (const testing::XmRecord& record : written.records) {
    if (record.size > 0 && record.end() > limit) return testing::WriteCode(record.kind);
  }
  return 0;
}

// Limits every `step` bytes, and a byte either side of every record's edges, where the code
// changes.
std::vector<std::uint64_t> Limits(const testing::XmLayout& layout, std::uint64_t step) {
  std::vector<std::uint64_t> limits;
  std::uint64_t end = 0;
  for (const testing::XmRecord& record : layout.records) {
    for (std::uint64_t edge : {record.position, record.end()}) {
      if (edge > 0) limits.push_back(edge - 1);
      limits.push_back(edge);
      limits.push_back(edge + 1);
    }
    end = std::max(end, record.end());
  }
  for (std::uint64_t limit = 0; limit <= end; limit += step) limits.push_back(limit);
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

TEST_F(FailingFiles, EveryWriteLimitShortOfTheModuleStopsWithTheRecordsCode) {
  const testing::XmLayout written = testing::WalkXm(optimised_);
  ASSERT_TRUE(written.complete);
  for (bool backups : {true, false}) {
    for (std::uint64_t limit : Limits(written, 7)) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (backups ? "" : " -NB"));
      RunWithWriteLimit(written, limit, backups);
      if (HasFailure()) return;
    }
  }
}

// The same on real modules, a few hundred bytes apart: records of every size the trackers
// write, and sample data copied in many chunks (the bytes before a module's first difference
// among them, copied from the module when it is found). Every module that changes gets a few
// dozen limits; of those that don't, which write nothing, a spread of sizes gets a full disk.
TEST_F(FailingFiles, WriteLimitsAcrossRealModules) {
  std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  std::sort(modules.begin(), modules.end(),
            [](const std::string& a, const std::string& b) { return fs::file_size(a) < fs::file_size(b); });
  int changed = 0;
  for (std::size_t k = 0; k < modules.size(); ++k) {
    module_ = ReadFile(modules[k]);
    const testing::Optimised optimised = testing::Optimise(module_);
    optimised_ = optimised.output;
    if (optimised.unchanged) {
      if (k % 9 != 0) continue;
      SCOPED_TRACE(fs::path(modules[k]).filename().string() + " unchanged, the disk full");
      Reset();
      testing::FaultyFileSystem files;
      files.faults.write_limit = 0;
      ASSERT_EQ(Run(files).status, 0);
      ExpectUntouched();
      continue;
    }
    ++changed;
    const testing::XmLayout written = testing::WalkXm(optimised_);
    const std::uint64_t step = std::max<std::uint64_t>(optimised_.size() / 40, 97);
    for (std::uint64_t limit = 0; limit <= optimised_.size(); limit += step) {
      SCOPED_TRACE(fs::path(modules[k]).filename().string() + " limit " + std::to_string(limit));
      RunWithWriteLimit(written, limit, true);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(changed, 5);
}

// Reads stop at a limit over all files: the loader's reads of the records in file order, then
// the writer's of the kept sample data.
TEST_F(FailingFiles, EveryReadLimitShortOfTheModuleStopsWithTheRecordsCode) {
  const testing::XmLayout read = testing::WalkXm(module_);
  std::vector<std::pair<std::uint64_t, int>> ends;  // cumulative bytes read, code
  std::uint64_t total = 0;
  for (const testing::XmRecord& record : read.records) {
    if (record.kind == Kind::kSampleData || record.size == 0) continue;
    total += record.size;
    ends.push_back({total, ReadCode(record.kind)});
  }
  // The writer reads what it keeps of the sample data.
  std::uint64_t sample_data = 0;
  for (const testing::XmRecord& record : testing::WalkXm(optimised_).records) {
    if (record.kind == Kind::kSampleData) sample_data += record.size;
  }
  ends.push_back({total + sample_data, 17});

  for (std::uint64_t limit = 0; limit <= total + sample_data + 1; limit += limit < total + 8 ? 1 : 7) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Reset();
    testing::FaultyFileSystem files;
    files.faults.read_limit = limit;
    files.faults.read_error = EBADMSG;
    const testing::InProcessRun r = Run(files);
    int expected = 0;
    for (const auto& [end, code] : ends) {
      if (end > limit) {
        expected = code;
        break;
      }
    }
    ASSERT_EQ(r.status, expected) << r.Ascii();
    EXPECT_EQ(r.system_error, expected == 0 ? 0 : EBADMSG) << std::strerror(r.system_error);
    if (expected == 0) {
      ExpectOptimised(true);
    } else {
      ExpectUntouched();
    }
    if (HasFailure()) return;
  }
}

// Any one read coming back short stops the run as a failed read; the disk is as it was.
TEST_F(FailingFiles, AnyShortReadStopsTheRunWithAReadCode) {
  Reset();
  int reads = 0;
  {
    testing::FaultyFileSystem clean;  // gone before the next run: it holds the folder
    ASSERT_EQ(Run(clean).status, 0);
    reads = clean.read_calls();
  }
  ASSERT_GT(reads, 5);
  for (int call = 1; call <= reads + 1; ++call) {
    SCOPED_TRACE("read call " + std::to_string(call));
    Reset();
    testing::FaultyFileSystem files;
    files.faults.short_read_call = call;
    files.faults.read_error = EBADMSG;
    const testing::InProcessRun r = Run(files);
    EXPECT_TRUE(r.status == 0 || r.status == 4 || r.status == 7 || r.status == 9 || r.status == 17 ||
                r.status == 20)
        << r.status << "\n"
        << r.Ascii();
    EXPECT_EQ(r.system_error, r.status == 0 ? 0 : EBADMSG) << std::strerror(r.system_error);
    if (r.status == 0) {
      ExpectOptimised(true);
    } else {
      ExpectUntouched();
    }
  }
}

// Every other step that can fail, what each leaves on disk, and the system's reason the run
// reports: the failed call's own (each fault gives an errno of its own, so that another call's
// reason, or none, shows).
TEST_F(FailingFiles, EachFailingStepLeavesWhatItsCodePromises) {
  enum class Left {
    kUntouched,          // module and earlier backup as they were
    kOptimised,          // done
    kUntouchedNoBackup,  // module as it was; the earlier backup erased before the failure
    kModuleAndBackup,    // the original under both names
  };
  struct Case {
    const char* name;
    testing::SetFaults fault;
    bool backups;
    int status;
    int system_error;  // the errno the run reports; 0 for a run that ends well
    Left left;
  };
  using testing::Both;
  using testing::Fail;
  using testing::FailFor;
  using testing::Faults;
  using testing::NoHardLinks;
  const auto no_unnamed_files = [](Faults& f) { f.unnamed_files = false; };
  const std::uint64_t optimised_size = optimised_.size();
  const Case cases[] = {
      {"module can't be opened", Fail(&Faults::open_read, EACCES), true, 2, EACCES, Left::kUntouched},
      {"temporary file can't be created", Fail(&Faults::create_temp, EDQUOT), true, 3, EDQUOT,
       Left::kUntouched},
      {"seek fails", Fail(&Faults::seek, EINVAL), true, 4, EINVAL, Left::kUntouched},
      {"flush fails", Fail(&Faults::flush, EDQUOT), true, 18, EDQUOT, Left::kUntouched},
      {"sync fails (-NB)", Fail(&Faults::sync, EIO), false, 18, EIO, Left::kUntouched},
      {"closing the temporary file fails", FailFor(&Faults::close, "~temp~.bak", ENOSPC), true, 18, ENOSPC,
       Left::kUntouched},
      {"closing the temporary file fails (-NB, no unnamed files)",
       Both(no_unnamed_files, FailFor(&Faults::close, "~temp~.bak", ENOSPC)), false, 18, ENOSPC,
       Left::kUntouched},
      {"sync fails (-NB, no unnamed files)", Both(no_unnamed_files, Fail(&Faults::sync, EIO)), false, 18, EIO,
       Left::kUntouched},
      {"the unnamed file can't be made: a named one does the job (-NB)",
       Fail(&Faults::create_unnamed, EMFILE), false, 0, 0, Left::kOptimised},
      {"the unnamed file can't be given the temporary name (-NB)", Fail(&Faults::link, EDQUOT), false, 3,
       EDQUOT, Left::kUntouched},
      {"closing the module fails: it was only read", FailFor(&Faults::close, "song.xm", EIO), true, 0, 0,
       Left::kOptimised},
      // The earlier backup stays, so the backup's link finds its name taken.
      {"earlier backup can't be erased", FailFor(&Faults::erase, ".BAK", EROFS), true, 21, EEXIST,
       Left::kUntouched},
      {"backup link fails", Fail(&Faults::link, EDQUOT), true, 21, EDQUOT, Left::kUntouchedNoBackup},
      {"no hard links: the module is renamed", NoHardLinks(), true, 0, 0, Left::kOptimised},
      {"no hard links, and the backup can't be put in place",
       Both(NoHardLinks(), Fail(&Faults::rename, EACCES)), true, 21, EACCES, Left::kUntouchedNoBackup},
      // Room for the new file, not for the copy of the module that is its backup.
      {"no hard links, and the disk is full in the backup copy",
       Both(NoHardLinks(), [&](Faults& f) { f.write_limit = optimised_size + 100; }), true, 21, ENOSPC,
       Left::kUntouched},
      {"no hard links, and the backup copy can't be created",
       Both(NoHardLinks(), FailFor(&Faults::create_temp, "~backup~.bak", EDQUOT)), true, 21, EDQUOT,
       Left::kUntouched},
      {"no hard links, and the backup copy can't reach the disk",
       Both(NoHardLinks(), FailFor(&Faults::sync, "~backup~.bak", EIO)), true, 21, EIO, Left::kUntouched},
      {"replacing the module fails", Fail(&Faults::replace, EBUSY), true, 22, EBUSY, Left::kModuleAndBackup},
      {"replacing the module fails (-NB)", Fail(&Faults::replace, EBUSY), false, 22, EBUSY, Left::kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    const testing::InProcessRun r = Run(files, c.backups);
    EXPECT_EQ(r.status, c.status) << r.Ascii();
    EXPECT_EQ(r.system_error, c.system_error) << std::strerror(r.system_error);
    switch (c.left) {
      case Left::kUntouched:
        ExpectUntouched();
        break;
      case Left::kOptimised:
        ExpectOptimised(c.backups);
        break;
      case Left::kUntouchedNoBackup:
        EXPECT_EQ(dir_.Names(), std::vector<std::string>{"song.xm"});
        EXPECT_TRUE(ReadFile(dir_ / "song.xm") == module_);
        break;
      case Left::kModuleAndBackup:
        EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"song.BAK", "song.xm"}));
        EXPECT_TRUE(ReadFile(dir_ / "song.xm") == module_);
        EXPECT_TRUE(ReadFile(dir_ / "song.BAK") == module_);
        break;
    }
  }
}

// In a folder with the sticky bit an earlier backup goes only once its owner is known to be
// the module's: where the look at it fails, it stays, and so does the module.
TEST_F(FailingFiles, InAStickyFolderABackupWhoseOwnerCantBeSeenStays) {
  struct Case {
    const char* name;
    testing::SetFaults fault;
    int status;
    int system_error;
    bool optimised;
  };
  using testing::Both;
  using testing::Fail;
  using testing::FailFor;
  using testing::Faults;
  using testing::NoHardLinks;
  const Case cases[] = {
      {"nothing fails: the earlier backup is the runner's", [](Faults&) {}, 0, 0, true},
      // Taken for an empty name, which the backup's link then finds taken.
      {"the earlier backup's owner can't be seen", Fail(&Faults::owner_of, EIO), 21, EEXIST, false},
      {"no hard links, and the earlier backup's owner can't be seen",
       Both(NoHardLinks(), Fail(&Faults::owner_of, EIO)), 21, EEXIST, false},
      // Moved aside to be looked at again where only its owner can take it: it goes back.
      {"the earlier backup's owner can't be seen once it is moved aside",
       FailFor(&Faults::owner_of, "~backup~.bak", EIO), 21, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(chmod(dir_.path().c_str(), 01700), 0);
    testing::InProcessRun r;
    {
      testing::FaultyFileSystem files;
      c.fault(files.faults);
      r = Run(files);
      EXPECT_GT(files.Count("OwnerOf"), 0);
    }
    EXPECT_EQ(r.status, c.status) << r.Ascii();
    EXPECT_EQ(r.system_error, c.system_error) << std::strerror(r.system_error);
    if (c.optimised) {
      ExpectOptimised(true);
    } else {
      ExpectUntouched();
    }
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
}

}  // namespace
}  // namespace slimtune
