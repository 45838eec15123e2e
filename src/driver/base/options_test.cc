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
      {{"-NP", "a.xm"}, {"a.xm"}, false, true},  // switches before the inputs
      {{"-NP", "-NP", "a.xm"}, {}, false, false},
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
      {{"a", "--output", "out"}, {"a"}, with([](RunOptions& r) { r.output = "out"; })},
      {{"a", "--output"}, {}, {}},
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

// Each short form, and each option or switch before, between or after the inputs, asks for the
// same run as the long form after the inputs.
TEST(ParseCommandLine, ShortFormsAndPlacesReadAsTheLongForms) {
  const struct {
    std::vector<std::string> given, long_form;
  } cases[] = {
      {{"a", "-r"}, {"a", "--recursive"}},
      {{"-r", "a"}, {"a", "--recursive"}},
      {{"a", "-k"}, {"a", "--keep-going"}},
      {{"-k", "a", "b"}, {"a", "b", "--keep-going"}},
      {{"a", "-q"}, {"a", "--quiet"}},
      {{"-q", "a", "-NB"}, {"a", "--quiet", "-NB"}},
      {{"a", "-j", "4"}, {"a", "--jobs=4"}},
      {{"a", "-j4"}, {"a", "--jobs=4"}},
      {{"-j256", "a"}, {"a", "--jobs=256"}},
      {{"-j", "2", "a", "b"}, {"a", "b", "--jobs=2"}},
      {{"a", "-o", "out"}, {"a", "--output=out"}},
      {{"-o", "small.xm", "a"}, {"a", "--output=small.xm"}},
      {{"a", "--output", "-NB"}, {"a", "--output=-NB"}},  // a value, as getopt takes it
      {{"--output", "out", "a"}, {"a", "--output=out"}},
      {{"--recursive", "a"}, {"a", "--recursive"}},
      {{"--dry-run", "a", "-NP"}, {"a", "--dry-run", "-NP"}},
      {{"-NB", "a"}, {"a", "-NB"}},
      {{"/np", "-NB", "a"}, {"a", "/np", "-NB"}},
      {{"-N", "P", "a"}, {"a", "-N", "P"}},
      {{"-NB", "-r", "a", "b", "-k"}, {"a", "b", "-NB", "--recursive", "--keep-going"}},
      {{"a", "-r", "b", "-NP"}, {"a", "b", "--recursive", "-NP"}},
      {{"-r", "-NB", "a", "-j", "3", "-o", "out"}, {"a", "-NB", "--recursive", "--jobs=3", "--output=out"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& p : c.given) line += "[" + p + "]";
    const CommandLine expected = ParseCommandLine(c.long_form);
    const CommandLine parsed = ParseCommandLine(c.given);
    EXPECT_EQ(parsed.inputs, expected.inputs) << line;
    EXPECT_EQ(parsed.options, expected.options) << line;
    EXPECT_TRUE(parsed.run == expected.run) << line;
    EXPECT_TRUE(LeftOver(c.given).empty()) << line;
  }
}

// The short forms named wrongly, or with nothing to run, give the usage text; a name that was a
// module's name before stays one unless it starts with a short option.
TEST(ParseCommandLine, ShortFormsRefusedOrNames) {
  const struct {
    std::vector<std::string> parameters;
    std::vector<std::string> inputs;  // none: the usage text
  } cases[] = {
      {{"-r"}, {}},
      {{"-j4"}, {}},
      {{"-q", "-NB"}, {}},
      {{"-V", "-NB"}, {}},
      {{"a", "-j"}, {}},
      {{"a", "-j", "0"}, {}},
      {{"a", "-jx"}, {}},
      {{"a", "-j4", "--jobs=4"}, {}},
      {{"a", "-r", "-r"}, {}},
      {{"a", "-o"}, {}},
      {{"a", "-rk"}, {}},
      {{"a", "-R"}, {}},
      {{"a", "-n"}, {}},
      {{"a", "-v"}, {}},
      {{"-NB", "-NB", "a"}, {}},
      {{"-NX", "a"}, {}},
      {{"-", "-r"}, {}},
      {{"-r", "-"}, {}},
      {{"-jx"}, {"-jx"}},                 // no short form: a name, as before
      {{"-"}, {"-"}},                     // a later filter's
      {{"--quiet", "-NB"}, {"--quiet"}},  // a long option alone keeps its meaning
      {{"-R"}, {"-R"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& p : c.parameters) line += "[" + p + "]";
    try {
      EXPECT_EQ(ParseCommandLine(c.parameters).inputs, c.inputs) << line;
    } catch (const FatalError& error) {
      EXPECT_TRUE(c.inputs.empty()) << line;
      EXPECT_EQ(error.code(), 1) << line;
    }
  }
  EXPECT_EQ(LeftOver({"a", "-r", "-NX"}), (std::vector<std::size_t>{1, 2}));  // as before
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
      {{"-NB", "a.xm"}, {}},                  // switches before the inputs
      {{"-NB", "a.xm", "-NX"}, {2}},          // as the long forms name it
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
      {{"-V"}, Request::kVersion},
      {{"-V", "*.xm"}, Request::kRun},
      {{"-v"}, Request::kRun},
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
