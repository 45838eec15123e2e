// The real binary on inputs that match nothing: a hint on standard error for each, before the
// log's summary, the screen and the status as without it; none where the run is to be quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/example_module.h"
#include "testing/in_process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;

const char kMusicHint[] =
    "slimtune: music is a folder: slimtune 'music/*.xm', or slimtune music --recursive\n";

void MakeFolder(const fs::path& dir) {
  fs::create_directory(dir / "music");
  testing::WriteFile(dir / "music/SONG.XM", testing::Build(testing::ExampleModule()));
  testing::WriteFile(dir / "EXAMPLE.XM", testing::Build(testing::ExampleModule()));
}

TEST(InputHintsEndToEnd, EachInputThatMatchedNothingIsNamed) {
  const std::string summary =
      "slimtune: 2 modules in 2 folders: 8368 -> 7160 bytes (1208 to save), 0 left as they were, "
      "nothing written\n";
  const std::string module_lines =
      "EXAMPLE.XM: 4184 -> 3580 (604 saved)\nmusic/SONG.XM: 4184 -> 3580 (604 saved)\n";
  const struct {
    std::vector<std::string> parameters;
    std::string log;
  } cases[] = {
      {{"music"}, kMusicHint},
      {{"."}, "slimtune: . is a folder: slimtune './*.xm', or slimtune . --recursive\n"},
      {{"nosuch.xm"}, "slimtune: nosuch.xm: no such file\n"},
      {{"nothing*.xm"}, "slimtune: nothing*.xm: matches nothing\n"},
      {{"music", "nosuch.xm", "--keep-going"},
       std::string(kMusicHint) + "slimtune: nosuch.xm: no such file\n"},
      // Hints come before the summary, which stays the log's last line; "SONG.XM" is looked up
      // where it was typed, not in the folder done last.
      {{"*.xm", "music/*.xm", "SONG.XM", "music", "--dry-run"},
       module_lines + "slimtune: SONG.XM: no such file\n" + kMusicHint + summary},
      {{"*.xm", "music/*.xm", "nothing*.xm", "--dry-run", "--jobs=2"},
       module_lines + "slimtune: nothing*.xm: matches nothing\n" + summary},
      // The same module twice, in another letter case: it matched, so no hint.
      {{"*.xm", "example.xm", "music/*.xm", "--dry-run"}, module_lines + summary},
      // A folder stands for its tree with --recursive.
      {{"music", "--recursive", "--dry-run"},
       "music/SONG.XM: 4184 -> 3580 (604 saved)\nslimtune: 1 module in 1 folder: 4184 -> 3580 bytes (604 to "
       "save), 0 left as they were, nothing written\n"},
      // Quiet runs keep standard error for failures.
      {{"music", "--quiet"}, "slimtune: ERROR (0) : No XM files found !\n"},
      {{"nosuch.xm", "x.xm", "--json"}, "slimtune: ERROR (0) : No XM files found !\n"},
  };
  for (const auto& [parameters, log] : cases) {
    std::string line;
    for (const std::string& parameter : parameters) line += " " + parameter;
    SCOPED_TRACE(line);
    testing::TempDir dir;
    MakeFolder(dir.path());
    const testing::SeparateRun run = testing::RunSeparately(SLIMTUNE_BINARY, dir.path(), parameters);
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 0);
    if (std::find(parameters.begin(), parameters.end(), "--jobs=2") == parameters.end()) {
      EXPECT_EQ(run.log, log);
      continue;
    }
    // With workers the modules' lines come in the order they are done; the hints and the
    // summary still come last.
    std::vector<std::string> got = testing::Lines(run.log), want = testing::Lines(log);
    ASSERT_EQ(got.size(), want.size()) << run.log;
    EXPECT_EQ(got.back(), want.back());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// On a terminal the hint comes below the finished screen, which it leaves as it was drawn.
TEST(InputHintsEndToEnd, OnATerminalBelowTheScreen) {
  if (!testing::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir temp;
  MakeFolder(temp.path());
  using testing::ShellQuote;
  const std::string script = "cd " + ShellQuote(temp.path()) + " || exit 1\n" + ShellQuote(SLIMTUNE_BINARY) +
                             " music\nstatus=$?\nprintf PROMPT\necho $status >" +
                             ShellQuote(temp / "status.new") + " && mv " + ShellQuote(temp / "status.new") +
                             " " + ShellQuote(temp / "status") + "\nexec sleep 600\n";
  testing::TmuxPane pane(temp / "tmux.sock", 80, 30, script);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    text = pane.Capture(false);
    if (fs::exists(temp / "status") && text.find("PROMPT") != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end; the pane shows:\n" << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(testing::ReadText(temp / "status"), "0\n");
  const std::size_t error = text.find("│   ERROR (0) : No XM files found !");
  const std::size_t bottom = text.find("└───");
  const std::size_t hint = text.find(std::string(kMusicHint).substr(0, 79));
  ASSERT_NE(error, std::string::npos) << text;
  ASSERT_NE(bottom, std::string::npos) << text;
  ASSERT_NE(hint, std::string::npos) << text;
  EXPECT_LT(error, bottom);
  EXPECT_LT(bottom, hint) << text;
  // The panel's rows are whole: no hint drawn over them.
  EXPECT_EQ(text.find("slimtune:"), hint) << text;
}

}  // namespace
}  // namespace slimtune
