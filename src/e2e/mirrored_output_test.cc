// --output=DIR with --recursive, by the real binary: the tree is mirrored below DIR, each module
// written to its own folder's mirror, the folders made as needed with the bits of the folders
// they mirror (the owner's all three); names meet only within one folder, and an output that
// would be written into a folder the run reads is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

struct MirrorCase {
  const char* name;
  std::vector<std::string> extra;  // more modules or folders: "+path" a module, "@path" a link to /tmp
  std::vector<std::string> parameters;
  int status;
  std::vector<std::string> out;  // what is below out/ after the run: files, and folders with "/"
  const char* log_end;           // the log's last line
};

class MirroredOutput : public ::testing::TestWithParam<MirrorCase> {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
    // music/top.xm, music/a/intro.xm and music/b/c/intro.xm, with b 0750 and c read-only.
    Put("music/top.xm");
    Put("music/a/intro.xm");
    Put("music/b/c/intro.xm");
    fs::create_directory(dir_ / "out");
  }
  void TearDown() override { chmod((dir_ / "music/b/c").c_str(), 0755); }

  void Put(const std::string& path) {
    fs::create_directories(fs::path(dir_ / path).parent_path());
    testing::WriteFile(dir_ / path, example_);
  }
  // What is below `top`: files (their bytes checked apart) and folders with their "/".
  std::vector<std::string> Below(const std::string& top) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const std::string name = entry.path().lexically_relative(top).string();
      names.push_back(entry.symlink_status().type() == fs::file_type::directory ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  unsigned Bits(const std::string& path) const {
    struct stat info;
    return lstat((dir_ / path).c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
  }

  testing::TempDir dir_;
  Bytes example_, optimised_;
};

// The tree mirrored whole.
const std::vector<std::string> kMirror = {"a/", "a/intro.xm", "b/", "b/c/", "b/c/intro.xm", "top.xm"};

TEST_P(MirroredOutput, WritesEachModuleToItsFoldersMirror) {
  const MirrorCase& c = GetParam();
  for (const std::string& extra : c.extra) {
    if (extra[0] == '+') Put(extra.substr(1));
    if (extra[0] == '@') fs::create_directory_symlink("/tmp", dir_ / extra.substr(1));
  }
  ASSERT_EQ(chmod((dir_ / "music/b").c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir_ / "music/b/c").c_str(), 0555), 0);
  const std::vector<std::string> sources = Below(dir_ / "music");

  const testing::SeparateRun run =
      testing::RunSeparately(SLIMTUNE_BINARY, dir_.path(), c.parameters, {.limit = std::chrono::seconds(60)});
  ASSERT_TRUE(run.exited) << run.Describe() << run.output;
  EXPECT_EQ(run.status, c.status) << run.screen << run.log;
  const std::size_t last = run.log.rfind('\n', run.log.size() - 2);
  EXPECT_EQ(run.log.substr(last == std::string::npos ? 0 : last + 1), std::string(c.log_end) + "\n")
      << run.log;

  // The sources as they were; below out/ exactly what was asked for, every module optimised.
  EXPECT_EQ(Below(dir_ / "music"), sources);
  for (const std::string& module : sources) {
    if (module.back() != '/') {
      EXPECT_EQ(testing::ReadFile(dir_ / ("music/" + module)), example_) << module;
    }
  }
  EXPECT_EQ(Below(dir_ / "out"), c.out);
  for (const std::string& name : c.out) {
    // What was there before the run is left as it was.
    if (std::find(sources.begin(), sources.end(), name) == sources.end() || name.back() == '/') continue;
    EXPECT_EQ(testing::ReadFile(dir_ / ("out/" + name)), optimised_) << name;
  }
  // The folders made have their sources' bits, and the owner may always write there.
  if (c.out == kMirror) {
    EXPECT_EQ(Bits("out/a"), 0755u);
    EXPECT_EQ(Bits("out/b"), 0750u);
    EXPECT_EQ(Bits("out/b/c"), 0755u);
  }
}

constexpr char kDone[] =
    "slimtune: 3 modules in 3 folders: 12552 -> 10740 bytes (1812 saved), 0 left as they were";

INSTANTIATE_TEST_SUITE_P(
    Ways, MirroredOutput,
    ::testing::Values(
        MirrorCase{
            "TwoOfOneNameInTwoFolders", {}, {"music", "--recursive", "--output=out"}, 0, kMirror, kDone},
        MirrorCase{"WithJobs", {}, {"music", "--recursive", "--output=out", "--jobs=3"}, 0, kMirror, kDone},
        MirrorCase{"APattern", {}, {"music/*.XM", "--recursive", "--output=out"}, 0, kMirror, kDone},
        MirrorCase{
            "ADryRunMakesNoFolder",
            {},
            {"music", "--recursive", "--output=out", "--dry-run"},
            0,
            {},
            "slimtune: 3 modules in 3 folders: 12552 -> 10740 bytes (1812 to save), 0 left as they were, "
            "nothing written"},
        // A folder there already is written into, whatever its bits.
        MirrorCase{"AFolderThereAlready",
                   {"+out/b/old.xm"},
                   {"music", "--recursive", "--output=out"},
                   0,
                   {"a/", "a/intro.xm", "b/", "b/c/", "b/c/intro.xm", "b/old.xm", "top.xm"},
                   kDone},
        MirrorCase{
            "OneNameTwiceInOneFolder",
            {"+music/b/c/INTRO.XM"},
            {"music", "--recursive", "--output=out"},
            37,
            {},
            "out: ERROR (37) : Output names collide: music/b/c/INTRO.XM and music/b/c/intro.xm would take "
            "one name"},
        MirrorCase{
            "TheOutputInTheTree",
            {"+music/out/x.txt"},
            {"music", "--recursive", "--output=music/out"},
            37,
            {},
            "music/out: ERROR (37) : Output names collide: music/out/ is read by this run too: the output "
            "is where it is read from"},
        // out/music/ mirrors music/music/, and is music/ itself through the link out: refused.
        MirrorCase{
            "AMirrorThatIsAFolderRead",
            {"+music/music/deep.xm"},
            {"music", "--recursive", "--output=."},
            37,
            {},
            ".: ERROR (37) : Output names collide: music/music/ would be written to ./music/, which is "
            "read by this run too"},
        // A link where a mirrored folder goes is never followed.
        MirrorCase{"ALinkWhereAFolderGoes",
                   {"@out/a"},
                   {"music", "--recursive", "--output=out"},
                   35,
                   {"a", "top.xm"},
                   "music/a/intro.xm: ERROR (35) : Can't open output folder: Not a directory"}),
    [](const ::testing::TestParamInfo<MirrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slimtune
