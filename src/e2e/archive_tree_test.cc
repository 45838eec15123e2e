// A whole archive in one command, by the real binary: a tree of a hundred folders of modules,
// some of them broken, one folder that can't be read, one hidden, one named twice, a link to a
// folder outside the tree and folders with odd bytes in their names. With --recursive
// --keep-going every good module is optimised (its backup the original), every bad one is left
// as it was, and the status, the log and the summary count them all.
//
// The tree and its checks take the run's further parameters (ArchiveTreeCase), so that other
// ways of running the same tree are one more row of the table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/base/escape.h"
#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testing::kNobody;  // whom the run goes on as when the test runs as root: root reads every folder

struct ArchiveTreeCase {
  const char* name;
  std::vector<std::string> extra;  // after --recursive --keep-going
  bool backups;                    // the run makes backups (no -NB)
};

std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

class ArchiveTree : public ::testing::TestWithParam<ArchiveTreeCase> {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
    // A few small real modules too, when the corpus is there: the smallest two that the
    // program makes smaller, the first of them in every folder, and one that it leaves alone.
    std::vector<std::string> corpus = testing::CorpusModules();
    std::sort(corpus.begin(), corpus.end(),
              [](const std::string& a, const std::string& b) { return fs::file_size(a) < fs::file_size(b); });
    std::vector<Bytes> changing, unchanged;
    for (const std::string& path : corpus) {
      Bytes bytes = testing::ReadFile(path);
      const testing::Optimised result = testing::Optimise(bytes);
      if (result.status != 0) continue;
      std::vector<Bytes>& kind = result.unchanged ? unchanged : changing;
      if (kind.size() < (result.unchanged ? 1u : 2u)) kind.push_back(std::move(bytes));
    }
    copies_ = changing;
    copies_.insert(copies_.end(), unchanged.begin(), unchanged.end());
    unreadable_ = true;
    if (geteuid() == 0) {
      const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
      unreadable_ = !nobody.path.empty();
      if (unreadable_) program_ = nobody.path;
      why_readable_ = nobody.why_not;
    }
    BuildTree();
  }

  void TearDown() override {
    if (unreadable_) chmod((top_ / "archive/g3/locked").c_str(), 0755);
  }

  // archive/g0 ... g9, each with s0 ... s8 below it: a hundred folders of good modules, and
  // beside them what the run must leave alone.
  void BuildTree() {
    for (int g = 0; g < 10; ++g) {
      const std::string folder = "archive/g" + std::to_string(g);
      Good(folder + "/EXAMPLE.XM", example_);
      Good(folder + "/same.xm", optimised_);
      for (std::size_t c = 0; c < copies_.size(); ++c)
        Good(folder + "/C" + std::to_string(c + 1) + ".XM", copies_[c]);
      for (int s = 0; s < 9; ++s) {
        const std::string below = folder + "/s" + std::to_string(s);
        Good(below + "/Example.xm", example_);
        if (!copies_.empty()) Good(below + "/C1.XM", copies_[0]);
      }
    }
    Put("archive/g0/notes.txt", {'h', 'i', '\n'});
    // Folders whose names hold a pattern's bytes and a line end.
    Good("archive/g6/a*b/EXAMPLE.XM", example_);
    Good("archive/g6/new\nline/EXAMPLE.XM", example_);

    // Cut short in its sample data (found only once its new file is under way), cut short in
    // its header, and of a layout that players read in different ways.
    Bytes cut = example_;
    cut.resize(cut.size() - 300);
    Bad("archive/g1/s1/CUT.XM", cut, "ERROR (17) : Can't read sample data");
    Bad("archive/g2/HEAD.XM", Bytes(example_.begin(), example_.begin() + 200),
        "ERROR (4) : Can't read XM header");
    testing::Module long_song = testing::ExampleModule();
    long_song.song_length = 300;
    Bad("archive/g7/s3/LONG.XM", testing::Build(long_song), "ERROR (29) : Song longer than its order table");

    // Never looked at: a hidden folder, a folder that can't be read, and what a link to a
    // folder outside the tree leads to.
    Put("archive/g4/.hidden/EXAMPLE.XM", example_);
    Put("outside/EXAMPLE.XM", example_);
    fs::create_directory_symlink("../../outside", top_ / "archive/g5/outside");
    Put("archive/g3/locked/EXAMPLE.XM", example_);

    if (geteuid() == 0) {
      // Root reads every folder: the run goes on as nobody, who owns the tree.
      for (const auto& entry : fs::recursive_directory_iterator(top_.path())) {
        ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
      }
      ASSERT_EQ(chown(top_.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    }
    if (unreadable_) {
      ASSERT_EQ(chmod((top_ / "archive/g3/locked").c_str(), 0), 0);
    }
  }

  void Put(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(top_ / path).parent_path());
    testing::WriteFile(top_ / path, bytes);
    after_[path] = bytes;
  }
  void Good(const std::string& path, const Bytes& bytes) {
    Put(path, bytes);
    const testing::Optimised result = testing::Optimise(bytes);
    ASSERT_EQ(result.status, 0) << path;
    good_.push_back({path, bytes, result.unchanged ? bytes : result.output});
  }
  void Bad(const std::string& path, const Bytes& bytes, const std::string& error) {
    Put(path, bytes);
    ASSERT_NE(testing::Optimise(bytes).status, 0) << path;
    bad_lines_.push_back(driver::Escaped(path) + ": " + error);
  }

  // What every file below the top holds, by its path.
  std::map<std::string, Bytes> Files() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry :
         fs::recursive_directory_iterator(top_.path(), fs::directory_options::skip_permission_denied)) {
      if (entry.symlink_status().type() == fs::file_type::regular) {
        files[fs::relative(entry.path(), top_.path()).string()] = testing::ReadFile(entry.path().string());
      }
    }
    return files;
  }

  struct GoodModule {
    std::string path;
    Bytes before, after;
  };

  testing::TempDir top_;
  Bytes example_, optimised_;
  std::vector<Bytes> copies_;
  bool unreadable_ = false;  // the folder archive/g3/locked can't be read by the run
  // The program, the copy that nobody runs where the test runs as root; where there is none,
  // root's own run, which reads the folder all the same, and why.
  std::string program_ = SLIMTUNE_BINARY;
  std::string why_readable_;
  std::map<std::string, Bytes> after_;  // every file as it is to be after the run
  std::vector<GoodModule> good_;
  std::vector<std::string> bad_lines_;  // their lines in the log, but for the reason
};

TEST_P(ArchiveTree, EveryGoodModuleIsOptimisedAndEveryBadOneLeftAsItWas) {
  const ArchiveTreeCase& param = GetParam();
  std::vector<std::string> command = {"archive/g8", "archive", "--recursive", "--keep-going"};
  command.insert(command.end(), param.extra.begin(), param.extra.end());

  const testing::SeparateRun run =
      testing::RunSeparately(program_, top_.path(), command,
                             {.limit = std::chrono::seconds(60), .as_nobody = geteuid() == 0 && unreadable_});
  if (unreadable_) chmod((top_ / "archive/g3/locked").c_str(), 0755);
  const std::string& screen = run.screen;
  const std::string& log = run.log;
  ASSERT_TRUE(run.exited) << run.Describe() << run.output;
  EXPECT_EQ(run.status, 50) << run.output << screen << log;

  // The files: the good modules optimised (those that gain nothing as they were), with their
  // backups; everything else as it was, and nothing more.
  std::map<std::string, Bytes> expected = after_;
  std::int64_t before = 0, after = 0;
  std::vector<std::string> lines = bad_lines_;
  for (const GoodModule& module : good_) {
    before += static_cast<std::int64_t>(module.before.size());
    after += static_cast<std::int64_t>(module.after.size());
    expected[module.path] = module.after;
    const bool unchanged = module.after == module.before;
    if (!unchanged && param.backups) {
      expected[module.path.substr(0, module.path.rfind('.')) + ".BAK"] = module.before;
    }
    lines.push_back(driver::Escaped(module.path) + ": " + (unchanged ? "unchanged, " : "") +
                    std::to_string(module.before.size()) + " -> " + std::to_string(module.after.size()) +
                    " (" + std::to_string(module.before.size() - module.after.size()) + " saved)");
  }
  const std::map<std::string, Bytes> files = Files();
  for (const auto& [path, bytes] : expected) {
    const auto found = files.find(path);
    if (found == files.end()) {
      ADD_FAILURE() << "missing: " << path;
    } else {
      EXPECT_TRUE(found->second == bytes) << path;
    }
  }
  for (const auto& [path, bytes] : files) EXPECT_TRUE(expected.contains(path)) << "not expected: " << path;

  // The log: a line for each module looked at, once, one for the folder that can't be read,
  // and the summary.
  const std::int64_t modules = static_cast<std::int64_t>(good_.size());
  const std::int64_t folders = 100 + 2;
  const std::int64_t folders_left = unreadable_ ? 1 : 0;
  if (unreadable_) lines.push_back("archive/g3/locked/: ERROR (26) : Can't read directory");
  std::vector<std::string> logged;
  std::string summary;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    if (line.starts_with("slimtune: ")) {
      summary = line;
      continue;
    }
    // The reason of a failure of the system comes after the message.
    if (line.starts_with("archive/g3/locked/: ")) line = line.substr(0, line.find("directory") + 9);
    logged.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, lines) << log;
  const std::string bytes = std::to_string(before) + " -> " + std::to_string(after) + " bytes (" +
                            std::to_string(before - after) + " saved)";
  EXPECT_EQ(summary, "slimtune: " + Count(modules, "module", "modules") + " in " + std::to_string(folders) +
                         " folders: " + bytes + ", 3 left as they were" +
                         (folders_left > 0 ? ", 1 folder not read" : ""))
      << log;
  // The closing screen says the same.
  const std::string done = std::string("   Done, 3 modules left as they were") +
                           (folders_left > 0 ? ", 1 folder could not be read" : "") + " !\n";
  EXPECT_TRUE(screen.ends_with(done + "   " + Count(modules, "module", "modules") + " in " +
                               std::to_string(folders) + " folders : " + bytes + "\n"))
      << screen;
  if (!unreadable_) GTEST_SKIP() << "the folder that can't be read, as root: " << why_readable_;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ArchiveTree,
    ::testing::Values(ArchiveTreeCase{"WithBackups", {}, true},
                      ArchiveTreeCase{"WithoutBackups", {"-NB"}, false},
                      // Four folders at once: the same files, log and summary.
                      ArchiveTreeCase{"FourJobs", {"--jobs=4"}, true},
                      ArchiveTreeCase{"FourJobsWithoutBackups", {"--jobs=4", "-NB"}, false}),
    [](const ::testing::TestParamInfo<ArchiveTreeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace slimtune
