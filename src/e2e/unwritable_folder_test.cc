// A folder of an archive that the run can't write, by the real binary: with --recursive
// --keep-going it is passed by as one that can't be read, every module in it as it was and no
// temporary file made there; the rest of the tree is done and the run ends with 50. Without
// --keep-going the first module that would change there stops the run, as it always did.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct UnwritableCase {
  const char* name;
  std::vector<std::string> parameters;  // after the input "music"
  int status;
  std::vector<std::string> log;  // the log's lines, in their order
  const char* closing;           // the screen's last two lines, for a run that ends with 50
  bool done;                     // music/rw/A.XM optimised: the run went past music/ro/
  bool backups;
  bool any_order = false;  // the log's lines but the last come in any order (--jobs)
};

class UnwritableFolder : public ::testing::TestWithParam<UnwritableCase> {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
    // Root writes every folder: the run goes on as nobody, who owns the tree.
    if (geteuid() == 0) {
      const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
      if (nobody.path.empty()) GTEST_SKIP() << "no run as nobody: " << nobody.why_not;
      program_ = nobody.path;
    }
    // music/ro/ holds a module done already (Z.XM, first in turn: it is left alone) and two
    // that would change; music/ and music/rw/ are written as always.
    Put("music/A.XM", example_);
    Put("music/ro/A.XM", example_);
    Put("music/ro/B.XM", example_);
    Put("music/ro/Z.XM", optimised_);
    Put("music/rw/A.XM", example_);
    if (geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(top_.path())) {
        ASSERT_EQ(lchown(entry.path().c_str(), testing::kNobody, testing::kNobody), 0) << entry.path();
      }
      ASSERT_EQ(chown(top_.path().c_str(), testing::kNobody, testing::kNobody), 0);
      ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod((top_ / "music/ro").c_str(), 0555), 0);
  }
  void TearDown() override { chmod((top_ / "music/ro").c_str(), 0755); }

  void Put(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(top_ / path).parent_path());
    testing::WriteFile(top_ / path, bytes);
  }
  std::map<std::string, Bytes> Files() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(top_.path())) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), top_.path()).string()] = testing::ReadFile(entry.path().string());
      }
    }
    return files;
  }

  testing::TempDir top_;
  Bytes example_, optimised_;
  std::string program_ = SLIMTUNE_BINARY;
};

TEST_P(UnwritableFolder, IsPassedByWithKeepGoingAndStopsTheRunWithout) {
  const UnwritableCase& c = GetParam();
  std::vector<std::string> parameters = {"music"};
  parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
  const testing::SeparateRun run = testing::RunSeparately(
      program_, top_.path(), parameters, {.limit = std::chrono::seconds(60), .as_nobody = geteuid() == 0});
  ASSERT_TRUE(run.exited) << run.Describe() << run.output;
  EXPECT_EQ(run.status, c.status) << run.screen << run.log;

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < run.log.size();) {
    const std::size_t end = run.log.find('\n', at);
    lines.push_back(run.log.substr(at, end - at));
    at = end == std::string::npos ? run.log.size() : end + 1;
  }
  std::vector<std::string> expected_lines = c.log;
  if (c.any_order && !lines.empty()) {
    std::sort(lines.begin(), lines.end() - 1);
    std::sort(expected_lines.begin(), expected_lines.end() - 1);
  }
  EXPECT_EQ(lines, expected_lines) << run.log;
  if (c.closing[0] != '\0') {
    EXPECT_TRUE(run.screen.ends_with(c.closing)) << run.screen;
  }

  // The read-only folder exactly as it was, nothing made there (a temporary file would be one
  // more file); music/A.XM, first in turn, done; music/rw/ done unless the run stopped before it.
  std::map<std::string, Bytes> expected = {{"music/ro/A.XM", example_},
                                           {"music/ro/B.XM", example_},
                                           {"music/ro/Z.XM", optimised_},
                                           {"music/A.XM", optimised_},
                                           {"music/rw/A.XM", c.done ? optimised_ : example_}};
  if (c.backups) expected["music/A.BAK"] = example_;
  if (c.backups && c.done) expected["music/rw/A.BAK"] = example_;
  EXPECT_EQ(Files(), expected);
}

constexpr char kPassed[] = "music/ro/: ERROR (3) : Can't create tempfile: Permission denied";
constexpr char kSummary[] =
    "slimtune: 3 modules in 3 folders: 11948 -> 10740 bytes (1208 saved), 0 left as they were, 1 folder not "
    "written";
constexpr char kClosing[] =
    "   Done, 1 folder could not be written !\n   3 modules in 3 folders : 11948 -> 10740 bytes (1208 "
    "saved)\n";

INSTANTIATE_TEST_SUITE_P(
    Ways, UnwritableFolder,
    ::testing::Values(UnwritableCase{"Backups",
                                     {"--recursive", "--keep-going"},
                                     50,
                                     {"music/A.XM: 4184 -> 3580 (604 saved)",
                                      "music/ro/Z.XM: unchanged, 3580 -> 3580 (0 saved)", kPassed,
                                      "music/rw/A.XM: 4184 -> 3580 (604 saved)", kSummary},
                                     kClosing,
                                     true,
                                     true},
                      UnwritableCase{"NoBackups",
                                     {"--recursive", "--keep-going", "-NB"},
                                     50,
                                     {"music/A.XM: 4184 -> 3580 (604 saved)",
                                      "music/ro/Z.XM: unchanged, 3580 -> 3580 (0 saved)", kPassed,
                                      "music/rw/A.XM: 4184 -> 3580 (604 saved)", kSummary},
                                     kClosing,
                                     true,
                                     false},
                      UnwritableCase{"Jobs",
                                     {"--recursive", "--keep-going", "--jobs=3"},
                                     50,
                                     {"music/A.XM: 4184 -> 3580 (604 saved)",
                                      "music/ro/Z.XM: unchanged, 3580 -> 3580 (0 saved)", kPassed,
                                      "music/rw/A.XM: 4184 -> 3580 (604 saved)", kSummary},
                                     kClosing,
                                     true,
                                     true,
                                     true},
                      UnwritableCase{"WithoutKeepGoing",
                                     {"--recursive"},
                                     3,
                                     {"music/A.XM: 4184 -> 3580 (604 saved)",
                                      "music/ro/Z.XM: unchanged, 3580 -> 3580 (0 saved)",
                                      "music/ro/B.XM: ERROR (3) : Can't create tempfile: Permission denied"},
                                     "",
                                     false,
                                     true}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slimtune
