// The real binary in a real terminal: tmux panes of chosen sizes, compared with the plain text
// that the same run writes to a file, with the screen model's colours, and with the state a
// shell expects to find the terminal in afterwards.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/in_process.h"
#include "testing/optimise.h"
#include "testing/run_event_hooks.h"
#include "testing/temp_dir.h"
#include "testing/terminal_pane_test_support.h"
#include "testing/terminal_runs_test_support.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"
#include "xm/records.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using namespace terminal_runs;
using testing::Lines;
using testing::ReadText;
using testing::ShellQuote;
using testing::TempDir;

// What the shell in the pane prints once the program has ended, standing in for a prompt.
constexpr char kPrompt[] = "PROMPT>";
constexpr auto kTimeout = std::chrono::seconds(60);

// ---- Module sets ----

void ExampleSong(const std::string& dir) {
  testing::WriteFile(dir + "/song.xm", testing::Build(testing::ExampleModule()));
}

// Two modules, so that the second panel is drawn over the first; the one done last ("alpha",
// the list runs backwards) has bytes after its end and so shows the blinking warning mark.
void TwoSongsOneWithTrailingBytes(const std::string& dir) {
  testing::Module alpha = testing::ExampleModule();
  alpha.name = "alpha";
  alpha.trailing = {0x55, 0xaa};
  testing::WriteFile(dir + "/alpha.xm", testing::Build(alpha));
  testing::Module tune = testing::ExampleModule();
  tune.name = "a longer module name";
  tune.tracker = "another tracker";
  testing::WriteFile(dir + "/tune.xm", testing::Build(tune));
}

// A module whose song is longer than its order table, done first (the list runs backwards), so
// that its panel waits to be drawn: with a sample to drop it is refused on its panel as the
// loader left it; with nothing to drop it is left as it is and the run goes on to "alpha".
void LayoutInDoubt(const std::string& dir, bool nothing_to_drop) {
  testing::Module doubtful = testing::ExampleModule();
  std::vector<std::uint8_t> bytes = testing::Build(doubtful);
  if (nothing_to_drop) bytes = testing::Optimise(bytes).output;
  bytes[offsetof(xm::XmHeader, SongLength)] = 300 & 0xFF;
  bytes[offsetof(xm::XmHeader, SongLength) + 1] = 300 >> 8;
  testing::WriteFile(dir + "/layout.xm", bytes);
  ExampleSong(dir);
  fs::rename(dir + "/song.xm", dir + "/alpha.xm");
}
void RefusedLayout(const std::string& dir) { LayoutInDoubt(dir, false); }
void LayoutLeftAlone(const std::string& dir) { LayoutInDoubt(dir, true); }

void NotAModule(const std::string& dir) {
  const std::string text = "this is no module";
  testing::WriteFile(dir + "/bad.xm", std::vector<std::uint8_t>(text.begin(), text.end()));
}

void NoFiles(const std::string&) {}

struct Scenario {
  const char* name;
  void (*populate)(const std::string& dir);
  std::vector<std::string> arguments;
  int status;
  int columns = 80, rows = 25;
  const char* term = "xterm-256color";  // nullptr: TERM not set
  bool no_colour = false;
  bool drawn = true;  // the program draws on the terminal; else it writes the plain text
  // Too small for the panel: a line that says so and the log's lines come first; then the plain
  // text, or with `closing_only` its last line.
  bool lines = false;
  bool closing_only = false;
  bool blinks = false;  // the final screen has a blinking character
};

// Test names and messages show the scenario by its name.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class TerminalEndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(TerminalEndToEnd, PaneMatchesPlainOutput) {
  const Scenario& scenario = GetParam();
  if (!testing::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";

  TempDir temp;
  const std::string terminal_dir = temp / "terminal", plain_dir = temp / "plain", model_dir = temp / "model";
  for (const std::string& dir : {terminal_dir, plain_dir, model_dir}) {
    fs::create_directory(dir);
    scenario.populate(dir);
  }

  // The plain run: standard output is a file.
  const int plain_status = testing::RunShell(
      "cd " + ShellQuote(plain_dir) + " && exec " + CommandLine(scenario.arguments) + " >" +
      ShellQuote(temp / "plain.out") + " 2>" + ShellQuote(temp / "plain.err") + " </dev/null");
  ASSERT_EQ(plain_status, scenario.status);
  const std::vector<std::string> plain = Lines(ReadText(temp / "plain.out"));
  ASSERT_FALSE(plain.empty());

  const ModelRun model = RunModel(model_dir, scenario.arguments);
  ASSERT_EQ(model.status, scenario.status);
  ASSERT_EQ(Lines(console::PlainText(*model.screen)), plain) << "the model run shows another screen";
  // With the screen in a file, standard error has a line for each module; on a terminal, none
  // (the pane's text below shows nothing else).
  EXPECT_EQ(ReadText(temp / "plain.err"), model.log);

  // The terminal run. Before it the pane is filled and left with colours and blinking on, which
  // the program's start has to clear away.
  std::string script = "cd " + ShellQuote(terminal_dir) + " || exit 1\n";
  if (scenario.drawn) {
    script +=
        "printf '\\033[5;33;41m'\ni=0\nwhile [ $i -lt 40 ]; do echo \"left over line $i\"; i=$((i+1)); "
        "done\n";
  }
  script += scenario.term ? std::string("export TERM=") + scenario.term + "\n" : "unset TERM\n";
  script += scenario.no_colour ? "export NO_COLOR=1\n" : "unset NO_COLOR\n";
  script += CommandLine(scenario.arguments) + "\nstatus=$?\nprintf %s " + ShellQuote(kPrompt) + "\n";
  script += "echo $status >" + ShellQuote(temp / "status.new") + " && mv " + ShellQuote(temp / "status.new") +
            " " + ShellQuote(temp / "status") + "\nexec sleep 600\n";
  testing::TmuxPane pane(temp / "tmux.sock", scenario.columns, scenario.rows, script);

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  for (;;) {
    text = pane.Capture(false);
    if (fs::exists(temp / "status") && text.find(kPrompt) != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end; the pane shows:\n" << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(std::stoi(ReadText(temp / "status")), scenario.status);
  const std::string cursor =
      pane.Format("#{cursor_x} #{cursor_y} #{cursor_flag} #{insert_flag} #{wrap_flag} #{alternate_on}");
  const std::string attributes = pane.Capture(true);

  // The text: the plain output's rows, then blank rows but for the prompt.
  std::vector<std::string> expected = plain;
  if (scenario.lines) {
    std::vector<std::string> written = {"slimtune: the panel needs 80x24, the terminal is " +
                                        std::to_string(scenario.columns) + "x" +
                                        std::to_string(scenario.rows)};
    for (const std::string& line : Lines(model.log)) written.push_back(line);
    if (scenario.closing_only) {
      written.push_back(plain.back());
    } else {
      written.insert(written.end(), plain.begin(), plain.end());
    }
    expected.clear();
    for (const std::string& line : written) {
      for (std::string& row : Wrapped(line, scenario.columns)) expected.push_back(std::move(row));
    }
  }
  // Where the shell's prompt must land: below everything shown, or on the screen cursor's row.
  const bool colour = scenario.drawn && !scenario.no_colour;
  int prompt_row = static_cast<int>(expected.size());  // 0-based
  if (scenario.drawn) {
    prompt_row = std::max(LowestVisibleRow(*model.screen, colour) + 1, model.screen->CursorRow()) - 1;
  }
  ASSERT_GE(prompt_row, static_cast<int>(expected.size()));
  ASSERT_LT(prompt_row, scenario.rows);

  expected.resize(static_cast<std::size_t>(scenario.rows));
  expected[static_cast<std::size_t>(prompt_row)] = kPrompt;
  const std::vector<std::string> shown = Lines(text);
  ASSERT_EQ(shown.size(), expected.size()) << text;
  for (std::size_t row = 0; row < expected.size(); ++row)
    EXPECT_EQ(shown[row], expected[row]) << "row " << row + 1;

  // The terminal as a shell wants it: cursor visible, after the prompt, no odd modes left on.
  EXPECT_EQ(cursor, std::to_string(std::strlen(kPrompt)) + " " + std::to_string(prompt_row) + " 1 0 1 0")
      << "cursor_x cursor_y cursor_flag insert_flag wrap_flag alternate_on";

  // The colours, cell by cell. A blank's foreground and blinking cannot be seen, so only its
  // background counts.
  const Pane cells = ParsePane(attributes, scenario.columns, scenario.rows);
  std::vector<std::string> wrong;
  for (int row = 0; row < scenario.rows; ++row) {
    for (int column = 0; column < scenario.columns; ++column) {
      const TermCell& got = cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      TermCell want;  // outside the 80x25 frame, and the prompt: all defaults
      bool blank = true;
      if (scenario.drawn && row < console::kRows && column < console::kColumns && row != prompt_row) {
        const console::Cell& cell = model.screen->At(column + 1, row + 1);
        want = Expected(*model.screen, cell, colour);
        blank = Blank(cell.glyph);
      } else if (row == prompt_row && column < static_cast<int>(std::strlen(kPrompt))) {
        blank = false;
      }
      const bool same = got.background == want.background && got.other.empty() &&
                        (blank || (got.foreground == want.foreground && got.blink == want.blink));
      if (!same && wrong.size() < 12) {
        wrong.push_back("row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) + ": " +
                        Describe(got) + ", expected " + Describe(want));
      }
    }
  }
  for (const std::string& message : wrong) ADD_FAILURE() << message;

  // The banner keeps the terminal's own background, light or dark, but for its two ornaments
  // (white on red): the title light blue, the credit yellow.
  if (colour) {
    const std::vector<TermCell>& banner = cells[0];
    for (int column = 0; column < 56; ++column) {
      const bool ornament = (column >= 2 && column < 6) || (column >= 52 && column < 56);
      EXPECT_EQ(banner[static_cast<std::size_t>(column)].background, ornament ? 1 : kDefault)
          << "banner column " << column + 1 << ": " << Describe(banner[static_cast<std::size_t>(column)]);
    }
    EXPECT_EQ(Describe(banner[7]), "'S' fg 12 bg -1");
    EXPECT_EQ(Describe(banner[28]), "'t' fg 11 bg -1");
    EXPECT_EQ(Describe(banner[2]), "'─' fg 15 bg 1");
  }

  bool model_blinks = false;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& cell = model.screen->At(column, row);
      model_blinks = model_blinks || (cell.blink() && !Blank(cell.glyph));
    }
  }
  EXPECT_EQ(model_blinks, scenario.blinks);
  // Nothing to colour and nothing blinking: not a single escape sequence is left in the pane.
  if (!colour && !(scenario.drawn && scenario.blinks)) {
    EXPECT_EQ(attributes.find('\x1b'), std::string::npos) << attributes;
  }

  // Both runs did the same to the modules.
  EXPECT_EQ(Contents(terminal_dir), Contents(plain_dir));
}

const Scenario kScenarios[] = {
    {.name = "OneModule", .populate = ExampleSong, .arguments = {"song.xm"}, .status = 0},
    {.name = "OneModuleNoColour",
     .populate = ExampleSong,
     .arguments = {"song.xm"},
     .status = 0,
     .term = "screen",
     .no_colour = true},
    {.name = "TwoModulesAndAWarning",
     .populate = TwoSongsOneWithTrailingBytes,
     .arguments = {"*.XM", "-NB"},
     .status = 0,
     .term = "screen",
     .blinks = true},
    {.name = "TwoModulesAndAWarningNoColour",
     .populate = TwoSongsOneWithTrailingBytes,
     .arguments = {"*.xm"},
     .status = 0,
     .no_colour = true,
     .blinks = true},
    {.name = "UsageScreen", .populate = ExampleSong, .arguments = {}, .status = 1},
    // A folder that stands for its tree: no hint below the screen (input_hints_test.cc has one).
    {.name = "NoFilesFound", .populate = NoFiles, .arguments = {".", "--recursive", "-nsl"}, .status = 0},
    {.name = "FatalError", .populate = NotAModule, .arguments = {"bad.xm"}, .status = 4},
    {.name = "RefusedLayout", .populate = RefusedLayout, .arguments = {"*.xm"}, .status = 29},
    {.name = "LayoutLeftAlone", .populate = LayoutLeftAlone, .arguments = {"*.xm"}, .status = 0},
    {.name = "LargerTerminal",
     .populate = ExampleSong,
     .arguments = {"song.xm"},
     .status = 0,
     .columns = 120,
     .rows = 40},
    // The most common size: the screen's last row, which holds nothing, is left out.
    {.name = "TwentyFourRows",
     .populate = TwoSongsOneWithTrailingBytes,
     .arguments = {"*.xm"},
     .status = 0,
     .rows = 24,
     .blinks = true},
    {.name = "TwentyFourRowsFatalError",
     .populate = NotAModule,
     .arguments = {"bad.xm"},
     .status = 4,
     .rows = 24},
    {.name = "TwentyFourRowsUsageScreen", .populate = ExampleSong, .arguments = {}, .status = 1, .rows = 24},
    // Too small, or a terminal that can't address its cursor: the plain text (here the usage
    // screen, whose text fits in 23 rows without scrolling).
    {.name = "TooFewRows", .populate = ExampleSong, .arguments = {}, .status = 1, .rows = 23, .drawn = false},
    // Too small for the panel, yet the screen's text fits below the module lines.
    {.name = "TooFewColumns",
     .populate = ExampleSong,
     .arguments = {"song.xm"},
     .status = 0,
     .columns = 79,
     .rows = 30,
     .drawn = false,
     .lines = true},
    // The panel's text would wrap: its closing line alone after the module lines.
    {.name = "SmallTerminal",
     .populate = TwoSongsOneWithTrailingBytes,
     .arguments = {"*.xm"},
     .status = 0,
     .columns = 60,
     .rows = 20,
     .drawn = false,
     .lines = true,
     .closing_only = true,
     .blinks = true},
    {.name = "SmallTerminalFatalError",
     .populate = NotAModule,
     .arguments = {"bad.xm"},
     .status = 4,
     .columns = 60,
     .rows = 20,
     .drawn = false,
     .lines = true,
     .closing_only = true},
    {.name = "SmallTerminalNoFilesFound",
     .populate = NoFiles,
     // A folder walked whole, so that no input gets a hint on standard error.
     .arguments = {".", "--recursive", "-nsl"},
     .status = 0,
     .columns = 60,
     .rows = 20,
     .drawn = false,
     .lines = true,
     .closing_only = true},
    {.name = "DumbTerminal",
     .populate = ExampleSong,
     .arguments = {"song.xm"},
     .status = 0,
     .term = "dumb",
     .drawn = false},
    {.name = "NoTerm",
     .populate = ExampleSong,
     .arguments = {"song.xm"},
     .status = 0,
     .term = nullptr,
     .drawn = false},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TerminalEndToEnd, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace slimtune
