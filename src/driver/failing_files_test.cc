// A full disk, and every other way the file layer can fail under the per-file job: the run
// stops with the failing step's code, and the module is either untouched (no temporary file
// left) or, past the point of no return, in one of the states the replacement allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
    const testing::InProcessRun r = Run(files);
    int expected = 0;
    for (const auto& [end, code] : ends) {
      if (end > limit) {
        expected = code;
        break;
      }
    }
    ASSERT_EQ(r.status, expected) << r.Ascii();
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
    const testing::InProcessRun r = Run(files);
    EXPECT_TRUE(r.status == 0 || r.status == 4 || r.status == 7 || r.status == 9 || r.status == 17 ||
                r.status == 20)
        << r.status << "\n"
        << r.Ascii();
    if (r.status == 0) {
      ExpectOptimised(true);
    } else {
      ExpectUntouched();
    }
  }
}

// Every other step that can fail, and what each leaves on disk.
TEST_F(FailingFiles, EachFailingStepLeavesWhatItsCodePromises) {
  enum class Left {
    kUntouched,          // module and earlier backup as they were
    kOptimised,          // done
    kUntouchedNoBackup,  // module as it was; the earlier backup erased before the failure
    kModuleAndBackup,    // the original under both names
  };
  struct Case {
    const char* name;
    std::function<void(testing::Faults&)> fault;
    bool backups;
    int status;
    Left left;
  };
  const Case cases[] = {
      {"module can't be opened", [](testing::Faults& f) { f.open_read.all = true; }, true, 2,
       Left::kUntouched},
      {"temporary file can't be created", [](testing::Faults& f) { f.create_temp.all = true; }, true, 3,
       Left::kUntouched},
      {"seek fails", [](testing::Faults& f) { f.seek.all = true; }, true, 4, Left::kUntouched},
      {"flush fails", [](testing::Faults& f) { f.flush.all = true; }, true, 18, Left::kUntouched},
      {"sync fails (-NB)", [](testing::Faults& f) { f.sync.all = true; }, false, 18, Left::kUntouched},
      {"closing the temporary file fails", [](testing::Faults& f) { f.close.path_suffix = "~temp~.bak"; },
       true, 18, Left::kUntouched},
      {"closing the temporary file fails (-NB, no unnamed files)",
       [](testing::Faults& f) {
         f.unnamed_files = false;
         f.close.path_suffix = "~temp~.bak";
       },
       false, 18, Left::kUntouched},
      {"sync fails (-NB, no unnamed files)",
       [](testing::Faults& f) {
         f.unnamed_files = false;
         f.sync.all = true;
       },
       false, 18, Left::kUntouched},
      {"the unnamed file can't be made: a named one does the job (-NB)",
       [](testing::Faults& f) { f.create_unnamed.all = true; }, false, 0, Left::kOptimised},
      {"the unnamed file can't be given the temporary name (-NB)", [](testing::Faults& f) { f.link.all = true; },
       false, 3, Left::kUntouched},
      {"closing the module fails: it was only read",
       [](testing::Faults& f) { f.close.path_suffix = "song.xm"; }, true, 0, Left::kOptimised},
      {"earlier backup can't be erased", [](testing::Faults& f) { f.erase.path_suffix = ".BAK"; }, true, 21,
       Left::kUntouched},
      {"backup link fails", [](testing::Faults& f) { f.link.all = true; }, true, 21,
       Left::kUntouchedNoBackup},
      {"no hard links: the module is renamed",
       [](testing::Faults& f) {
         f.link.all = true;
         f.link_result = platform::LinkResult::kUnsupported;
       },
       true, 0, Left::kOptimised},
      {"no hard links, and the backup can't be put in place",
       [](testing::Faults& f) {
         f.link.all = true;
         f.link_result = platform::LinkResult::kUnsupported;
         f.rename.all = true;
       },
       true, 21, Left::kUntouchedNoBackup},
      {"replacing the module fails", [](testing::Faults& f) { f.replace.all = true; }, true, 22,
       Left::kModuleAndBackup},
      {"replacing the module fails (-NB)", [](testing::Faults& f) { f.replace.all = true; }, false, 22,
       Left::kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    const testing::InProcessRun r = Run(files, c.backups);
    EXPECT_EQ(r.status, c.status) << r.Ascii();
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

}  // namespace
}  // namespace slimtune
