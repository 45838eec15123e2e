// The names a user types and the names in the folder, as the real binary takes and shows them:
// a name means that file, a name reaches the log escaped, and text left over after the name is
// told below the usage screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
using testing::ShellQuote;
using testing::TempDir;

using ShellRun = testing::SeparateRun;

// The binary in `dir` with `arguments` as a shell passes them, each of its outputs to a file.
ShellRun RunIn(const std::string& dir, const std::vector<std::string>& arguments) {
  return testing::RunSeparately(SLIMTUNE_BINARY, dir, arguments);
}

std::set<std::string> LogLines(const std::string& log) {
  std::set<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(Names, BracketsInANameStandForThemselves) {
  const Bytes module = testing::Build(testing::ExampleModule());
  const Bytes optimised = testing::Optimise(module).output;
  const struct {
    const char* pattern;
    std::vector<std::string> names;  // what the folder holds afterwards
  } cases[] = {
      {"song[1].xm", {"song1.xm", "song[1].BAK", "song[1].xm"}},
      {"SONG[1].XM", {"song1.xm", "song[1].BAK", "song[1].xm"}},
      {"song?.xm", {"song1.BAK", "song1.xm", "song[1].xm"}},
      {"song[1]*", {"song1.xm", "song[1].BAK", "song[1].xm"}},
      {"song\\1.xm", {"song1.xm", "song[1].xm"}},  // no such file: a backslash is a character too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    TempDir dir;
    testing::WriteFile(dir / "song[1].xm", module);
    testing::WriteFile(dir / "song1.xm", module);
    const ShellRun run = RunIn(dir.path(), {c.pattern});
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(dir.Names(), c.names);
    for (const std::string name : {"song[1].xm", "song1.xm"}) {
      const bool processed =
          std::count(c.names.begin(), c.names.end(), name.substr(0, name.size() - 2) + "BAK") == 1;
      EXPECT_TRUE(testing::ReadFile(dir / name) == (processed ? optimised : module)) << name;
    }
  }
}

TEST(Names, TheLogShowsEveryNameEscapedAndTheScreenAsBefore) {
  const Bytes module = testing::Build(testing::ExampleModule());
  const std::size_t after = testing::Optimise(module).output.size();
  const std::string figures = ": " + std::to_string(module.size()) + " -> " + std::to_string(after) + " (" +
                              std::to_string(module.size() - after) + " saved)";
  const struct {
    std::string name;
    std::string shown;
  } names[] = {
      {"x\x1b[31mRED.xm", "x\\x1b[31mRED.xm"},
      {"cr\r.xm", "cr\\r.xm"},
      {"lf\n.xm", "lf\\n.xm"},
      {"del\x7f.xm", "del\\x7f.xm"},
      {"latin\xe9.xm", "latin\\xe9.xm"},
      {"back\\slash.xm", "back\\\\slash.xm"},
      {"it's \"q\".xm", "it's \"q\".xm"},
      {"caf\xc3\xa9 song.xm", "caf\xc3\xa9 song.xm"},
  };
  TempDir dir;
  fs::create_directory(dir / "m");
  std::set<std::string> expected;
  for (const auto& n : names) {
    testing::WriteFile(dir / "m/" + n.name, module);
    expected.insert("m/" + n.shown + figures);
  }
  const ShellRun run = RunIn(dir.path(), {"m/*.xm"});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(LogLines(run.log), expected) << run.log;
  for (const char raw : {'\x1b', '\r', '\x7f'}) EXPECT_EQ(run.log.find(raw), std::string::npos) << int{raw};
  // The screen shows the last module done (the first name) as it always has: not escaped.
  EXPECT_NE(run.screen.find(" Optimizing XM file : BACK\\SLASH.XM "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("   All files done !"), std::string::npos) << run.screen;
}

TEST(Names, AModuleThatStopsTheRunIsLoggedEscaped) {
  TempDir dir;
  testing::WriteFile(dir / "bad\x1b]0;title\x07.xm", {'n', 'o'});
  const ShellRun run = RunIn(dir.path(), {"*.xm"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.log, "bad\\x1b]0;title\\x07.xm: ERROR (4) : Can't read XM header\n");
}

// ---- Text left over after the name ----

const std::string kQuote =
    " (names of files here: quote the pattern, as in slimtune '*.xm', so that the shell does not expand "
    "it)\n";

TEST(Names, LeftOverTextIsToldBelowAnUnchangedUsageScreen) {
  TempDir dir;
  for (const char* name : {"a.xm", "b.xm", "c\x1b.xm", "x-np.xm"}) testing::WriteFile(dir / name, {1});
  const ShellRun none = RunIn(dir.path(), {});
  ASSERT_EQ(none.status, 1);
  ASSERT_NE(none.screen.find("\nUSAGE : SLIMTUNE.EXE xmfilename [-NP] [-NS] [-NSL] [-NB]\n"),
            std::string::npos);
  EXPECT_EQ(none.log, "");  // nothing was left over
  const struct {
    std::vector<std::string> arguments;  // as the shell passes them
    std::string line;
  } cases[] = {
      // slimtune *.xm, the pattern unquoted: the names are inputs, but one that holds a switch
      // is neither.
      {{"a.xm", "b.xm", "c\x1b.xm", "x-np.xm"},
       "slimtune: left over after the module name a.xm: x-np.xm" + kQuote},
      {{"a.xm", "-NB", "b.xm", "-NQ"}, "slimtune: left over after the module name a.xm: -NQ\n"},
      {{"*.xm", "-NQ"}, "slimtune: left over after the module name *.xm: -NQ\n"},
      {{"*.xm", "-NP", "/np"}, "slimtune: left over after the module name *.xm: /np\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ShellRun run = RunIn(dir.path(), c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.screen, none.screen);
    EXPECT_EQ(run.log, c.line);
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.xm", "b.xm", "c\x1b.xm", "x-np.xm"}));
}

// On a terminal the line comes once the screen is finished, below it.
TEST(Names, OnATerminalTheLineFollowsTheFinishedScreen) {
  if (!testing::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  for (const char* name : {"a.xm", "x-np.xm"}) testing::WriteFile(dir / name, {1});
  auto pane_text = [&dir](const std::string& arguments) {
    const TempDir temp;
    const std::string script = "cd " + ShellQuote(dir.path()) + " || exit 1\nexport TERM=xterm-256color\n" +
                               ShellQuote(SLIMTUNE_BINARY) + arguments +
                               "\necho \"status $?\"\nexec sleep 600\n";
    testing::TmuxPane pane(temp / "tmux.sock", 80, 25, script);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text = pane.Capture(false);
    while (text.find("status ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = pane.Capture(false);
    }
    return text;
  };
  const std::string none = pane_text("");
  const std::string left = pane_text(" a.xm x-np.xm");
  // The usage screen ends with its line on row 19 and the cursor on row 21.
  const std::string screen = none.substr(0, none.find("status 1"));
  ASSERT_EQ(std::count(screen.begin(), screen.end(), '\n'), 20) << none;
  ASSERT_EQ(left.substr(0, screen.size()), screen) << left;
  std::string below = left.substr(screen.size());
  std::erase(below, '\n');  // the line wraps at the pane's edge
  EXPECT_EQ(below.rfind("slimtune: left over after the module name a.xm: x-np.xm" +
                            kQuote.substr(0, kQuote.size() - 1) + "status 1",
                        0),
            0u)
      << left;
}

}  // namespace
}  // namespace slimtune
