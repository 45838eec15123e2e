// --dry-run under the fault-injecting file system: a read that fails anywhere in the module
// stops the dry run where it stops a real run, with its code and screen, and a dry run asks
// the file system for nothing but to open, list and read.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

class DryRunFaults : public ::testing::Test {
 protected:
  // The module alone in the folder, and a run on it.
  testing::InProcessRun Run(platform::FileSystem& files, const std::vector<std::string>& switches) {
    for (const std::string& name : dir_.Names()) std::filesystem::remove_all(dir_ / name);
    testing::WriteFile(dir_ / "song.xm", module_);
    std::vector<std::string> parameters = {dir_ / "song.xm"};
    parameters.insert(parameters.end(), switches.begin(), switches.end());
    return testing::RunInProcess(files, parameters);
  }

  const std::vector<std::uint8_t> module_ = testing::Build(testing::ExampleModule());
  testing::TempDir dir_;
};

// The calls a dry run makes: those that change nothing anywhere, the folder opened only to look.
const std::set<std::string> kLookingOnly = {
    "OpenFolderToLook", "FolderIdentity", "OpenRead", "List", "Seek", "Close", "Read", "Matches"};

TEST_F(DryRunFaults, AFailedReadStopsItWhereItStopsARealRun) {
  for (const char* backups : {"-NP", "-NB"}) {
    SCOPED_TRACE(backups);
    std::uint64_t read = 0;
    {
      testing::FaultyFileSystem clean;  // gone before the next run: it holds the folder
      ASSERT_EQ(Run(clean, {backups}).status, 0);
      read = clean.bytes_read();
    }
    ASSERT_GT(read, 0u);
    std::set<int> codes;
    for (std::uint64_t limit = 0; limit < read; limit += 13) {
      SCOPED_TRACE("reads stop after " + std::to_string(limit) + " bytes");
      testing::InProcessRun real, dry;
      {
        testing::FaultyFileSystem files;
        files.faults.read_limit = limit;
        real = Run(files, {backups});
      }
      testing::FaultyFileSystem files;
      files.faults.read_limit = limit;
      dry = Run(files, {backups, "--dry-run"});
      EXPECT_EQ(dry.status, real.status);
      if (real.status != 0) {
        EXPECT_EQ(dry.rows, real.rows) << dry.Ascii() << real.Ascii();
      }
      codes.insert(real.status);
      EXPECT_EQ(files.bytes_written(), 0u);
      for (const testing::Call& call : files.calls())
        EXPECT_TRUE(kLookingOnly.contains(call.operation)) << call.operation;
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{"song.xm"});
      EXPECT_TRUE(testing::ReadFile(dir_ / "song.xm") == module_);
    }
    // The reads met every record: header, patterns, instruments, sample headers, sample data.
    EXPECT_TRUE(codes.contains(4) && codes.contains(7) && codes.contains(9) && codes.contains(17))
        << codes.size() << " codes";
  }
}

// Every call a dry run makes, with backups and without, sees the folder only to look: it takes
// no lock, watches no module (OpenFolderToLook), and creates, writes, flushes and renames
// nothing.
TEST_F(DryRunFaults, ItOnlyLooks) {
  const std::set<std::string> looking = {"OpenFolderToLook", "List", "OpenRead", "Read", "Seek", "Size",
                                         "Matches",          "Close"};
  for (const char* backups : {"-NP", "-NB"}) {
    SCOPED_TRACE(backups);
    testing::FaultyFileSystem inner;
    std::set<std::string> made;
    testing::HookedFileSystem files(
        inner, [&](const std::string& operation, const std::string&) { made.insert(operation); });
    ASSERT_EQ(Run(files, {backups, "--dry-run"}).status, 0);
    for (const std::string& operation : made) EXPECT_TRUE(looking.contains(operation)) << operation;
    EXPECT_TRUE(made.contains("OpenFolderToLook"));
  }
}

}  // namespace
}  // namespace slimtune::driver
