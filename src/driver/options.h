// The command line: the module name (wildcards allowed) and the switches that turn
// the optimiser's steps off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xm/switches.h"

namespace slimtune::driver {

using Options = xm::Switches;

// Upper-cases a to z only (other characters stay); with convert_slash, "/" becomes "-" too.
std::string NormaliseName(std::string_view text, bool convert_slash);

// What the command line asks for: a run, or, as its only parameter, "--help" ("-h", "-?")
// the usage text, or "--version" the version line.
enum class Request { kRun, kHelp, kVersion };
Request RequestOf(const std::vector<std::string>& parameters);

// `parameters` are the command-line parameters after the program name. Raises the usage
// error (code 1) when there is none, or when anything but the switches follows the name.
Options ParseOptions(const std::vector<std::string>& parameters);

// What a run is asked to do: the inputs (module names or patterns) in the order given, and the
// switches, which apply to all of them.
struct CommandLine {
  std::vector<std::string> inputs;
  Options options;
};

// The one name of ParseOptions, or, where ParseOptions refuses the parameters, several inputs:
// each parameter is then read whole. One that ParseOptions took wholly as switch text stays
// switch text; one that it left over whole is an input, unless it starts with "-" (a switch
// mistyped, or one this program does not know) or is nothing but switches ("/NP" twice). Raises the usage error when a parameter is
// neither, when the first one starts with "-", or when the switch parameters alone are not
// what ParseOptions accepts.
CommandLine ParseCommandLine(const std::vector<std::string>& parameters);

// Which parameters (their indices, 1 and up, in order) ParseCommandLine refuses: those that are
// neither switch text nor an input, or, when only the first one is refused, what ParseOptions
// finds left over after it. None when the command line is accepted.
std::vector<std::size_t> LeftOver(const std::vector<std::string>& parameters);

}  // namespace slimtune::driver
