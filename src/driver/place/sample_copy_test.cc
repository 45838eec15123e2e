// Under the fault-injecting file system a run copies sample data as a real run does, from
// file to file (CopyFrom), not through the copy buffer: a fault met in sample data is met on
// the road real runs take, and stops the run with the code it would there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"

namespace slimtune::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = testing::XmRecord::Kind;

class SampleCopy : public ::testing::Test {
 protected:
  SampleCopy() : module_(testing::Build(testing::ExampleModule())), written_(testing::WalkXm(Optimised())) {}

  Bytes Optimised() const { return testing::Optimise(module_).output; }

  // The module alone in the folder, and a run on it.
  int Run(platform::FileSystem& files, bool backups) {
    for (const std::string& name : dir_.Names()) std::filesystem::remove_all(dir_ / name);
    testing::WriteFile(dir_ / "song.xm", module_);
    std::vector<std::string> parameters = {dir_ / "song.xm"};
    if (!backups) parameters.push_back("-NB");
    return testing::RunInProcess(files, parameters).status;
  }

  std::vector<testing::XmRecord> SampleData() const {
    std::vector<testing::XmRecord> records;
    for (const testing::XmRecord& record : written_.records) {
      if (record.kind == Kind::kSampleData && record.size > 0) records.push_back(record);
    }
    return records;
  }

  Bytes module_;
  testing::XmLayout written_;
  testing::TempDir dir_;
};

TEST_F(SampleCopy, EverySampleIsCopiedFromFileToFile) {
  ASSERT_TRUE(written_.complete);
  const std::vector<testing::XmRecord> samples = SampleData();
  ASSERT_GE(samples.size(), 2u);
  std::uint64_t sample_bytes = 0;
  for (const testing::XmRecord& record : samples) sample_bytes += record.size;
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "backups" : "-NB");
    // Under the hook as well: the copies reach the real files through both doubles.
    testing::FaultyFileSystem faulty;
    int hooked_copies = 0;
    testing::HookedFileSystem files(faulty, [&](const std::string& operation, const std::string&) {
      hooked_copies += operation == "CopyFrom";
    });
    ASSERT_EQ(Run(files, backups), 0);
    EXPECT_EQ(faulty.copy_calls(), static_cast<int>(samples.size()));
    EXPECT_EQ(hooked_copies, faulty.copy_calls());
    EXPECT_EQ(faulty.bytes_copied(), sample_bytes);
    EXPECT_TRUE(testing::ReadFile(dir_ / "song.xm") == Optimised());
  }
}

// The disk full inside a sample's data: the copy comes back short, the run stops with the
// code of sample data (18), and the temporary file is gone.
TEST_F(SampleCopy, AFullDiskInSampleDataStopsTheCopy) {
  for (const testing::XmRecord& record : SampleData()) {
    for (const std::uint64_t limit : {record.position, record.position + record.size / 2, record.end() - 1}) {
      for (const bool backups : {true, false}) {
        SCOPED_TRACE("limit " + std::to_string(limit) + (backups ? "" : " -NB"));
        testing::FaultyFileSystem files;
        files.faults.write_limit = limit;
        EXPECT_EQ(Run(files, backups), 18);
        EXPECT_EQ(files.Count("CopyFrom"), 1);  // the one that failed
        EXPECT_EQ(files.bytes_written(), limit);
        EXPECT_EQ(dir_.Names(), std::vector<std::string>{"song.xm"});
        EXPECT_TRUE(testing::ReadFile(dir_ / "song.xm") == module_) << "the module was changed";
      }
    }
  }
}

// The module cut short under the copy, or one read of it short: the copy's source ends, and
// the run stops as for a failed read of sample data (17).
TEST_F(SampleCopy, ASourceCutShortStopsTheCopy) {
  std::uint64_t read = 0, copied = 0;
  int reads = 0, copies = 0;
  {
    testing::FaultyFileSystem clean;  // gone before the next run: it holds the folder
    ASSERT_EQ(Run(clean, true), 0);
    read = clean.bytes_read(), copied = clean.bytes_copied();
    reads = clean.read_calls(), copies = clean.copy_calls();
  }
  // The loader's reads come first, then the writer's copies.
  const struct {
    const char* name;
    std::function<void(testing::Faults&)> fault;
  } cases[] = {
      {"in the first copy", [&](testing::Faults& f) { f.read_limit = read - copied + 1; }},
      {"in the last copy", [&](testing::Faults& f) { f.read_limit = read - 1; }},
      {"the first copy's read short", [&](testing::Faults& f) { f.short_read_call = reads - copies + 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultyFileSystem files;
    c.fault(files.faults);
    EXPECT_EQ(Run(files, true), 17);
    const std::vector<std::string> log = files.Log(dir_.path() + "/");
    EXPECT_NE(std::find(log.begin(), log.end(), "CopyFrom ~temp~.bak -> song.xm failed"), log.end());
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"song.xm"});
    EXPECT_TRUE(testing::ReadFile(dir_ / "song.xm") == module_) << "the module was changed";
  }
}

}  // namespace
}  // namespace slimtune::driver
