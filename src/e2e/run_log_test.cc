// --json and --quiet by the real binary: the JSON lines read back by a real parser (Python's
// json module) for names of any bytes, the figures as a run with a screen shows them, the
// run's closing object also when it stops, and nothing on standard output or the terminal but
// what was asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/example_module.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::ShellQuote;
using testing::TempDir;

using Outcome = testing::SeparateRun;

// The binary in `dir`, standard output and error each to a file of their own.
Outcome RunIn(const std::string& dir, const std::vector<std::string>& parameters) {
  Outcome run = testing::RunSeparately(SLIMTUNE_BINARY, dir, parameters);
  EXPECT_TRUE(run.exited) << run.Describe();
  return run;
}

bool PythonInstalled() { return testing::RunShell("command -v python3 >/dev/null 2>&1") == 0; }

// Reads every line of the file as one JSON object and prints it as words: a module as
// "module <its path's bytes in hex> <status> <message> <reason> <unchanged> <passed_by>" and
// its twelve figures, BEFORE then AFTER ("-" when it has none), the run as "run <status>
// <message> <reason> <modules> <left> <folders> <bytes before, after, saved>
// <nothing_written>"; the texts in JSON quotes. Anything else ends it with status 1.
constexpr char kReader[] = R"(
import json, sys
columns = ("patterns", "instruments", "samples", "pattern_data", "sample_data", "file_size")
data = open(sys.argv[1], "rb").read()
assert data == b"" or data.endswith(b"\n"), "the last line has no end"
for line in data.split(b"\n")[:-1]:
    o = json.loads(line.decode("utf-8"))
    ends = [o["status"], json.dumps(o["message"]), json.dumps(o["reason"])]
    if o["type"] in ("module", "folder"):
        raw = bytes(o["path_bytes"]) if "path_bytes" in o else o["path"].encode("utf-8")
        try:
            raw.decode("utf-8")
            assert "path_bytes" not in o, "bytes given for a UTF-8 path"
        except UnicodeDecodeError:
            pass
        if o["before"] is None:
            assert o["after"] is None
            figures = ["-"]
        else:
            figures = [o[row][c] for row in ("before", "after") for c in columns]
        words = [o["type"], raw.hex()] + ends + [o["unchanged"], o["passed_by"]] + figures
    else:
        assert o["type"] == "run"
        words = ["run"] + ends + [o[k] for k in ("modules", "left", "folders", "bytes_before",
                                              "bytes_after", "bytes_saved", "nothing_written")]
    print(" ".join(str(w) for w in words))
)";

// The JSON lines as kReader prints them, the modules sorted (a folder's modules come in the
// order of its listing), the run's line last as it came.
std::vector<std::string> ReadBack(const TempDir& logs, const std::string& json) {
  std::ofstream(logs / "reader.py") << kReader;
  std::ofstream(logs / "json", std::ios::binary) << json;
  std::string printed;
  const int status = testing::RunShell(
      "python3 " + ShellQuote(logs / "reader.py") + " " + ShellQuote(logs / "json") + " 2>&1", &printed);
  EXPECT_EQ(status, 0) << "the JSON lines are not what a parser reads:\n" << printed << "from:\n" << json;
  std::vector<std::string> lines = testing::Lines(printed);
  if (!lines.empty() && lines.back().starts_with("run ")) {
    std::sort(lines.begin(), lines.end() - 1);
  }
  return lines;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char c : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// The BEFORE and AFTER rows of the grid that a run with a screen shows for the module alone.
std::string ScreenFigures(const std::vector<std::uint8_t>& module, const std::vector<std::string>& switches) {
  TempDir dir;
  testing::WriteFile(dir / "M.XM", module);
  std::vector<std::string> parameters = {"M.XM"};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  const Outcome run = RunIn(dir.path(), parameters);
  EXPECT_EQ(run.status, 0) << run.screen;
  std::string figures;
  for (const char* label : {" BEFORE ", " AFTER "}) {
    const std::size_t at = run.screen.find(label);
    EXPECT_NE(at, std::string::npos) << run.screen;
    std::istringstream row(run.screen.substr(at + std::string(label).size()));
    for (int column = 0; column < 6; ++column) {
      long long value = -1;
      row >> value;
      figures += " " + std::to_string(value);
    }
  }
  return figures;
}

std::string ModuleWords(const std::string& path, const std::string& figures, bool unchanged) {
  return "module " + Hex(path) + " 0 \"\" \"\" " + (unchanged ? "True" : "False") + " False" + figures;
}

// Both ways a module gets to its place report it: with a backup, and in a group of new files.
class JsonAndQuiet : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    if (!PythonInstalled())
      GTEST_SKIP() << "python3 is not installed: the JSON lines need a parser to read them";
    example_ = testing::Build(testing::ExampleModule());
    optimised_ = testing::Optimise(example_).output;
  }

  std::vector<std::string> With(std::vector<std::string> parameters) const {
    parameters.insert(parameters.end(), GetParam().begin(), GetParam().end());
    return parameters;
  }

  std::vector<std::uint8_t> example_, optimised_;
};

std::string SwitchesName(const ::testing::TestParamInfo<std::vector<std::string>>& info) {
  return info.param.empty() ? "WithBackups" : "WithoutBackups";
}

INSTANTIATE_TEST_SUITE_P(Switches, JsonAndQuiet,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-NB"}),
                         SwitchesName);

TEST_P(JsonAndQuiet, NamesOfAnyBytesReadBackWithTheFiguresTheScreenShows) {
  std::vector<std::vector<std::uint8_t>> contents = {example_, optimised_};
  for (const std::string& path : testing::CorpusModules()) {
    if (contents.size() == 4) break;
    contents.push_back(testing::ReadFile(path));
  }
  const std::vector<std::string> names = {
      "quote\"d.xm",   "back\\slash.xm", "ctrl\x01.xm",    "new\nline.xm", "tab\tbed.xm",
      "latin1\xff.xm", "lone\xc3.xm",    "caf\xc3\xa9.xm", "plain.xm",
  };
  TempDir dir, logs;
  fs::create_directory(dir / "in");
  std::vector<std::string> expected;
  std::int64_t before = 0, after = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<std::uint8_t>& module = contents[i % contents.size()];
    testing::WriteFile(dir / "in/" + names[i], module);
    const testing::Optimised optimised = testing::Optimise(module);
    expected.push_back(ModuleWords("in/" + names[i], ScreenFigures(module, GetParam()), optimised.unchanged));
    before += static_cast<std::int64_t>(module.size());
    after += static_cast<std::int64_t>(optimised.output.size());
  }
  std::sort(expected.begin(), expected.end());
  expected.push_back("run 0 \"\" \"\" " + std::to_string(names.size()) + " 0 1 " + std::to_string(before) +
                     " " + std::to_string(after) + " " + std::to_string(before - after) + " False");

  const Outcome run = RunIn(dir.path(), With({"in/*.xm", "--json"}));
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(ReadBack(logs, run.screen), expected) << run.screen;
  // The modules are optimised as by any run.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(testing::ReadFile(dir / "in/" + names[i]),
              testing::Optimise(contents[i % contents.size()]).output);
  }
}

// The module that stops the run has its line, with its error, and so has the run, with its
// status and the totals of the modules done before.
TEST_P(JsonAndQuiet, AModuleThatStopsTheRunAndTheRunAsItEnded) {
  TempDir dir, logs;
  testing::WriteFile(dir / "good.xm", example_);
  testing::WriteFile(dir / "bad.xm", {'j', 'u', 'n', 'k'});
  const Outcome run = RunIn(dir.path(), With({"good.xm", "bad.xm", "--json"}));
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.log, "bad.xm: ERROR (4) : Can't read XM header\n");
  const std::string size = std::to_string(example_.size()), optimised = std::to_string(optimised_.size());
  const std::string saved = std::to_string(example_.size() - optimised_.size());
  std::vector<std::string> expected = {
      "module " + Hex("bad.xm") + " 4 \"Can't read XM header\" \"\" False False -",
      ModuleWords("good.xm", ScreenFigures(example_, GetParam()), false),
      "run 4 \"Can't read XM header\" \"\" 1 0 1 " + size + " " + optimised + " " + saved + " False",
  };
  EXPECT_EQ(ReadBack(logs, run.screen), expected) << run.screen;
  EXPECT_EQ(testing::ReadFile(dir / "good.xm"), optimised_);
  EXPECT_EQ(testing::ReadFile(dir / "bad.xm"), (std::vector<std::uint8_t>{'j', 'u', 'n', 'k'}));
}

// A run that stops in a folder with no module under way says why, naming the folder, on
// standard error and in its lines.
TEST_P(JsonAndQuiet, ARunThatStopsBetweenModules) {
  TempDir dir, logs;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  testing::WriteFile(dir / "a/A.XM", example_);
  testing::WriteFile(dir / "b/B.XM", example_);
  const int held = open((dir / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = RunIn(dir.path(), With({"a/*.xm", "b/*.xm", "--json"}));
  close(held);
  EXPECT_EQ(busy.status, 25);
  EXPECT_EQ(busy.log, "b/: ERROR (25) : Another run is working in this folder\n");
  const std::string size = std::to_string(example_.size()), optimised = std::to_string(optimised_.size());
  EXPECT_EQ(ReadBack(logs, busy.screen),
            (std::vector<std::string>{
                "folder " + Hex("b/") + " 25 \"Another run is working in this folder\" \"\" False False -",
                ModuleWords("a/A.XM", ScreenFigures(example_, GetParam()), false),
                "run 25 \"Another run is working in this folder\" \"\" 1 0 1 " + size + " " + optimised +
                    " " + std::to_string(example_.size() - optimised_.size()) + " False"}));
  EXPECT_EQ(testing::ReadFile(dir / "b/B.XM"), example_);

  // "No XM files found !" ends a run with status 0, as it always did.
  const Outcome none = RunIn(dir.path(), With({"nowhere/*.xm", "--json"}));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.log, "slimtune: ERROR (0) : No XM files found !\n");
  EXPECT_EQ(ReadBack(logs, none.screen),
            (std::vector<std::string>{"run 0 \"No XM files found !\" \"\" 0 0 0 0 0 0 False"}));
}

// --quiet: nothing on standard output, standard error only for a failure, the status as always,
// the modules as any run leaves them; with --json, the JSON lines alone.
TEST_P(JsonAndQuiet, QuietShowsNothingButFailures) {
  const std::vector<std::uint8_t> junk = {'j', 'u', 'n', 'k'};
  const struct {
    const char* name;
    std::vector<std::string> parameters;
    int status;
    std::string err;
  } cases[] = {
      {"done", {"*.xm", "--quiet"}, 0, ""},
      {"a module that stops the run",
       {"good.xm", "bad.xm", "--quiet"},
       4,
       "bad.xm: ERROR (4) : Can't read XM header\n"},
      {"no modules", {"none*.xm", "--quiet"}, 0, "slimtune: ERROR (0) : No XM files found !\n"},
      {"the options in any order", {"--quiet", "good.xm"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::WriteFile(dir / "good.xm", example_);
    if (c.status != 0) testing::WriteFile(dir / "bad.xm", junk);
    const Outcome run = RunIn(dir.path(), With(c.parameters));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(run.log, c.err);
    const bool matched = std::string(c.name) != "no modules";
    EXPECT_EQ(testing::ReadFile(dir / "good.xm"), matched ? optimised_ : example_);
  }

  TempDir dir, logs;
  testing::WriteFile(dir / "good.xm", example_);
  const Outcome both = RunIn(dir.path(), With({"good.xm", "--json", "--quiet"}));
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.log, "");
  const std::vector<std::string> lines = ReadBack(logs, both.screen);
  ASSERT_EQ(lines.size(), 2u) << both.screen;
  EXPECT_EQ(lines[0], ModuleWords("good.xm", ScreenFigures(example_, GetParam()), false));
}

// On a terminal too: --quiet draws nothing, and --json shows its lines alone, the terminal
// left as the shell had it.
TEST(JsonAndQuietOnATerminal, NothingIsDrawn) {
  if (!testing::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  const std::vector<std::uint8_t> example = testing::Build(testing::ExampleModule());
  for (const char* option : {"--quiet", "--json"}) {
    SCOPED_TRACE(option);
    TempDir temp, plain;
    fs::create_directory(temp / "in");
    testing::WriteFile(temp / "in/good.xm", example);
    testing::WriteFile(plain / "good.xm", example);
    const std::string in_file = RunIn(plain.path(), {"good.xm", option}).screen;

    const std::string script = "cd " + ShellQuote(temp / "in") + " || exit 1\n" +
                               ShellQuote(SLIMTUNE_BINARY) + " good.xm " + option + " 2>" +
                               ShellQuote(temp / "err") + "\nstatus=$?\nprintf PROMPT\necho $status >" +
                               ShellQuote(temp / "status.new") + " && mv " + ShellQuote(temp / "status.new") +
                               " " + ShellQuote(temp / "status") + "\nexec sleep 600\n";
    testing::TmuxPane pane(temp / "tmux.sock", 100, 30, script);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      text = pane.Capture(false);
      if (fs::exists(temp / "status") && text.find("PROMPT") != std::string::npos) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end; the pane shows:\n"
                                                            << text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ReadText(temp / "status"), "0\n");
    EXPECT_EQ(ReadText(temp / "err"), "");
    EXPECT_EQ(testing::ReadFile(temp / "in/good.xm"), testing::Optimise(example).output);
    // The pane's rows, joined where the terminal wrapped them, hold what a file gets: for
    // --quiet nothing at all.
    std::string shown = text.substr(0, text.find("PROMPT"));
    std::erase(shown, '\n');
    std::string expected = in_file;
    std::erase(expected, '\n');
    EXPECT_EQ(shown, expected) << text;
    EXPECT_EQ(text.find("SLIMTUNE"), std::string::npos) << text;
    // The cursor shown, no other screen.
    EXPECT_EQ(pane.Format("#{cursor_flag} #{alternate_on}"), "1 0");
  }
}

// A run that runs out of memory still ends with its line, its status 100, the module as it was.
// (Only a run that fails before it has started, with the message alone on standard error, has
// none.)
TEST(JsonUnderMemoryLimits, ARunOutOfMemoryEndsWithItsLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than any of these limits";
#endif
  const std::vector<std::uint8_t> original = testing::PatternHeavyModule(100);
  int out_of_memory = 0;
  for (int kb = 2000; kb < 20000; kb += 500) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    TempDir dir;
    testing::WriteFile(dir / "SONG.XM", original);
    const Outcome run = testing::RunSeparately(SLIMTUNE_BINARY, dir.path(), {"song.xm", "--json"},
                                               {.prefix = "ulimit -v " + std::to_string(kb) + " && "});
    const std::string &out = run.screen, &err = run.log;
    if (!run.exited || run.status != 100) continue;  // not started, or done (as MemoryLimit tests)
    EXPECT_EQ(testing::ReadFile(dir / "SONG.XM"), original);
    if (out.empty()) continue;  // out of memory before the run started
    ++out_of_memory;
    const std::vector<std::string> lines = testing::Lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("{\"type\":\"run\",\"status\":100,\"message\":\"Can't allocate "))
        << out;
    EXPECT_TRUE(lines.back().ends_with(",\"nothing_written\":false}")) << out;
    EXPECT_TRUE(err.find("ERROR : Can't allocate ") != std::string::npos) << err;
  }
  EXPECT_GT(out_of_memory, 0);
}

}  // namespace
}  // namespace slimtune
