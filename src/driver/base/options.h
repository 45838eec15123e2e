// The command line: the module name (wildcards allowed) and the switches that turn
// the optimiser's steps off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xm/switches.h"

namespace slimtune::driver {

using Options = xm::Switches;

// A parameter as the switches are read from it: letter case folded (Folded), "/" read as "-".
std::string AsSwitches(std::string_view parameter);

// What the command line asks for: a run, or, as its only parameter, "--help" ("-h", "-?")
// the help text (HelpText), or "--version" ("-V") the version line.
enum class Request { kRun, kHelp, kVersion };
Request RequestOf(const std::vector<std::string>& parameters);

// `parameters` are the command-line parameters after the program name. Raises the usage
// error (code 1) when there is none, or when anything but the switches follows the name.
Options ParseOptions(const std::vector<std::string>& parameters);

// The options that stand as whole parameters of their own ("--recursive", "--jobs=4"): read
// before the switches are joined, so that nothing in them, a "/" in a folder's name
// included, is ever taken for a switch. Each is given at most once.
struct RunOptions {
  bool recursive = false;             // "--recursive": folders stand for every module in them and below
  bool keep_going = false;            // "--keep-going": a module that can't be optimised is passed by
  unsigned jobs = 1;                  // "--jobs=N", 1 to kMaxJobs: folders worked on at once
  std::optional<std::string> output;  // "--output=DIR" or "--output=FILE": written there instead
  bool dry_run = false;               // "--dry-run": nothing is written anywhere
  bool json = false;                  // "--json": a JSON line per module on standard output, no screen
  bool quiet = false;                 // "--quiet": no screen

  static constexpr unsigned kMaxJobs = 256;
  bool operator==(const RunOptions&) const = default;
};

// What a run is asked to do: the inputs (module names or patterns) in the order given, the
// switches, which apply to all of them, and the run's own options.
struct CommandLine {
  std::vector<std::string> inputs;
  Options options;
  RunOptions run;

  // A command line of the forms that came with several inputs and the run's options: the
  // closing screen sums the run up. The one name with its switches keeps the screen it had.
  bool SumsUp() const { return inputs.size() > 1 || run != RunOptions{}; }
};

// The one name of ParseOptions, or, where ParseOptions refuses the parameters, the run's options
// and several inputs: each parameter is then read whole. A parameter that is exactly one of
// the run's options is taken as it; one that names one wrongly ("--jobs=0", a second
// "--json") is refused. Of the others, one that ParseOptions took wholly as switch text stays
// switch text; one that it left over whole is an input, unless it starts with "-" (a switch
// mistyped, or one this program does not know) or is nothing but switches ("/NP" twice).
// Raises the usage error when a parameter is neither, when the first of them starts with "-",
// when there is no input, or when the switch parameters alone are not what ParseOptions
// accepts.
// Where that reading refuses the parameters, or the first is a short option ("-r", "-j4", "-V"),
// they are read again with the short forms ("-r", "-k", "-q", "-j N", "-jN", "-o X", and
// "--output X") spelt long and the switches before the inputs moved after them; what that
// refuses too gives the usage error.
CommandLine ParseCommandLine(const std::vector<std::string>& parameters);

// Which parameters (their indices, 1 and up, in order) ParseCommandLine refuses: a run's option
// named wrongly, those that are neither switch text nor an input, or, when only the first one is refused,
// what ParseOptions finds left over after it. None when the command line is accepted.
std::vector<std::size_t> LeftOver(const std::vector<std::string>& parameters);

}  // namespace slimtune::driver
