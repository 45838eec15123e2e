// --recursive: which folders' shares the inputs stand for, in which order; and a folder of the
// tree that can't be read, at its turn.
#include "driver/run/folder_inputs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/forwarding_file_system.h"
#include "testing/optimise.h"
#include "testing/run_event_hooks.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;

// A file system on which the folders named `name` can't be opened or listed, as for a user who
// may not read them (root may read every folder).
class DeniedFolders final : public testing::ForwardingFileSystem {
 public:
  explicit DeniedFolders(std::string name) : name_("/" + std::move(name)) {}

  platform::FolderResult OpenFolder(const std::string& directory, platform::FolderUse use) override {
    if (Denied(directory)) return platform::FolderResult::kUnreadable;
    return ForwardingFileSystem::OpenFolder(directory, use);
  }
  platform::FolderResult OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                    platform::FolderUse use) override {
    if (Denied(tree.Path(node))) return platform::FolderResult::kUnreadable;
    return ForwardingFileSystem::OpenFolder(tree, node, use);
  }
  std::optional<platform::Listing> List(const std::string& directory, const std::string& pattern) override {
    if (Denied(directory)) return std::nullopt;
    return ForwardingFileSystem::List(directory, pattern);
  }
  int LastError() const override { return denied_ ? EACCES : ForwardingFileSystem::LastError(); }

 private:
  bool Denied(const std::string& directory) {
    denied_ = directory.ends_with(name_ + "/") || directory.ends_with(name_);
    return denied_;
  }
  std::string name_;
  bool denied_ = false;  // the last call was refused
};

// music/ with modules, folders below it (one with a pattern's bytes in its name, one with a
// line end), a hidden folder, a link to a folder and a file; elsewhere/ outside it.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"music/sub/deep", "music/a*b", "music/new\nline", "music/Zed", "music/.hidden",
                               "elsewhere/inner"}) {
      fs::create_directories(dir_ / folder);
    }
    testing::WriteFile(dir_ / "music/x.xm", {1});
    fs::create_directory_symlink("../elsewhere", dir_ / "music/link");
    fs::create_directory_symlink("elsewhere", dir_ / "typed-link");
  }

  std::vector<std::string> Shares(const std::vector<std::string>& inputs, bool recursive = true) {
    return Shares(files_, inputs, recursive);
  }
  std::vector<std::string> Shares(platform::FileSystem& files, const std::vector<std::string>& inputs,
                                  bool recursive = true) {
    std::vector<std::string> given;
    for (const std::string& input : inputs) given.push_back(dir_ / input);
    RunOptions run;
    run.recursive = recursive;
    std::vector<std::string> shares = FolderInputs(files, given, run).typed;
    for (std::string& share : shares) share = share.substr(dir_.path().size() + 1);
    return shares;
  }

  testing::TempDir dir_;
  platform::RealFileSystem files_;
};

TEST_F(Walk, AFolderStandsForItsTreeDepthFirstInNameOrder) {
  const std::vector<std::string> tree = {"music/*.xm",           "music/Zed/*.xm", "music/a*b/*.xm",
                                         "music/new\nline/*.xm", "music/sub/*.xm", "music/sub/deep/*.xm"};
  EXPECT_EQ(Shares({"music"}), tree);
  EXPECT_EQ(Shares({"music/"}), tree);
  // A pattern stands for its name part in its folder and below.
  EXPECT_EQ(Shares({"music/s*.XM"}),
            (std::vector<std::string>{"music/s*.XM", "music/Zed/s*.XM", "music/a*b/s*.XM",
                                      "music/new\nline/s*.XM", "music/sub/s*.XM", "music/sub/deep/s*.XM"}));
  // A folder whose name holds a "*" is a folder, not a pattern.
  EXPECT_EQ(Shares({"music/a*b"}), (std::vector<std::string>{"music/a*b/*.xm"}));
  EXPECT_EQ(Shares({"music/new\nline"}), (std::vector<std::string>{"music/new\nline/*.xm"}));
  // A link typed as the input is followed; in the tree it is not.
  EXPECT_EQ(Shares({"typed-link"}), (std::vector<std::string>{"typed-link/*.xm", "typed-link/inner/*.xm"}));
  // Several inputs each in turn, a folder named twice twice (its modules are done once).
  EXPECT_EQ(Shares({"music/sub", "elsewhere", "music/sub/"}),
            (std::vector<std::string>{"music/sub/*.xm", "music/sub/deep/*.xm", "elsewhere/*.xm",
                                      "elsewhere/inner/*.xm", "music/sub/*.xm", "music/sub/deep/*.xm"}));
}

TEST_F(Walk, ModulesAndWhatIsNoFolderStayAsTheyAre) {
  EXPECT_EQ(Shares({"music/x.xm"}), (std::vector<std::string>{"music/x.xm"}));
  EXPECT_EQ(Shares({"nothing"}), (std::vector<std::string>{"nothing"}));
  EXPECT_EQ(Shares({"nowhere/*.xm"}), (std::vector<std::string>{"nowhere/*.xm"}));
  // Without --recursive the inputs are the shares.
  EXPECT_EQ(Shares({"music", "music/*.xm"}, false), (std::vector<std::string>{"music", "music/*.xm"}));
}

TEST_F(Walk, AFolderThatCantBeListedKeepsItsShareAndNothingBelowIt) {
  DeniedFolders denied("sub");
  EXPECT_EQ(Shares(denied, {"music"}),
            (std::vector<std::string>{"music/*.xm", "music/Zed/*.xm", "music/a*b/*.xm",
                                      "music/new\nline/*.xm", "music/sub/*.xm"}));
  EXPECT_EQ(Shares(denied, {"music/sub"}), (std::vector<std::string>{"music/sub/*.xm"}));
  EXPECT_EQ(Shares(denied, {"music/sub/"}), (std::vector<std::string>{"music/sub/*.xm"}));
}

struct Outcome {
  int status = -1;
  std::string text;
  std::vector<std::string> log;
};

Outcome RunTree(const testing::TempDir& dir, const std::vector<std::string>& parameters) {
  DeniedFolders files("b");
  console::Screen screen;
  platform::Heap heap;
  Program program(files, heap, screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  program.set_screen_shown_at_end(true);
  Outcome outcome;
  const std::string top = dir.path() + "/";
  events.module = [&](const ModuleReport& report) {
    outcome.log.push_back(ReportLine(report).substr(top.size()));
  };
  events.closing = [&](const RunTotals& totals, const Closing& closing) {
    outcome.log.push_back(SummaryLogLine(totals, closing));
  };
  std::vector<std::string> given;
  for (const std::string& parameter : parameters)
    given.push_back(parameter.starts_with("@") ? top + parameter.substr(1) : parameter);
  outcome.status = program.Run(given);
  outcome.text = console::PlainText(screen);
  return outcome;
}

class DeniedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    example_ = testing::Build(testing::ExampleModule());
    for (const char* folder : {"a", "b", "c"}) {
      fs::create_directory(dir_ / folder);
      testing::WriteFile(dir_ / folder + "/SONG.XM", example_);
    }
  }
  testing::TempDir dir_;
  std::vector<std::uint8_t> example_;
};

// With --recursive and --keep-going it is told once, at its turn, counted, and passed by.
TEST_F(DeniedFolder, InATreeItIsPassedByWithKeepGoing) {
  const Outcome run = RunTree(dir_, {"@", "@b", "--recursive", "--keep-going"});
  EXPECT_EQ(run.status, 50) << run.text;
  EXPECT_EQ(run.log,
            (std::vector<std::string>{
                "a/SONG.XM: 4184 -> 3580 (604 saved)\n",
                "b/: ERROR (26) : Can't read directory: Permission denied\n",
                "c/SONG.XM: 4184 -> 3580 (604 saved)\n",
                "slimtune: 2 modules in 2 folders: 8368 -> 7160 bytes (1208 saved), 0 left as they were, "
                "1 folder not read\n"}));
  EXPECT_NE(run.text.find("Optimizing XM file : SONG.XM"), std::string::npos) << run.text;
  EXPECT_TRUE(
      run.text.ends_with("   Done, 1 folder could not be read !\n"
                         "   2 modules in 2 folders : 8368 -> 7160 bytes (1208 saved)\n"))
      << run.text;
  EXPECT_TRUE(testing::ReadFile(dir_ / "b/SONG.XM") == example_);
}

// It alone: the run says so and ends with 50, not with "No XM files found !".
TEST_F(DeniedFolder, AloneItIsNoCaseOfNoFiles) {
  const Outcome run = RunTree(dir_, {"@b", "--recursive", "--keep-going"});
  EXPECT_EQ(run.status, 50) << run.text;
  EXPECT_EQ(run.text.find("No XM files found"), std::string::npos) << run.text;
  EXPECT_TRUE(
      run.text.ends_with("   ERROR (26) : Can't read directory\n"
                         "   Done, 1 folder could not be read !\n"
                         "   0 modules in 0 folders : 0 -> 0 bytes (0 saved)\n"))
      << run.text;
}

// Without both options it stops the run, as it always did.
TEST_F(DeniedFolder, OtherwiseItStopsTheRun) {
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"@", "--recursive"}, {"@a/*.xm", "@b/*.xm", "@c/*.xm", "--keep-going"}}) {
    SCOPED_TRACE(line.back());
    testing::WriteFile(dir_ / "a/SONG.XM", example_);
    const Outcome run = RunTree(dir_, line);
    EXPECT_EQ(run.status, 26) << run.text;
    // The last line names the folder that stopped the run.
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"a/SONG.XM: 4184 -> 3580 (604 saved)\n",
                                        "b/: ERROR (26) : Can't read directory: Permission denied\n"}));
    EXPECT_TRUE(testing::ReadFile(dir_ / "c/SONG.XM") == example_);
  }
}

}  // namespace
}  // namespace slimtune::driver
