#include "driver/base/options.h"

#include <gtest/gtest.h>

#include "driver/base/names.h"
#include "platform/fatal_error.h"

namespace slimtune::driver {
namespace {

struct OptionCase {
  std::vector<std::string> parameters;
  bool usage;  // the command line is refused with the usage text
  bool patterns, samples, clip, backups;
};

TEST(ParseOptions, CommandLineTable) {
  const OptionCase cases[] = {
      {{}, true, false, false, false, false},
      {{"*.xm"}, false, true, true, true, true},
      {{"*.xm", "-NP"}, false, false, true, true, true},
      {{"*.xm", "-NS"}, false, true, false, true, true},
      {{"*.xm", "-NSL"}, false, true, false, false, true},
      {{"*.xm", "-NB"}, false, true, true, true, false},
      {{"*.xm", "/np"}, false, false, true, true, true},
      {{"*.xm", "-nb", "/Np"}, false, false, true, true, false},
      {{"*.xm", "-NP-NB"}, false, false, true, true, false},
      {{"*.xm", "-N", "P"}, false, false, true, true, true},
      {{"*.xm", "-NS", "-NSL"}, false, true, false, false, true},
      {{"*.xm", "-NSL", "-NS"}, false, true, false, false, true},
      {{"*.xm", "-NP", "-NS", "-NSL", "-NB"}, false, false, false, false, false},
      {{"*.xm", "-NP", "-NP"}, true, false, false, false, false},
      {{"*.xm", "-NX"}, true, false, false, false, false},
      {{"*.xm", "other.xm"}, true, false, false, false, false},
      {{"-NP", "*.xm"}, true, false, false, false, false},  // the switch is taken for the name, the name is
                                                            // left over
      {{"*.xm", ""}, false, true, true, true, true},
  };
  for (const OptionCase& c : cases) {
    std::string line;
    for (const std::string& p : c.parameters) line += "[" + p + "]";
    try {
      const Options options = ParseOptions(c.parameters);
      EXPECT_FALSE(c.usage) << line;
      EXPECT_EQ(options.remove_patterns, c.patterns) << line;
      EXPECT_EQ(options.remove_samples, c.samples) << line;
      EXPECT_EQ(options.clip_loops, c.clip) << line;
      EXPECT_EQ(options.make_backups, c.backups) << line;
    } catch (const FatalError& error) {
      EXPECT_TRUE(c.usage) << line;
      EXPECT_EQ(error.code(), 1) << line;
    }
  }
}

// Where ParseOptions refuses the parameters, they are read whole as several inputs; what a
// switch took stays a switch, and what looks like a switch never becomes a name.
TEST(ParseCommandLine, OneNameOrSeveralInputs) {
  const struct {
    std::vector<std::string> parameters;
    std::vector<std::string> inputs;  // none: the usage text
    bool patterns, backups;
  } cases[] = {
      {{}, {}, false, false},
      {{"*.xm", "-N", "P"}, {"*.xm"}, false, true},
      {{"-NB"}, {"-NB"}, true, true},  // a lone name, as before
      {{"a.xm", "b.xm"}, {"a.xm", "b.xm"}, true, true},
      {{"a.xm", "-NP", "b/*.xm", "/nb"}, {"a.xm", "b/*.xm"}, false, false},
      {{"a.xm", "/abs/b.xm"}, {"a.xm", "/abs/b.xm"}, true, true},  // a "/" inside a name stays the name's
      {{"a.xm", "b.xm", "-N", "P"}, {"a.xm", "b.xm"}, false, true},
      {{"a.xm", "b.xm", "", "c.xm"}, {"a.xm", "b.xm", "c.xm"}, true, true},
      {{"a.xm", "b.xm", "-NX"}, {}, false, false},
      {{"a.xm", "-NP", "-NP"}, {}, false, false},
      {{"a.xm", "-NP", "/np"}, {}, false, false},  // no folder "/np": a switch twice
      {{"a.xm", "b.xm", "--recursive"}, {"a.xm", "b.xm"}, true, true},
      {{"-NP", "a.xm"}, {}, false, false},      // the first is no switch, and no name either
      {{"a.xm", "x-np.xm"}, {}, false, false},  // a switch inside a name: neither
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& p : c.parameters) line += "[" + p + "]";
    try {
      const CommandLine parsed = ParseCommandLine(c.parameters);
      EXPECT_EQ(parsed.inputs, c.inputs) << line;
      EXPECT_EQ(parsed.options.remove_patterns, c.patterns) << line;
      EXPECT_EQ(parsed.options.make_backups, c.backups) << line;
    } catch (const FatalError& error) {
      EXPECT_TRUE(c.inputs.empty()) << line;
      EXPECT_EQ(error.code(), 1) << line;
    }
    // Something is left over exactly where the usage text is shown for it.
    EXPECT_EQ(LeftOver(c.parameters).empty(), !c.inputs.empty() || c.parameters.empty()) << line;
  }
}

// The run's options are whole parameters, exact, each once; they give meaning only to command
// lines that were refused before, so a lone "--json" is still a module's name.
TEST(ParseCommandLine, RunOptions) {
  const auto with = [](auto set) {
    RunOptions run;
    set(run);
    return run;
  };
  const struct {
    std::vector<std::string> parameters;
    std::vector<std::string> inputs;  // none: the usage text
    RunOptions run;
    bool backups = true;
  } cases[] = {
      {{"--json"}, {"--json"}, {}},
      {{"--recursive", "-NB"}, {"--recursive"}, {}, false},
      {{"*.xm", "--recursive"}, {"*.xm"}, with([](RunOptions& r) { r.recursive = true; })},
      {{"--keep-going", "a", "b"}, {"a", "b"}, with([](RunOptions& r) { r.keep_going = true; })},
      {{"a", "--jobs=8", "-NB"}, {"a"}, with([](RunOptions& r) { r.jobs = 8; }), false},
      {{"a", "--jobs=256"}, {"a"}, with([](RunOptions& r) { r.jobs = 256; })},
      {{"a", "--output=/tmp/x-np/y"}, {"a"}, with([](RunOptions& r) { r.output = "/tmp/x-np/y"; })},
      {{"a", "--dry-run", "--quiet", "--json"}, {"a"}, with([](RunOptions& r) {
         r.dry_run = r.quiet = r.json = true;
       })},
      {{"a", "--jobs=0"}, {}, {}},
      {{"a", "--jobs=257"}, {}, {}},
      {{"a", "--jobs=08"}, {}, {}},
      {{"a", "--jobs=4", "--jobs=4"}, {}, {}},
      {{"a", "--json", "--json"}, {}, {}},
      {{"a", "--output="}, {}, {}},
      {{"a", "--output", "out"}, {}, {}},
      {{"a", "--JSON"}, {}, {}},
      {{"--json", "--quiet"}, {}, {}},  // no input
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& p : c.parameters) line += "[" + p + "]";
    try {
      const CommandLine parsed = ParseCommandLine(c.parameters);
      EXPECT_EQ(parsed.inputs, c.inputs) << line;
      EXPECT_TRUE(parsed.run == c.run) << line;
      EXPECT_EQ(parsed.options.make_backups, c.backups) << line;
      EXPECT_EQ(parsed.SumsUp(), c.run != RunOptions{}) << line;
    } catch (const FatalError& error) {
      EXPECT_TRUE(c.inputs.empty()) << line;
      EXPECT_EQ(error.code(), 1) << line;
    }
  }
  // What the usage note names: the option named wrongly, not the inputs.
  EXPECT_EQ(LeftOver({"a", "--jobs=0", "b"}), std::vector<std::size_t>{1});
  EXPECT_EQ(LeftOver({"a", "--json", "-NX"}), std::vector<std::size_t>{2});
}

TEST(LeftOver, NamesTheParametersThatHoldWhatIsLeft) {
  const struct {
    std::vector<std::string> parameters;
    std::vector<std::size_t> left;
  } cases[] = {
      {{}, {}},
      {{"a.xm", "-NP", "-nb"}, {}},
      {{"a.xm", "b.xm", "c.xm"}, {}},         // several inputs
      {{"a.xm", "-NP", "-NP"}, {2}},          // the first copy is the switch
      {{"a.xm", "-NPX"}, {1}},                // a switch with more in the same parameter
      {{"a.xm", "-N", "PX", "-NB"}, {1, 2}},  // "-NP" taken across two parameters, "-N" alone no switch
      {{"a.xm", "-", "NX", "-NB"}, {1}},      // "NX" an input, "-" neither
      {{"-NB", "a.xm"}, {1}},                 // the switch was taken for the name
      {{"a.xm", "-NP", "b.xm", "-NSL"}, {}},
      {{"a.xm", "b.xm", "-NX", "c.xm"}, {2}},  // the inputs are not named
  };
  for (const auto& [parameters, left] : cases) {
    std::string line;
    for (const std::string& p : parameters) line += "[" + p + "]";
    EXPECT_EQ(LeftOver(parameters), left) << line;
  }
}

TEST(RequestOf, OnlyALoneParameterAsksForHelpOrTheVersion) {
  const struct {
    std::vector<std::string> parameters;
    Request request;
  } cases[] = {
      {{"--help"}, Request::kHelp},
      {{"-h"}, Request::kHelp},
      {{"-?"}, Request::kHelp},
      {{"--version"}, Request::kVersion},
      {{}, Request::kRun},
      {{"*.xm"}, Request::kRun},
      {{"--help", "-NB"}, Request::kRun},  // a file pattern with a switch, as before
      {{"*.xm", "--help"}, Request::kRun},
      {{"--version", "--version"}, Request::kRun},
      {{"-H"}, Request::kRun},
      {{"/?"}, Request::kRun},
      {{"--Version"}, Request::kRun},
      {{"--help "}, Request::kRun},
  };
  for (const auto& [parameters, request] : cases) {
    std::string line;
    for (const std::string& p : parameters) line += "[" + p + "]";
    EXPECT_EQ(RequestOf(parameters), request) << line;
  }
}

TEST(NormaliseName, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(Folded("song-\x84.xm"), "SONG-\x84.XM");
  EXPECT_EQ(Folded("a/b"), "A/B");
  EXPECT_EQ(AsSwitches("/nsl"), "-NSL");
  EXPECT_EQ(AsSwitches(""), "");
}

}  // namespace
}  // namespace slimtune::driver
